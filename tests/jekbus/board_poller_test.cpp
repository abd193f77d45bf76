// The board poller alone: a system copy with its ports, a data check, a frame writer whose
// frames are taken at its sink, and a core that answers what the tick reads. The re-query
// table through its verbs, the polls it makes, and the polling paused and resumed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "JEK_Data_Check.h"
#include "bridge_fixture.h"
#include "board_poller.h"
#include "frame_writer.h"
#include "jekbus_broker.h"
#include "qo_json.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_test_support.h"

namespace {

using NoBroker = bridgetest::RecordingBroker;

struct Core : BoardPollerCore {
    bool getSystemState(QoSystemStatus::stateEnum* state) const override {
        *state = QoSystemStatus::kStateOPERATION;
        return true;
    }
    void requestEvConfig() override { ++evConfigAsked; }
    PollInputs pollInputs() const override { return inputs; }
    PollInputs inputs{true, 1, 1, 0};
    int evConfigAsked = 0;
};

class Poller : public ::testing::Test {
protected:
    Poller() {
        frames.frameSink = [this](int length, p2p_frame_ptr frame) {
            sent.push_back(std::vector<uint8_t>(frame->payload, frame->payload + length));
            types.push_back(frame->type);
            return 0;
        };
        check.configMapReceived();
        check.globalReceived();
        check.protectedReceived();
    }
    // Ports as the system copy holds them (id, enabled, valid, address).
    void ports(const std::string& json) {
        JSONNODE* root = json_parse(("{\"system\":{\"ports\":" + json + "}}").c_str());
        system = QoSystem(root, "system");
        json_delete(root);
    }
    std::string hex(size_t i) const {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (uint8_t b : sent[i]) text += std::string{digits[b >> 4], digits[b & 15]};
        return text;
    }
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) poller.timer_localJEK_execute();
    }

    QoLoopTimers timers;
    Core core;
    NoBroker broker;
    FrameWriter frames{nullptr};
    QoSystem system{"system"};
    JEK_Data_Check check{timers};
    BoardPoller poller{timers, core, frames, &broker, system, check};
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> types;
};

const char* const kBoardThreeAtFive = "[{\"id\":5,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3\"}}]";

TEST_F(Poller, RequeryTableKeepsOneEntryPerBoard) {
    poller.requery(10);
    poller.requery(11);
    EXPECT_EQ(poller.requeryEntry(7).address, 10);  // the highest free entry first
    EXPECT_EQ(poller.requeryEntry(6).address, 11);
    for (uint8_t board = 12; board <= 17; ++board) poller.requery(board);
    poller.revisionSeen(10, "02.00");
    ASSERT_EQ(poller.requeryEntry(7).state, 2);
    poller.requery(10);  // its own entry, asked from the identity again
    EXPECT_EQ(poller.requeryEntry(7).state, 1);
    poller.requery(18);  // a full table: not entered, no other board's entry taken
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(poller.requeryEntry(i).address, 18) << i;
        EXPECT_EQ(poller.requeryEntry(i).state, 1) << i;
    }
}

TEST_F(Poller, RevisionDecidesWhetherTheTableIsAsked) {
    const struct {
        const char* revision;
        int state;
    } cases[] = {{"02.00", 2}, {"01.05", 2}, {"01.01", 0}, {"1.2", 0}, {"", 0}};
    for (const auto& c : cases) {
        BoardPoller fresh{timers, core, frames, &broker, system, check};
        fresh.requery(4);
        fresh.revisionSeen(9, c.revision);  // another board's revision moves nothing
        EXPECT_EQ(fresh.requeryEntry(7).state, 1) << c.revision;
        fresh.revisionSeen(4, c.revision);
        EXPECT_EQ(fresh.requeryEntry(7).state, c.state) << c.revision;
        fresh.revisionSeen(4, "02.00");  // only an entry waiting for the identity moves
        EXPECT_EQ(fresh.requeryEntry(7).state, c.state) << c.revision;
    }
}

