// The single instances of the two link sides and the transmit side's checks.
#include <gtest/gtest.h>

#include <atomic>

#include "p2p_codec.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

void count(void* argument) { ++*static_cast<std::atomic<int>*>(argument); }

TEST(LinkInstances, SecondGetInstGivesNull) {
    qotest::TempDir root;
    setenv("QO_ROOT", root.path().c_str(), 1);
    qo::reloadSettings();
    std::unique_ptr<p2p_if_tx> tx = p2p_if_tx::getInst();  // no port here: opened in vain
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(p2p_if_tx::getInst(), nullptr);
    std::unique_ptr<p2p_if_rx> rx = p2p_if_rx::getInst(tx.get());
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(p2p_if_rx::getInst(tx.get()), nullptr);
    EXPECT_EQ(rx->Register(count, nullptr), 0);
    EXPECT_EQ(rx->Register(count, nullptr), -1);
    unsetenv("QO_ROOT");
    qo::reloadSettings();
}

TEST(LinkInstances, TxDataRefusesLengthsOutsideOneTo250) {
    p2p_if_tx tx("/nonexistent/port");
    EXPECT_EQ(tx.txData(0, p2p_new_frame()), -1);
    EXPECT_EQ(tx.txData(251, p2p_new_frame()), -1);
    EXPECT_EQ(tx.txData(5, nullptr), 0);
    EXPECT_EQ(tx.txData(250, p2p_new_frame()), 0);
    EXPECT_EQ(tx.pending(), 1u);
}

// The 64 frames a user may have waiting are the user's own: polls beside them take none.
TEST(LinkInstances, PollsTakeNoneOfTheSixtyFourUserFrames) {
    p2p_if_tx tx("/nonexistent/port");
    for (int key = 0; key < 10; ++key) EXPECT_EQ(tx.txData(4, p2p_new_frame(), key), 0) << key;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(tx.txData(4, p2p_new_frame()), 0) << i;
    EXPECT_EQ(tx.txData(4, p2p_new_frame()), -1);
    EXPECT_EQ(tx.txData(4, p2p_new_frame(), 10), 0);
    EXPECT_EQ(tx.pending(), 75u);
}

// The receive side's checks on what it read, with the transmit side's queues as witness.
TEST(LinkInstances, ReceiveChecks) {
    p2p_if_tx tx("/nonexistent/port");
    p2p_if_rx rx(&tx, "/nonexistent/port");
    std::atomic<int> calls{0};
    rx.Register(count, &calls);
    const uint8_t lone[1] = {0x06};
    rx.handle(lone, 1);  // one byte: no control byte, nothing
    rx.handle(lone, 0);
    uint8_t good[8] = {0x22, 0xC2, 0, 0, 0xFA, 0x6C, 0x22, 0x01};
    const uint16_t crc = calc_CRC16(good + 4, 4);
    good[2] = (uint8_t)crc;
    good[3] = (uint8_t)(crc >> 8);
    rx.handle(good, 8);
    EXPECT_EQ(calls.load(), 1);
    std::unique_ptr<p2p_if_msg> message = rx.getData();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->length, 4);
    EXPECT_EQ(message->frame->type, 0x22);
    EXPECT_EQ(message->frame->payload[3], 0x01);
    EXPECT_EQ(rx.getData(), nullptr);
    const uint8_t shortData[4] = {0x22, 0x02, 0, 0};  // no payload: ignored
    rx.handle(shortData, 4);
    EXPECT_EQ(rx.getData(), nullptr);
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
