// The boards' parameter records as the data tree sees them: which field of a global, local,
// sensor, configuration or extension record holds which parameter, and how a field's bytes
// turn into the value text the bridge publishes and back into the 16-bit value it sends.
// Constant data and pure functions, shared by every handler and by the frame builders.
#pragma once

#include <cstdint>
#include <string>

// How a field's bytes read; only the numeric codes matter to the boards.
enum QO_DATATYPES : int {
    QO_DT_NONE = 0,
    QO_DT_INT16 = 1,
    QO_DT_INT16_EXT = 2,
    QO_DT_UINT8 = 3,
    QO_DT_INT16_4 = 4,
    QO_DT_INT16_5 = 5,
    QO_DT_UINT8_6 = 6,
    QO_DT_UNREAD_7 = 7,
    QO_DT_UNREAD_8 = 8,
    QO_DT_UNREAD_9 = 9,
    QO_DT_FIXED4_DOUBLE = 10,  // value x 16; text to board in double precision
    QO_DT_FIXED4 = 11,         // value x 16; single precision throughout
    QO_DT_MINUTES = 12,        // the board holds the data-tree value divided by 60
    QO_DT_DATETIME = 13,       // seconds since 2001-01-01 UTC
    QO_DT_IPV4 = 14,           // four bytes, last octet first
    QO_DT_END = 17,
};

enum ENUM_PRESSURE_UNITS : int {
    QO_PRESSURE_PSIA = 0,
    QO_PRESSURE_PSIG = 1,
    QO_PRESSURE_PA = 2,
    QO_PRESSURE_BAR = 3,
};

struct ParamTableEntry {
    const char* name;
    int32_t fieldOffset;  // -1 ends the table
    int32_t width;
    int32_t pid;          // -1: no data-tree parameter
    int32_t dataType;     // QO_DATATYPES
    // The sixth column: `writable`, but in globalExt1_paramTable the id of the parameter's
    // entry in system.parameters.
    int32_t writable;
    int32_t id() const { return writable; }
};

struct ConfigParamTableEntry {
    const char* name;
    int32_t fieldOffset;
    int32_t width;
    int32_t pid;
    int32_t dataType;
    int32_t writable;
    int32_t mirrorPid;  // the second pid a parameter update selects the row by; -1 none
};

extern const ParamTableEntry globalParamTable[];       // 45 rows and the end row
extern const ParamTableEntry localParamTable[];        // 20 rows and the end row
extern const ParamTableEntry localSensorTable[];       // 15 rows, no end row
extern const ConfigParamTableEntry configParamTable[];  // 13 rows and the end row
extern const ParamTableEntry globalExt1_paramTable[];  // 3 rows and the end row
constexpr int kLocalSensorRows = 15;

// The first row whose fieldOffset is `fieldOffset`, or the end row.
template <class Row>
const Row& find_row_by_offset(const Row* table, int fieldOffset, int* index = nullptr) {
    int row = 0;
    while (table[row].fieldOffset != -1 && table[row].fieldOffset != fieldOffset) ++row;
    if (index) *index = row;
    return table[row];
}

// Bytes a global record's fields take before the row `row` (the field of row r starts at the
// record's start plus this sum).
int globalParamPosition(int row);

// The value text of the field at `field` (bytes read one by one, low byte first). Never fails:
// types without a reading give "0". At most 8 bytes are read (types 13), 4 for type 14, 2
// otherwise.
std::string convert32_To_string(QO_DATATYPES type, const uint8_t* field);
// Bytes of the field that convert32_To_string reads for the type.
int fieldBytesRead(QO_DATATYPES type);

// The 16-bit board value of a value text in `value` (upper bits 0). False, and `value`
// untouched, when the text does not begin with a decimal integer in the signed 32-bit range,
// or (types 10 and 11) its number is outside the single-precision range.
bool convert_string_To_jek_type(QO_DATATYPES type, const std::string& text, uint32_t& value);

// x rounded to a multiple of step, in single precision, halves up.
float approx(float x, float step);
// x rounded to a multiple of step: positive quotients half up, negative truncated.
float round2Multiple(float x, float step);
// A board pressure (absolute psi, 16 fraction bits) in the unit.
float fmt_pressure(ENUM_PRESSURE_UNITS unit, int32_t raw);
// Dotted decimal of four bytes, the fourth byte first.
void convert_bytes_to_ipformat(const uint8_t* bytes, std::string& out);

// Relay status of a board, as the codes of the relay-operation enumerations.
int convertToRelayOprModeEnum(uint32_t statusWord);  // 2 SERVICE_TEST, 1 SERVICE, 0 NOT_IN_SERVICE
int convertToAlarmEnum(uint8_t relays);              // 0 ON, 1 OFF
int convertToSolenoidEnum(uint8_t relays);
int convertToTwoSpeedEnum(uint8_t relays);
int convertToDefrostEnum(uint8_t relays);
int convertToFanEnum(uint8_t relays);
int convertToSpareEnum(uint8_t relays);
int convertToCompressorEnum(uint8_t relays);
int convertToExvEnum(uint8_t relays);  // 0 CLOSED, 2 OPEN
