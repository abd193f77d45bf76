// The records of the parameter and configuration frames the boards report back, and their
// pure decoders (positions count from the frame's type byte, values little-endian; a decoder
// reads no byte past `received`). A single-parameter record carries the row of its table that
// the field offset selects, the table's end row when none does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_frame_records.h"
#include "unit_param_tables.h"

// ---- one parameter (type 6): byte 18 the field offset, the value from byte 19

constexpr int kSingleParamBytes = 19;  // up to the field offset
constexpr int kSingleValue = 19;
constexpr int kConfigValueBytes = 20;

// A configuration parameter (sub-type 0): bytes 16-17 the record length, byte 18 the field
// offset (0-27 a configParamTable row, 28 on the port blocks, six per port), up to 20 value
// bytes. The frame must hold the value bytes its field is read by: a port's enabled flag or
// name letter 1, its address 2, the system name 1, a parameter row 2 (its type's width when
// wider), a row without a parameter none.
struct ConfigParamRecord {
    int recordLength = 0;
    uint8_t fieldOffset = 0;
    int row = 0;                            // configParamTable; unused for a port field
    uint8_t value[kConfigValueBytes] = {};  // those that arrived; the rest 0
};
FrameDecode decode_config_param(const uint8_t* frame, int received, ConfigParamRecord& out);

// A global parameter (sub-type 2): the value is as wide as its globalParamTable row reads (4
// bytes for the date and time, 2 otherwise); an offset without a row needs no value.
struct GlobalSingleParamRecord {
    uint8_t fieldOffset = 0;
    int row = 0;           // globalParamTable
    std::string text;      // the value as the row's type reads it; empty without a row
    uint8_t firstByte = 0;  // the value's first byte
};
FrameDecode decode_global_single_param(const uint8_t* frame, int received, GlobalSingleParamRecord& out);

// A unit's local parameter (sub-type 3): byte 11 the board's address, a 16-bit value.
constexpr int kLocalSingleParamBytes = kSingleValue + 2;
struct LocalSingleParamRecord {
    uint8_t boardAddress = 0;
    uint8_t fieldOffset = 0;
    int row = 0;       // localParamTable
    std::string text;  // the value as the row's type reads it; empty without a row
};
FrameDecode decode_local_single_param(const uint8_t* frame, int received, LocalSingleParamRecord& out);

// A global extension-1 parameter (sub-type 7): a signed 16-bit value.
constexpr int kGlobalExt1ParamBytes = kSingleValue + 2;
struct GlobalExt1ParamRecord {
    uint8_t fieldOffset = 0;
    int row = 0;  // globalExt1_paramTable
    uint8_t low = 0, high = 0;
    int16_t value = 0;
};
FrameDecode decode_global_ext1_param(const uint8_t* frame, int received, GlobalExt1ParamRecord& out);

// ---- whole records, read as far as they arrived

// A field of a record as its table row's type reads it.
struct ParamField {
    std::string text;
    uint8_t firstByte = 0;
};

// The global parameters (type 14): the globalParamTable fields in table order from byte 8,
// 104 bytes in all. Every length is taken; the fields that arrived whole are read.
constexpr int kGlobalParamsWhole = 104;
struct GlobalParamsRecord {
    std::vector<ParamField> fields;  // by table row, up to the first one cut off
    bool cut = false;                // fewer than the table's rows arrived
    int received = 0;
};
FrameDecode decode_global_params(const uint8_t* frame, int received, GlobalParamsRecord& out);

// One unit's local parameters (type 24): the 20 localParamTable fields of 2 bytes from byte
// 8, the first the unit's address; 48 bytes in all. The address is needed, the fields
// after it are read as far as they arrived whole.
constexpr int kLocalParamsBytes = 10;
constexpr int kLocalParamsWhole = 48;
struct LocalParamsRecord {
    std::string address;             // the unit's address as decimal text
    std::vector<ParamField> fields;  // by table row (row 0 the address)
    bool cut = false;
    int received = 0;
};
FrameDecode decode_local_params(const uint8_t* frame, int received, LocalParamsRecord& out);

// The configuration map (type 13): 16-bit words from byte 8, then from byte 64 one 12-byte
// record per unit. Every length is taken; each field is there only when it arrived whole.
constexpr int kConfigMapUnitsAt = 64;
constexpr int kConfigMapUnitBytes = 12;
constexpr int kConfigMapMaxUnits = 8;
struct ConfigMapUnit {
    bool enabled = false;          // offset 0 is 1
    bool integrationCard = false;  // offset 2, bit 6
    uint8_t address = 0;           // offset 4
    uint8_t typeLetter = 0;        // offset 8
    std::string suffix;            // offsets 9-10, up to the first NUL
};
struct ConfigMapRecord {
    std::optional<uint8_t> evAddress;  // byte 10, with the sensor
    uint8_t sensor = 0;                // byte 13
    std::optional<uint16_t> condenser;  // bytes 14-15
    std::optional<uint16_t> bacnet;     // bytes 16-17
    bool modbusSelected = true;         // the BACnet address is 0 (or absent)
    std::optional<uint16_t> modbus;     // bytes 18-19 with Modbus selected, else 0
    std::optional<uint16_t> baud;       // bytes 20-21, with the BACnet address
    std::optional<uint16_t> parity;     // bytes 22-23, with the BACnet address 0
    std::optional<std::string> ip, mask, gateway, dns;  // bytes 24, 28, 32, 36, dotted
    std::optional<uint8_t> mode;        // byte 40: 1 static, 2 DHCP
    std::optional<uint8_t> count;       // byte 42: unit records announced
    std::optional<std::string> name;    // bytes 44-63, up to the first NUL
    std::vector<ConfigMapUnit> units;   // with a count of 1 to 8, those that arrived whole
    int received = 0;
    int shortOf = 0;  // the length the map needed when it arrived shorter, else 0
};
FrameDecode decode_config_map(const uint8_t* frame, int received, ConfigMapRecord& out);
