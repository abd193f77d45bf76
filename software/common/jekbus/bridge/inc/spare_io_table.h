// A board's spare-I/O configuration as its registers hold it (0x1800 on), the board's
// primary spare-I/O records and sensor broadcast, the conversions between the data tree's
// enumerations and the board's values, and the spare-I/O debug log.
#pragma once

#include <cstdint>
#include <cstring>

#include "qo_primary_spare_io.h"
#include "qo_sensor_definition.h"
#include "qo_sensor_function.h"
#include "qo_sensor_threshold.h"
#include "qo_spare_io.h"

// The table's first register.
constexpr uint16_t kSpareIoTableRegister = 0x1800;

// Registers 0x1800 to 0x1871, byte b at register 0x1800 + b/2; words low byte first.
struct STRUCT_SPARE_IO_CFG_TABLE {
    static constexpr int kSize = 228;
    static constexpr int kSpareIos = 4;
    static constexpr int kThresholds = 3;
    static constexpr int kBlock = 56;  // bytes of one spare I/O
    uint8_t bytes[kSize] = {};

    // Byte offsets inside the table.
    static int spareIo(int i) { return 4 + kBlock * i; }
    static int activeStatus(int i) { return spareIo(i); }
    static int port(int i) { return spareIo(i) + 2; }
    static int function(int i) { return spareIo(i) + 4; }
    static int sensorType(int i) { return spareIo(i) + 6; }
    static int threshold(int i, int j) { return spareIo(i) + 8 + 12 * j; }  // status, type, value(4), units, action
    static int calibration(int i) { return spareIo(i) + 44; }

    uint16_t get16(int at) const { return (uint16_t)(bytes[at] | (bytes[at + 1] << 8)); }
    uint32_t get32(int at) const {
        return (uint32_t)bytes[at] | ((uint32_t)bytes[at + 1] << 8) | ((uint32_t)bytes[at + 2] << 16) |
               ((uint32_t)bytes[at + 3] << 24);
    }
    void put16(int at, uint16_t value) {
        bytes[at] = (uint8_t)value;
        bytes[at + 1] = (uint8_t)(value >> 8);
    }
    void put32(int at, uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = (uint8_t)(value >> (8 * k));
    }
};
static_assert(sizeof(STRUCT_SPARE_IO_CFG_TABLE) == 228, "the spare-I/O table is 228 bytes");

// The primary spare-I/O record list: 4 bytes not read, the record count (16-bit), then
// records of [board address][port, 16-bit][function].
struct STRUCT_CFG_MAP_EXT_1 {
    static constexpr int kHeader = 6;
    static constexpr int kRecord = 4;
    const uint8_t* bytes;
    int count() const { return bytes[4] | (bytes[5] << 8); }
    uint8_t address(int k) const { return bytes[kHeader + kRecord * k]; }
    uint16_t port(int k) const {
        return (uint16_t)(bytes[kHeader + kRecord * k + 1] | (bytes[kHeader + kRecord * k + 2] << 8));
    }
    uint8_t function(int k) const { return bytes[kHeader + kRecord * k + 3]; }
};

// ---- data tree <-> board
uint16_t spareio_status_to_board(QoSpareIO::spareIOActiveStatusEnum value);
QoSpareIO::spareIOActiveStatusEnum spareio_status_from_board(uint16_t value);
uint16_t spareio_port_to_board(QoSpareIO::spareIOPortEnum value);
QoSpareIO::spareIOPortEnum spareio_port_from_board(uint16_t value);
uint16_t spareio_sensor_type_to_board(QoSensorDefinition::sensorTypeEnum value);
QoSensorDefinition::sensorTypeEnum spareio_sensor_type_from_board(uint16_t value);
uint16_t spareio_function_to_board(QoSensorFunction::functionEnum value);
QoSensorFunction::functionEnum spareio_function_from_board(uint16_t value);
uint16_t spareio_threshold_status_to_board(QoSensorThreshold::statusEnum value);
QoSensorThreshold::statusEnum spareio_threshold_status_from_board(uint16_t value);
uint16_t spareio_threshold_type_to_board(QoSensorThreshold::typeEnum value);
QoSensorThreshold::typeEnum spareio_threshold_type_from_board(uint16_t value);
uint16_t spareio_threshold_units_to_board(QoSensorThreshold::unitsEnum value);
QoSensorThreshold::unitsEnum spareio_threshold_units_from_board(uint16_t value);
uint16_t spareio_threshold_action_to_board(QoSensorThreshold::actionEnum value);
QoSensorThreshold::actionEnum spareio_threshold_action_from_board(uint16_t value);
// The primary list's port uses the same board values.
inline QoPrimarySpareIO::spareIOPortEnum spareio_primary_port_from_board(uint16_t value) {
    return (QoPrimarySpareIO::spareIOPortEnum)spareio_port_from_board(value);
}
inline uint16_t spareio_primary_port_to_board(QoPrimarySpareIO::spareIOPortEnum value) {
    return spareio_port_to_board((QoSpareIO::spareIOPortEnum)value);
}

// A whole decimal number from INT32_MIN to UINT32_MAX (a 32-bit field read either way);
// false for anything else.
bool spareio_decimal(const std::string& text, long long* value);

// The spare-I/O debug log, /vum/data/spareio.log under the root: a formatter of its own with
// %d %i %x %X %p %s and %y (a count and a byte pointer: a hex dump). The first message of a
// run empties the file; a file grown past 2 MiB is emptied before the next message. Returns
// the characters written.
int SpareIO_DEBUG_print(const char* format, ...);
