// The bridge's timers as deadlines of its main loop: the handle's calls on a loop of its own,
// then ticks that delete or re-time themselves in the bridge in process (the test's thread
// runs the loop's turns, as the main loop does between two messages).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "jekbus_task.h"
#include "jekbus_timer.h"
#include "qo_pushpull_api.h"
#include "qo_loop_timers.h"
#include "qo_settings.h"

namespace {

using bridgetest::BridgeFixture;

using bridgetest::runLoopUntil;

// The loop's turns for ms, whatever comes due.
void runFor(QoLoopTimers& loop, long ms) { runLoopUntil(loop, [] { return false; }, ms); }

struct Recorder {
    std::vector<std::string> ticks;
    static void tick(void* self) { static_cast<Recorder*>(self)->ticks.push_back("tick"); }
};

TEST(BridgeTimer, CallsBeforeCreateAndASecondCreate) {
    QoLoopTimers loop;
    Recorder first, second;
    jekbus_timer timer(loop, "t");
    EXPECT_FALSE(timer.is_timer_running());
    EXPECT_EQ(timer.Reset(), -1);
    EXPECT_EQ(timer.ChangeExpiryTimeTo(1), -1);
    timer.Stop();
    runFor(loop, 30);
    EXPECT_EQ(loop.waitMs(60000), 60000);  // nothing armed by any of them

    ASSERT_EQ(timer.Create(2, &Recorder::tick, &first), 0);
    // A second SYNC finds the polling timer made: refused, the first one runs on.
    EXPECT_EQ(timer.Create(60000, &Recorder::tick, &second), -1);
    EXPECT_TRUE(timer.is_timer_running());
    EXPECT_TRUE(runLoopUntil(loop, [&] { return first.ticks.size() >= 2; }, 20000));
    EXPECT_TRUE(second.ticks.empty());

    // Stopped: created still, no tick until Reset arms it again with its period.
    timer.Stop();
    const size_t stopped = first.ticks.size();
    runFor(loop, 30);
    EXPECT_EQ(first.ticks.size(), stopped);
    EXPECT_TRUE(timer.is_timer_running());
    EXPECT_EQ(timer.Reset(), 0);
    EXPECT_TRUE(runLoopUntil(loop, [&] { return first.ticks.size() > stopped; }, 20000));
    // A new period applies from now.
    EXPECT_EQ(timer.ChangeExpiryTimeTo(60000), 0);
    EXPECT_GT(loop.waitMs(120000), 30000);
    timer.Delete();
    EXPECT_FALSE(timer.is_timer_running());
    EXPECT_EQ(loop.waitMs(60000), 60000);
    // Made again after Delete, with its new tick.
    ASSERT_EQ(timer.Create(1, &Recorder::tick, &second), 0);
    EXPECT_TRUE(runLoopUntil(loop, [&] { return !second.ticks.empty(); }, 20000));
}

// Ticks that change their own timer, as the SYNC retry, the ask of /system, the polling and
// the firmware transfer do: what the tick set holds, not the period it ran with.
struct SelfChanging {
    enum What { kDelete, kRetime, kRetimeThenReset, kDeleteThenCreate } what;
    jekbus_timer* timer = nullptr;
    int ticks = 0;
    static void tick(void* argument) {
        auto* self = static_cast<SelfChanging*>(argument);
        ++self->ticks;
        switch (self->what) {
            case kDelete:
                self->timer->Delete();
                break;
            case kRetime:
                self->timer->ChangeExpiryTimeTo(60000);
                break;
            case kRetimeThenReset:
                self->timer->ChangeExpiryTimeTo(60000);
                self->timer->Reset();
                break;
            case kDeleteThenCreate:
                self->timer->Delete();
                self->timer->Create(60000, &SelfChanging::tick, self);
                break;
        }
    }
};

TEST(BridgeTimer, ATickThatDeletesOrRetimesItsOwnTimer) {
    const struct {
        const char* name;
        SelfChanging::What what;
        bool running;  // after the tick
    } cases[] = {
        {"delete", SelfChanging::kDelete, false},
        {"new period", SelfChanging::kRetime, true},
        {"new period, then reset", SelfChanging::kRetimeThenReset, true},
        {"deleted and made again", SelfChanging::kDeleteThenCreate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoLoopTimers loop;
        jekbus_timer timer(loop, "self");
        SelfChanging subject{c.what, &timer};
        ASSERT_EQ(timer.Create(2, &SelfChanging::tick, &subject), 0);
        ASSERT_TRUE(runLoopUntil(loop, [&] { return subject.ticks > 0; }, 20000));
        runFor(loop, 50);
        // One tick: then deleted, or its next one a minute away (not two milliseconds).
        EXPECT_EQ(subject.ticks, 1);
        EXPECT_EQ(timer.is_timer_running(), c.running);
        if (c.running)
            EXPECT_GT(loop.waitMs(120000), 30000);
        else
            EXPECT_EQ(loop.waitMs(120000), 120000);
    }
}

// Two timers due in one turn: the earlier deadline first, whichever was made first; a tick
// that deletes the other's timer keeps that one from running though it was due.
struct Pair {
    std::vector<std::string> order;
    jekbus_timer* other = nullptr;
    bool deleteOther = false;
    static void early(void* self) {
        auto* pair = static_cast<Pair*>(self);
        pair->order.push_back("early");
        if (pair->deleteOther) pair->other->Delete();
    }
    static void late(void* self) { static_cast<Pair*>(self)->order.push_back("late"); }
};

TEST(BridgeTimer, TwoDueTimersRunEarliestFirst) {
    for (bool deleteOther : {false, true}) {
        SCOPED_TRACE(deleteOther ? "the first deletes the second" : "both run");
        QoLoopTimers loop;
        jekbus_timer late(loop, "late"), early(loop, "early");
        Pair pair;
        pair.other = &late;
        pair.deleteOther = deleteOther;
        // Made late first; far enough apart that a slow second Create cannot swap them.
        ASSERT_EQ(late.Create(200, &Pair::late, &pair), 0);
        ASSERT_EQ(early.Create(10, &Pair::early, &pair), 0);
        // Both due before the loop's turn, as after a long handler.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(loop.runDue(), deleteOther ? 1 : 2);
        const std::vector<std::string> expected =
            deleteOther ? std::vector<std::string>{"early"} : std::vector<std::string>{"early", "late"};
        EXPECT_EQ(pair.order, expected);
        early.Delete();
        late.Delete();
    }
}

// Boards that answer late: the SYNC is repeated (a get of /version) every 5 s until they do;
// a version after their SYNC makes the retry timer again, which deletes itself at its first
// expiry and asks nothing.
TEST(BridgeTimerInBridge, SyncRetryAsksUntilTheBoardsAnswerThenDeletesItself) {
    bridgetest::TimeScale scale(100);  // 5 s: 50 ms
    BridgeFixture rig;
    rig.document("{\"version\":{\"schemaVersion\":\"2.15.7\"}}");
    ASSERT_TRUE(rig.bridge().boardPoller().syncRetrying());
    ASSERT_TRUE(rig.runTimersUntil([&] { return rig.broker().count("get /version") >= 2; }, 20000));

    rig.inject(129, 0, std::vector<uint8_t>{'0', '1', '.', '0', '2', '.', '0', '0', '0', '5', 0});
    rig.bridge().periodic_poll_recv_data();
    EXPECT_FALSE(rig.bridge().boardPoller().syncRetrying());
    EXPECT_TRUE(rig.bridge().boardPoller().polling());
    const int asked = rig.broker().count("get /version");

    rig.document("{\"version\":{\"schemaVersion\":\"2.15.7\"}}");
    ASSERT_TRUE(rig.bridge().boardPoller().syncRetrying());
    ASSERT_TRUE(rig.runTimersUntil([&] { return !rig.bridge().boardPoller().syncRetrying(); }, 20000));
    // Some more periods: it stays deleted and asks nothing.
    rig.runTimersUntil([] { return false; }, 200);
    EXPECT_EQ(rig.broker().count("get /version"), asked);
    EXPECT_FALSE(rig.bridge().boardPoller().syncRetrying());
    EXPECT_TRUE(rig.bridge().boardPoller().polling());
}

// Without a system copy the bridge asks /system again after 1 s, 2 s, 4 s ...: each tick
// sets the next pause itself. A tick never comes early, so three asks take at least the
// three pauses; a loop that kept the first period would ask three times in three seconds.
TEST(BridgeTimerInBridge, SystemAskedAgainAfterGrowingPauses) {
    bridgetest::TimeScale scale(50);  // 1 s, 2 s, 4 s: 20, 40, 80 ms
    BridgeFixture rig;
    const std::string ask = std::string("get /system tag=") + JEKBUS::kSystemTag;
    const auto start = std::chrono::steady_clock::now();
    rig.bridge().askSystemAgain();
    ASSERT_TRUE(rig.runTimersUntil([&] { return rig.broker().count(ask) >= 3; }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 + 40 + 80));
    EXPECT_EQ(rig.bridge().heldTree().askPauseMs(), 8000);
    // The copy came: the next tick deletes the timer.
    rig.document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}");
    ASSERT_TRUE(rig.runTimersUntil([&] { return !rig.bridge().heldTree().asking(); }, 20000));
    EXPECT_EQ(rig.broker().count(ask), 3);
}

// A deadline armed on another thread while the main loop waits for its queue: the loop wakes
// (the empty text, which it handles as nothing) and runs the tick at its deadline, rather than
// after the whole wait.
TEST(BridgeTimerInBridge, ADeadlineArmedOnAnotherThreadWakesTheWaitingLoop) {
    BridgeFixture rig;
    std::unique_ptr<QoPushpullReceiveQueue> queue =
        QoPushpullApi::create_receive_queue(rig.bridge().queue(), 4, 256);
    ASSERT_NE(queue, nullptr);
    qo_jekbus_wake_on_arm(&rig.bridge());
    int ticks = 0;
    const QoLoopTimers::Id id = rig.bridge().loopTimers().add("other", [&] { ++ticks; });
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop is asleep by then
        // Due at once: a later deadline may still be ahead when the woken turn runs what is due.
        rig.bridge().loopTimers().arm(id, 0);
    });
    const size_t calls = rig.broker().calls.size();
    const auto start = std::chrono::steady_clock::now();
    // Turns that would each wait a minute for a message: the wake-up may come a moment before
    // the deadline it announces, and the next turn then waits only for what is left of it.
    while (ticks == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        EXPECT_TRUE(qo_jekbus_loop_turn(&rig.bridge(), queue.get(), 60000));
    const auto took = std::chrono::steady_clock::now() - start;
    other.join();
    // Woken, and the tick run; a wake-up is no document and asks nothing.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(rig.broker().calls.size(), calls);
    rig.bridge().loopTimers().remove(id);
}

}  // namespace
