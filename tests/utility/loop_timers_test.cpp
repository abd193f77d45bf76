#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qo_loop_timers.h"
#include "qo_test_support.h"
#include "qo_timer_thread.h"

namespace {

using namespace std::chrono_literals;

// Far enough that no loaded machine reaches it during a test.
constexpr long kFar = 600000;

TEST(LoopTimers, OnceRunsOnlyWhenDueAndOnlyOnce) {
    QoLoopTimers timers;
    int ticks = 0;
    const auto id = timers.add("once", [&] { ++ticks; });
    EXPECT_FALSE(timers.armed(id));
    EXPECT_EQ(timers.waitMs(500), 500);

    timers.arm(id, kFar);
    EXPECT_TRUE(timers.armed(id));
    EXPECT_EQ(timers.waitMs(500), 500);
    EXPECT_EQ(timers.runDue(), 0);

    timers.arm(id, 0);  // re-arming moves the deadline
    EXPECT_EQ(timers.waitMs(500), 0);
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timers.armed(id));
    EXPECT_EQ(timers.runDue(), 0);

    timers.arm(id, 0);
    timers.disarm(id);
    EXPECT_EQ(timers.runDue(), 0);
    timers.arm(id, 0);
    timers.remove(id);
    EXPECT_EQ(timers.runDue(), 0);
    EXPECT_EQ(ticks, 1);
    timers.arm(id, 0);  // a stale id is ignored
    EXPECT_FALSE(timers.armed(id));
    EXPECT_EQ(timers.name(id), "");
}

TEST(LoopTimers, WaitIsRoundedUpAndBounded) {
    QoLoopTimers timers;
    const auto id = timers.add("soon", [] {});
    timers.arm(id, 1000);
    const long wait = timers.waitMs(kFar);
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 1000);
    EXPECT_EQ(timers.waitMs(5), 5);
    EXPECT_EQ(timers.waitMs(0), 0);
}

TEST(LoopTimers, PeriodicSkipsMissedPeriodsInsteadOfRunningThemAll) {
    QoLoopTimers timers;
    int ticks = 0;
    const auto id = timers.add("periodic", [&] { ++ticks; });
    timers.arm(id, 0, 20);
    std::this_thread::sleep_for(120ms);  // at least five periods late
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(timers.armed(id));
    // The next deadline lies on the period's grid ahead of now, never in the past.
    EXPECT_LE(timers.waitMs(kFar), 20);
    timers.disarm(id);
    EXPECT_FALSE(timers.armed(id));
    EXPECT_EQ(timers.waitMs(kFar), kFar);
}

TEST(LoopTimers, PeriodicFirstTickAfterFirstDelayThenByPeriod) {
    QoLoopTimers timers;
    const auto id = timers.add("first", [] {});
    timers.arm(id, kFar, 10);
    EXPECT_EQ(timers.runDue(), 0);
    EXPECT_GT(timers.waitMs(kFar), kFar - 60000);
    timers.arm(id, 0, kFar);
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_GT(timers.waitMs(kFar), kFar - 60000);  // the period, not the first delay, follows
}

TEST(LoopTimers, DueTicksRunEarliestFirst) {
    QoLoopTimers timers;
    std::string order;
    const char* names[] = {"a", "b", "c", "d"};
    const long firstMs[] = {30, 10, 20, 0};
    for (int i = 0; i < 4; ++i) {
        const std::string name = names[i];
        timers.arm(timers.add(name, [&order, name] { order += name; }), firstMs[i]);
    }
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(timers.runDue(), 4);
    EXPECT_EQ(order, "dbca");
}

