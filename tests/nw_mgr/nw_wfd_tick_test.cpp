// The Wi-Fi Direct group's one-second tick as a deadline of the program's loop: armed while a
// group is up, run by the loop's turn, once however late the turn, and gone with the group.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "NwDbusConnections.h"
#include "VUMWifiMgr.h"
#include "nw_test_support.h"
#include "qo_test_support.h"
#include "qo_loop_timers.h"

namespace {

using nwtest::ScopedEnv;

// No bus and no broker: the group's calls fail and are logged, its publications dropped.
class QuietGroup : public VUMWifiMgr {
public:
    explicit QuietGroup(QoLoopTimers& timers) : VUMWifiMgr(nullptr, "", unconnected(), timers) {}

protected:
    void publish(const std::string&, bool) override {}

private:
    static NwDbusConnections& unconnected() {
        static NwDbusConnections none;
        return none;
    }
};

void configurationPhase(VUMWifiMgr& group) {
    QoSystemStatus status("status");
    status.setInvalidAll();
    status.setSystemWideVersion(2);
    status.setState(QoSystemStatus::kStateCONFIGURATION);
    group.processSystemStatusObject(status);
}

TEST(WifiDirectTicks, EverySecondWhileTheGroupIsUpAndOnceForATurnThatCameLate) {
    // One tick every 100 ms: wide enough that a slow (sanitized, loaded) run still reads the next
    // deadline before it passes.
    ScopedEnv scale("QO_TIME_SCALE", "10");
    QoLoopTimers timers;
    QuietGroup group(timers);
    configurationPhase(group);
    EXPECT_FALSE(group.timerArmed());
    EXPECT_EQ(timers.waitMs(60000), 60000);

    group.vumWiFi_GroupAdd();
    ASSERT_TRUE(group.timerArmed());
    EXPECT_LE(timers.waitMs(60000), 100);
    EXPECT_EQ(group.tick(), 0);

    // Seven periods without a turn of the loop: the turn runs one tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_EQ(group.tick(), 1);
    EXPECT_GT(timers.waitMs(60000), 0);
    EXPECT_LE(timers.waitMs(60000), 100);

    group.vumWiFi_Disconnect();
    EXPECT_FALSE(group.timerArmed());
    EXPECT_EQ(group.tick(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(timers.runDue(), 0);
    EXPECT_EQ(timers.waitMs(60000), 60000);
}

}  // namespace
