/*
 * Describes the rows of a unit's parameter, sensor and configuration records and converts between
 * their raw little-endian bytes and text. Reading goes through convert32_To_string, which needs as
 * many bytes as fieldBytesRead reports; writing goes through convert_string_To_jek_type, which
 * yields a 16-bit pattern. Temperature-like values are held in sixteenths and tidied by approx,
 * while pressures are 16.16 fixed point and go through round2Multiple. The remaining functions
 * turn relay and status bits into small enum numbers. Nothing here keeps state between calls.
 */
#include "unit_param_tables.h"

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "jekbus_records.h"

// clang-format off
const ParamTableEntry globalParamTable[] = {
    {"Date/Time", 0, 8, -1, 13, 1},
    {"Defrost Type", 4, 2, 1003, 1, 1},
    {"Defrost Style", 5, 2, 1004, 1, 1},
    {"Refrigerant", 6, 2, 1030, 1, 1},
    {"Box Temperature Set Point", 7, 2, 1024, 11, 1},
    {"Box Temperature Set Point Differential", 8, 2, 1025, 11, 1},
    {"Box Load Mode Time Delay", 9, 2, 1026, 1, 1},
    {"Box Load Mode Maximum Override Time", 10, 2, 1027, 1, 1},
    {"Low Superheat Set Point", 11, 2, 1042, 11, 1},
    {"Maximum Runtime", 12, 2, 1028, 1, 1},
    {"Minimum Off Time", 13, 2, 1029, 1, 1},
    {"Temperature Units", 14, 2, 1001, 1, 1},
    {"Pressure Units", 15, 2, 1002, 1, 1},
    {"Drain Down Time", 16, 2, 1020, 1, 1},
    {"Dual Coil Termination", 17, 2, 1021, 1, 1},
    {"Depreciated1", 18, 2, 1031, 1, 1},
    {"Number of Defrosts", 19, 2, 1005, 1, 1},
    {"Defrost 1 Schedule", 20, 2, 1006, 12, 1},
    {"Defrost 2 Schedule", 21, 2, 1007, 12, 1},
    {"Defrost 3 Schedule", 22, 2, 1008, 12, 1},
    {"Defrost 4 Schedule", 23, 2, 1009, 12, 1},
    {"Defrost 5 Schedule", 24, 2, 1010, 12, 1},
    {"Defrost 6 Schedule", 25, 2, 1011, 12, 1},
    {"Defrost 7 Schedule", 26, 2, 1012, 12, 1},
    {"Defrost 8 Schedule", 27, 2, 1013, 12, 1},
    {"Defrost 9 Schedule", 28, 2, 1014, 12, 1},
    {"Defrost 10 Schedule", 29, 2, 1015, 12, 1},
    {"Defrost 11 Schedule", 30, 2, 1016, 12, 1},
    {"Defrost 12 Schedule", 31, 2, 1017, 12, 1},
    {"Defrost Failsafe Time", 32, 2, 1018, 1, 1},
    {"Defrost End Temperature", 33, 2, 1019, 10, 1},
    {"Refreeze Time Safety", 34, 2, 1022, 1, 1},
    {"Refreeze Suction Set Point", 35, 2, 1023, 11, 1},
    {"Alarm High Box Temperature", 36, 2, 1034, 11, 1},
    {"Alarm Low Box Temperature", 37, 2, 1035, 11, 1},
    {"Alarm Delay Time", 38, 2, 1036, 1, 1},
    {"Alarm Door Open Time", 39, 2, 1037, 1, 1},
    {"Country", 40, 2, -1, 1, 1},
    {"Time Zone", 41, 2, -1, 1, 1},
    {"UTC Offset", 42, 2, -1, 1, 1},
    {"Follow DST", 43, 2, -1, 1, 1},
    {"DST Offset", 44, 2, -1, 1, 1},
    {"12/24 HOUR CLOCK", 45, 2, -1, 1, 1},
    {"DATE TIME TYPE", 46, 2, -1, 1, 1},
    {"Light Bar Enable", 47, 2, 1047, 1, 1},
    {"", -1, -1, -1, 17, 1},
};

