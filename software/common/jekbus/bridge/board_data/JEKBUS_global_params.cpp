// The global parameters as the boards report them back (types 14, 6/2, 6/7 and 36), the
// boards' clock that comes with them, and the external Modbus/BACnet parameters that the
// configuration handlers change.
#include <syslog.h>

#include <cstdlib>

#include "JEKBUS.h"
#include "qo_address.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_info.h"
#include "qo_system.h"
#include "qo_system_clock.h"
#include "qo_system_command_request.h"
#include "qo_system_time.h"
#include "held_parameters.h"
#include "unit_param_tables.h"

namespace {

// The error enumerator doubles as the upper bound, so it must follow the valid values, which start
// at 0. If it equals 5, then 4 is converted, while 5 and -1 both give the error value.
template <class E>
E enumOf(int n, E error) {
    return (n >= 0 && n < (int)error) ? (E)n : error;
}

// The clock fields of the global record, by fieldOffset; false for other offsets.
bool applyClockField(int fieldOffset, const std::string& text, QoSystemClock& clock, QoInfo& info, bool single) {
    // Text without a leading number gives 0, which the cases below treat like a real 0.
    const int n = std::atoi(text.c_str());
    switch (fieldOffset) {
        case 40: {
            syslog(LOG_DEBUG, "\r\n country Value = %s   %d\r\n", text.c_str(), n);
            QoAddress address("address");
            // The country is part of the system info and not of the clock. The callers therefore
            // test for offset 40 to decide which block they add to the document.
            address.setCountry(enumOf(n, QoAddress::kCountryError));
            info.setAddress(address);
            return true;
        }
        case 41:
            clock.setTz(enumOf(n, QoSystemClock::kTzError));
            syslog(LOG_DEBUG, "\r\n timezone Value = %s   %d\r\n", text.c_str(), n);
            return true;
        case 42:
            // The board's value is multiplied by 60 for the clock: 330 becomes 19800, and a
            // negative offset keeps its sign.
            clock.setOffset(60 * n, false);
            syslog(LOG_DEBUG, "\r\nutcOffset Value = %s   %d\r\n", text.c_str(), 60 * n);
            return true;
        case 43:
            clock.setEnableDst(n != 0);
            // When DST is switched off by a single field, its offset is cleared here too; in the
            // full record the offset has its own field, 44.
            if (single && n == 0) clock.setDstOffset(0, false);
            syslog(LOG_DEBUG, "\r\n dst Value = %s   %d\r\n", text.c_str(), n);
            return true;
        case 44:
            clock.setDstOffset(60 * n, false);
            syslog(LOG_DEBUG, "\r\n dstOffset Value = %s   %d\r\n", text.c_str(), 60 * n);
            return true;
        case 45:
            clock.setFormat(enumOf(n, QoSystemClock::kFormatError));
            syslog(LOG_DEBUG, "\r\n clockType Value = %s   %d\r\n", text.c_str(), n);
            return true;
        default:
            return false;
    }
}

// Sets the held parameter of the row's pid to `text` and collects a copy; false when the
// system holds no such parameter (the field is then dropped without a log).
bool applyRow(QoDeviceParametersWrapper* held, int pid, const std::string& text, QoDeviceParametersWrapper& changed) {
    QoDeviceParameters* entry = find_held_parameter(held, pid);
    QoDeviceParameter* parameter = nullptr;
    if (!entry || !entry->getParameter(&parameter) || !parameter) return false;
    // The held value is set first because the copy is taken from the held entry; the other way
    // round, the old value would be published.
    parameter->setValue(text);
    append_parameter_copy(changed, *entry);
    return true;
}

// The boards are the clock master: their time goes to the network manager as a date request.
void publishDateRequest(JekbusBroker* broker, const std::string& unixSeconds) {
    // Puts the seconds into a date command: "1700000000" gives "date +%s -s @1700000000". It is
    // published at once, apart from the system document its caller is building.
    QoSystemCommandRequest request("systemCommandRequest");
    request.setDate("date +%s -s @" + unixSeconds);
    std::string text;
    request.toJson(text);
    syslog(LOG_DEBUG, "\r\nDateTime Value = %s\r\n", text.c_str());
    broker->publish(text);
}

// The common close: the document's text, merged into the held system, published.
std::string publishMerged(QoSystem& held, JekbusBroker& broker, const QoSystem& document) {
    // Returns the text so that the callers can log it. They call this function inside the
    // arguments of syslog, so removing such a log line would also remove the merge and the
    // publishing.
    std::string text;
    document.toJson(text);
    document.copyValid(held);
    broker.publish(text);
    return text;
}

// The held system's parameter list, or null.
QoDeviceParametersWrapper* heldParameters(const JEKBUS& bridge) {
    QoDeviceParametersWrapper* held = nullptr;
    return bridge.systemCopy().getParameters(&held) ? held : nullptr;
}

}  // namespace

