// The log, alarm-record, sensor and protected-data frames at their length boundaries, through
// the in-process bridge's frame table: a frame cut short is dropped with the one warning and
// nothing published, a frame of another shape is left alone without one, and a frame that
// arrived whole up to what its record needs is applied.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "qo_test_support.h"
#include "unit_data_rig.h"

namespace {

using unitdata::put16;
using unitdata::put32;
using unitdata::Rig;

// A sensor broadcast of board 1 (payload from frame byte 4): function 3, a 56-byte record.
std::vector<uint8_t> sensors(uint8_t recordLength = 56) {
    std::vector<uint8_t> p(59, 0);
    p[0] = 1;
    p[1] = 3;
    p[2] = recordLength;
    put32(p, 15, 30124933u);  // box temperature 0 F, frame bytes 19-22
    return p;
}

TEST(LogFrames, SensorBroadcastBoundaries) {
    qotest::StderrCapture log;
    Rig rig;
    rig.doc("{\"devices\":[{\"id\":2,\"device\":{\"deviceAddress\":\"1\"}}]}");
    EXPECT_EQ(rig.frame(0, sensors()).size(), 1u);

    std::vector<uint8_t> cut = sensors();
    cut.pop_back();  // the SST's last byte (frame byte 62) missing
    EXPECT_TRUE(rig.frame(0, cut).empty());
    EXPECT_TRUE(rig.frame(0, {1, 3}).empty());  // the record length (frame byte 6) missing
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 0 of length 58 too short: dropped"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 0 of length 2 too short: dropped"), 1);

    // A record of another length is not read, however short the frame: no warning.
    EXPECT_TRUE(rig.frame(0, sensors(55)).empty());
    EXPECT_TRUE(rig.frame(0, {1, 3, 8, 0, 0}).empty());
    EXPECT_EQ(qotest::countOf(log.text(), "too short"), 2);
}

// An alarm record of board 3 (type 1, code 106, set), `size` payload bytes of it arrived.
std::vector<uint8_t> alarmRecord(size_t size) {
    std::vector<uint8_t> p(29, 0);
    p[0] = 0x6C;
    p[1] = 3;
    p[2] = 6;
    p[3] = 25;
    p[5] = 4;
    put16(p, 12, 17);  // carries the originating device
    put16(p, 14, 3);
    p[16] = 1;
    p[17] = 106;
    p[18] = 1;
    put32(p, 19, 100000000);
    put16(p, 27, 3);
    p.resize(size);
    return p;
}

TEST(LogFrames, AlarmRecordBoundaries) {
    qotest::StderrCapture log;
    Rig rig;
    rig.doc("{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"ports\":["
            "{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\",\"name\":\"COOLER-03\"}}]}}");
    // Up to the time stamp (frame byte 26) is enough while the boards speak version 0: the
    // originating device is the board itself then.
    EXPECT_TRUE(rig.frame(6, alarmRecord(22)).empty());
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 6 of length 22 too short: dropped"), 1);
    EXPECT_EQ(rig.frame(6, alarmRecord(23)).size(), 1u);

    // From version 1 on, a record that says it carries the device needs it (frame byte 32).
    rig.bridge().setSystemCompatibleVersion(2);
    std::vector<uint8_t> snooze = alarmRecord(28);
    snooze[18] = 3;
    EXPECT_TRUE(rig.frame(6, snooze).empty());
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 6 of length 28 too short: dropped"), 1);
    snooze.push_back(0);
    EXPECT_EQ(rig.frame(6, snooze).size(), 1u);
}

TEST(LogFrames, TransactionFramesCutShort) {
    qotest::StderrCapture log;
    Rig rig;
    // A record waits for the system copy and its board's log folders.
    rig.doc("{\"system\":{\"info\":{\"name\":\"S\"}}}");
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/data/logs/transaction",
                               "/vum/data/logs/transaction/jek3", "/vum/data/logs/alarm", "/vum/data/logs/alarm/jek3"})
        mkdir((rig.root() + folder).c_str(), 0755);
    // Type 7, a number parameter: its values end at frame byte 52; a text parameter (the
    // system name, 0x1512): its texts end at byte 85.
    std::vector<uint8_t> numeric(48, 0);
    numeric[0] = 3;
    put16(numeric, 39, 0x2007);
    EXPECT_TRUE(rig.frame(7, numeric).empty());
    std::vector<uint8_t> text(81, 0);
    text[0] = 3;
    put16(text, 39, 0x1512);
    EXPECT_TRUE(rig.frame(7, text).empty());
    // Type 8: the origin address ends at frame byte 60.
    EXPECT_TRUE(rig.frame(8, std::vector<uint8_t>(56, 0)).empty());
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 7 of length 48 too short: dropped"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 7 of length 81 too short: dropped"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 8 of length 56 too short: dropped"), 1);
}

TEST(LogFrames, OperationalRecordOfAnotherShapeIsLeftAlone) {
    qotest::StderrCapture log;
    Rig rig;
    rig.doc("{\"devices\":[{\"id\":2,\"device\":{\"deviceAddress\":\"1\"}}]}");
    rig.doc("{\"system\":{\"info\":{\"name\":\"S\"}}}");  // a record waits for the system copy
    // Function 16 whose bytes 6-10 are not the operational record's: no warning at any length.
    EXPECT_TRUE(rig.frame(0, {1, 16, 0x00, 0x25, 0x1B, 0x00, 8, 0, 0}).empty());
    // The operational record's head, then its fields cut at frame byte 63.
    std::vector<uint8_t> cut(60, 0);
    cut[0] = 1;
    cut[1] = 16;
    cut[3] = 0x25;
    cut[4] = 0x1B;
    cut[6] = 54;
    EXPECT_TRUE(rig.frame(0, cut).empty());
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 0 of length 60 too short: dropped"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "too short"), 1);
}

TEST(LogFrames, ProtectedDataWithoutABlockIsLeftAlone) {
    qotest::StderrCapture log;
    Rig rig;
    EXPECT_TRUE(rig.frame(15, {0x6C, 0xFA, 15, 0}).empty());
    EXPECT_FALSE(rig.bridge().dataChecker().hasProtected());
    EXPECT_EQ(qotest::countOf(log.text(), "too short"), 0);
    // One byte of block: not a block the cipher takes, the PINs held before are published.
    EXPECT_EQ(rig.frame(15, {0x6C, 0xFA, 15, 1, 0}).size(), 1u);
    EXPECT_TRUE(rig.bridge().dataChecker().hasProtected());
}

}  // namespace