// The closing row with an empty name and -1 fields is the same end mark that globalParamPosition
// stops at in the global table, so new rows belong before it.
const ParamTableEntry localParamTable[] = {
    {"Unit Address", 0, 2, -1, 1, 1},
    {"EV Superheat Set Point", 1, 2, 2001, 11, 1},
    {"EV Fan Control Style", 2, 2, 2003, 1, 1},
    {"EV Fan Stir Enable", 3, 2, 2004, 1, 1},
    {"EV Fan Stir Cycle Frequency", 4, 2, 2005, 1, 1},
    {"EV Fan Duty Cycle", 5, 2, 2006, 1, 1},
    {"EV Fan Speed (Off Cycle)", 6, 2, 2007, 1, 1},
    {"EV Door config", 7, 2, 2023, 1, 1},
    {"EXV Current Step", 8, 2, 2011, 1, 1},
    {"EXV Type", 9, 2, 2008, 1, 1},
    {"EXV Max Steps", 10, 2, 2010, 1, 1},
    {"EXV Current", 11, 2, 2020, 1, 1},
    {"EXV Low Speed", 12, 2, 2021, 1, 1},
    {"EXV High Speed", 13, 2, 2022, 1, 1},
    {"Manual EXV Step Position", 14, 2, 2013, 1, 1},
    {"Box Temperature Sensor Calibration", 15, 2, 2015, 11, 1},
    {"EV Suction Temperature Sensor Calibration", 16, 2, 2016, 11, 1},
    {"EV Suction Pressure Sensor Calibration", 17, 2, 2018, 11, 1},
    {"EV Auxiliary Temperature Sensor Calibration", 18, 2, 2017, 11, 1},
    {"EV Coil Temperature Sensor Calibration", 19, 2, 2019, 11, 1},
    {"", -1, -1, -1, 17, 0},
};

// Unlike the other tables this one has no closing row, so a loop over it must be bounded by
// kLocalSensorRows. Change that constant together with the rows: too small fails to compile, too
// large leaves zero-filled rows at the end.
const ParamTableEntry localSensorTable[kLocalSensorRows] = {
    {"date/time", 0, 8, -1, 12, 0},
    {"FrameCounter", 4, 2, -1, 1, 0},
    {"operatingMode", 5, 2, -1, 1, 0},
    {"Box Temp", 6, 4, -1, 11, 1},
    {"Aux Temp", 8, 4, -1, 11, 1},
    {"superheat temp", 10, 4, -1, 11, 1},
    {"suction Temp", 12, 4, -1, 11, 1},
    {"suction pressure", 14, 4, -1, 11, 1},
    {"coil Temp", 16, 4, -1, 11, 1},
    {"board volt", 18, 4, -1, 1, 1},
    {"Door SW", 20, 4, -1, 1, 1},
    {"Defrost Cycles", 22, 4, -1, 1, 1},
    {"Len of last Defrost", 24, 4, -1, 1, 1},
    {"EXV position", 26, 2, -1, 1, 1},
    {"SST", 28, 2, -1, 1, 0},
};

// The last column usually repeats the fourth, but not for "BACnet Baud Rate" (1049 and 1052) or
// "Spare" (-1 and 1053), so one cannot stand in for the other.
const ConfigParamTableEntry configParamTable[] = {
    {"Primary EV Address", 1, 2, 1032, 1, 1, 1032},
    {"Condenser Unit Wired Address", 3, 2, 1033, 1, 1, 1033},
    {"Bacnet Address", 4, 2, 1041, 1, 1, 1041},
    {"EXT Modb addr", 5, 2, 1040, 1, 1, 1040},
    {"BACnet Baud Rate", 6, 2, 1049, 1, 1, 1052},
    {"Spare", 7, 2, -1, 1, 1, 1053},
    {"Web Server IP Address", 8, 4, 1038, 14, 1, 1038},
    {"Web Server Subnet Mask", 10, 4, 1039, 14, 1, 1039},
    {"Web Server GateWay", 12, 4, 1046, 14, 1, 1046},
    {"Web Server DNS", 14, 4, 1045, 14, 1, 1045},
    {"Static or Dynamic", 16, 4, 1048, 1, 1, 1048},
    {"Unit Records", 17, 2, -1, 1, 1, -1},
    {"System Custom Name", 18, 2, -1, 1, 1, -1},
    {"", -1, -1, -1, 17, 1, -1},
};

const ParamTableEntry globalExt1_paramTable[] = {
    {"Block Local web access", 1, 2, 1050, 2, 49},
    {"Block Remote web access", 2, 2, 1051, 2, 50},
    {"global EXV Type", 3, 2, 1054, 2, 53},
    {"", -1, -1, -1, 17, -1},
};
// clang-format on

int globalParamPosition(int row) {
    // Adds the widths of the rows ahead of this one, so row 2 gives 8 + 2 = 10. The closing row's
    // width of -1 is never added: a row past the end gives the total width, and zero or a negative
    // row gives 0.
    int position = 0;
    for (int r = 0; r < row && globalParamTable[r].fieldOffset != -1; ++r) position += globalParamTable[r].width;
    return position;
}