// Goes through the full record once, sorts its fields into parameters, clock, info and time, and
// publishes them as a single system document. The date request alone goes out earlier, during the
// loop.
FrameResult JEKBUS::update_global_param(const GlobalParamsRecord& record) {
    syslog(LOG_DEBUG, "Entering..%s ", "update_global_param");
    if (!tree.hasSystemCopy()) {
        broker->get("/system");
        return FrameResult::kApplied;
    }
    QoDeviceParametersWrapper* held = heldParameters(*this);
    // Leaves before globalReceived, so a record that could not be applied is not reported to the
    // data checker as received.
    if (!held) return FrameResult::kApplied;
    dataCheck.globalReceived();
    syslog(LOG_NOTICE, "Received global");

    QoSystem document("system");
    QoDeviceParametersWrapper changed("parameters");
    QoSystemClock clock("clock");
    QoInfo info("info");
    // One flag for each block, so that the document carries just the blocks that some field has
    // filled.
    bool anyParameter = false, anyClock = false, anyInfo = false;
    // Fields after a cut are not applied; those before it stand.
    for (size_t row = 0; row < record.fields.size(); ++row) {
        // Fields and table rows are paired by index, so the record must have been split in the
        // table's order and hold no more fields than the table has rows.
        const ParamTableEntry& entry = globalParamTable[row];
        const std::string& text = record.fields[row].text;
        // A pid of -1 marks a field that is no device parameter: the time at offset 0, or one of
        // the clock and country fields.
        if (entry.pid == -1) {
            if (entry.fieldOffset == 0) {
                syslog(LOG_DEBUG, "\r\nDateTime Value = %s\r\n", text.c_str());
                publishDateRequest(broker, text);
                QoSystemTime time("time");
                time.setCurrentTime(text);
                document.setTime(time);
            } else if (applyClockField(entry.fieldOffset, text, clock, info, false)) {
                if (entry.fieldOffset == 40)
                    anyInfo = true;
                else
                    anyClock = true;
            }
        } else {
            if (entry.pid == 1027) {
                // Kept in the bridge as a number too, whether or not the system holds the
                // parameter 1027.
                productLoadTimerValue = record.fields[row].firstByte;
                syslog(LOG_DEBUG, "\n\r:Received global -- Product Load Time =  %d", productLoadTimerValue);
            }
            // The |= makes applyRow run for each field. A short-circuiting || would stop applying
            // parameters after the first success.
            anyParameter |= applyRow(held, entry.pid, text, changed);
        }
    }
    if (record.cut)
        syslog(LOG_WARNING, "frame type %d cut short: %d bytes of %d", (int)eGLOBAL_PARAMS, record.received,
               kGlobalParamsWhole);
    if (anyParameter) document.setParameters(changed);
    if (anyClock) document.setClock(clock);
    if (anyInfo) document.setInfo(info);
    // This line does the work as well as the logging: publishMerged runs as the argument, whatever
    // the log level.
    syslog(LOG_DEBUG, "update_global_param: %s ", publishMerged(system, *broker, document).c_str());
    return FrameResult::kApplied;
}

