// The system node: the bridge's copy of it, and the members other programs and web clients
// publish turned into frames for the boards (name and country, user-cleared alerts, the
// clock with its computed DST offset). In the configuration state the quick setup sends.
#include <syslog.h>

#include <cstring>

#include "JEKBUS.h"
#include "qo_clock.h"
#include "qo_dst.h"
#include "qo_log_redact.h"
#include "qo_settings.h"
#include "qo_system_time.h"

namespace {

// A whole unsigned decimal text no greater than `limit`.
bool decimalAtMost(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = (uint64_t)(c - '0');
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

constexpr uint64_t kLatestBoardTime = (uint64_t)JEK_EPOCH_OFFSET + 0xFFFFFFFFull;

QoAlerts* alertList(const QoSystem& system, int kind) {
    QoAlerts* list = nullptr;
    bool present = false;
    if (kind == 1) present = system.getAlarms(&list);
    else if (kind == 2) present = system.getErrors(&list);
    else if (kind == 3) present = system.getInfoalerts(&list);
    return present ? list : nullptr;
}

// The board value of a signed quantity as the 16-bit field carries it.
uint16_t word(int value) { return (uint16_t)(int16_t)value; }

void sendGlobal(JEKBUS& bridge, uint8_t fieldOffset, uint16_t value) {
    PARAM_RECORD record;
    record.fieldOffset = fieldOffset;
    record.value = value;
    bridge.FormUnitGlobalTransactionPacket(record);
}

constexpr uint8_t kCountryOffset = 40, kTimeZoneOffset = 41, kUtcOffset = 42, kFollowDstOffset = 43,
                  kDstOffset = 44, kClockFormatOffset = 45;
constexpr uint8_t kCustomNameOffset = 18;
const int kWebServerPids[] = {1038, 1039, 1045, 1046};

}  // namespace

namespace {

// The document's current time into `held`; a document without one leaves it.
void takeCurrentTime(uint32_t& held, const QoSystem& document) {
    QoSystemTime* time = nullptr;
    if (!document.getTime(&time) || !time) return;
    std::string now;
    if (!time->getCurrentTime(&now)) now = "0";
    if (now.empty()) return;
    uint64_t seconds = 0;
    if (!decimalAtMost(now, 0xFFFFFFFFull, &seconds)) {
        syslog(LOG_DEBUG, "pdo_SystemObj: currentTime %s is no time: skipped", now.c_str());
        return;
    }
    held = (uint32_t)seconds;
}

struct AlertListKind {
    int kind;
    int base;
};

// What follows the first copy (the whole node as it came, taken by the held tree): the
// web-server addresses cleared (the boards' to report: the first interface report sends
// them), the alert counters taken again.
void followFirstCopy(JEKBUS& bridge, QoSystem& document) {
    bridge.quickSetupPart().systemDocumentReceived(document);
    syslog(LOG_DEBUG, "Received system JSON");
    QoDeviceParametersWrapper* parameters = nullptr;
    if (bridge.systemCopy().getParameters(&parameters) && parameters) {
        for (const std::shared_ptr<QoDeviceParameters>& entry : parameters->deviceParameters) {
            QoDeviceParameter* parameter = nullptr;
            int pid = 0;
            if (!entry || !entry->getParameter(&parameter) || !parameter || !parameter->getPid(&pid)) continue;
            for (int wanted : kWebServerPids)
                if (pid == wanted) parameter->setValue("0.0.0.0");
        }
    }
    bridge.reset_alarm_meta();
    bridge.setsystemDefaultCompatibleVersion();
}

// In the configuration state the quick setup sends what the document changed.
void quickSetupSends(JEKBUS& bridge, QoSystem& document, bool hasInfo, bool hasName, bool hasCountry, bool hasClock) {
    QoPortsWrapper* ports = nullptr;
    if (hasInfo) {
        if (hasName) bridge.quickSetupPart().quickSetup_send_CFG();
        else if (hasCountry) bridge.quickSetupPart().quickSetup_send_global();
    } else if (document.getPorts(&ports)) {
        bridge.quickSetupPart().quickSetup_send_CFG();
    } else if (hasClock) {
        bridge.quickSetupPart().quickSetup_send_global();
    }
}

// The unit name as a configuration record to all boards.
void sendName(JEKBUS& bridge, const std::string& name) {
    CFG_RECORD record;
    record.length = 23;
    record.fieldOffset = kCustomNameOffset;
    // A name longer than the field travels as no name at all.
    if (name.size() <= sizeof record.data) std::memcpy(record.data, name.data(), name.size());
    bridge.FormConfigurationTransactionPacket(record, 0);
}

// The clear record of one alert a user cleared; false when the copy cannot place it (no
// board or id to clear) or its id is none.
bool clearedAlarmRecord(JEKBUS& bridge, const AlertListKind& list, int entryId, QoAlert& alert,
                        ALARM_RECORD& record) {
    uint8_t code = 0, equipmentAddress = 0, equipmentId = 0;
    if (!bridge.pdo_getAlarmId(list.kind, entryId, &code) ||
        !bridge.pdo_getEquipAddress(list.kind, entryId, &equipmentAddress)) {
        syslog(LOG_DEBUG, "pdo_SystemObj: cleared alert %d not found: skipped", entryId);
        return false;
    }
    const bool haveEquipmentId = bridge.pdo_getEquipId(list.kind, entryId, &equipmentId) != 0;
    uint64_t when = 0;
    if (bridge.getSystemCompatibleVersion() > 1) {
        when = (uint64_t)QO_API_Get_Time_EPOC_UTC();
    } else {
        std::string cleared;
        if (!alert.getTimestampClear(&cleared) || !decimalAtMost(cleared, 0xFFFFFFFFull, &when)) when = 0;
    }
    if (when > JEK_EPOCH_OFFSET) when -= JEK_EPOCH_OFFSET;
    const uint8_t alarmId = (uint8_t)((list.base + code) % 256);
    if (alarmId == 0) {
        syslog(LOG_DEBUG, "\n\rInvalid Alarm Id");
        return false;
    }
    record.length = 17;
    record.address = equipmentAddress;
    record.kind = (uint8_t)list.kind;
    record.alarmId = alarmId;
    record.status = 3;
    record.timeStamp = (uint32_t)when;
    record.updateTime = 0;
    record.equipmentId = haveEquipmentId ? equipmentId : equipmentAddress;
    return true;
}

// Cleared alerts: the first list the document carries, and only that one; a clear record to
// the board of each alert a user cleared.
void sendClearedAlerts(JEKBUS& bridge, const QoSystem& document) {
    static const AlertListKind kLists[] = {{1, 100}, {2, 0}, {3, 200}};
    std::string documentText;  // written once, for the log lines of every cleared alert
    for (const AlertListKind& list : kLists) {
        QoAlerts* received = alertList(document, list.kind);
        if (!received) continue;
        QoAlertsActiveWrapper* active = nullptr;
        if (received->getActive(&active) && active) {
            for (const std::shared_ptr<QoAlertsActive>& entry : active->alertsActive) {
                QoAlert* alert = nullptr;
                QoAlert::clearedByEnum clearedBy = QoAlert::kClearedByDevice;
                int entryId = 0;
                if (!entry || !entry->getAlert(&alert) || !alert || !alert->getClearedBy(&clearedBy) ||
                    clearedBy != QoAlert::kClearedByUser || !entry->getId(&entryId))
                    continue;
                ALARM_RECORD record;
                if (!clearedAlarmRecord(bridge, list, entryId, *alert, record)) continue;
                if (qo::logWanted(LOG_DEBUG)) {
                    if (documentText.empty()) document.toJson(documentText);
                    syslog(LOG_DEBUG, "Received JSON object for Snoozed Info Alert: %s ",
                           qo_redact::forLog(documentText).c_str());
                }
                syslog(LOG_DEBUG, "\n\rSnooze Alarm Record Details");
                syslog(LOG_DEBUG, "\n\rAlarm Id = %d   status = %d   dest addr = %d alarm addr %d ", record.alarmId, 3,
                       record.address, record.equipmentId);
                bridge.FormClearAlarmTransactionPacket(record, (uint8_t)record.address);
            }
        }
        break;
    }
}

// The clock's members the document carries, each as the boards' global field (the set time
// as a date-time record with the DST offset it falls in), and the DST offset computed for a
// change of DST published.
void sendClock(JEKBUS& bridge, const QoSystemClock& clock) {
    // The copy's clock already holds this document's members.
    QoSystemClock* held = nullptr;
    int heldOffset = 0;
    bool heldDst = false;
    if (bridge.systemCopy().getClock(&held) && held) {
        if (!held->getOffset(&heldOffset)) heldOffset = 0;
        if (!held->getEnableDst(&heldDst)) heldDst = false;
    }
    std::string setTime;
    if (clock.getLocalSetRtcTime(&setTime)) {
        uint64_t t = 0;
        if (decimalAtMost(setTime, kLatestBoardTime, &t) && t >= JEK_EPOCH_OFFSET) {
            syslog(LOG_DEBUG, "\r\nDateTime Value = %s\r\n", setTime.c_str());
            DATE_TIME_RECORD record;
            record.length = 7;
            record.fieldOffset = 0;
            record.time = (uint32_t)(t - JEK_EPOCH_OFFSET);
            bridge.FormUnitGlobalDateTimeTransactionPacket(record);
            const int d = QO_DST_offset(heldOffset, 0, heldDst, (long)t, true);
            sendGlobal(bridge, kDstOffset, word(d / 60));
        } else {
            syslog(LOG_DEBUG, "pdo_SystemObj: localSetRtcTime %s is no board time: skipped", setTime.c_str());
        }
    }
    QoSystemClock::tzEnum tz = QoSystemClock::kTzNonStandard;
    if (clock.getTz(&tz)) sendGlobal(bridge, kTimeZoneOffset, (uint16_t)tz);
    int offset = 0;
    if (clock.getOffset(&offset)) sendGlobal(bridge, kUtcOffset, word(offset / 60));
    bool enableDst = false;
    if (clock.getEnableDst(&enableDst)) {
        sendGlobal(bridge, kFollowDstOffset, enableDst ? 1 : 0);
        int d = 0;
        if (enableDst) d = QO_DST_offset(heldOffset, 0, true, (long)QO_API_Get_Time_EPOC_UTC(), true);
        sendGlobal(bridge, kDstOffset, word(d / 60));
        QoSystemClock published;
        published.setDstOffset(d, true);
        QoSystem fragment;
        fragment.setClock(published);
        bridge.publishSystem(fragment);
    }
    QoSystemClock::formatEnum format = QoSystemClock::kFormat12hour;
    if (clock.getFormat(&format)) sendGlobal(bridge, kClockFormatOffset, (uint16_t)format);
}

}  // namespace

void JEKBUS::systemCopyTaken(QoSystem& whole) {
    followFirstCopy(*this, whole);
    takeCurrentTime(lastCurrentTime, whole);
    applyWhatWaited();
}

void JEKBUS::pdo_SystemObj(QoSystem* document) {
    if (!document) return;
    if (!tree.hasSystemCopy()) {
        // A fragment (a change another program published, the answer to a get of one
        // member) is no copy: the whole node, asked for, carries its change as well.
        syslog(LOG_DEBUG, "pdo_SystemObj: a system fragment before the system copy: left to the copy");
        return;
    }

    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    const bool configuring = getSystemState(&state) && state == QoSystemStatus::kStateCONFIGURATION;

    QoWifiDirect* wifiDirectMember = nullptr;
    if (document->getWifiDirect(&wifiDirectMember) && wifiDirectMember) {
        syslog(LOG_DEBUG, "Received system wifiDirect json");
        wifiDirect.updateData(wifiDirectMember);
    }

    document->copyValid(system);
    quickSetup->systemDocumentReceived(*document);
    QoInfo* info = nullptr;
    const bool hasInfo = document->getInfo(&info) && info;
    std::string name;
    QoAddress* address = nullptr;
    QoAddress::countryEnum country = QoAddress::kCountryUS;
    const bool hasName = hasInfo && info->getName(&name);
    const bool hasCountry = hasInfo && info->getAddress(&address) && address && address->getCountry(&country);
    QoSystemClock* clock = nullptr;
    const bool hasClock = document->getClock(&clock) && clock;

    if (configuring) {
        quickSetupSends(*this, *document, hasInfo, hasName, hasCountry, hasClock);
        return;
    }
    if (hasName) sendName(*this, name);
    if (hasCountry) sendGlobal(*this, kCountryOffset, (uint16_t)country);
    QoPrimarySpareIOWrapper* spareWrite = nullptr;
    if ((compatibleFeatureBits & 1) && document->getPrimarySpareIOWrite(&spareWrite))
        FormCfgMapExt1UpdatePacket(spareWrite);
    sendClearedAlerts(*this, *document);
    if (hasClock) sendClock(*this, *clock);
    takeCurrentTime(lastCurrentTime, *document);
}
