// The display texts of a parameter change: each parameter id's value rule turns the old and
// the new raw value into what a person reads on the unit.
#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "JEKBUS.h"
#include "csv_log_files.h"

namespace {

// Names how a raw value becomes text: ruleFor picks one entry per parameter id, and the switch in
// parseTransactionalLogParameter carries it out. A new entry needs a case there, or its texts stay
// as the caller passed them.
enum class Rule {
    Kept, Decimal, DecimalBps, DecimalPercent, DecimalMilliamp, Minutes, Table, Parity, ValveType, AccessBlock,
    Masked, Dash, Dotted, Hours, DateTime, TimeOfDay, Temperature, TemperatureDifference, Pressure, SelectedUnit,
    WiredUnit, UnitName
};

// The table is read only under Rule::Table, with the raw value as index; the other rules carry it
// empty. Its entries point to string literals, so copying a ValueRule copies pointers, never text.
struct ValueRule {
    Rule rule;
    std::vector<const char*> table;
};

const std::vector<const char*> kNoYes = {"No", "Yes"};

// Maps a parameter id to its rule. The twelve ids 0x2014 to 0x201F are taken as a range first, the
// rest by the switch. An id with no row falls to Kept, so an unknown parameter leaves both texts
// untouched.
ValueRule ruleFor(unsigned id) {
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
        // The position in a table is the raw value: 0 shows "--", 1 "Static", 2 "DHCP". Reordering
        // or inserting entries changes what values already logged mean.
        case 0x1510: return {Rule::Table, {"--", "Static", "DHCP"}};
        case 0x1512: case 0xFE0D: case 0xFE0E: case 0xFE0F: case 0xFE13: return {Rule::Kept, {}};
        case 0x1520: case 0x1526: case 0x152C: case 0x1532: case 0x1538: case 0x153E: case 0x1544: case 0x154A:
            return {Rule::UnitName, {}};
        case 0x2000: return {Rule::DateTime, {}};
        case 0x2004: return {Rule::Table, {"AIR", "MTEL", "LTEL"}};
        case 0x2005: return {Rule::Table, {"Timed", "Smart", "Demand"}};
        case 0x2006: return {Rule::Table, {"R404A", "R507A", "R407A", "R407C", "R407F", "R22", "R448A", "R449A"}};
        case 0x2007: case 0x2021: case 0x2023: case 0x2024: case 0x2025: return {Rule::Temperature, {}};
        case 0x2008: case 0x200B: case 0xEF01: case 0xEF0F: case 0xEF10: case 0xEF12: case 0xEF13:
            return {Rule::TemperatureDifference, {}};
        case 0x2009: case 0x200A: case 0x200C: case 0x200D: case 0x2010: case 0x2012: case 0x2020: case 0x2022:
        case 0x2026: case 0x2027: case 0xEF04:
            return {Rule::Minutes, {}};
        // The same coding as the temperatureUnits argument below, where "0" selects Fahrenheit and
        // "1" Celsius.
        case 0x200E: return {Rule::Table, {"Fahrenheit (F)", "Celsius (C)"}};
        case 0x200F: return {Rule::Table, {"PSIG", "kPa", "Bar"}};
        case 0x2011: case 0x202B: case 0x202F: return {Rule::Table, kNoYes};
        case 0x2028: return {Rule::Table, {"USA", "CANADA"}};
        // Twelve entries, 0 to 11: a raw 3 shows "EST - Eastern", while 12 is past the end and
        // shows as "12".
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
        case 0x5000: case 0x5003: case 0xFE14: return {Rule::Masked, {}};
        case 0xFE00: case 0xFE10: case 0xFE11: return {Rule::Dash, {}};
        case 0x2202: case 0x2203: return {Rule::AccessBlock, {}};
        case 0xFE12: return {Rule::Table, {"OFF", "ON"}};
        default: return {Rule::Kept, {}};
    }
}

// The pattern must take exactly one double. snprintf cuts the result at 63 characters rather than
// running past the buffer.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Fahrenheit of a board temperature (degrees Rankine, 16 fraction bits).
int64_t fahrenheitFixed(unsigned raw) { return (int64_t)(int32_t)raw - 30124933; }

// Turns seconds since midnight into 12-hour text. Hours 0 and 12 both show as 12, so they get
// branches of their own: 0 gives "12:00AM", 45000 is hour 12 with 1800 seconds left and gives
// "12:30PM", 46800 gives "1:00PM".
std::string timeOfDay(unsigned value) {
    const unsigned h = value / 3600;
    char mm[16];
    // Minutes are padded to two digits; leftover seconds are dropped, not rounded.
    std::snprintf(mm, sizeof mm, "%02u", (value % 3600) / 60);
    if (h == 0) return std::string("12:") + mm + "AM";
    if (h < 12) return std::to_string(h) + ":" + mm + "AM";
    if (h == 12) return std::string("12:") + mm + "PM";
    return std::to_string(h - 12) + ":" + mm + "PM";
}