// Applies one global field by the rules of the full record, with two differences: switching DST
// off also clears its offset, and a new time is passed on to the logs.
FrameResult JEKBUS::update_global_single_param(const GlobalSingleParamRecord& record) {
    syslog(LOG_DEBUG, "update_global_single_param: enterd\n");
    if (!tree.hasSystemCopy()) {
        broker->get("/system");
        return FrameResult::kApplied;
    }
    QoDeviceParametersWrapper* held = heldParameters(*this);
    const ParamTableEntry& entry = globalParamTable[record.row];
    QoSystem document("system");
    // The table's closing row. The error is logged, and the document goes to the common close with
    // nothing set in it.
    if (entry.fieldOffset == -1) {
        if (!held) return FrameResult::kApplied;
        syslog(LOG_ERR, "update_global_single_param: fieldOffset is -1\n");
    } else {
        syslog(LOG_DEBUG, "update_global_single_param: field offset matched %d at index %d\n", record.fieldOffset,
               record.row);
        if (!held) return FrameResult::kApplied;
        const std::string& text = record.text;
        if (entry.pid == -1) {
            syslog(LOG_DEBUG, "\r\nupdate_global_single_param: pid is -1\n");
            QoSystemClock clock("clock");
            QoInfo info("info");
            if (entry.fieldOffset == 0) {
                publishDateRequest(broker, text);
                QoSystemTime time("time");
                time.setCurrentTime(text);
                document.setTime(time);
                // Gives the logs the last known time and the new one, which is parsed as a decimal
                // number.
                logs.clockSet(lastCurrentTime, (uint32_t)std::strtoul(text.c_str(), nullptr, 10));
            } else if (applyClockField(entry.fieldOffset, text, clock, info, true)) {
                if (entry.fieldOffset == 40)
                    document.setInfo(info);
                else
                    document.setClock(clock);
            }
        } else {
            if (entry.pid == 1027) {
                // Stored before applyRow, so the bridge's number is updated even when the system
                // holds no such parameter.
                productLoadTimerValue = record.firstByte;
                syslog(LOG_DEBUG, "\n\r:update_global_single_param -- productLoadTimerValue =  %d",
                       productLoadTimerValue);
            }
            QoDeviceParametersWrapper changed("parameters");
            if (applyRow(held, entry.pid, text, changed)) document.setParameters(changed);
        }
    }
    // The merge and the publishing happen in this argument, for a document without changes too.
    syslog(LOG_DEBUG, "going to publish global single param:: %s ", publishMerged(system, *broker, document).c_str());
    return FrameResult::kApplied;
}

FrameResult JEKBUS::update_global_ext1_param(const GlobalExt1ParamRecord& record) {
    if (!tree.hasSystemCopy()) {
        broker->get("/system");
        return FrameResult::kApplied;
    }
    QoDeviceParametersWrapper* held = heldParameters(*this);
    const ParamTableEntry& entry = globalExt1_paramTable[record.row];
    if (!held) return FrameResult::kApplied;
    QoSystem document("system");
    if (entry.fieldOffset != -1) {
        syslog(LOG_DEBUG, "%s: field offset matched %d at index %d\n", "update_global_ext1_param", record.fieldOffset,
               record.row);
        // The held parameter is checked first so that the log line appears only for a value that
        // has a place to go. Without one, the document is still published, with no parameters in
        // it.
        if (entry.pid != -1 && find_held_parameter(held, entry.pid)) {
            syslog(LOG_DEBUG, "[%s]: recv global ext1 param:: %d , %d ", "update_global_ext1_param",
                   record.low, record.high);
            const std::string text = std::to_string((int)record.value);
            QoDeviceParametersWrapper changed("parameters");
            if (applyRow(held, entry.pid, text, changed)) document.setParameters(changed);
        }
    }
    syslog(LOG_DEBUG, "[%s]: publish global ext1 param:: %s ", "update_global_ext1_param",
           publishMerged(system, *broker, document).c_str());
    return FrameResult::kApplied;
}

