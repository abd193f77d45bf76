// The decoders of the boards' frames from byte tables: each frame written out from its type
// byte, the record or the refusal expected of it. Nothing here needs the bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_frame_records.h"
#include "frame_builder.h"

namespace {

using frametest::Frame;
using frametest::run;

TEST(FrameDecoders, SubTypeByLinkType) {
    struct Case {
        Frame frame;
        int subType;
    } cases[] = {
        {Frame(eMODBUS_PDU, 6).u8(5, 43), 43},
        {Frame(eTRANSACTION, 10).u8(9, 4), 4},
        {Frame(eTRANSACTION, 9).u8(9, 4), kSubTypeMissing},  // byte 9 did not arrive
        {Frame(eSYSTEM_STATUS, 9).u8(8, 5), 5},
        {Frame(eREGISTER_DATA, 11).u8(9, 0x18).u8(10, 0xE3), 0x18E3},  // big-endian word
        {Frame(eREGISTER_DATA, 10).u8(9, 0x18), kSubTypeMissing},
        {Frame(eQUICK_SETUP_, 5).u8(4, 2), 2},
        {Frame(eQUICK_SETUP_, 4).u8(4, 2), kSubTypeMissing},
        {Frame(eSTATUS_UPDATE, 4), kNoSubType},
        {Frame(eCONFIG_MAP, 100).u8(9, 3), kNoSubType},
    };
    for (const Case& c : cases)
        EXPECT_EQ(board_frame_sub_type(c.frame.bytes.data(), c.frame.received), c.subType)
            << "type " << (int)c.frame.bytes[0] << ", " << c.frame.received << " bytes";
    EXPECT_EQ(board_frame_sub_type_end(eREGISTER_DATA), 11);
    EXPECT_EQ(board_frame_sub_type_end(eTRANSACTION), 10);
    EXPECT_EQ(board_frame_sub_type_end(eSTATUS_UPDATE), 0);
}

// Temperatures in degrees Rankine with 16 fraction bits: 35 F is 30124933 + 35 x 65536.
TEST(FrameDecoders, StatusUpdate) {
    struct Case {
        Frame frame;
        FrameDecode result;
        bool doorClosed;
        float fahrenheit;
    } cases[] = {
        {Frame(eSTATUS_UPDATE, 14).u8(9, 0).u8(10, 0x85).u8(11, 0xAB).u8(12, 0xEE).u8(13, 0x01), FrameDecode::kRecord,
         true, 35.0f},
        {Frame(eSTATUS_UPDATE, 14).u8(9, 1).u8(10, 0x85).u8(11, 0x2B).u8(12, 0xA3).u8(13, 0x01), FrameDecode::kRecord,
         false, -40.5f},
        {Frame(eSTATUS_UPDATE, 14).u8(9, 7), FrameDecode::kRecord, false, -459.6700f},  // any nonzero is open
        {Frame(eSTATUS_UPDATE, 13).u8(9, 1), FrameDecode::kCutShort, true, 0},  // temperature's last byte missing
    };
    for (const Case& c : cases) {
        StatusUpdateRecord record;
        ASSERT_EQ(run(decode_status_update, c.frame, record), c.result) << c.frame.received;
        if (c.result != FrameDecode::kRecord) continue;
        EXPECT_EQ(record.doorClosed, c.doorClosed);
        EXPECT_NEAR(record.fahrenheit, c.fahrenheit, 0.001f);
    }
}

TEST(FrameDecoders, OperatingModeScreenLockAndStaleAlarms) {
    struct Mode {
        Frame frame;
        FrameDecode result;
        uint32_t mode;
    } modes[] = {
        {Frame(eOPERATING_MODE, 10).u8(6, 9), FrameDecode::kRecord, 9},
        {Frame(eOPERATING_MODE, 10).u8(6, 11), FrameDecode::kRecord, 11},
        {Frame(eOPERATING_MODE, 10).u8(6, 12), FrameDecode::kNotForUs, 0},          // no such mode
        {Frame(eOPERATING_MODE, 10).u8(6, 1).u8(9, 1), FrameDecode::kNotForUs, 0},  // high byte set
        {Frame(eOPERATING_MODE, 10).u8(5, 1).u8(6, 3), FrameDecode::kNotForUs, 0},  // a request
        {Frame(eOPERATING_MODE, 9).u8(6, 3), FrameDecode::kCutShort, 0},
    };
    for (const Mode& c : modes) {
        OperatingModeRecord record;
        ASSERT_EQ(run(decode_operating_mode, c.frame, record), c.result) << (int)c.frame.bytes[6];
        if (c.result == FrameDecode::kRecord) {
            EXPECT_EQ(record.mode, c.mode);
        }
    }

    struct Lock {
        Frame frame;
        FrameDecode result;
        bool locked;
    } locks[] = {
        {Frame(eUI_LOCK, 11).u8(8, 0xFA).u8(10, 1), FrameDecode::kRecord, true},
        {Frame(eUI_LOCK, 11).u8(8, 0xFA).u8(10, 2), FrameDecode::kRecord, false},
        {Frame(eUI_LOCK, 11).u8(8, 3).u8(10, 1), FrameDecode::kNotForUs, false},  // one board's, not all
        {Frame(eUI_LOCK, 10).u8(8, 0xFA), FrameDecode::kCutShort, false},
    };
    for (const Lock& c : locks) {
        ScreenLockRecord record;
        ASSERT_EQ(run(decode_screen_lock, c.frame, record), c.result);
        if (c.result == FrameDecode::kRecord) {
            EXPECT_EQ(record.locked, c.locked);
        }
    }

    StaleAlarmsRecord stale;
    EXPECT_EQ(run(decode_stale_alarms, Frame(eSTALE_ALARMS, 9).u8(8, 5), stale), FrameDecode::kRecord);
    EXPECT_EQ(stale.boardAddress, 5);
    EXPECT_EQ(run(decode_stale_alarms, Frame(eSTALE_ALARMS, 8).u8(8, 5), stale), FrameDecode::kCutShort);
}

TEST(FrameDecoders, SystemStatusKinds) {
    struct Case {
        Frame frame;
        bool extended;
        FrameDecode result;
        uint8_t kind;
        unsigned value;
    } cases[] = {
        {Frame(eSYSTEM_STATUS, 10).u8(8, 2).u8(9, 3), false, FrameDecode::kRecord, 2, 3},
        {Frame(eSYSTEM_STATUS, 10).u8(8, 1).u8(9, 4), false, FrameDecode::kRecord, 1, 4},
        {Frame(eSYSTEM_STATUS, 9).u8(8, 2), false, FrameDecode::kCutShort, 0, 0},
        // Product load: two value bytes, little-endian; the bytes that did not arrive read 0.
        {Frame(eSYSTEM_STATUS, 11).u8(8, 5).u8(9, 0x02).u8(10, 0x01), true, FrameDecode::kRecord, 5, 0x0102},
        {Frame(eSYSTEM_STATUS, 10).u8(8, 5).u8(9, 0x02), true, FrameDecode::kCutShort, 0, 0},
        {Frame(eSYSTEM_STATUS, 10).u8(8, 3).u8(9, 7).u8(10, 9), true, FrameDecode::kRecord, 3, 7},
    };
    for (const Case& c : cases) {
        if (c.extended) {
            STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN record{};
            ASSERT_EQ(run(decode_system_status_extn, c.frame, record), c.result) << (int)c.frame.bytes[8];
            if (c.result != FrameDecode::kRecord) continue;
            EXPECT_EQ(record.kind, c.kind);
            EXPECT_EQ(unsigned(record.value), c.value);  // by value: the record is packed
        } else {
            STRUCT_CONFIGURABLE_SYSTEM_STATUS record{};
            ASSERT_EQ(run(decode_system_status, c.frame, record), c.result) << (int)c.frame.bytes[8];
            if (c.result != FrameDecode::kRecord) continue;
            EXPECT_EQ(record.kind, c.kind);
            EXPECT_EQ(record.value, c.value);
        }
    }
}

TEST(FrameDecoders, RegisterDataAndPayloadViews) {
    const Frame reply = Frame(eREGISTER_DATA, 20).u8(4, 5).u8(9, 0x17).u8(10, 0x02).u8(11, 0xAA);
    RegisterDataRecord data;
    ASSERT_EQ(run(decode_register_data, reply, data), FrameDecode::kRecord);
    EXPECT_EQ(data.boardAddress, 5);
    EXPECT_EQ(data.word, 0x1702);
    EXPECT_EQ(data.payload.bytes, reply.bytes.data() + 4);
    EXPECT_EQ(data.payload.length, 16);
    EXPECT_EQ(data.payload.bytes[7], 0xAA);  // the configuration map extension starts at frame byte 11
    EXPECT_EQ(run(decode_register_data, Frame(eREGISTER_DATA, 10).u8(9, 0x12), data), FrameDecode::kCutShort);

    FramePayload view;
    const Frame list = Frame(eCONFIG_MAP_EXT_1, 6);
    ASSERT_EQ(run(decode_payload_from<8>, list, view), FrameDecode::kRecord);
    EXPECT_EQ(view.bytes, list.bytes.data() + 8);
    EXPECT_EQ(view.length, -2);  // ended before the position: the handler reads nothing
}

// A firmware answer: payload bytes 0 address, 5 status, 6 progress, 7-8 and 9-10 the
// answered and total blocks, little-endian.
TEST(FrameDecoders, FirmwareStatus) {
    FirmwareStatusRecord record;
    const Frame answer =
        Frame(eFIRMWARE_STATUS, 15).u8(4, 7).u8(9, 2).u8(10, 40).u8(11, 0x34).u8(12, 0x12).u8(13, 0x00).u8(14, 0x01);
    ASSERT_EQ(run(decode_firmware_status, answer, record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 7);
    EXPECT_EQ(record.status, 2);
    EXPECT_EQ(record.progress, 40);
    EXPECT_EQ(record.answered, 0x1234);
    EXPECT_EQ(record.boardTotal, 0x100);
    EXPECT_EQ(run(decode_firmware_status, Frame(eFIRMWARE_STATUS, 14).u8(4, 7), record), FrameDecode::kCutShort);
}

// The EV system configuration: the board count at frame byte 7 (over 8 counts as none),
// the addresses from frame byte 12.
TEST(FrameDecoders, EvSystemConfigurationAsFarAsItArrived) {
    struct Case {
        Frame frame;
        FrameDecode result;
    } cases[] = {
        {Frame(eQUICK_SETUP_, 14).u8(4, 1).u8(7, 2), FrameDecode::kRecord},
        {Frame(eQUICK_SETUP_, 13).u8(4, 1).u8(7, 2), FrameDecode::kCutShort},  // second address missing
        {Frame(eQUICK_SETUP_, 12).u8(4, 1).u8(7, 9), FrameDecode::kRecord},    // nine boards: none read
        {Frame(eQUICK_SETUP_, 12).u8(4, 1).u8(7, 0), FrameDecode::kRecord},
        {Frame(eQUICK_SETUP_, 11).u8(4, 1).u8(7, 0), FrameDecode::kCutShort},
        {Frame(eQUICK_SETUP_, 7).u8(4, 1), FrameDecode::kCutShort},
    };
    for (const Case& c : cases) {
        FramePayload view;
        EXPECT_EQ(run(decode_ev_system_config, c.frame, view), c.result)
            << c.frame.received << " bytes, " << (int)c.frame.bytes[7] << " boards";
    }
}

// An extended-id frame (type 0, function 43) of board 5 whose byte 7 is `kind`, announcing
// `count` records and carrying these (tag, value) ones from byte 12; all of it arrived.
Frame extendedIdOf(uint8_t kind, int count, const std::vector<std::pair<uint8_t, std::string>>& records) {
    Frame f = Frame(eMODBUS_PDU, 12).u8(4, 5).u8(5, 43).u8(7, kind).u8(11, (uint8_t)count);
    for (const auto& [tag, value] : records) {
        f.bytes[(size_t)f.received++] = tag;
        f.bytes[(size_t)f.received++] = (uint8_t)value.size();
        for (char c : value) f.bytes[(size_t)f.received++] = (uint8_t)c;
    }
    return f;
}

TEST(FrameDecoders, ExtendedIdRecordsAsFarAsTheyArrived) {
    const std::string longRevision(40, 'r');
    const std::string boardId("AB\0CD", 5);
    ExtendedIdRecord record;
    Frame answer = extendedIdOf(3, 4, {{0x80, "PN-77"}, {0x81, boardId}, {0x83, longRevision}, {0x99, ""}});
    ASSERT_EQ(run(decode_extended_id, answer, record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 5);
    EXPECT_EQ(record.count, 4);
    EXPECT_FALSE(record.cut);
    ASSERT_EQ(record.entries.size(), 4u);
    EXPECT_EQ(record.entries[0].tag, 0x80);
    EXPECT_EQ(record.entries[0].text, "PN-77");
    // The text ends at the first NUL; the value keeps every byte.
    EXPECT_EQ(record.entries[1].text, "AB");
    EXPECT_EQ(std::string(record.entries[1].value.begin(), record.entries[1].value.end()), boardId);
    // At most 29 characters of text.
    EXPECT_EQ(record.entries[2].text, std::string(29, 'r'));
    EXPECT_EQ(record.entries[2].value.size(), 40u);
    EXPECT_EQ(record.entries[3].tag, 0x99);
    EXPECT_TRUE(record.entries[3].text.empty());

    // Cut inside the second record's value, after its header, before its header, or a
    // count beyond what was sent: the whole records before stay.
    struct Case {
        int received;
        int count;
        size_t entries;
        bool cut;
    } cases[] = {
        {12 + 7 + 2 + 4, 2, 1, true},
        {12 + 7 + 2, 2, 1, true},
        {12 + 7 + 1, 2, 1, true},
        {12 + 7, 2, 1, true},
        {12 + 7 + 2 + 5, 3, 2, true},
        {12 + 7 + 2 + 5, 2, 2, false},
        {12, 0, 0, false},
        {12, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + " bytes, " + std::to_string(c.count) + " announced");
        Frame f = extendedIdOf(3, c.count, {{0x80, "PN-77"}, {0x81, boardId}});
        f.received = c.received;
        ExtendedIdRecord cut;
        ASSERT_EQ(run(decode_extended_id, f, cut), FrameDecode::kRecord);
        EXPECT_EQ(cut.entries.size(), c.entries);
        EXPECT_EQ(cut.cut, c.cut);
        EXPECT_EQ(cut.count, c.count);
    }

    // Byte 7 other than 3 is not an answer; less than 12 bytes is too short.
    ExtendedIdRecord other;
    EXPECT_EQ(run(decode_extended_id, extendedIdOf(1, 1, {{0x80, "PN"}}), other), FrameDecode::kNotForUs);
    Frame shortFrame = extendedIdOf(3, 0, {});
    shortFrame.received = 11;
    EXPECT_EQ(run(decode_extended_id, shortFrame, other), FrameDecode::kCutShort);
}

}  // namespace