namespace {

// Going through uint16_t before int16_t restores the sign: bytes F0 FF make 0xFFF0, which is -16.
int16_t int16At(const uint8_t* field) { return (int16_t)(uint16_t)(field[0] | (field[1] << 8)); }

// Low 16 bits of the integer part of p, as two's complement would keep them.
uint32_t low16(double p) {
    // fmod keeps the sign of its first argument, and converting a negative double to an unsigned
    // type is undefined, hence the added 65536: -40 becomes 65496 (0xFFD8). The argument must be
    // finite.
    double m = std::fmod(std::trunc(p), 65536.0);
    if (m < 0) m += 65536.0;
    return (uint32_t)m;
}

}  // namespace

// Must agree with the bytes each case of convert32_To_string touches; 0 marks the types it answers
// without reading the field.
int fieldBytesRead(QO_DATATYPES type) {
    switch (type) {
        case QO_DT_INT16: case QO_DT_INT16_EXT: case QO_DT_INT16_4: case QO_DT_INT16_5:
        case QO_DT_MINUTES: case QO_DT_FIXED4: case QO_DT_FIXED4_DOUBLE:
            return 2;
        case QO_DT_UINT8: case QO_DT_UINT8_6:
            return 1;
        case QO_DT_DATETIME: case QO_DT_IPV4:
            return 4;
        default:
            return 0;
    }
}

// There is no length check, so the caller must provide fieldBytesRead(type) readable bytes.
std::string convert32_To_string(QO_DATATYPES type, const uint8_t* field) {
    char text[64];
    switch (type) {
        case QO_DT_INT16: case QO_DT_INT16_EXT: case QO_DT_INT16_4: case QO_DT_INT16_5:
            std::snprintf(text, sizeof text, "%ld", (long)int16At(field));
            break;
        case QO_DT_UINT8: case QO_DT_UINT8_6:
            std::snprintf(text, sizeof text, "%ld", (long)field[0]);
            break;
        case QO_DT_MINUTES:
            // Stored minutes are shown as seconds, so 5 gives "300"; the string conversion divides
            // by 60 again.
            std::snprintf(text, sizeof text, "%ld", (long)int16At(field) * 60L);
            break;
        case QO_DT_FIXED4: case QO_DT_FIXED4_DOUBLE: {
            // The raw number counts sixteenths: 329 is 20.5625, which approx brings to 20.6,
            // printed as "20.600000".
            float value = (float)int16At(field) / 16.0f;
            value = approx(value, 0.1f);
            std::snprintf(text, sizeof text, "%f", (double)value);
            break;
        }
        case QO_DT_DATETIME: {
            const uint32_t board = (uint32_t)field[0] | ((uint32_t)field[1] << 8) | ((uint32_t)field[2] << 16) |
                                   ((uint32_t)field[3] << 24);
            // The sum is cut back to 32 bits, so it wraps the same way where long is 64 bits wide.
            std::snprintf(text, sizeof text, "%lu", (unsigned long)(uint32_t)(board + JEK_EPOCH_OFFSET));
            break;
        }
        case QO_DT_IPV4: {
            // The leading octet is stored last, so the bytes are printed from field[3] down.
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", field[3], field[2], field[1], field[0]);
            break;
        }
        default:
            return "0";
    }
    return text;
}

// On failure it returns false and leaves value untouched. The integer parse comes first for every
// type, so even fixed-point text must begin with a whole number within int range. Trailing
// characters are ignored: "12abc" reads as 12.
bool convert_string_To_jek_type(QO_DATATYPES type, const std::string& text, uint32_t& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long integer = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || integer < INT_MIN || integer > INT_MAX) return false;
    const int n = (int)integer;
    syslog(LOG_DEBUG, "value stoi conv %lu %d\n", (unsigned long)n, (int)type);
    uint32_t result = 0;
    if (type == QO_DT_FIXED4 || type == QO_DT_FIXED4_DOUBLE) {
        errno = 0;
        const float f = std::strtof(start, &end);
        if (end == start || errno == ERANGE || !std::isfinite(f)) return false;
        double p;
        // The float product can overflow to infinity, which low16 cannot take, so it is checked;
        // in double, sixteen times a finite float always fits. Either way "-2.5" becomes -40 and
        // is stored as 65496.
        if (type == QO_DT_FIXED4) {
            const float single = f * 16.0f;
            if (!std::isfinite(single)) return false;
            p = single;
        } else {
            p = (double)f * 16.0;
        }
        result = low16(p);
        syslog(LOG_DEBUG, "value after temp, conv16 %f, %d\n", p, (int)result);
    } else if (type == QO_DT_INT16) {
        result = (uint32_t)n & 0xFFFFu;
    } else if (type == QO_DT_MINUTES) {
        // Whole minutes only: both 300 and 359 seconds give 5.
        result = ((uint32_t)n / 60u) & 0xFFFFu;
    }
    syslog(LOG_DEBUG, "value after conv %d\n", (int)result);
    value = result;
    return true;
}