// A tick that changes its own timer: what runDue() ran, and what is left.
TEST(LoopTimers, TickChangesItsOwnTimer) {
    enum Action { kNothing, kDisarm, kArmFar, kArmNow, kRemove };
    struct Case {
        const char* what;
        long periodMs;
        Action action;
        bool armedAfter;
        long waitAfter;  // waitMs(kFar) after the run; -1: not checked
        int ranNext;     // what the next runDue() runs
    } cases[] = {
        {"once, left alone", 0, kNothing, false, kFar, 0},
        {"periodic, disarms itself", 10, kDisarm, false, kFar, 0},
        {"once, re-arms itself far", 0, kArmFar, true, -1, 0},
        {"periodic, re-arms itself far", 10, kArmFar, true, -1, 0},
        {"once, re-arms itself due: runs in the next call", 0, kArmNow, true, 0, 1},
        {"periodic, removes itself", 10, kRemove, false, kFar, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QoLoopTimers timers;
        int wakes = 0;
        timers.setWake([&] { ++wakes; });
        int ticks = 0;
        QoLoopTimers::Id id = 0;
        id = timers.add("self", [&] {
            ++ticks;
            switch (c.action) {
            case kNothing: break;
            case kDisarm: timers.disarm(id); break;
            case kArmFar: timers.arm(id, kFar); break;
            case kArmNow: timers.arm(id, 0); break;
            case kRemove: timers.remove(id); break;
            }
        });
        timers.arm(id, 0, c.periodMs);
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(timers.runDue(), 1);
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(wakes, 1) << "the loop running the tick needs no wake";
        EXPECT_EQ(timers.armed(id), c.armedAfter);
        if (c.waitAfter >= 0) {
            EXPECT_EQ(timers.waitMs(kFar), c.waitAfter);
        }
        if (c.action == kArmFar) {
            EXPECT_GT(timers.waitMs(kFar), kFar - 60000);
        }
        EXPECT_EQ(timers.runDue(), c.ranNext);
    }
}

TEST(LoopTimers, TickMayAddAndArmOthers) {
    QoLoopTimers timers;
    std::string order;
    QoLoopTimers::Id later = timers.add("later", [&] { order += "L"; });
    timers.arm(timers.add("first", [&] {
        order += "F";
        timers.arm(later, 0);
        timers.arm(timers.add("added", [&] { order += "A"; }), 0);
    }), 0);
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_EQ(timers.runDue(), 2);
    EXPECT_EQ(order, "FLA");
}

TEST(LoopTimers, WakeOnlyForANewEarliestDeadline) {
    QoLoopTimers timers;
    int wakes = 0;
    timers.setWake([&] { ++wakes; });
    const auto a = timers.add("a", [] {});
    const auto b = timers.add("b", [] {});
    timers.arm(a, kFar);
    EXPECT_EQ(wakes, 1);  // nothing else armed
    timers.arm(b, 2 * kFar);
    EXPECT_EQ(wakes, 1);
    timers.arm(b, 0);
    EXPECT_EQ(wakes, 2);
    timers.arm(a, 3 * kFar);  // moved later: b stays the earliest
    EXPECT_EQ(wakes, 2);
}

// The thread that runs a QoLoopTimers sleeps until the earliest deadline, as a queue receive would.
TEST(LoopTimers, ArmFromAnotherThreadWakesTheSleepingLoop) {
    QoTimerThread loop("wakeTest");
    QoLoopTimers& timers = loop.timers();
    std::mutex mutex;
    std::condition_variable ticked;
    std::thread::id tickThread;
    int ticks = 0;
    const auto id = timers.add("wake", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++ticks;
        tickThread = std::this_thread::get_id();
        ticked.notify_all();
    });
    ASSERT_TRUE(loop.start());
    // Armed once the loop sleeps in its idle wait (ten minutes), not before.
    ASSERT_TRUE(qotest::waitUntil(
        [] { return qotest::anotherThreadWaitsIn(qotest::kFutexChannels, qotest::futexCalls(), "wakeTest"); }, 20000));
    timers.arm(id, 0);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(ticked.wait_for(lock, 30s, [&] { return ticks == 1; }));
    EXPECT_NE(tickThread, std::this_thread::get_id());
}

