/*
 * Turns an alert's list type and code into the text shown for it. A code picks its entry from one
 * of three fixed tables by position, and whatever the tables cannot answer comes back as the
 * number itself.
 */
#include "alert_name_tables.h"

const char* const alarmStr[9] = {
    "High Box Tmp", "Low Box Tmp", "System Start", "Input Fault", "High Liq Pres",
    "Door Open",    "Heater Issue", "EXV Issue",   "Static Operation",
};

// Position is the code: "Box Temp" is 1 and "Ckt Open" is 11, so inserting or removing an entry
// renames every alert after it.
const char* const errorStr[29] = {
    "Box Temp",         "Coil Temp",         "EV Suc Temp",      "EV Suc pres",     "Outdoor Temp",
    "Comp Suc Temp",    "Comp Suc pres",     "Liquid Temp",      "Liquid pres",     "",
    "Ckt Open",         "Comm Wiring",       "Spare I/O",        "Power Supply Low", "Power Supply High",
    "Low Super Heat",   "Pumpdown Issue",    "Aux Probe Temp",   "Replace Battery", "Log Disrupted",
    "Static Operation", "UI Failure",        "Board Comm",       "Aux Temp Override", "Sys Cxn Lst",
    "EV Cxn Lst",       "High Box Hum",      "Low Box Hum",      "Hum Sensor Err",
};

const char* const infoAlertStr[5] = {
    "Too Many Defrost", "Slow Pulldown", "Fast Defrost", "Static Operation", "Too Few Defrost",
};

namespace {

template <size_t N>
const char* entry(const char* const (&table)[N], int code) {
    // Without the lower bound, code 0 would read table[-1]; code N is the last entry.
    return code >= 1 && (size_t)code <= N ? table[code - 1] : nullptr;
}

}  // namespace

std::string alert_name_text(int type, int code) {
    const char* text = nullptr;
    // An unknown type leaves text null, so type 4 with code 7 gives "7".
    if (type == 1) text = entry(alarmStr, code);
    else if (type == 2) text = entry(errorStr, code);
    else if (type == 3) text = entry(infoAlertStr, code);
    // Codes the boards may send but no table names still get a readable text.
    return text ? std::string(text) : std::to_string(code);
}
