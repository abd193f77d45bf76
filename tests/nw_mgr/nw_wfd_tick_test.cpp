// The Wi-Fi Direct group's tick timer: its thread counts due ticks and posts one wake-up to the
// program's queue, never blocking on a full one. Labelled tsan: the timer's thread and the
// taker meet in the timer's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VUMWifiTickTimer.h"
#include "nw_test_support.h"
#include "qo_test_support.h"

namespace {

using nwtest::ScopedEnv;

TEST(WifiDirectTicks, CountedWhileTheQueueIsFullAndNeverBlocking) {
    ScopedEnv scale("QO_TIME_SCALE", "50");
    qotest::RawQueue queue("/qo_nw_mgrTick", 1, 64);
    ASSERT_TRUE(queue.send("busy", 0));
    VUMWifiTickTimer timer("/qo_nw_mgrTick");
    ASSERT_TRUE(timer.arm());
    // Ticks every 20 ms; the full queue takes no wake-up, the count keeps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string text;
    unsigned priority = 0;
    ASSERT_TRUE(queue.receive(text, priority, 100));
    EXPECT_EQ(text.substr(0, 4), "busy");
    ASSERT_TRUE(queue.receive(text, priority, 2000));
    EXPECT_EQ(text, std::string(VUMWifiTickTimer::kWakeUp) + '\0');
    const int due = timer.takeDueTicks();
    EXPECT_GE(due, 5);
    // One wake-up only while it is pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(queue.count(), 1);
    timer.disarm();
    EXPECT_EQ(timer.takeDueTicks(), 0);
    EXPECT_FALSE(timer.armed());
}

}  // namespace
