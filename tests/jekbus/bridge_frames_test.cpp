// The frames the bridge builds for the boards, taken where they enter the link.
#include <gtest/gtest.h>

#include <functional>

#include "bridge_fixture.h"

namespace {

using bridgetest::BridgeFixture;

// One call to a builder and the frame expected from it. The int that build returns is not checked;
// a refused call is recognised by type -1 and an empty list of sent frames.
struct BuilderCase {
    const char* name;
    std::function<int(JEKBUS&)> build;
    int type;             // -1: no frame
    const char* payload;  // hex, the whole payload
    bool allBoards;
};

PARAM_RECORD param(uint8_t offset, uint16_t value) {
    PARAM_RECORD r;
    r.fieldOffset = offset;
    r.value = value;
    return r;
}

// In the rows with 6c as second byte, the third byte repeats the type and the fourth is the
// payload's size less three, or 00 for the bare four-byte requests. The first row shows it: 17
// bytes give 0e (14), and type 6 gives 06. Values of several bytes mostly go low byte first, so
// param(44, 60) ends in 2c 3c00 and 0x1234 in 3412, but the spare-I/O read keeps 0x1800 as 1800
// and 114 as 0072. Literals are split only for reading; the compiler joins them.
const BuilderCase kBuilders[] = {
    {"global parameter", [](JEKBUS& b) { return b.FormUnitGlobalTransactionPacket(param(44, 60)); }, 6,
     "fa6c060e010201fa01010101" "05002c3c00", false},
    {"global date-time",
     [](JEKBUS& b) {
         DATE_TIME_RECORD r;
         // Four different bytes make the order visible: they are expected as 04030201.
         r.time = 0x01020304;
         return b.FormUnitGlobalDateTimeTransactionPacket(r);
     },
     6, "fa6c0610010201fa01010101" "07000004030201", false},
    {"local parameter", [](JEKBUS& b) { return b.FormUnitLocalTransactionPacket(param(3, 0x1234), 4); }, 9,
     "046c090c0301010101010500033412", false},
    {"configuration",
     [](JEKBUS& b) {
         // Address 2 becomes the first payload byte. The record follows after twelve bytes: length
         // 07, then 00, offset 08, and the data, where 10 shows as 0a and 192 as c0 three places
         // later. Data left unset here is expected as zeros.
         CFG_RECORD r;
         r.length = 7;
         r.fieldOffset = 8;
         r.data[0] = 10;
         r.data[3] = 192;
         return b.FormConfigurationTransactionPacket(r, 2);
     },
     6, "026c0620000001fa01010101" "0700080a0000c000000000000000000000000000000000", false},
    {"clear alarm",
     [](JEKBUS& b) {
         ALARM_RECORD r;
         // The address shows up twice, as the first payload byte and inside the record (03), with
         // the alarm id 07 after it. The row that clears all alarms has zeros in these places.
         r.address = 3;
         r.alarmId = 7;
         return b.FormClearAlarmTransactionPacket(r, 3);
     },
     6, "036c061a000401fa01010101" "1100030000070000000000000000000000", false},
    {"clear all alarms", [](JEKBUS& b) { return b.FormClearAllAlarmTransactionPacket(); }, 6,
     "006c061a000501fa01010101" "0000000000000000000000000000000000", false},
    {"factory reset ack", [](JEKBUS& b) { return b.send_factory_reset_complete_as_ack_command(); }, 25,
     "fa6c19036c13", false},
    {"connection status",
     [](JEKBUS& b) {
         const uint8_t flags[2] = {1, 0};
         return b.FormVumConnectionStatusPacket(flags);
     },
     33, "fa6c21030100", false},
    {"system status",
     [](JEKBUS& b) {
         // The third argument, 5, goes ahead of the data, giving 05aabb at the end.
         const uint8_t data[2] = {0xAA, 0xBB};
         return b.FormSystemStatusPacket(data, 2, 5);
     },
     34, "fa6c220405aabb", false},
    {"system status, 44 bytes refused",
     [](JEKBUS& b) {
         // Too much data must give no frame at all, not a shortened one.
         uint8_t data[44] = {};
         return b.FormSystemStatusPacket(data, 44, 5);
     },
     -1, "", false},
    {"EXV control", [](JEKBUS& b) { return b.FormExvControlMsg(1, 2); }, 43, "fa6c2b030102", false},
    {"flash to identify on", [](JEKBUS& b) { return b.timer_vars_flash_to_identify("7", 1); }, 12, "076c0c030201",
     false},
    {"flash to identify off", [](JEKBUS& b) { return b.timer_vars_flash_to_identify("7", 0); }, 12, "076c0c030000",
     false},
    {"flash to identify, address not a number", [](JEKBUS& b) { return b.timer_vars_flash_to_identify("7a", 1); },
     -1, "", false},
    {"UI lock", [](JEKBUS& b) { return b.timer_vars_UI_lock("9", 1); }, 16, "006c1004090001", false},
    {"UI lock, address out of range", [](JEKBUS& b) { return b.timer_vars_UI_lock("256", 1); }, -1, "", false},
    {"manual relay", [](JEKBUS& b) { return b.operate_manual_relay("12", 3, 1); }, 26, "0c6c1a030301", false},
    {"manual relay, empty address", [](JEKBUS& b) { return b.operate_manual_relay("", 3, 1); }, -1, "", false},
    {"manual relay, signed address", [](JEKBUS& b) { return b.operate_manual_relay("+3", 3, 1); }, -1, "", false},
    {"request global parameters", [](JEKBUS& b) { return b.frameWriter().timer_vars_request_global_param(); }, 14, "fa6c0e00",
     true},
    {"request configuration map", [](JEKBUS& b) { return b.frameWriter().timer_vars_request_cfg_map(); }, 13, "fa6c0d00", true},
    {"request protected data", [](JEKBUS& b) { return b.frameWriter().timer_vars_sys_prot_request(); }, 15, "fa6c0f00", true},
    {"request local parameters", [](JEKBUS& b) { return b.frameWriter().timer_vars_request_local_param(4); }, 23, "046c1700",
     false},
    {"sensor read", [](JEKBUS& b) { return b.frameWriter().timer_vars_read_local_sensor(3); }, 0, "03032700001c", false},
    {"extended identification", [](JEKBUS& b) { return b.frameWriter().timer_vars_ext_id_request(5); }, 0, "052b0e0380", false},
    {"spare-I/O configuration read", [](JEKBUS& b) { return b.sendSpareIO_cfgRead_request("6", 0x1800, 114); }, 39,
     "066c2706011800" "0072", false},
    {"SYNC",
     [](JEKBUS& b) { return b.frameWriter().sendSync("1.2.3"); },
     129,
     "30312e30332e3033373200000000000000000000" "312e322e" "00000000" "02000000" "04000000" "e8030000", false},
};

// Each case gets its own fixture, so the one frame found in sent() can only come from that case's
// builder.
TEST(BridgeFrames, EachBuilderAsTheBoardsReadIt) {
    for (const BuilderCase& c : kBuilders) {
        SCOPED_TRACE(c.name);
        BridgeFixture rig;
        c.build(rig.bridge());
        if (c.type < 0) {
            EXPECT_TRUE(rig.sent().empty());
            continue;
        }
        // An assertion, not an expectation, because the next line reads the first element.
        ASSERT_EQ(rig.sent().size(), 1u);
        const bridgetest::SentFrame& f = rig.sent()[0];
        EXPECT_EQ(f.type(), c.type);
        // payloadHex() covers exactly the frame's length, so a payload that is too long or too
        // short fails here too.
        EXPECT_EQ(f.payloadHex(), c.payload);
        // The mask 0x3D leaves out bits 1, 6 and 7, whose values are not compared. Bit 0 must be
        // set just for the rows marked allBoards, and bits 2 to 5 must be clear: a control byte of
        // 0xC3 would pass as 1, and 0xC2 as 0.
        EXPECT_EQ(f.control() & 0x3D, c.allBoards ? 1 : 0);
        // Nothing past the payload: every frame starts zeroed.
        for (size_t i = (size_t)(P2P_HEADER + f.length); i < f.bytes.size(); ++i) ASSERT_EQ(f.bytes[i], 0) << i;
    }
}

// A system copy whose status has no state holds the frame back, and the same call goes through
// once the state is OPERATION. The builder table expects this frame with no system document at
// all, so having no copy does not block it.
TEST(BridgeFrames, FlashToIdentifyWaitsForAValidState) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"status\":{\"door\":\"open\"}}}");
    rig.bridge().timer_vars_flash_to_identify("7", 1);
    EXPECT_TRUE(rig.sent().empty());
    rig.document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}");
    rig.bridge().timer_vars_flash_to_identify("7", 1);
    EXPECT_EQ(rig.sent().size(), 1u);
}

