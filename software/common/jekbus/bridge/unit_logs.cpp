// The unit logs: each board's transaction and alarm logs (frames 7 and 8, a line per
// parameter change or alarm transition), its per-minute operation log and sensor log
// (frame type 0, sub-type 16), the display texts of a parameter change, and the ".bak"
// copies of the operation and sensor day logs, made once 300 s after a board set the clock
// back, so the rows written before the change survive their replacement.
#include "unit_logs.h"

#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "alert_book.h"
#include "csv_log_files.h"
#include "operational_log.h"
#include "qo_device.h"
#include "qo_device_parameter.h"
#include "qo_device_parameters.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_info.h"
#include "qo_json_arrays.h"
#include "qo_log_redact.h"
#include "qo_port.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_system_clock.h"
#include "transaction_log_tables.h"
#include "transactional_log.h"

namespace {

// The list position is the raw number from the frame, so order matters here. The lengths are
// repeated as literals where the lists are read (5 in changeSourceText, 4 in the two textOf calls
// of the alarm log) and must change with the lists.
const char* const kChangeSources[] = {"eLM", "eKD", "eTQ", "OTA", "USB"};
const char* const kAlarmKinds[] = {"UN", "AL", "ER", "IN"};
const char* const kAlarmStates[] = {"UNSPECIFIED", "Started", "Ended", "Acknowledged"};

// A fixed text by number, or the number in decimal where the list has none.
std::string textOf(const char* const* texts, unsigned count, unsigned value) {
    return value < count ? texts[value] : std::to_string(value);
}

// Unlike textOf, a number past the list loses its value: 3 gives "OTA", 5 and above give
// "Unknown".
std::string changeSourceText(unsigned value) { return value < 5 ? kChangeSources[value] : "Unknown"; }

// The caller appends the unit number. 'W' and 'w' are the only letters whose prefix depends on the
// log; a letter without a case of its own, 'F' included, reads as a freezer.
std::string unitPrefix(char letter, bool alarmLog) {
    switch (letter) {
        case 'U': return "UNIT-";
        case 'B': return "BOX-";
        case 'C': return "COOLER-";
        case 'W':
        case 'w': return alarmLog ? "FREEZER-" : "W";
        default: return "FREEZER-";
    }
}

// The port entry of id 0..7 in the held system whose own "valid" is true and whose address
// is the decimal address; null when none.
QoPort* portAt(QoSystem& system, unsigned char address) {
    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) return nullptr;
    // The comparison is between texts, so an address stored as "07" does not match board address
    // 7.
    const std::string wanted = std::to_string((unsigned)address);
    for (int id = 0; id < 8; ++id) {
        // A missing id is passed over: the search finds its own entry or none.
        const int at = qo_wrapper_find(ports->ports, id);
        if (at < 0) continue;
        QoPort* port = nullptr;
        bool valid = false;
        std::string text;
        if (!ports->ports[(size_t)at]->getPort(&port) || !port) continue;
        if (port->getValid(&valid) && valid && port->getAddress(&text) && text == wanted) return port;
    }
    return nullptr;
}

}  // namespace

// Seconds to add to UTC for local time. A part that cannot be read counts as 0, and with no clock
// the sum is 0, so the local columns then show UTC.
int64_t UnitLogs::logTimeOffset() const {
    QoSystemClock* clock = nullptr;
    int offset = 0, dst = 0;
    if (system.getClock(&clock) && clock) {
        if (!clock->getOffset(&offset)) offset = 0;
        if (!clock->getDstOffset(&dst)) dst = 0;
    }
    return (int64_t)offset + dst;
}

// Gives an empty string both when no valid port has this address and when the port has no name;
// the SelectedUnit and WiredUnit rules put that result straight into the row.
std::string UnitLogs::getUnitNameFromAddress(unsigned char address) {
    std::string name;
    QoPort* port = portAt(system, address);
    if (port && !port->getName(&name)) name.clear();
    syslog(LOG_DEBUG, " val = %x Addr = %u", address, address);
    syslog(LOG_DEBUG, " Unit Name : %s", name.c_str());
    return name;
}

