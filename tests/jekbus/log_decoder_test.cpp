// The decoders of the boards' log, alarm, sensor and protected-data frames from byte tables:
// each frame written out from its type byte, the record or the refusal expected of it.
// Nothing here needs the bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_log_records.h"
#include "frame_builder.h"

namespace {

using frametest::Frame;
using frametest::run;

constexpr uint32_t kRankine = 30124933;  // 0 F in degrees Rankine x 65536

// An operational record of board 3: type 0, function 16, bytes 6-10 00 25 1B 00 36.
Frame operationalRecord() {
    Frame f(eMODBUS_PDU, 65);
    f.u8(4, 3).u8(5, 16).u8(6, 0x00).u8(7, 0x25).u8(8, 0x1B).u8(9, 0x00).u8(10, 54);
    f.le32(15, 0x2D5A1F00).le16(21, 3);
    f.le32(23, kRankine + 35 * 65536).le32(27, kRankine + 40 * 65536).le32(31, kRankine + 10 * 65536);
    f.le32(35, kRankine + 20 * 65536).le32(39, 20 * 65536).le32(43, kRankine - 5 * 65536);
    f.le32(47, 24 * 65536 + 32768).le32(51, 1).le32(55, 412).le32(59, 3725).le16(63, 480);
    return f;
}

TEST(LogDecoders, OperationalRecord) {
    OperationalLogRecord record;
    ASSERT_EQ(run(decode_operational_log, operationalRecord(), record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 3);
    EXPECT_EQ(record.boardTime, 0x2D5A1F00u);
    EXPECT_EQ(record.operatingMode, 3);
    EXPECT_EQ(record.boxTemperature, kRankine + 35 * 65536);
    EXPECT_EQ(record.auxTemperature, kRankine + 40 * 65536);
    EXPECT_EQ(record.superheat, kRankine + 10 * 65536);
    EXPECT_EQ(record.suctionTemperature, kRankine + 20 * 65536);
    EXPECT_EQ(record.suctionPressure, 20u * 65536);
    EXPECT_EQ(record.coilTemperature, kRankine - 5 * 65536);
    EXPECT_EQ(record.boardVoltage, 24u * 65536 + 32768);
    EXPECT_EQ(record.doorSwitch, 1u);
    EXPECT_EQ(record.defrostCycles, 412u);
    EXPECT_EQ(record.lastDefrostSeconds, 3725u);
    EXPECT_EQ(record.evStepPosition, 480);

    // Full-width values stay unsigned.
    Frame high = operationalRecord();
    high.le32(15, 0xFFFFFFFF).le16(63, 0xFFFF);
    ASSERT_EQ(run(decode_operational_log, high, record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardTime, 0xFFFFFFFFu);
    EXPECT_EQ(record.evStepPosition, 0xFFFF);

    struct Case {
        const char* what;
        Frame frame;
        FrameDecode result;
    } cases[] = {
        {"step position's last byte missing", operationalRecord().cut(64), FrameDecode::kCutShort},
        {"header only", operationalRecord().cut(11), FrameDecode::kCutShort},
        {"ends before the record's length byte", operationalRecord().cut(10), FrameDecode::kCutShort},
        {"byte 6 not 0", operationalRecord().u8(6, 1), FrameDecode::kNotForUs},
        {"byte 7 not 0x25", operationalRecord().u8(7, 0x24), FrameDecode::kNotForUs},
        {"byte 8 not 0x1B", operationalRecord().u8(8, 0x1C), FrameDecode::kNotForUs},
        {"byte 9 not 0", operationalRecord().u8(9, 1), FrameDecode::kNotForUs},
        {"53 record bytes", operationalRecord().u8(10, 53), FrameDecode::kNotForUs},
        // Another record of the function is left alone however short it is.
        {"another record, 20 bytes", operationalRecord().u8(10, 8).cut(20), FrameDecode::kNotForUs},
    };
    for (const Case& c : cases) {
        OperationalLogRecord other;
        EXPECT_EQ(run(decode_operational_log, c.frame, other), c.result) << c.what;
    }
}

// A local-sensor broadcast of board 2 with a record of 56 bytes (frame bytes 7-62).
Frame sensorBroadcast() {
    Frame f(eMODBUS_PDU, 63);
    f.u8(4, 2).u8(5, 3).u8(6, 56);
    f.le32(19, kRankine).le32(23, kRankine + 32 * 65536).le32(27, kRankine + 5 * 65536);
    f.le32(31, kRankine + 20 * 65536).le32(35, 25 * 65536).le32(39, kRankine + 15 * 65536);
    f.le32(43, 24 * 65536).le32(47, 1).le32(51, 77).le32(55, 1800).le16(59, 250).le16(61, 0xFF00);
    return f;
}

TEST(LogDecoders, LocalSensors) {
    LocalSensorsRecord record;
    ASSERT_EQ(run(decode_local_sensors, sensorBroadcast(), record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 2);
    EXPECT_EQ(record.recordLength, 56);
    EXPECT_EQ(record.boxTemperature, kRankine);
    EXPECT_EQ(record.auxTemperature, kRankine + 32 * 65536);
    EXPECT_EQ(record.superheat, kRankine + 5 * 65536);
    EXPECT_EQ(record.suctionTemperature, kRankine + 20 * 65536);
    EXPECT_EQ(record.suctionPressure, 25u * 65536);
    EXPECT_EQ(record.coilTemperature, kRankine + 15 * 65536);
    EXPECT_EQ(record.boardVoltage, 24u * 65536);
    EXPECT_EQ(record.defrostCycles, 77u);
    EXPECT_EQ(record.lastDefrostSeconds, 1800u);
    EXPECT_EQ(record.evStepPosition, 250);
    EXPECT_EQ(record.sstSixteenths, -256);  // 0xFF00: -16 F

    // Cut inside the SST; or a record of another length, handed on with its length only,
    // however long or short the frame.
    EXPECT_EQ(run(decode_local_sensors, sensorBroadcast().cut(62), record), FrameDecode::kCutShort);
    struct Case {
        Frame frame;
        FrameDecode result;
        uint8_t length;
    } cases[] = {
        {sensorBroadcast().u8(6, 55), FrameDecode::kRecord, 55},
        {sensorBroadcast().u8(6, 57).cut(10), FrameDecode::kRecord, 57},
        {sensorBroadcast().u8(6, 0).cut(7), FrameDecode::kRecord, 0},
        {sensorBroadcast().cut(6), FrameDecode::kCutShort, 0},  // the length byte did not arrive
    };
    for (const Case& c : cases) {
        LocalSensorsRecord other;
        ASSERT_EQ(run(decode_local_sensors, c.frame, other), c.result) << c.frame.received;
        if (c.result != FrameDecode::kRecord) continue;
        EXPECT_EQ(other.recordLength, c.length);
        EXPECT_EQ(other.boardAddress, 2);
        EXPECT_EQ(other.boxTemperature, 0u);  // not read
    }
}

// An alarm record (type 6, kind 4) of board 3: length 17 at frame byte 16, then the address,
// type, code, status, time stamp, update time and the originating device.
Frame alarmRecord(uint8_t type, uint8_t code, uint16_t device = 3) {
    Frame f(eTRANSACTION, 33);
    f.u8(4, 0x6C).u8(9, 4);
    f.le16(16, 17).le16(18, 3).u8(20, type).u8(21, code).u8(22, 1).le32(23, 100).le32(27, 0xA0B0C0D0).le16(31, device);
    return f;
}

TEST(LogDecoders, AlarmRecord) {
    AlarmInfoRecord record;
    ASSERT_EQ(run(decode_alarm_info, alarmRecord(1, 106, 0x0105), record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 3);
    EXPECT_EQ(+record.alarm.length, 17);
    EXPECT_EQ(+record.alarm.address, 3);
    EXPECT_EQ(+record.alarm.kind, 1);
    EXPECT_EQ(+record.alarm.alarmId, 6);
    EXPECT_EQ(+record.alarm.status, 1);
    EXPECT_EQ(+record.alarm.timeStamp, 978307300u);  // seconds since 2001 as Unix seconds
    EXPECT_EQ(+record.alarm.updateTime, 0xA0B0C0D0u);
    EXPECT_EQ(+record.alarm.equipmentId, 0x0105);
    EXPECT_TRUE(record.originArrived);
    EXPECT_TRUE(record.listed);
    EXPECT_EQ(record.received, 33);

    // The type picks the list; the code is converted to the tables' code or refused.
    struct Listing {
        uint8_t type, code;
        bool listed;
        uint8_t tableCode;
    } listings[] = {
        {1, 101, true, 1},   {1, 200, true, 100}, {1, 100, false, 100}, {1, 201, false, 201},
        {2, 7, true, 7},     {2, 0, true, 0},     {2, 255, true, 255},  {3, 201, true, 1},
        {3, 255, true, 55},  {3, 200, false, 200}, {0, 106, false, 106}, {4, 106, false, 106},
    };
    for (const Listing& c : listings) {
        AlarmInfoRecord listed;
        ASSERT_EQ(run(decode_alarm_info, alarmRecord(c.type, c.code), listed), FrameDecode::kRecord);
        EXPECT_EQ(listed.listed, c.listed) << "type " << (int)c.type << " code " << (int)c.code;
        EXPECT_EQ(+listed.alarm.alarmId, c.tableCode) << "type " << (int)c.type << " code " << (int)c.code;
    }

    // The time stamp ends at byte 26; the originating device arrives with byte 32 or not at all.
    struct Cut {
        int received;
        FrameDecode result;
        bool originArrived;
        uint16_t device;
    } cuts[] = {
        {26, FrameDecode::kCutShort, false, 0},
        {27, FrameDecode::kRecord, false, 0},
        {32, FrameDecode::kRecord, false, 0x0005},  // its low byte arrived
        {33, FrameDecode::kRecord, true, 0x0105},
    };
    for (const Cut& c : cuts) {
        AlarmInfoRecord cut;
        ASSERT_EQ(run(decode_alarm_info, alarmRecord(2, 9, 0x0105).cut(c.received), cut), c.result) << c.received;
        if (c.result != FrameDecode::kRecord) continue;
        EXPECT_EQ(cut.originArrived, c.originArrived) << c.received;
        EXPECT_EQ(+cut.alarm.equipmentId, c.device) << c.received;
        EXPECT_EQ(+cut.alarm.timeStamp, 978307300u);
        EXPECT_EQ(cut.received, c.received);
    }
    AlarmInfoRecord partial;
    ASSERT_EQ(run(decode_alarm_info, alarmRecord(2, 9).cut(29), partial), FrameDecode::kRecord);
    EXPECT_EQ(+partial.alarm.updateTime, 0xC0D0u);  // the two bytes that arrived
}

// The fields both transaction frames open with: board 17, 2024-03-15 14:05:09 UTC as seconds
// since 2001 (732204309), unit C01, change source 1.
Frame transaction(uint8_t type, int size) {
    Frame f(type, size);
    f.u8(4, 17).le32(9, 732204309).u8(37, 'C').text(38, "01").u8(40, '9').le16(41, 1);
    return f;
}

TEST(LogDecoders, ParameterChange) {
    Frame numeric = transaction(ePARAMETER_LOG_RECORD, 53);
    numeric.le16(43, 0x2007).le32(45, kRankine + 35 * 65536).le32(49, kRankine + 34 * 65536);
    ParameterLogRecord record;
    ASSERT_EQ(run(decode_parameter_log, numeric, record), FrameDecode::kRecord);
    EXPECT_EQ(record.header.boardAddress, 17);
    EXPECT_EQ(record.header.boardTime, 732204309u);
    EXPECT_EQ(record.header.unitLetter, 'C');
    EXPECT_EQ(record.header.unitNumber, "01");  // byte 40 is not part of it
    EXPECT_EQ(record.header.changeSource, 1);
    EXPECT_EQ(record.parameterId, 0x2007);
    EXPECT_FALSE(record.text);
    EXPECT_EQ(record.oldValue, kRankine + 35 * 65536);
    EXPECT_EQ(record.newValue, kRankine + 34 * 65536);
    EXPECT_EQ(run(decode_parameter_log, numeric.cut(52), record), FrameDecode::kCutShort);

    // A text parameter (the system name): texts of up to 20 bytes at 45 and 66, ended early
    // by a NUL; a text of all 20 bytes does not run into the byte after it.
    Frame text = transaction(ePARAMETER_LOG_RECORD, 86);
    text.le16(43, 0x1512).text(45, "Store 12").text(66, "ABCDEFGHIJKLMNOPQRST");
    ParameterLogRecord named;
    ASSERT_EQ(run(decode_parameter_log, text, named), FrameDecode::kRecord);
    EXPECT_TRUE(named.text);
    EXPECT_EQ(named.oldText, "Store 12");
    EXPECT_EQ(named.newText, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(named.oldValue, 0u);
    text.text(45, "01234567890123456789").u8(65, 'X');
    ASSERT_EQ(run(decode_parameter_log, text, named), FrameDecode::kRecord);
    EXPECT_EQ(named.oldText, "01234567890123456789");
    // The new text's last byte missing; a numeric record's length is not enough for texts.
    EXPECT_EQ(run(decode_parameter_log, text.cut(85), named), FrameDecode::kCutShort);
    EXPECT_EQ(run(decode_parameter_log, text.cut(53), named), FrameDecode::kCutShort);

    // Each text parameter id asks for the texts' length; ids beside them do not.
    for (unsigned id : {0x1512u, 0xFE0Du, 0xFE0Eu, 0xFE0Fu, 0xFE13u, 0xFE14u})
        EXPECT_TRUE(transaction_log_text_parameter(id)) << std::hex << id;
    for (unsigned id : {0x1511u, 0x1513u, 0xFE0Cu, 0xFE10u, 0xFE12u, 0xFE15u, 0x2000u})
        EXPECT_FALSE(transaction_log_text_parameter(id)) << std::hex << id;

    // A unit number of one character ends at its NUL.
    Frame shortName = numeric;
    shortName.u8(38, '7').u8(39, 0);
    ASSERT_EQ(run(decode_parameter_log, shortName, record), FrameDecode::kRecord);
    EXPECT_EQ(record.header.unitNumber, "7");
}

TEST(LogDecoders, AlarmTransition) {
    Frame f = transaction(eALARM_LOG_RECORD, 61);
    f.le16(41, 0).le16(43, 0x0101).le16(45, 1).le16(47, 105).le16(49, 1).le32(51, 732204240).u8(59, 5).u8(60, 1);
    AlarmLogRecord record;
    ASSERT_EQ(run(decode_alarm_log, f, record), FrameDecode::kRecord);
    EXPECT_EQ(record.header.boardAddress, 17);
    EXPECT_EQ(record.header.boardTime, 732204309u);
    EXPECT_EQ(record.header.unitLetter, 'C');
    EXPECT_EQ(record.header.unitNumber, "01");
    EXPECT_EQ(record.header.changeSource, 0);
    EXPECT_EQ(record.alarmCode, 0x0101);
    EXPECT_EQ(record.alarmKind, 1);
    EXPECT_EQ(record.alarmNumber, 105);
    EXPECT_EQ(record.alarmState, 1);
    EXPECT_EQ(record.eventTime, 732204240u);
    EXPECT_EQ(record.originAddress, 5);  // the low byte only
    EXPECT_EQ(run(decode_alarm_log, f.cut(60), record), FrameDecode::kCutShort);
}

TEST(LogDecoders, ProtectedBlock) {
    struct Case {
        int received;
        FrameDecode result;
        int length;
    } cases[] = {
        {4 + 4 + 40, FrameDecode::kRecord, 40},
        {4 + 5, FrameDecode::kRecord, 1},
        {4 + 4, FrameDecode::kNotForUs, 0},  // a payload of 4 bytes carries no block
        {4, FrameDecode::kNotForUs, 0},
    };
    for (const Case& c : cases) {
        const Frame f(eSYS_PROT_DATA, c.received);
        FramePayload block;
        ASSERT_EQ(run(decode_protected_data, f, block), c.result) << c.received;
        if (c.result != FrameDecode::kRecord) continue;
        EXPECT_EQ(block.bytes, f.bytes.data() + 8);
        EXPECT_EQ(block.length, c.length);
    }
}

}  // namespace