// A loop reading its queue: a due timer ends the wait, a message comes at once, and an arm from
// another thread reaches a loop asleep in the receive through the wake hook.
TEST(LoopTimers, ReceiveWaitsForAMessageOrTheEarliestDeadline) {
    qotest::RawQueue queue("/loop_timers_test", 2, 64);
    ASSERT_NE(queue.get(), (mqd_t)-1);
    char buffer[64];
    QoLoopTimers timers;
    const auto id = timers.add("deadline", [] {});

    timers.arm(id, 50);
    errno = 0;
    EXPECT_EQ(timers.receive(queue.get(), buffer, sizeof buffer, kFar), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(timers.waitMs(kFar), 0);
    EXPECT_EQ(timers.runDue(), 1);

    timers.arm(id, kFar);
    ASSERT_TRUE(queue.send("text"));
    EXPECT_EQ(std::string(buffer, std::max(0L, (long)timers.receive(queue.get(), buffer, sizeof buffer, kFar))), "text");

    timers.setWake([&] { queue.send("wake"); });
    // Armed once this thread sleeps in the receive's poll, not before.
    std::string receiver = qotest::readFile("/proc/thread-self/comm");
    if (!receiver.empty() && receiver.back() == '\n') receiver.pop_back();
    // poll() reaches the kernel as poll, ppoll, or ppoll_time64 (a 32-bit C library with 64-bit time).
    const std::vector<long> polls = {
#ifdef SYS_poll
        (long)SYS_poll,
#endif
#ifdef SYS_ppoll_time64
        (long)SYS_ppoll_time64,
#endif
        (long)SYS_ppoll};
    const std::vector<std::string> pollWaits = {"poll_schedule_timeout", "poll_schedule_timeout.constprop.0",
                                                "do_sys_poll"};
    std::thread armer([&] {
        qotest::waitUntil([&] { return qotest::anotherThreadWaitsIn(pollWaits, polls, receiver); }, 20000);
        timers.arm(id, 0);
    });
    EXPECT_EQ(std::string(buffer, std::max(0L, (long)timers.receive(queue.get(), buffer, sizeof buffer, kFar))), "wake");
    armer.join();
    EXPECT_EQ(timers.runDue(), 1);

    // A loop whose queue could not be made fails at once, not after the wait.
    timers.disarm(id);
    std::future<int> failed = std::async(std::launch::async, [&] {
        return timers.receive((mqd_t)-1, buffer, sizeof buffer, kFar) == -1 ? errno : 0;
    });
    ASSERT_EQ(failed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(failed.get(), EBADF);
}

// Arming, disarming and removing from other threads while the loop runs ticks that do the same.
TEST(LoopTimers, ManyThreadsAtOnce) {
    QoTimerThread loop("manyTest");
    QoLoopTimers& timers = loop.timers();
    std::atomic<int> ticks{0};
    std::vector<QoLoopTimers::Id> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(timers.add("t" + std::to_string(i), [&timers, &ticks, &ids, i] {
            ++ticks;
            if (i % 2) timers.arm(ids[(i + 1) % ids.size()], 1, 2);
        }));
    }
    {
        ASSERT_TRUE(loop.start());
        std::vector<std::thread> armers;
        for (int t = 0; t < 2; ++t) {
            armers.emplace_back([&timers, &ids, t] {
                for (int n = 0; n < 2000; ++n) {
                    const auto id = ids[(n + t) % ids.size()];
                    switch (n % 5) {
                    case 0: timers.arm(id, 0); break;
                    case 1: timers.arm(id, 1, 1); break;
                    case 2: timers.disarm(id); break;
                    case 3: (void)timers.armed(id); (void)timers.waitMs(10); break;
                    case 4: if (n % 400 == 4) timers.remove(id); break;
                    }
                }
            });
        }
        for (auto& armer : armers) armer.join();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (ticks.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        loop.stop();
    }
    EXPECT_GT(ticks.load(), 0);
}

// Stopping waits for a tick under way, and no tick starts afterwards, armed or not.
TEST(LoopTimers, NoTickAfterTheThreadStopped) {
    QoTimerThread loop("stopTest");
    std::mutex mutex;
    std::condition_variable changed;
    bool inTick = false, release = false;
    std::atomic<int> ticks{0};
    const auto id = loop.timers().add("slow", [&] {
        std::unique_lock<std::mutex> lock(mutex);
        inTick = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ++ticks;
    });
    ASSERT_TRUE(loop.start());
    loop.timers().arm(id, 0, 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return inTick; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        loop.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load()) << "stop() returned while a tick was under way";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    // Under load the stop may come after one more tick began (released at once): what counts is
    // that none starts once stop() returned.
    const int atStop = ticks.load();
    EXPECT_GE(atStop, 1);
    loop.timers().arm(id, 0, 1);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), atStop);
}

}  // namespace