namespace {

// The fields both logs fill the same way, from the frame's record and the held system.
transactionalLog_t commonFields(QoSystem& system, int64_t offset, const TransactionLogHeader& header,
                                bool alarmLog) {
    transactionalLog_t record;
    QoInfo* info = nullptr;
    std::string name;
    if (system.getInfo(&info) && info && info->getName(&name)) record.sysName = csvlog_text(name, true);
    // Board time counts from another epoch; the sum is the UTC stamp from which both time texts
    // below are made.
    record.utcTimeStamp = header.boardTime + JEK_EPOCH_OFFSET;
    record.timeStamp = csvlog_time_text(record.utcTimeStamp, true);
    // Despite its name this field holds a time: the same instant moved to local time. The cast
    // makes the sum 64-bit before the signed offset is added.
    record.timezone = csvlog_time_text((int64_t)record.utcTimeStamp + offset, true);
    record.unitName = unitPrefix((char)header.unitLetter, alarmLog) + header.unitNumber;
    record.changeSource = changeSourceText(header.changeSource);
    return record;
}

}  // namespace

// Builds one row in steps: the display units from the held system, the fields shared with the
// alarm log, the parameter's name from the table, then the two value texts. The name is looked up
// before the values are handled, because an id without a name ends the method with nothing stored.
void UnitLogs::update_parameter_transactional_log(const ParameterLogRecord& change) {
    syslog(LOG_DEBUG, "\r\nupdate_parameter_transactional_log");
    const unsigned id = change.parameterId;

    // "0" stands for Fahrenheit and PSIG in the value rules, so these units apply when the held
    // system has no parameter 1001 or 1002.
    std::string temperatureUnits = "0", pressureUnits = "0";
    QoDeviceParametersWrapper* parameters = nullptr;
    if (system.getParameters(&parameters) && parameters) {
        for (const auto& entry : parameters->deviceParameters) {
            QoDeviceParameter* parameter = nullptr;
            int pid = 0;
            if (!entry->getParameter(&parameter) || !parameter || !parameter->getPid(&pid)) continue;
            if (pid == 1001) parameter->getValue(&temperatureUnits);
            if (pid == 1002) {
                parameter->getValue(&pressureUnits);
                break;
            }
        }
    }
    const int64_t offset = logTimeOffset();
    transactionalLog_t record = commonFields(system, offset, change.header, false);
    const std::string address = std::to_string((unsigned)change.header.boardAddress);

    // The table ends with an entry of id 0xFFFFFFFF. The loop stops at the match or at that entry,
    // and the test after it tells the two apart; without the end entry the search would run past
    // the table.
    int row = 0;
    while (transParameterName[row].id != 0xFFFFFFFFu && transParameterName[row].id != id) ++row;
    if (transParameterName[row].id != id) {
        // The second number printed is the id of the end entry, as that is where an unsuccessful
        // search stops.
        syslog(LOG_ERR, "\r\nupdate_parameter_transactional_log parameterID = %d not match %d", (int)id,
               (int)transParameterName[row].id);
        return;
    }
    record.parameterId = transParameterName[row].name;

    // For a text change these stay 0 and still go through the value rule. Only a rule of Kept
    // leaves the two texts as set here; another rule replaces them with what it makes of 0.
    unsigned oldValue = 0, newValue = 0;
    // A secret's texts are not even taken into the row: its value rule masks them.
    if (change.text && !qo_redact::secretParameter(id)) {
        record.oldValue = csvlog_text(change.oldText, true);
        record.newValue = csvlog_text(change.newText, true);
    } else {
        oldValue = change.oldValue;
        newValue = change.newValue;
        // 0x2000 is the one parameter whose value is a board time. It is moved to the UTC epoch
        // and to local time here because the DateTime rule only formats and adds no offset itself.
        if (id == 0x2000) {
            oldValue = (unsigned)(oldValue + JEK_EPOCH_OFFSET + offset);
            newValue = (unsigned)(newValue + JEK_EPOCH_OFFSET + offset);
        }
    }
    // Must come after both branches: it fills the texts of numeric changes and puts the mask in
    // place of a secret's.
    parseTransactionalLogParameter(id, temperatureUnits, pressureUnits, oldValue, newValue, record.oldValue,
                                   record.newValue);
    syslog(LOG_DEBUG, "update_parameter_transactional_log %s %s", address.c_str(), record.parameterId.c_str());
    storeTransactionalLog(address, record, kTransactionLogKind, rowMayStand);
}