TEST_F(Poller, RequeriedBoardIsAskedOnItsTurnUntilItsTableCame) {
    ports(kBoardThreeAtFive);
    poller.requery(3);
    tick();  // identity on its poll, and once more for the re-query
    ASSERT_EQ(types, (std::vector<int>{0, 0}));
    EXPECT_EQ(hex(1), "032b0e0380");
    EXPECT_EQ(poller.requeryEntry(7).state, 1);  // until the revision comes
    poller.revisionSeen(3, "02.01");
    sent.clear();
    types.clear();
    tick(4);  // first read, two repeats, then the entry is done
    int tableReads = 0;
    for (size_t i = 0; i < sent.size(); ++i) tableReads += hex(i) == "036c2706011800" "0072";
    EXPECT_EQ(tableReads, 3);
    EXPECT_EQ(poller.requeryEntry(7).state, 0);

    poller.requery(3);
    poller.revisionSeen(3, "02.01");
    tick();
    EXPECT_EQ(poller.requeryEntry(7).state, 3);
    poller.spareIoTableArrived(4);  // another board's table
    EXPECT_EQ(poller.requeryEntry(7).state, 3);
    poller.spareIoTableArrived(3);
    EXPECT_EQ(poller.requeryEntry(7).state, 0);
    EXPECT_EQ(poller.requeryEntry(7).address, 0);
}

TEST_F(Poller, SpareIoTablesReadOncePerPortUntilAskedAgain) {
    ports("[{\"id\":0,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
          "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}}]");
    core.inputs.featureBits = 1;
    tick(4);
    int tableReads = 0;
    for (size_t i = 0; i < sent.size(); ++i) tableReads += hex(i).substr(2) == "6c2706011800" "0072";
    EXPECT_EQ(tableReads, 2);
    EXPECT_TRUE(poller.spareIoTableAsked(0));
    EXPECT_TRUE(poller.spareIoTableAsked(1));
    poller.askSpareIoTablesAgain(1);
    EXPECT_FALSE(poller.spareIoTableAsked(0));
    EXPECT_TRUE(poller.spareIoTableAsked(1));
}

TEST_F(Poller, FirmwareTransferRestartsAtTheFirstPort) {
    ports(kBoardThreeAtFive);
    tick();
    EXPECT_EQ(poller.nextPort(), 6);
    EXPECT_EQ(poller.tickCount(), 1);
    poller.restartAtFirstPort();
    EXPECT_EQ(poller.nextPort(), 0);
    EXPECT_EQ(poller.tickCount(), 1);  // the identity round is not restarted
}

// The timer's own ticks, run by the loop's turns: without the EV configuration each asks the
// quick setup for it.
TEST(PollerTimer, PausedPollingTicksNoMoreUntilResumed) {
    bridgetest::TimeScale scale(100);  // a 10-ms tick
    QoLoopTimers timers;
    Core core;
    core.inputs.evConfigReceived = false;
    NoBroker broker;
    FrameWriter frames{nullptr};
    frames.frameSink = [](int, p2p_frame_ptr) { return 0; };
    QoSystem system{"system"};
    JEK_Data_Check check{timers};
    BoardPoller poller{timers, core, frames, &broker, system, check};
    poller.startPolling();
    EXPECT_TRUE(poller.polling());
    EXPECT_TRUE(bridgetest::runLoopUntil(timers, [&] { return core.evConfigAsked >= 2; }, 10000));
    poller.pause();
    const int paused = core.evConfigAsked;
    // Thirty periods of the loop's turns: not one tick while paused.
    EXPECT_FALSE(bridgetest::runLoopUntil(timers, [&] { return core.evConfigAsked > paused; }, 300));
    EXPECT_EQ(core.evConfigAsked, paused);
    poller.resume();
    EXPECT_TRUE(bridgetest::runLoopUntil(timers, [&] { return core.evConfigAsked >= paused + 2; }, 10000));
}

}  // namespace
