// The decoders of the boards' frames from byte tables: each frame written out from its type
// byte, the record or the refusal expected of it. Nothing here needs the bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_frame_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame of `type` of which `size` bytes arrived, zero but for the bytes set at their
// positions; the buffer is always a whole frame, as the link hands it on.
struct Frame {
    Bytes bytes = Bytes(254, 0);
    int received = 0;
};
Frame frameOf(uint8_t type, int size, std::initializer_list<std::pair<int, uint8_t>> set = {}) {
    Frame f;
    f.bytes[0] = type;
    for (const auto& [at, value] : set) f.bytes[(size_t)at] = value;
    f.received = size;
    return f;
}

template <typename Record, typename Decode>
FrameDecode run(Decode decode, const Frame& f, Record& out) {
    return decode(f.bytes.data(), f.received, out);
}

TEST(FrameDecoders, SubTypeByLinkType) {
    struct Case {
        Frame frame;
        int subType;
    } cases[] = {
        {frameOf(eMODBUS_PDU, 6, {{5, 43}}), 43},
        {frameOf(eTRANSACTION, 10, {{9, 4}}), 4},
        {frameOf(eTRANSACTION, 9, {{9, 4}}), kSubTypeMissing},  // byte 9 did not arrive
        {frameOf(eSYSTEM_STATUS, 9, {{8, 5}}), 5},
        {frameOf(eREGISTER_DATA, 11, {{9, 0x18}, {10, 0xE3}}), 0x18E3},  // big-endian word
        {frameOf(eREGISTER_DATA, 10, {{9, 0x18}}), kSubTypeMissing},
        {frameOf(eQUICK_SETUP_, 5, {{4, 2}}), 2},
        {frameOf(eQUICK_SETUP_, 4, {{4, 2}}), kSubTypeMissing},
        {frameOf(eSTATUS_UPDATE, 4), kNoSubType},
        {frameOf(eCONFIG_MAP, 100, {{9, 3}}), kNoSubType},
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
        {frameOf(eSTATUS_UPDATE, 14, {{9, 0}, {10, 0x85}, {11, 0xAB}, {12, 0xEE}, {13, 0x01}}), FrameDecode::kRecord,
         true, 35.0f},
        {frameOf(eSTATUS_UPDATE, 14, {{9, 1}, {10, 0x85}, {11, 0x2B}, {12, 0xA3}, {13, 0x01}}), FrameDecode::kRecord,
         false, -40.5f},
        {frameOf(eSTATUS_UPDATE, 14, {{9, 7}}), FrameDecode::kRecord, false, -459.6700f},  // any nonzero is open
        {frameOf(eSTATUS_UPDATE, 13, {{9, 1}}), FrameDecode::kCutShort, true, 0},  // temperature's last byte missing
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
        {frameOf(eOPERATING_MODE, 10, {{6, 9}}), FrameDecode::kRecord, 9},
        {frameOf(eOPERATING_MODE, 10, {{6, 11}}), FrameDecode::kRecord, 11},
        {frameOf(eOPERATING_MODE, 10, {{6, 12}}), FrameDecode::kNotForUs, 0},           // no such mode
        {frameOf(eOPERATING_MODE, 10, {{6, 1}, {9, 1}}), FrameDecode::kNotForUs, 0},    // high byte set
        {frameOf(eOPERATING_MODE, 10, {{5, 1}, {6, 3}}), FrameDecode::kNotForUs, 0},    // a request
        {frameOf(eOPERATING_MODE, 9, {{6, 3}}), FrameDecode::kCutShort, 0},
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
        {frameOf(eUI_LOCK, 11, {{8, 0xFA}, {10, 1}}), FrameDecode::kRecord, true},
        {frameOf(eUI_LOCK, 11, {{8, 0xFA}, {10, 2}}), FrameDecode::kRecord, false},
        {frameOf(eUI_LOCK, 11, {{8, 3}, {10, 1}}), FrameDecode::kNotForUs, false},  // one board's, not all
        {frameOf(eUI_LOCK, 10, {{8, 0xFA}}), FrameDecode::kCutShort, false},
    };
    for (const Lock& c : locks) {
        ScreenLockRecord record;
        ASSERT_EQ(run(decode_screen_lock, c.frame, record), c.result);
        if (c.result == FrameDecode::kRecord) {
            EXPECT_EQ(record.locked, c.locked);
        }
    }

    StaleAlarmsRecord stale;
    EXPECT_EQ(run(decode_stale_alarms, frameOf(eSTALE_ALARMS, 9, {{8, 5}}), stale), FrameDecode::kRecord);
    EXPECT_EQ(stale.boardAddress, 5);
    EXPECT_EQ(run(decode_stale_alarms, frameOf(eSTALE_ALARMS, 8, {{8, 5}}), stale), FrameDecode::kCutShort);
}