// Uses the same row type as the parameter log, but fills the alarm status and alarm time in place
// of the old and new values. The pieces are first collected in a local AlarmLog_t and then joined
// into the row's fields.
void UnitLogs::update_Alarm_transactional_log(const AlarmLogRecord& transition) {
    syslog(LOG_DEBUG, "\r\nupdate_Alarm_transactional_log");
    const TransactionLogHeader& header = transition.header;
    const int64_t offset = logTimeOffset();
    transactionalLog_t record = commonFields(system, offset, header, true);
    const std::string address = std::to_string((unsigned)header.boardAddress);
    // Letter and number without the long prefix, the form in which the origin's short name is
    // compared below.
    const std::string ownShortName = std::string(1, (char)header.unitLetter) + header.unitNumber;

    AlarmLog_t alarm;
    const unsigned code = transition.alarmCode;
    // A code the table lacks leaves parameterId unset, but the row is still stored, unlike an
    // unknown id in the parameter log.
    for (const TransactionLogAlarm& row : transactionLogAlarms) {
        if (row.code == code) {
            alarm.parameterId = std::string(row.shortCode) + ":" + row.text;
            break;
        }
    }
    alarm.alarmKind = textOf(kAlarmKinds, 4, transition.alarmKind);
    // Numbers above 100 are folded back by one or two hundreds: 105 and 205 both become 5 and
    // print as "05". The bounds are exclusive, so 100 stays 100 and 200 becomes 100.
    unsigned number = transition.alarmNumber;
    if (number > 200)
        number -= 200;
    else if (number > 100)
        number -= 100;
    char two[16];
    std::snprintf(two, sizeof two, "%02u", number);
    alarm.alarmNumber = two;
    alarm.alarmState = textOf(kAlarmStates, 4, transition.alarmState);
    // The time of the alarm event itself, which is separate from the header's board time used for
    // the row's own stamps. It is given in local time only.
    alarm.alertTimeStamp = csvlog_time_text((int64_t)transition.eventTime + JEK_EPOCH_OFFSET + offset, true);

    std::string origin;
    // The origin is appended only when it is known and is another unit than the one writing the
    // row, so a unit's own alarm does not repeat its name.
    alerts.map_device_addr_to_shortname(transition.originAddress, origin);
    record.parameterId = origin.empty() || origin == ownShortName ? alarm.parameterId
                                                                  : alarm.parameterId + ":" + origin;
    // Kind 1, number 105 and state 1 give "AL05:Started". A kind or state past its list appears as
    // its decimal number instead.
    record.alarmCodeStatus = alarm.alarmKind + alarm.alarmNumber + ":" + alarm.alarmState;
    record.alarmTimeStamp = alarm.alertTimeStamp;
    syslog(LOG_DEBUG, "update_Alarm_transactional_log %s %s", address.c_str(), record.alarmCodeStatus.c_str());
    storeTransactionalLog(address, record, kAlarmLogKind, rowMayStand);
}

// ---- The display texts of a parameter change: each parameter id's value rule turns the old
// and the new raw value into what a person reads on the unit.