// Unpacks a name from four bytes, lowest first: a kind letter, then up to three characters.
// 0x00003146 has 'F' (0x46) in the low byte and '1' (0x31) above it, which gives "FREEZER-1". A
// letter with no case adds no prefix and is itself left out.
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
    // A zero byte ends the name early, so characters above it are not read.
    for (int shift = 8; shift <= 24; shift += 8) {
        const char c = (char)((value >> shift) & 0xFF);
        if (!c) break;
        text += c;
    }
    return text;
}

}  // namespace

// Fills oldText and newText by the one rule of the parameter id and returns 1 in every case. Under
// Kept, or when a unit string matches none of the codes tested, a text keeps what the caller had
// in it, so callers should pass in the fallback they want shown.
int JEKBUS::parseTransactionalLogParameter(unsigned int parameterId, std::string temperatureUnits,
                                           std::string pressureUnits, unsigned int oldValue, unsigned int newValue,
                                           std::string& oldText, std::string& newText) {
    const ValueRule rule = ruleFor(parameterId);
    auto one = [&](unsigned value, std::string& text) {
        switch (rule.rule) {
            case Rule::Kept: break;
            case Rule::Decimal: text = std::to_string(value); break;
            case Rule::DecimalBps: text = std::to_string(value) + " bps"; break;
            case Rule::DecimalPercent: text = std::to_string(value) + "%"; break;
            case Rule::DecimalMilliamp: text = std::to_string(value) + "mA"; break;
            // Integer division drops the remainder: a raw 90 shows "1min".
            case Rule::Minutes: text = std::to_string(value / 60) + "min"; break;
            case Rule::Table:
                // Past the last entry the value itself, as the valve-type rule has it.
                text = value < rule.table.size() ? rule.table[value] : std::to_string(value);
                break;
            case Rule::Parity:
                // Only 0 and 2 have names; a raw 1 shows as "1".
                text = value == 0 ? "None" : value == 2 ? "Even" : std::to_string(value);
                break;
            case Rule::ValveType: {
                static const char* const kValves[] = {"CAREL", "SPORLAN", "TXV"};
                text = value < 3 ? kValves[value] : std::to_string(value);
                break;
            }
            // Unlike the table rule, a value other than 0 or 1 shows "--", not its number.
            case Rule::AccessBlock: text = value == 0 ? "No" : value == 1 ? "Yes" : "--"; break;
            // A fixed text for both values, so neither the old nor the new one can be read from
            // the result.
            case Rule::Masked: text = "# # # # # #"; break;
            case Rule::Dash: text = "-"; break;
            case Rule::Dotted: {
                char dotted[32];
                std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", (int)(value >> 24), (int)((value >> 16) & 0xFF),
                              (int)((value >> 8) & 0xFF), (int)(value & 0xFF));
                text = dotted;
                break;
            }
            // A signed number with 16 fraction bits: 98304 / 65536 gives "1.5 Hours".
            case Rule::Hours: text = format("%.1f Hours", (float)(int32_t)value / 65536.0f); break;
            case Rule::DateTime: text = csvlog_time_text(value, false); break;
            case Rule::TimeOfDay: text = timeOfDay(value); break;
            case Rule::Temperature:
            case Rule::TemperatureDifference: {
                // Raw 32222085 less the offset is 2097152, which is 32 * 65536, so 32 degrees
                // Fahrenheit.
                const int64_t fixed = fahrenheitFixed(value);
                if (temperatureUnits == "0") {
                    // The shift drops the fraction without rounding: 32.9 shows "32F".
                    text = std::to_string((long)(fixed >> 16)) + "F";
                } else if (temperatureUnits == "1") {
                    const float f = (float)fixed * (1.0f / 65536.0f);
                    // A difference is only scaled, since the 32 degree offset cancels out between
                    // two temperatures: 10F becomes 5.6C as a difference but -12.2C as a
                    // temperature.
                    const float c = rule.rule == Rule::Temperature ? (f - 32.0f) * 5.0f / 9.0f : f * 5.0f / 9.0f;
                    text = format("%.1f", c) + "C";
                }
                break;
            }
            case Rule::Pressure: {
                const double psi = (float)(int32_t)value * (1.0f / 65536.0f);
                // PSIG is shown whole; the other units are rounded to steps of about one psi, 7
                // kPa or 0.07 bar. For 10 psi, 68.948 / 7 rounds to 10 and shows "70 Kpa", and the
                // bar branch shows "0.70 Bar".
                if (pressureUnits == "0")
                    text = format("%.0f PSIG", psi);
                else if (pressureUnits == "1")
                    text = format("%.0f Kpa", std::round(psi * 6.8948 / 7) * 7);
                else if (pressureUnits == "2")
                    text = format("%.2f Bar", std::round(psi * 0.068948 / 0.07) * 0.07);
                break;
            }
            case Rule::SelectedUnit: {
                // The low byte is the unit's address and the next byte, when 1, marks the
                // auxiliary probe: 0x0105 is address 5 with the probe suffix. Address 0 is not
                // looked up and gives an empty name.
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
                // "None" needs the whole value to be zero, not just the address byte.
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