// Rounds x to a multiple of step by counting half steps, from floor(x) for steps below 1 and from
// zero otherwise. A step of zero makes the quotient infinite or NaN, and x comes back unchanged.
float approx(float x, float step) {
    float base, h, quotient;
    if (std::fabs(step) < 1.0f) {
        base = std::floor(x);
        h = step * 0.5f;
        quotient = (x - base) / h;
    } else {
        base = 0.0f;
        h = step * 0.5f;
        quotient = x / h;
    }
    // Outside the range of an int the value is already coarser than any step.
    if (!(std::fabs(quotient) < 2147483000.0f)) return x;
    long n = (long)quotient;
    // An even count of half steps is a whole number of steps, so an odd one moves up: 20.5625 with
    // step 0.1 is 11 half steps above 20, raised to 12, giving 20.6.
    if (n % 2 != 0) n = n + 1;
    return base + (float)n * h;
}

// For positive values a half rounds up: 0.011 with step 0.004 is 2.75 steps, so 3 steps or 0.012.
// The step must not be zero.
float round2Multiple(float x, float step) {
    const float quotient = x / step;
    double integral = 0;
    const double fraction = std::modf((double)quotient, &integral);
    if ((float)fraction >= 0.5f) integral += 1;
    return (float)((double)step * integral);
}

// Raw is absolute psi scaled by 65536, so 1966080 is 30 psi and about 15.3 psig after subtracting
// 14.7. An unlisted unit returns the psi value unrounded.
float fmt_pressure(ENUM_PRESSURE_UNITS unit, int32_t raw) {
    const float v = (float)((double)raw / 65536.0);
    switch (unit) {
        case QO_PRESSURE_PSIG:
            return round2Multiple((float)((double)v - 14.7), 0.004f);
        case QO_PRESSURE_PA:
            return round2Multiple((float)((double)v * 6894.8), 0.004f);
        case QO_PRESSURE_BAR:
            return round2Multiple((float)((double)v * 0.068948), 0.004f);
        default:
            return v;
    }
}

void convert_bytes_to_ipformat(const uint8_t* bytes, std::string& out) {
    for (int i = 3; i >= 1; --i) syslog(LOG_DEBUG, "convert_bytes_to_ipformat i %d ii %d", i, bytes[i]);
    out = convert32_To_string(QO_DT_IPV4, bytes);
    syslog(LOG_DEBUG, "convert_bytes_to_ipformat %s", out.c_str());
}

// The top byte is masked off and the rest must match exactly: 0x01002000 gives 2, but 0x3000, with
// both bits set, gives 0.
int convertToRelayOprModeEnum(uint32_t statusWord) {
    const uint32_t mode = statusWord & 0xFFFFFFu;
    if (mode == 0x2000) return 2;
    if (mode == 0x1000) return 1;
    return 0;
}

namespace {
// The sense is inverted: a set bit gives 0 and a clear bit gives 1. With relays 0x02,
// convertToSolenoidEnum returns 0 and convertToAlarmEnum returns 1.
int onOff(uint8_t relays, int bit) { return (relays >> bit) & 1 ? 0 : 1; }
}  // namespace

int convertToAlarmEnum(uint8_t relays) { return onOff(relays, 0); }
int convertToSolenoidEnum(uint8_t relays) { return onOff(relays, 1); }
int convertToTwoSpeedEnum(uint8_t relays) { return onOff(relays, 2); }
int convertToDefrostEnum(uint8_t relays) { return onOff(relays, 3); }
int convertToFanEnum(uint8_t relays) { return onOff(relays, 4); }
int convertToSpareEnum(uint8_t relays) { return onOff(relays, 5); }
int convertToCompressorEnum(uint8_t relays) { return onOff(relays, 6); }
// Bit 7 cannot go through onOff, because its clear state is reported as 2 rather than 1.
int convertToExvEnum(uint8_t relays) { return (relays & 0x80) ? 0 : 2; }