namespace {

// ruleFor picks one of these by parameter id and parseTransactionalLogParameter carries it out. A
// new rule needs a case in that switch, which has no default and would otherwise leave the texts
// unchanged.
enum class Rule {
    Kept, Decimal, DecimalBps, DecimalPercent, DecimalMilliamp, Minutes, Table, Parity, ValveType, AccessBlock,
    Masked, Dash, Dotted, Hours, DateTime, TimeOfDay, Temperature, TemperatureDifference, Pressure, SelectedUnit,
    WiredUnit, UnitName
};

// The table is filled only for Rule::Table, where the raw value is the index into it; the other
// rules leave it empty.
struct ValueRule {
    Rule rule;
    std::vector<const char*> table;
};

const std::vector<const char*> kNoYes = {"No", "Yes"};

// The secret test comes first so that no case further down can give such an id a readable rule. An
// id without a case falls to Kept, which leaves the caller's texts as they are.
ValueRule ruleFor(unsigned id) {
    // The secret parameter (the Wi-Fi Direct pass phrase) is masked by the one list of secrets.
    if (qo_redact::secretParameter(id)) return {Rule::Masked, {}};
    // Covers twelve consecutive ids, taken out before the switch. Their neighbours 0x2013
    // (Decimal) and 0x2020 (Minutes) have their own cases.
    if (id >= 0x2014 && id <= 0x201F) return {Rule::TimeOfDay, {}};
    switch (id) {
        case 0x1501: case 0x1502: return {Rule::SelectedUnit, {}};
        case 0x1503: return {Rule::WiredUnit, {}};
        case 0x1504: case 0x1505: case 0x2013: case 0xEF00: case 0xEF08: case 0xEF0A: case 0xEF0C: case 0xEF0D:
        case 0xFE0C:
            return {Rule::Decimal, {}};
        case 0x1506: return {Rule::DecimalBps, {}};
        case 0x1507: return {Rule::Parity, {}};
        case 0x1508: case 0x150A: case 0x150C: case 0x150E: return {Rule::Dotted, {}};
        case 0x1510: return {Rule::Table, {"--", "Static", "DHCP"}};
        case 0x1512: case 0xFE0D: case 0xFE0E: case 0xFE0F: case 0xFE13: return {Rule::Kept, {}};
        case 0x1520: case 0x1526: case 0x152C: case 0x1532: case 0x1538: case 0x153E: case 0x1544: case 0x154A:
            return {Rule::UnitName, {}};
        case 0x2000: return {Rule::DateTime, {}};
        case 0x2004: return {Rule::Table, {"AIR", "MTEL", "LTEL"}};
        case 0x2005: return {Rule::Table, {"Timed", "Smart", "Demand"}};
        // The order of the entries is the meaning of the raw value: 2 reads as "R407A". Inserting
        // an entry in the middle would change the text of the values after it.
        case 0x2006: return {Rule::Table, {"R404A", "R507A", "R407A", "R407C", "R407F", "R22", "R448A", "R449A"}};
        case 0x2007: case 0x2021: case 0x2023: case 0x2024: case 0x2025: return {Rule::Temperature, {}};
        case 0x2008: case 0x200B: case 0xEF01: case 0xEF0F: case 0xEF10: case 0xEF12: case 0xEF13:
            return {Rule::TemperatureDifference, {}};
        case 0x2009: case 0x200A: case 0x200C: case 0x200D: case 0x2010: case 0x2012: case 0x2020: case 0x2022:
        case 0x2026: case 0x2027: case 0xEF04:
            return {Rule::Minutes, {}};
        case 0x200E: return {Rule::Table, {"Fahrenheit (F)", "Celsius (C)"}};
        case 0x200F: return {Rule::Table, {"PSIG", "kPa", "Bar"}};
        case 0x2011: case 0x202B: case 0x202F: return {Rule::Table, kNoYes};
        case 0x2028: return {Rule::Table, {"USA", "CANADA"}};
        case 0x2029:
            return {Rule::Table,
                    {"Non-Standard", "NST - Newfoundland", "AST - Atlantic", "EST - Eastern", "CST - Central",
                     "MST - Mountain", "PST - Pacific", "AKST - Alaska", "HAST - Hawaii-Al.", "SST - Samoan",
                     "ChST - Chamorro", "WAKT - Wake"}};
        case 0x202A: case 0x202C: return {Rule::Hours, {}};
        case 0x202D: return {Rule::Table, {"12-Hour Time", "24-Hour Time"}};
        case 0x202E: return {Rule::Table, {"LINUX_TIME_32", "LINUX_TIME_64", "CUSTOM_TIME_1"}};
        case 0xEF02: return {Rule::Table, {"Standard", "Two Speed", "Variable"}};
        case 0xEF03: return {Rule::Table, {"Off", "On"}};
        case 0xEF05: case 0xEF06: case 0xEF0E: return {Rule::DecimalPercent, {}};
        case 0xEF07: return {Rule::Table, {"None", "NC", "NO"}};
        case 0xEF09: case 0x2204: return {Rule::ValveType, {}};
        case 0xEF0B: return {Rule::DecimalMilliamp, {}};
        case 0xEF11: return {Rule::Pressure, {}};
        // Masked by id here whether or not the list of secrets names them.
        case 0x5000: case 0x5003: return {Rule::Masked, {}};
        case 0xFE00: case 0xFE10: case 0xFE11: return {Rule::Dash, {}};
        case 0x2202: case 0x2203: return {Rule::AccessBlock, {}};
        case 0xFE12: return {Rule::Table, {"OFF", "ON"}};
        default: return {Rule::Kept, {}};
    }
}

// The pattern must hold exactly one floating-point conversion. Text beyond 63 characters is cut
// off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Fahrenheit of a board temperature (degrees Rankine, 16 fraction bits).
int64_t fahrenheitFixed(unsigned raw) { return (int64_t)(int32_t)raw - 30124933; }

// Takes seconds since midnight and drops the odd seconds. Hours 0 and 12 need their own lines
// because both read as 12: 0 gives "12:00AM", 45000 gives "12:30PM", 81900 gives "10:45PM".
std::string timeOfDay(unsigned value) {
    const unsigned h = value / 3600;
    char mm[16];
    std::snprintf(mm, sizeof mm, "%02u", (value % 3600) / 60);
    if (h == 0) return std::string("12:") + mm + "AM";
    if (h < 12) return std::to_string(h) + ":" + mm + "AM";
    if (h == 12) return std::string("12:") + mm + "PM";
    return std::to_string(h - 12) + ":" + mm + "PM";
}

// The lowest byte is the unit letter and the next three are characters of the number, lowest
// first, ended early by a zero byte. 0x00323142 holds 'B', '1', '2' and gives "BOX-12". A letter
// without a case adds nothing, so only the characters after it remain.
std::string unitNameText(unsigned value) {
    const char letter = (char)(value & 0xFF);
    std::string text;
    switch (letter) {
        case 'B': text = "BOX-"; break;
        case 'C': text = "COOLER-"; break;
        case 'F': text = "FREEZER-"; break;
        case 'U': text = "UNIT-"; break;
        default: break;
    }
    for (int shift = 8; shift <= 24; shift += 8) {
        const char c = (char)((value >> shift) & 0xFF);
        if (!c) break;
        text += c;
    }
    return text;
}

}  // namespace

