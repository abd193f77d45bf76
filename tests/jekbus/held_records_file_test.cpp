// The held-records file on its own: records taken are found again by the next bridge until
// marked written, a record the board sends again is recognised, other frames are not held,
// and a damaged line (one cut by a power cut among them) is skipped with one notice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "held_records_file.h"
#include "qo_test_support.h"

namespace {

// A received frame of `type` (for type 0 the Modbus function at frame byte 5), `tag` in its
// payload and sequence `sequence`.
p2p_if_msg frame(uint8_t type, uint8_t function, uint8_t tag, int sequence = 0) {
    p2p_if_msg message;
    message.frame = p2p_new_frame();
    uint8_t* f = message.frame->bytes();
    f[0] = type;
    f[1] = p2p_control(sequence, P2P_KIND_DATA) | P2P_CTRL_WRITTEN;
    f[4] = 17;
    f[5] = function;
    f[6] = tag;
    message.length = 12;
    return message;
}

TEST(HeldRecordsFile, RecordsNotMarkedAreTakenAgainInOrder) {
    qotest::TempDir root;
    const std::string path = root.path() + "/held";
    {
        HeldRecordsFile file(path);
        EXPECT_TRUE(file.open().empty());
        p2p_if_msg alarm = frame(eALARM_LOG_RECORD, 0, 1), change = frame(ePARAMETER_LOG_RECORD, 0, 2, 1),
                   operation = frame(eMODBUS_PDU, 16, 3, 2), status = frame(eSTATUS_UPDATE, 0, 4, 3);
        for (p2p_if_msg* message : {&alarm, &change, &operation, &status}) EXPECT_TRUE(file.keep(*message));
        EXPECT_GT(alarm.heldId, 0);
        EXPECT_GT(change.heldId, alarm.heldId);
        EXPECT_EQ(status.heldId, 0);  // no record of the logs: not held
        EXPECT_EQ(file.pending(), 3u);
        file.written(change.heldId);
        EXPECT_EQ(file.pending(), 2u);
    }
    // The boards' frames as they came (a changed pass phrase among them): the bridge's alone.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    HeldRecordsFile again(path);
    const auto records = again.open();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->frame->type, eALARM_LOG_RECORD);
    EXPECT_EQ(records[0]->frame->payload[2], 1);
    EXPECT_EQ(records[0]->length, 12);
    EXPECT_TRUE(records[0]->takenAgain);
    EXPECT_EQ(records[1]->frame->type, eMODBUS_PDU);
    EXPECT_EQ(records[1]->frame->payload[2], 3);
    again.written(records[0]->heldId);
    again.written(records[1]->heldId);
    HeldRecordsFile third(path);
    EXPECT_TRUE(third.open().empty());
}

TEST(HeldRecordsFile, RecordSentAgainIsRecognisedAcrossARestart) {
    qotest::TempDir root;
    const std::string path = root.path() + "/held";
    {
        HeldRecordsFile file(path);
        file.open();
        p2p_if_msg record = frame(eALARM_LOG_RECORD, 0, 1, 2);
        EXPECT_TRUE(file.keep(record));
        p2p_if_msg resent = frame(eALARM_LOG_RECORD, 0, 1, 2);
        EXPECT_FALSE(file.keep(resent));  // its ACK was lost: the same bytes, the same sequence
        file.written(record.heldId);
    }
    // Written and marked, and the bridge ended before its ACK went out: the board sends it
    // again to the next bridge.
    HeldRecordsFile next(path);
    EXPECT_TRUE(next.open().empty());
    p2p_if_msg resent = frame(eALARM_LOG_RECORD, 0, 1, 2);
    EXPECT_FALSE(next.keep(resent));
    // The same record once another frame came between is a record of its own.
    p2p_if_msg status = frame(eSTATUS_UPDATE, 0, 9, 3);
    EXPECT_TRUE(next.keep(status));
    p2p_if_msg later = frame(eALARM_LOG_RECORD, 0, 1, 2);
    EXPECT_TRUE(next.keep(later));
    EXPECT_GT(later.heldId, 0);
}

TEST(HeldRecordsFile, CutLineIsIgnoredAndTheFileShrinksOnceWritten) {
    qotest::TempDir root;
    const std::string path = root.path() + "/held";
    qotest::writeFile(path, "R 4 0802000011000100\nR 5 08020000110001");
    HeldRecordsFile file(path);
    const auto records = file.open();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->heldId, 4);
    file.written(4);
    for (int i = 0; i < 200; ++i) {
        p2p_if_msg message = frame(eMODBUS_PDU, 16, (uint8_t)i, i % 4);
        ASSERT_TRUE(file.keep(message));
        file.written(message.heldId);
    }
    // Rewritten as it grew: the last record alone, marked written.
    EXPECT_LT(qotest::readFile(path).size(), (size_t)HeldRecordsFile::kRewriteBytes);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    HeldRecordsFile next(path);
    EXPECT_TRUE(next.open().empty());
}

// Damaged lines are skipped, the good ones around them taken, and the count told once.
TEST(HeldRecordsFile, DamagedLinesAreSkippedWithOneNotice) {
    qotest::TempDir root;
    const std::string path = root.path() + "/held";
    qotest::writeFile(path, "R 4 0802000011000100\ngarbage\nR 5 zz\nQ 6 0802000011000100\nR 0 0802000011000100\n"
                            "R 7 0802000011000200\nR 8 08020000110001");
    HeldRecordsFile file(path);
    testing::internal::CaptureStderr();
    const auto records = file.open();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->heldId, 4);
    EXPECT_EQ(records[1]->heldId, 7);
    EXPECT_EQ(qotest::countOf(log, "held records: 5 damaged lines of " + path + " skipped"), 1) << log;
}

}  // namespace