// One log record to form: the system document that supplies name and time, the element's data type
// and send flag, and the outcome. A result of 0 means that no record was formed, and a null values
// skips the comparison of the value bytes.
struct LogCase {
    const char* name;
    const char* system;  // the system document first received
    int dataType;
    int send;
    const char* oldValue;
    const char* newValue;
    int result;
    const char* values;  // hex of the record from offset 41 (result bytes)
};

// Values start at offset 41, which explains the results: two 4-byte numbers give 41 + 8 = 49, and
// the text types give 41 + 42 = 83. Numbers are signed and go low byte first, so -2 is feffffff.
// Type 16 writes six asterisks for each value, even for the five letters of "other", so neither
// the text nor its length shows. A value that is no number, or a document without currentTime,
// gives 0.
const LogCase kLogs[] = {
    {"number", "{\"system\":{\"info\":{\"name\":\"Box 1\"},\"time\":{\"currentTime\":\"978307300\"}}}", 3, 1, "5",
     "-2", 49, "05000000feffffff"},
    {"text", "{\"system\":{\"info\":{\"name\":\"Box 1\"},\"time\":{\"currentTime\":\"978307300\"}}}", 15, 1, "old",
     "new", 83, "6f6c640000000000000000000000000000000000006e6577000000000000000000000000000000000000"},
    {"masked", "{\"system\":{\"info\":{\"name\":\"Box 1\"},\"time\":{\"currentTime\":\"978307300\"}}}", 16, 1,
     "secret", "other", 83, "2a2a2a2a2a2a0000000000002a2a2a2a2a2a000000000000000000000000000000000000000000000000"},
    {"masked, not sent", "{\"system\":{\"time\":{\"currentTime\":\"978307300\"}}}", 16, 0, "a", "b", 83, nullptr},
    {"bad number", "{\"system\":{\"time\":{\"currentTime\":\"978307300\"}}}", 3, 1, "x", "2", 0, nullptr},
    {"no current time", "{\"system\":{\"info\":{\"name\":\"Box 1\"}}}", 3, 1, "1", "2", 0, nullptr},
};