// The two texts are both input and output: Kept leaves what the caller put in, and so does a
// temperature or pressure rule given a unit code it does not list. The return value is 1 in every
// case and says nothing about whether a text was made.
int UnitLogs::parseTransactionalLogParameter(unsigned int parameterId, std::string temperatureUnits,
                                             std::string pressureUnits, unsigned int oldValue, unsigned int newValue,
                                             std::string& oldText, std::string& newText) {
    const ValueRule rule = ruleFor(parameterId);
    // One function serves both values, so the old and the new text of a row are made by the same
    // rule and in the same units.
    auto one = [&](unsigned value, std::string& text) {
        switch (rule.rule) {
            case Rule::Kept: break;
            case Rule::Decimal: text = std::to_string(value); break;
            case Rule::DecimalBps: text = std::to_string(value) + " bps"; break;
            case Rule::DecimalPercent: text = std::to_string(value) + "%"; break;
            case Rule::DecimalMilliamp: text = std::to_string(value) + "mA"; break;
            // Seconds to whole minutes, rounded down: 90 gives "1min".
            case Rule::Minutes: text = std::to_string(value / 60) + "min"; break;
            case Rule::Table:
                // Past the last entry the value itself, as the valve-type rule has it.
                text = value < rule.table.size() ? rule.table[value] : std::to_string(value);
                break;
            case Rule::Parity:
                // Only 0 and 2 have a word; 1 shows as the number.
                text = value == 0 ? "None" : value == 2 ? "Even" : std::to_string(value);
                break;
            case Rule::ValveType: {
                static const char* const kValves[] = {"CAREL", "SPORLAN", "TXV"};
                text = value < 3 ? kValves[value] : std::to_string(value);
                break;
            }
            case Rule::AccessBlock: text = value == 0 ? "No" : value == 1 ? "Yes" : "--"; break;
            case Rule::Masked: text = "# # # # # #"; break;
            case Rule::Dash: text = "-"; break;
            case Rule::Dotted: {
                char dotted[32];
                // The top byte comes first, so a value of 0x0A000000 starts with "10.".
                std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", (int)(value >> 24), (int)((value >> 16) & 0xFF),
                              (int)((value >> 8) & 0xFF), (int)(value & 0xFF));
                text = dotted;
                break;
            }
            // Signed with 16 fraction bits: 98304 gives "1.5 Hours".
            case Rule::Hours: text = format("%.1f Hours", (float)(int32_t)value / 65536.0f); break;
            case Rule::DateTime: text = csvlog_time_text(value, false); break;
            case Rule::TimeOfDay: text = timeOfDay(value); break;
            case Rule::Temperature:
            case Rule::TemperatureDifference: {
                const int64_t fixed = fahrenheitFixed(value);
                if (temperatureUnits == "0") {
                    // The shift drops the fraction downwards, so 35.9 reads "35F" and -0.5 reads
                    // "-1F". Celsius below keeps one decimal.
                    text = std::to_string((long)(fixed >> 16)) + "F";
                } else if (temperatureUnits == "1") {
                    const float f = (float)fixed * (1.0f / 65536.0f);
                    // A difference is only scaled, while a temperature also loses the 32 degree
                    // shift between the scales: 50 °F becomes 10.0C as a temperature, but a
                    // difference of 18 °F becomes 10.0C.
                    const float c = rule.rule == Rule::Temperature ? (f - 32.0f) * 5.0f / 9.0f : f * 5.0f / 9.0f;
                    text = format("%.1f", c) + "C";
                }
                break;
            }
            case Rule::Pressure: {
                // Shown as received, without taking off atmospheric pressure. kPa and bar are
                // rounded to steps of 7 and 0.07: 10 psi is 68.948 kPa, nearest step 70, so "70
                // Kpa", and in bar "0.70 Bar".
                const double psi = (float)(int32_t)value * (1.0f / 65536.0f);
                if (pressureUnits == "0")
                    text = format("%.0f PSIG", psi);
                else if (pressureUnits == "1")
                    text = format("%.0f Kpa", std::round(psi * 6.8948 / 7) * 7);
                else if (pressureUnits == "2")
                    text = format("%.2f Bar", std::round(psi * 0.068948 / 0.07) * 0.07);
                break;
            }
            case Rule::SelectedUnit: {
                // The low byte is the unit's address and the next byte, when 1, marks its
                // auxiliary probe: 0x0105 gives the name at address 5 followed by " Auxiliary
                // Probe". Address 0 gives no name, and the probe text can then stand alone.
                const unsigned char address = (unsigned char)(value & 0xFF);
                text = address ? getUnitNameFromAddress(address) : std::string();
                syslog(LOG_DEBUG, "%s + ", text.c_str());
                if (((value >> 8) & 0xFF) == 1) {
                    text += " Auxiliary Probe";
                    syslog(LOG_DEBUG, "%s", " Auxiliary Probe");
                }
                break;
            }
            case Rule::WiredUnit:
                // The whole value is tested for "None", but only its low byte is looked up.
                text = value == 0 ? std::string("None") : getUnitNameFromAddress((unsigned char)(value & 0xFF));
                break;
            case Rule::UnitName:
                text = unitNameText(value);
                syslog(LOG_DEBUG, "\r\nOld Unit Name Copy = %s", text.c_str());
                break;
        }
    };
    one(oldValue, oldText);
    one(newValue, newText);
    return 1;
}