TEST(FrameDecoders, SystemStatusKinds) {
    struct Case {
        Frame frame;
        bool extended;
        FrameDecode result;
        uint8_t kind;
        unsigned value;
    } cases[] = {
        {frameOf(eSYSTEM_STATUS, 10, {{8, 2}, {9, 3}}), false, FrameDecode::kRecord, 2, 3},
        {frameOf(eSYSTEM_STATUS, 10, {{8, 1}, {9, 4}}), false, FrameDecode::kRecord, 1, 4},
        {frameOf(eSYSTEM_STATUS, 9, {{8, 2}}), false, FrameDecode::kCutShort, 0, 0},
        // Product load: two value bytes, little-endian; the bytes that did not arrive read 0.
        {frameOf(eSYSTEM_STATUS, 11, {{8, 5}, {9, 0x02}, {10, 0x01}}), true, FrameDecode::kRecord, 5, 0x0102},
        {frameOf(eSYSTEM_STATUS, 10, {{8, 5}, {9, 0x02}}), true, FrameDecode::kCutShort, 0, 0},
        {frameOf(eSYSTEM_STATUS, 10, {{8, 3}, {9, 7}, {10, 9}}), true, FrameDecode::kRecord, 3, 7},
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
    const Frame reply = frameOf(eREGISTER_DATA, 20, {{4, 5}, {9, 0x17}, {10, 0x02}, {11, 0xAA}});
    RegisterDataRecord data;
    ASSERT_EQ(run(decode_register_data, reply, data), FrameDecode::kRecord);
    EXPECT_EQ(data.boardAddress, 5);
    EXPECT_EQ(data.word, 0x1702);
    EXPECT_EQ(data.payload.bytes, reply.bytes.data() + 4);
    EXPECT_EQ(data.payload.length, 16);
    EXPECT_EQ(data.payload.bytes[7], 0xAA);  // the configuration map extension starts at frame byte 11
    EXPECT_EQ(run(decode_register_data, frameOf(eREGISTER_DATA, 10, {{9, 0x12}}), data), FrameDecode::kCutShort);

    FramePayload view;
    const Frame list = frameOf(eCONFIG_MAP_EXT_1, 6);
    ASSERT_EQ(run(decode_payload_from<8>, list, view), FrameDecode::kRecord);
    EXPECT_EQ(view.bytes, list.bytes.data() + 8);
    EXPECT_EQ(view.length, -2);  // ended before the position: the handler reads nothing
}

// A firmware answer: payload bytes 0 address, 5 status, 6 progress, 7-8 and 9-10 the
// answered and total blocks, little-endian.
TEST(FrameDecoders, FirmwareStatus) {
    FirmwareStatusRecord record;
    const Frame answer = frameOf(eFIRMWARE_STATUS, 15,
                                 {{4, 7}, {9, 2}, {10, 40}, {11, 0x34}, {12, 0x12}, {13, 0x00}, {14, 0x01}});
    ASSERT_EQ(run(decode_firmware_status, answer, record), FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 7);
    EXPECT_EQ(record.status, 2);
    EXPECT_EQ(record.progress, 40);
    EXPECT_EQ(record.answered, 0x1234);
    EXPECT_EQ(record.boardTotal, 0x100);
    EXPECT_EQ(run(decode_firmware_status, frameOf(eFIRMWARE_STATUS, 14, {{4, 7}}), record), FrameDecode::kCutShort);
}

// The EV system configuration: the board count at frame byte 7 (over 8 counts as none),
// the addresses from frame byte 12.
TEST(FrameDecoders, EvSystemConfigurationAsFarAsItArrived) {
    struct Case {
        Frame frame;
        FrameDecode result;
    } cases[] = {
        {frameOf(eQUICK_SETUP_, 14, {{4, 1}, {7, 2}}), FrameDecode::kRecord},
        {frameOf(eQUICK_SETUP_, 13, {{4, 1}, {7, 2}}), FrameDecode::kCutShort},  // second address missing
        {frameOf(eQUICK_SETUP_, 12, {{4, 1}, {7, 9}}), FrameDecode::kRecord},    // nine boards: none read
        {frameOf(eQUICK_SETUP_, 12, {{4, 1}, {7, 0}}), FrameDecode::kRecord},
        {frameOf(eQUICK_SETUP_, 11, {{4, 1}, {7, 0}}), FrameDecode::kCutShort},
        {frameOf(eQUICK_SETUP_, 7, {{4, 1}}), FrameDecode::kCutShort},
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
    Frame f = frameOf(eMODBUS_PDU, 12, {{4, 5}, {5, 43}, {7, kind}, {11, (uint8_t)count}});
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