// Unlike the handlers above, this builds its parameters from the table and not from the held list,
// so it needs no system copy beforehand; publishMerged then merges them into the held system.
void JEKBUS::update_global_ext_1(const uint8_t* record) {
    // Three 16-bit values at record bytes 8, 10 and 12, which the frame table asks for
    // (kGlobalExt1Bytes).
    constexpr int kValues = 8;
    // Low byte first: 44 and 1 give 44 + 256 = 300. The highest index, 2, reads bytes 12 and 13,
    // so the record must be at least 14 bytes long.
    auto value = [record](int index) { return (unsigned)(record[kValues + 2 * index] | (record[kValues + 2 * index + 1] << 8)); };
    syslog(LOG_DEBUG, "%s -> recv : %d, %d", "update_global_ext_1", value(0), value(1));
    QoDeviceParametersWrapper changed("parameters");
    for (int row = 0; globalExt1_paramTable[row].fieldOffset != -1; ++row) {
        const ParamTableEntry& entry = globalExt1_paramTable[row];
        // Ties the pids to their place in the record: 1050 is the first value, 1051 the second and
        // 1054 the third. Rows with another pid are skipped.
        int index = entry.pid == 1050 ? 0 : entry.pid == 1051 ? 1 : entry.pid == 1054 ? 2 : -1;
        if (index < 0) continue;
        QoDeviceParameter parameter("parameter");
        parameter.setPid(entry.pid, false);
        parameter.setEnabled(true);
        parameter.setValue(std::to_string(value(index)));
        QoDeviceParameters element("parameters");
        // The id comes from the table row, because no held entry is consulted here that could
        // supply one.
        element.setId(entry.id());
        element.setParameter(parameter);
        changed.addQoDeviceParameters(element);
    }
    QoSystem document("system");
    document.setParameters(changed);
    syslog(LOG_DEBUG, "%s -> publish : %s", "update_global_ext_1", publishMerged(system, *broker, document).c_str());
}

bool JEKBUS::update_extModbus_bacnet_parameter(QoDeviceParametersWrapper** out, int pid, const std::string& value) {
    QoDeviceParametersWrapper* held = nullptr;
    // `out` must point to an existing wrapper, which is added to and not replaced. On false,
    // neither the wrapper nor the held system has changed.
    if (pid == -1 || !out || !*out || !system.getParameters(&held) || !held) return false;
    QoDeviceParameters* entry = find_held_parameter(held, pid);
    QoDeviceParameter* parameter = nullptr;
    if (!entry || !entry->getParameter(&parameter) || !parameter) return false;
    parameter->setValue(value);
    // Publishing is left to the caller, which puts the copy into its own document.
    append_parameter_copy(**out, *entry);
    return true;
}

// `which` is 0 for the Modbus parameters (1052 to "1", 1053 to "2") and 1 for the BACnet one (1049
// to "1"). changeHeldParameter calls it when that protocol's address becomes 0.
void JEKBUS::set_extModbus_bacnet_parameter_todefault(int which) {
    QoDeviceParametersWrapper* held = nullptr;
    if (!system.getParameters(&held) || !held) return;
    QoDeviceParametersWrapper changed("parameters");
    for (const std::shared_ptr<QoDeviceParameters>& entry : held->deviceParameters) {
        QoDeviceParameter* parameter = nullptr;
        int pid = 0;
        if (!entry || !entry->getParameter(&parameter) || !parameter || !parameter->getPid(&pid)) continue;
        const char* value = nullptr;
        if (which == 0 && pid == 1052) value = "1";
        if (which == 0 && pid == 1053) value = "2";
        if (which == 1 && pid == 1049) value = "1";
        if (!value) continue;
        parameter->setValue(value);
        append_parameter_copy(changed, *entry);
    }
    QoSystem document("system");
    // No merge is needed before publishing, since the loop has already changed the held entries
    // themselves. The document goes out even if no parameter matched.
    document.setParameters(changed);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "set_extModbus_bacnet_parameter_todefault: isModified:::%s", text.c_str());
    broker->publish(text);
}