// ---- Frame type 0, sub-type 16: a board's operational record, converted to display texts
// and stored in its per-minute operation log (and sensor log while humidity is measured).

namespace {

// The F and C texts of a board temperature; "--" for both at 300 °F and above (no probe).
void temperatureTexts(uint32_t raw, bool difference, std::string& f, std::string& c) {
    const float fahrenheit = (float)((int64_t)(int32_t)raw - 30124933) / 65536.0f;
    if (!(fahrenheit < 300.0f)) {
        f = c = "--";
        return;
    }
    f = format("%.1f", fahrenheit);
    c = format("%.1f", difference ? fahrenheit * 5.0f / 9.0f : (fahrenheit - 32.0f) * 5.0f / 9.0f);
}

void pressureTexts(uint32_t raw, operationalLog_t& record) {
    // Absolute pressure in psi, unsigned with 16 fraction bits.
    const double psia = (float)((double)raw / 65536.0);
    // 314.7 absolute is 300 above the 14.7 taken as atmospheric pressure. From there on all four
    // texts become "--".
    if (psia >= 314.7) {
        record.sucPressPsig = record.sucPressInHg = record.sucPressKpa = record.sucPressBar = "--";
        return;
    }
    // Gauge pressure and vacuum exclude each other, so one of the two texts is "0". Half an
    // atmosphere, 7.35 psi, gives 15.0 inHg; 34.7 psi gives 20.0 PSIG.
    if (psia < 14.7) {
        record.sucPressPsig = "0";
        record.sucPressInHg = format("%.1f", ((14.7 - psia) / 14.7) * 30.0);
    } else {
        record.sucPressPsig = format("%.1f", psia - 14.7);
        record.sucPressInHg = "0";
    }
    // kPa and bar stay absolute, unlike the gauge figure: 34.7 psi gives "239.2" and "2.39".
    record.sucPressKpa = format("%.1f", psia * 6.8948);
    record.sucPressBar = format("%.2f", psia * 0.068948);
}

}  // namespace