TEST(BridgeFrames, TransactionLogRecord) {
    for (const LogCase& c : kLogs) {
        SCOPED_TRACE(c.name);
        BridgeFixture rig;
        rig.document(c.system);
        UNIT_TRANS_LOG record;
        vumTransationLogTableElement element{"wifiDirect status", 0xFE12, 0xFE12, c.dataType, c.send};
        const int result = rig.bridge().FormTransactionLog_messageType4(element, "web", c.oldValue, c.newValue, &record);
        EXPECT_EQ(result, c.result);
        // A formed record goes to the link only when the element's send flag is 1; with 0 the
        // caller still gets the full record and its size.
        const bool sent = c.result > 0 && c.send == 1;
        ASSERT_EQ(rig.sent().size(), sent ? 1u : 0u);
        if (c.result == 0) continue;
        const uint8_t* r = record.bytes;
        EXPECT_EQ(r[1], 0x6C);
        EXPECT_EQ(r[2], 45);
        // The same size less three as in the builder table: 49 gives 46, and 83 gives 80.
        EXPECT_EQ(r[3], c.result == 49 ? 46 : 80);
        // 978307200 is the Unix time of midnight UTC on 1 January 2001, so a clock counting from
        // there reads 100 at this moment.
        EXPECT_EQ(r[5], 100);  // 978307300 on the boards' clock
        EXPECT_EQ(std::string((const char*)r + 33, 3), "vum");
        EXPECT_EQ(r[37], 1);
        // 0xFE12 is stored low byte first.
        EXPECT_EQ(r[39], 0x12);
        EXPECT_EQ(r[40], 0xFE);
        if (c.values) {
            const std::vector<uint8_t> values = bridgetest::hexBytes(c.values);
            EXPECT_EQ(std::vector<uint8_t>(r + 41, r + 41 + values.size()), values);
        }
        if (sent) {
            EXPECT_EQ(rig.sent()[0].type(), 45);
            EXPECT_EQ(rig.sent()[0].length, c.result);
            // Past the four header bytes, the frame must carry exactly the record that the caller
            // got back.
            EXPECT_EQ(std::vector<uint8_t>(rig.sent()[0].bytes.begin() + 4, rig.sent()[0].bytes.begin() + 4 + c.result),
                      std::vector<uint8_t>(r, r + c.result));
        }
    }
}

// The name takes bytes 13 to 32, and "vum" starts at 33, so a longer name must stop there without
// overwriting it. The time here is present but not a number: the record is still formed, with zero
// in its four time bytes, whereas a missing currentTime gives no record in the table above.
TEST(BridgeFrames, TransactionLogNameIsCutAtTwenty) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"info\":{\"name\":\"A name far longer than twenty\"},\"time\":{\"currentTime\":\"x\"}}}");
    UNIT_TRANS_LOG record;
    vumTransationLogTableElement element{"n", 1, 1, 3, 0};
    EXPECT_EQ(rig.bridge().FormTransactionLog_messageType4(element, "", "1", "2", &record), 49);
    EXPECT_EQ(std::string((const char*)record.bytes + 13, 20), "A name far longer th");
    EXPECT_EQ(record.bytes[33], 'v');
    EXPECT_EQ(record.bytes[5] | record.bytes[6] | record.bytes[7] | record.bytes[8], 0);  // time not a number
}

}  // namespace
