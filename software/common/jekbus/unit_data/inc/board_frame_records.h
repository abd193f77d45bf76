// What the boards' frames carry, as records, and the pure decoders that make them from the
// received bytes (positions count from the frame's type byte; `received` is the number of
// bytes that arrived, the buffer behind them means nothing). A decoder reads no byte past
// `received` and has no side effect; the bridge's frame table picks the decoder by link type
// and sub-type and hands the record to the handler that applies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "p2p_frame.h"
#include "unit_status_records.h"

// ---- sub-types: where a link type carries the byte (or word) that picks its handler
constexpr int kNoSubType = -1;       // the type has none: every row of it matches
constexpr int kSubTypeMissing = -2;  // the frame ended before its sub-type

// The sub-type of a received frame: the Modbus function (type 0, byte 5), the transaction
// kind (type 6, byte 9), the status kind (type 34, byte 8), the register word (type 40,
// bytes 9-10 big-endian), the quick-setup report (type 128, byte 4).
int board_frame_sub_type(const uint8_t* frame, int received);

// The least frame length that carries the sub-type of `type`, 0 for a type without one.
int board_frame_sub_type_end(uint8_t type);

// ---- what a decoder says of a frame
enum class FrameDecode : uint8_t {
    kRecord,    // the record is filled
    kNotForUs,  // a well-formed frame the bridge leaves alone (a request byte, another target)
    kCutShort,  // the frame ends before what its own fields announce
};

// ---- records

// A payload view from a fixed frame position: what a handler that reads a variable layout
// takes, with the bytes that arrived from there on.
struct FramePayload {
    const uint8_t* bytes = nullptr;
    int length = 0;  // may be 0 or less when the frame ended before the position
};
template <int Position>
FrameDecode decode_payload_from(const uint8_t* frame, int received, FramePayload& out) {
    out.bytes = frame + Position;
    out.length = received - Position;
    return FrameDecode::kRecord;
}

// The global extension values (type 36): three 16-bit values at frame bytes 12, 14 and 16.
constexpr int kGlobalExt1Bytes = P2P_HEADER + 14;

// The spare-I/O sensor broadcast (type 37): byte 8 the sensor count, six bytes per sensor
// after it, read as far as they arrived whole.
constexpr int kSpareIoSensorsHeadBytes = P2P_HEADER + 5;

// Door and box temperature (type 20): byte 9 door (0 closed), bytes 10-13 the temperature in
// degrees Rankine with 16 fraction bits.
constexpr int kStatusUpdateBytes = 14;
struct StatusUpdateRecord {
    bool doorClosed = true;
    float fahrenheit = 0;  // rounded to four decimals
};
FrameDecode decode_status_update(const uint8_t* frame, int received, StatusUpdateRecord& out);

// The boards' operating mode (type 130): byte 5 the request byte (0 in a report), bytes 6-9
// the mode, 0 to 11.
constexpr int kOperatingModeBytes = 10;
struct OperatingModeRecord {
    uint32_t mode = 0;
};
FrameDecode decode_operating_mode(const uint8_t* frame, int received, OperatingModeRecord& out);

// Screen lock (type 16): byte 8 the broadcast address, byte 10 1 for locked.
constexpr int kScreenLockBytes = 11;
struct ScreenLockRecord {
    bool locked = false;
};
FrameDecode decode_screen_lock(const uint8_t* frame, int received, ScreenLockRecord& out);

// Remove the stale alarms of one board (type 32): byte 8 the board address.
constexpr int kStaleAlarmsBytes = 9;
struct StaleAlarmsRecord {
    uint8_t boardAddress = 0;
};
FrameDecode decode_stale_alarms(const uint8_t* frame, int received, StaleAlarmsRecord& out);

// The configurable system status (type 34) from frame byte 4 on: one value byte for the
// remote status and the compatible version, a 16-bit value for the other kinds. Bytes that
// did not arrive read as 0.
constexpr int kSystemStatusBytes = 10;
constexpr int kProductLoadStatusBytes = 11;
FrameDecode decode_system_status(const uint8_t* frame, int received, STRUCT_CONFIGURABLE_SYSTEM_STATUS& out);
FrameDecode decode_system_status_extn(const uint8_t* frame, int received,
                                      STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN& out);

// A register reply (type 40): board address (byte 4), the register word (bytes 9-10) and the
// data after it.
constexpr int kRegisterDataBytes = 11;
struct RegisterDataRecord {
    uint8_t boardAddress = 0;
    uint16_t word = 0;
    FramePayload payload;  // from frame byte 4
};
FrameDecode decode_register_data(const uint8_t* frame, int received, RegisterDataRecord& out);

// A board's answer during a firmware transfer (type 22), by payload byte: 0 the board
// address, 5 the status, 6 the progress, 7-8 the blocks answered, 9-10 the board's total
// (both little-endian).
constexpr int kFirmwareStatusBytes = P2P_HEADER + 11;
struct FirmwareStatusRecord {
    uint8_t boardAddress = 0;
    int status = 0;
    int progress = 0;
    int answered = 0;
    int boardTotal = 0;
};
FrameDecode decode_firmware_status(const uint8_t* frame, int received, FirmwareStatusRecord& out);

// The EV system configuration (type 128, report 1) from frame byte 4: byte 7 the board
// count (more than 8 counts as none), whose addresses follow from byte 12.
constexpr int kEvSystemConfigBytes = 8;
FrameDecode decode_ev_system_config(const uint8_t* frame, int received, FramePayload& out);

// A board's extended id (type 0, Modbus function 43): byte 4 the board address, byte 7 3 in
// an answer (any other value is left alone), byte 11 the record count, then the records from
// byte 12, each a tag, a length L and L value bytes. The records are read as far as they
// arrived whole; those before one that runs past the frame stay good.
constexpr int kExtendedIdBytes = 12;
struct ExtendedIdEntry {
    uint8_t tag = 0;
    std::string text;            // the value up to its first NUL, at most 29 characters
    std::vector<uint8_t> value;  // the value bytes
};
struct ExtendedIdRecord {
    uint8_t boardAddress = 0;
    int count = 0;                         // records announced (byte 11)
    std::vector<ExtendedIdEntry> entries;  // those that arrived whole, in order
    bool cut = false;                      // the record after them runs past the frame
    int received = 0;
};
FrameDecode decode_extended_id(const uint8_t* frame, int received, ExtendedIdRecord& out);