// Turns one received record into display texts. The board must be among the held devices, found by
// its address as decimal text; for a board that is not there the record is logged as an error and
// dropped.
void UnitLogs::update_operational_log(const OperationalLogRecord& received) {
    syslog(LOG_DEBUG, "\r\n*********************Operational_log_START******************************");
    const std::string address = std::to_string((unsigned)received.boardAddress);

    bool matched = false;
    operationalLog_t record;
    for (const auto& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (!entry->getDevice(&device) || !device || !device->getDeviceAddress(&text) || text != address) continue;
        matched = true;
        if (!device->getDeviceName(&record.unitName)) record.unitName.clear();
        break;
    }
    QoInfo* info = nullptr;
    std::string name;
    // The system name falls back to "System" when none can be read.
    record.systemName = system.getInfo(&info) && info && info->getName(&name) ? csvlog_text(name, true) : "System";
    const int64_t offset = logTimeOffset();
    if (!matched) {
        syslog(LOG_ERR, "%s[%d]:Address not matching has %s  ", "update_operational_log", __LINE__, address.c_str());
        return;
    }

    record.utcTimeStamp = received.boardTime + JEK_EPOCH_OFFSET;
    record.timeStamp = csvlog_time_text(record.utcTimeStamp, false);
    record.timezone = csvlog_time_text((int64_t)record.utcTimeStamp + offset, false);
    record.operatingMode = received.operatingMode;
    temperatureTexts(received.boxTemperature, false, record.boxTempF, record.boxTempC);
    temperatureTexts(received.auxTemperature, false, record.auxTempF, record.auxTempC);
    // Superheat is the one reading here that is a difference between temperatures, hence the true.
    temperatureTexts(received.superheat, true, record.superHeatTempF, record.superHeatTempC);
    temperatureTexts(received.suctionTemperature, false, record.sucTempF, record.sucTempC);
    pressureTexts(received.suctionPressure, record);
    temperatureTexts(received.coilTemperature, false, record.coilTempF, record.coilTempC);
    // 16 fraction bits again: 786432 gives "12.00".
    record.jekBoardVoltage = format("%.2f", (float)((double)received.boardVoltage / 65536.0));
    record.doorSwitch = received.doorSwitch;
    record.defrostCycles = received.defrostCycles;
    const uint32_t defrost = received.lastDefrostSeconds;
    char length[32];
    // Hours and minutes, with odd seconds dropped: 5430 s gives "01:30". Two digits is the minimum
    // width, so 100 hours or more simply take more room.
    std::snprintf(length, sizeof length, "%02u:%02u", defrost / 3600, (defrost % 3600) / 60);
    record.lenLastDefrost = length;
    record.evStepPosition = received.evStepPosition;

    syslog(LOG_DEBUG, "going to store operational log");
    // Humidity is not part of the received record; its last value and the sensor setting are taken
    // from the core at the moment of storing.
    const LogInputs inputs = core.logInputs();
    storeOperationalLog(address, record, inputs.lastHumidity, inputs.humiditySensor);
}

