// What the boards' log, alarm, sensor and protected-data frames carry, as records, and the
// pure decoders that make them from the received bytes. Positions count from the frame's
// type byte, `received` is the number of bytes that arrived, and a decoder reads no byte past
// it (as in board_frame_records.h). The values stay as the boards sent them (temperatures in
// degrees Rankine with 16 fraction bits, times in seconds since 2001-01-01 UTC) unless a field
// says otherwise: turning them into texts and documents needs the bridge's held data.
#pragma once

#include <cstdint>
#include <string>

#include "board_frame_records.h"
#include "jekbus_records.h"
#include "unit_log_frames.h"

// ---- an operational record (type 0, Modbus function 16), for the operation and sensor logs

// Bytes 6-10 name the record (0x00 0x25 0x1B 0x00 and 54 record bytes); any other frame of
// the function is left alone, the record's fields run to byte 64 (kOperationLogFrameBytes).
constexpr int kOperationLogHeadBytes = 11;
struct OperationalLogRecord {
    uint8_t boardAddress = 0;         // byte 4
    uint32_t boardTime = 0;           // bytes 15-18
    uint16_t operatingMode = 0;       // bytes 21-22
    uint32_t boxTemperature = 0;      // bytes 23-26
    uint32_t auxTemperature = 0;      // bytes 27-30
    uint32_t superheat = 0;           // bytes 31-34, a difference in the temperatures' encoding
    uint32_t suctionTemperature = 0;  // bytes 35-38
    uint32_t suctionPressure = 0;     // bytes 39-42, psi absolute, 16 fraction bits
    uint32_t coilTemperature = 0;     // bytes 43-46
    uint32_t boardVoltage = 0;        // bytes 47-50, volts, 16 fraction bits
    uint32_t doorSwitch = 0;          // bytes 51-54
    uint32_t defrostCycles = 0;       // bytes 55-58
    uint32_t lastDefrostSeconds = 0;  // bytes 59-62
    uint16_t evStepPosition = 0;      // bytes 63-64
};
FrameDecode decode_operational_log(const uint8_t* frame, int received, OperationalLogRecord& out);

// ---- a board's local sensors (type 0, Modbus function 3)

// Byte 6 is the record's length: only a record of 56 bytes (frame bytes 7-62) is read, and a
// record of another length is handed on with that length alone, for the handler to log.
constexpr int kLocalSensorsHeadBytes = 7;
constexpr int kLocalSensorsRecordLength = 56;
constexpr int kLocalSensorsBytes = 63;
struct LocalSensorsRecord {
    uint8_t boardAddress = 0;         // byte 4
    uint8_t recordLength = 0;         // byte 6; the fields below only when it is 56
    uint32_t boxTemperature = 0;      // bytes 19-22
    uint32_t auxTemperature = 0;      // bytes 23-26
    uint32_t superheat = 0;           // bytes 27-30
    uint32_t suctionTemperature = 0;  // bytes 31-34
    uint32_t suctionPressure = 0;     // bytes 35-38, psi, signed with 16 fraction bits
    uint32_t coilTemperature = 0;     // bytes 39-42
    uint32_t boardVoltage = 0;        // bytes 43-46, signed with 16 fraction bits
    uint32_t defrostCycles = 0;       // bytes 51-54
    uint32_t lastDefrostSeconds = 0;  // bytes 55-58
    uint16_t evStepPosition = 0;      // bytes 59-60
    int16_t sstSixteenths = 0;        // bytes 61-62, degrees Fahrenheit in sixteenths
};
FrameDecode decode_local_sensors(const uint8_t* frame, int received, LocalSensorsRecord& out);

// ---- an alarm record (type 6, transaction kind 4), for the alert book

// The record (ALARM_RECORD) starts at byte 16; its fixed fields end with the time stamp at
// byte 26, the originating device (bytes 31-32) comes last and is needed only when the record
// says it carries one and the boards' compatible version is above 0, which the handler knows.
constexpr int kAlarmInfoBytes = 27;
constexpr int kAlarmInfoOriginBytes = 33;
struct AlarmInfoRecord {
    uint8_t boardAddress = 0;  // byte 18, the low byte of the record's address
    // As far as it arrived (what did not reads 0), its time stamp in Unix seconds and its code
    // as the name tables number it when `listed`.
    ALARM_RECORD alarm;
    bool originArrived = false;  // bytes 31-32 arrived
    // Type 1 with a code 101-200, type 2, or type 3 with a code above 200: an entry of the
    // alarm, error or info list; anything else is left alone.
    bool listed = false;
    int received = 0;
};
FrameDecode decode_alarm_info(const uint8_t* frame, int received, AlarmInfoRecord& out);

// ---- the transaction frames (type 7 a parameter change, type 8 an alarm transition)

// The fields both open with; a record of the same layout is also formed by the bridge itself
// (the Wi-Fi Direct settings' changes) and decoded here the same way.
struct TransactionLogHeader {
    uint8_t boardAddress = 0;   // byte 4: whose log gets the line
    uint32_t boardTime = 0;     // bytes 9-12
    uint8_t unitLetter = 0;     // byte 37
    std::string unitNumber;     // bytes 38-39, ended early by a NUL
    uint16_t changeSource = 0;  // bytes 41-42
};

// Whether a parameter's values travel as texts (bytes 45-64 and 66-85, kParameterTextLogFrameBytes)
// rather than as numbers (bytes 45-52, kParameterLogFrameBytes).
bool transaction_log_text_parameter(unsigned parameterId);

struct ParameterLogRecord {
    TransactionLogHeader header;
    uint16_t parameterId = 0;  // bytes 43-44
    bool text = false;
    uint32_t oldValue = 0;  // bytes 45-48, a number parameter's
    uint32_t newValue = 0;  // bytes 49-52
    std::string oldText;    // bytes 45-64 up to the first NUL, a text parameter's
    std::string newText;    // bytes 66-85 likewise
};
FrameDecode decode_parameter_log(const uint8_t* frame, int received, ParameterLogRecord& out);

struct AlarmLogRecord {
    TransactionLogHeader header;
    uint16_t alarmCode = 0;     // bytes 43-44
    uint16_t alarmKind = 0;     // bytes 45-46
    uint16_t alarmNumber = 0;   // bytes 47-48
    uint16_t alarmState = 0;    // bytes 49-50
    uint32_t eventTime = 0;     // bytes 51-54
    uint8_t originAddress = 0;  // byte 59, the low byte of bytes 59-60
};
FrameDecode decode_alarm_log(const uint8_t* frame, int received, AlarmLogRecord& out);

// ---- the protected system data (type 15)

// The ciphered block from byte 8 on, the payload less its first 4 bytes; a payload of 4 bytes
// or less carries none and is left alone.
constexpr int kProtectedDataBlockAt = P2P_HEADER + 4;
FrameDecode decode_protected_data(const uint8_t* frame, int received, FramePayload& out);
