// Frame type 0, sub-type 16: a board's operational record, converted to display texts and
// stored in its per-minute operation log (and sensor log while humidity is measured).
#include <syslog.h>

#include <cstdio>

#include "JEKBUS.h"
#include "csv_log_files.h"
#include "operational_log.h"
#include "qo_device.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_info.h"
#include "qo_system.h"
#include "unit_log_frames.h"

namespace {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The F and C texts of a board temperature; "--" for both at 300 °F and above (no probe).
void temperatureTexts(uint32_t raw, bool difference, std::string& f, std::string& c) {
    // The raw value is 16.16 fixed point counted from absolute zero: 30124933 is 459.67 * 65536.
    // Raw 32222085 gives (32222085 - 30124933) / 65536 = 32.0, shown as "32.0" and "0.0". The
    // subtraction runs in 64 bits because a strongly negative raw value would overflow 32.
    const float fahrenheit = (float)((int64_t)(int32_t)raw - 30124933) / 65536.0f;
    if (!(fahrenheit < 300.0f)) {
        f = c = "--";
        return;
    }
    f = format("%.1f", fahrenheit);
    // A difference has no zero point to shift, so only the 5/9 scale applies: a superheat of 18.0
    // °F is 10.0 °C, where a temperature of 18.0 °F would be -7.8 °C.
    c = format("%.1f", difference ? fahrenheit * 5.0f / 9.0f : (fahrenheit - 32.0f) * 5.0f / 9.0f);
}

// Takes absolute psi in 16.16 fixed point. Raw 1618739 is 24.7 psia and gives "10.0" psig, "0"
// inHg, "170.3" kPa and "1.70" bar. From 314.7 psia, which is 300 psig, all four texts are "--".
void pressureTexts(uint32_t raw, operationalLog_t& record) {
    const double psia = (float)((double)raw / 65536.0);
    if (psia >= 314.7) {
        record.sucPressPsig = record.sucPressInHg = record.sucPressKpa = record.sucPressBar = "--";
        return;
    }
    // Below 14.7 psia the reading is a vacuum and moves to the inHg column, on a scale where 30 is
    // a full vacuum: 7.35 psia gives "15.0".
    if (psia < 14.7) {
        record.sucPressPsig = "0";
        record.sucPressInHg = format("%.1f", ((14.7 - psia) / 14.7) * 30.0);
    } else {
        record.sucPressPsig = format("%.1f", psia - 14.7);
        record.sucPressInHg = "0";
    }
    // The kPa and bar texts come from the absolute pressure, unlike psig and inHg, which are
    // relative to 14.7 psia.
    record.sucPressKpa = format("%.1f", psia * 6.8948);
    record.sucPressBar = format("%.2f", psia * 0.068948);
}

}  // namespace

void JEKBUS::update_operational_log(p2p_if_msg* message) {
    if (!message || !message->frame) return;
    const uint8_t* f = message->frame->bytes();
    const int received = message->length + P2P_HEADER;
    // The length test must stay first, since it guards the reads of f[6] to f[10]. A frame with
    // another signature is ignored silently; one that matches but is too short is logged.
    if (received < 11 || f[6] != 0x00 || f[7] != 0x25 || f[8] != 0x1B || f[9] != 0x00 || f[10] != 54) return;
    if (received < kOperationLogFrameBytes) {
        syslog(LOG_WARNING, "update_operational_log: frame of %d bytes, %d needed: dropped", received,
               kOperationLogFrameBytes);
        return;
    }
    syslog(LOG_DEBUG, "\r\n*********************Operational_log_START******************************");
    const std::string address = std::to_string((unsigned)f[4]);

    bool matched = false;
    operationalLog_t record;
    for (const auto& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        // Addresses are compared as decimal text, so a device stored as "05" does not match board
        // 5.
        if (!entry->getDevice(&device) || !device || !device->getDeviceAddress(&text) || text != address) continue;
        matched = true;
        if (!device->getDeviceName(&record.unitName)) record.unitName.clear();
        break;
    }
    QoInfo* info = nullptr;
    std::string name;
    record.systemName = system.getInfo(&info) && info && info->getName(&name) ? csvlog_text(name, true) : "System";
    const int64_t offset = logTimeOffset();
    if (!matched) {
        syslog(LOG_ERR, "%s[%d]:Address not matching has %s  ", "update_operational_log", __LINE__, address.c_str());
        return;
    }

    record.utcTimeStamp = unit_log_u32(f, 15) + JEK_EPOCH_OFFSET;
    record.timeStamp = csvlog_time_text(record.utcTimeStamp, false);
    // Despite its name, the timezone field gets a time text: the UTC seconds moved by the log
    // offset.
    record.timezone = csvlog_time_text((int64_t)record.utcTimeStamp + offset, false);
    record.operatingMode = unit_log_u16(f, 21);
    temperatureTexts(unit_log_u32(f, 23), false, record.boxTempF, record.boxTempC);
    temperatureTexts(unit_log_u32(f, 27), false, record.auxTempF, record.auxTempC);
    temperatureTexts(unit_log_u32(f, 31), true, record.superHeatTempF, record.superHeatTempC);
    temperatureTexts(unit_log_u32(f, 35), false, record.sucTempF, record.sucTempC);
    pressureTexts(unit_log_u32(f, 39), record);
    temperatureTexts(unit_log_u32(f, 43), false, record.coilTempF, record.coilTempC);
    record.jekBoardVoltage = format("%.2f", (float)((double)unit_log_u32(f, 47) / 65536.0));
    record.doorSwitch = unit_log_u32(f, 51);
    record.defrostCycles = unit_log_u32(f, 55);
    const uint32_t defrost = unit_log_u32(f, 59);
    char length[32];
    // Hours and minutes, seconds cut off: 5430 s is "01:30". Hours do not wrap at a day, so 90000
    // s is "25:00".
    std::snprintf(length, sizeof length, "%02u:%02u", defrost / 3600, (defrost % 3600) / 60);
    record.lenLastDefrost = length;
    record.evStepPosition = unit_log_u16(f, 63);

    syslog(LOG_DEBUG, "going to store operational log");
    // Humidity is not read from this frame; the last value the bridge holds goes along with the
    // record.
    storeOperationalLog(address, record, lastHumidityValue, compatibleFeatureBits & 1);
}