// ---- The ".bak" copies of the day logs after the clock went back.

namespace {

constexpr int64_t kDay = 86400;
// 60 days, in seconds like kDay; the delay below is in milliseconds.
constexpr int64_t kMostDaysBack = 5184000;
// How long after a board set the clock back the day logs are copied.
constexpr long kBackupDelayMs = 300000;

// A day without a file is passed over silently. A failed copy is only logged, so the remaining
// days and boards are still tried.
void backUp(const std::string& path) {
    // In process and through a whole new file: the copy is the old ".bak" or the new one.
    if (fileExists(path) && !copyFile(path, path + ".bak"))
        syslog(LOG_WARNING, "backupOPerationalLog: %s.bak not written", path.c_str());
}

}  // namespace

// Timer callback; the context is the UnitLogs that clockSet passed, which must still exist when
// the timer fires. The two times are read now, so they are the pair clockSet stored last, not
// necessarily the one that started the timer.
void UnitLogs::backupOPerationalLog(void* context) {
    UnitLogs* logs = static_cast<UnitLogs*>(context);
    // On the main loop, between two frames: no frame's write to the same day files
    // interleaves with a copy.
    logs->backupTimer.Delete();
    const LogInputs inputs = logs->core.logInputs();
    const int feature = inputs.humiditySensor ? 1 : 0;
    const uint32_t oldTime = logs->oldTime, newTime = logs->newTime;
    syslog(LOG_DEBUG, "\r\n backupOPerationalLog - START oldTime = %d newTime = %d humiditySensorFeature = %d\r\n",
           (int)oldTime, (int)newTime, feature);
    if (newTime < oldTime) {
        // Both ends are cut down to the start of their day. With newTime 200000 and oldTime 300000
        // the loop visits 172800 and 259200, so the days of both times are included.
        int64_t first = (int64_t)newTime - newTime % kDay;
        const int64_t last = (int64_t)oldTime - oldTime % kDay;
        // For a longer jump the most recent days are kept. As both ends count, at most 61 days are
        // copied.
        if (last - first > kMostDaysBack) first = last - kMostDaysBack;
        for (int64_t day = first; day <= last; day += kDay) {
            std::string name;
            getArchiveName(day, name);
            for (uint8_t board : inputs.boardAddresses) {
                // A zero entry stands for no board and has no log directory to copy from.
                if (!board) continue;
                const std::string b = std::to_string((unsigned)board);
                backUp(qo::path("/vum/data/logs/operation/jek") + b + "/operation." + name);
                // Sensor logs are copied only while the humidity sensor is on at the time of the
                // copy.
                if (feature) backUp(qo::path("/vum/data/logs/sensors/jek") + b + "/sensors." + name);
            }
        }
    }
    syslog(LOG_DEBUG, "\r\n backupOPerationalLog - STOP\r\n");
}

// The times are stored on every call, but only a step back starts the timer. A call while it is
// running replaces the times and does not restart the delay.
void UnitLogs::clockSet(uint32_t before, uint32_t after) {
    oldTime = before;
    newTime = after;
    if (oldTime > newTime && !backupTimer.is_timer_running()) {
        syslog(LOG_DEBUG, "\r\n backupOPerationalLog - Timer started\r\n");
        backupTimer.Create((int)qo::scaled(kBackupDelayMs), &UnitLogs::backupOPerationalLog, this);
    }
}
