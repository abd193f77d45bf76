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
    // One tick every 100 ms.
    ScopedEnv scale("QO_TIME_SCALE", "10");
    QoLoopTimers timers;
    QuietGroup group(timers);
    configurationPhase(group);
    EXPECT_FALSE(group.timerArmed());
    EXPECT_EQ(timers.waitMs(60000), 60000);

    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto before = Clock::now();
    group.vumWiFi_GroupAdd();
    const auto armedBy = Clock::now();
    ASSERT_TRUE(group.timerArmed());
    EXPECT_LE(timers.waitMs(60000), 100);
    EXPECT_EQ(group.tick(), 0);

    // Seven and a half periods without a turn of the loop: the turn runs one tick, and the next
    // deadline is ahead of the turn (the eighth, not a missed one still due). Whether the wait
    // can be judged depends on the run: it needs the arm quick and the turn done before the
    // eighth deadline, which a sanitized run on a loaded machine does not always manage.
    std::this_thread::sleep_until(before + milliseconds(750));
    EXPECT_EQ(timers.runDue(), 1);
    EXPECT_EQ(group.tick(), 1);
    const long wait = timers.waitMs(60000);
    if (armedBy - before < milliseconds(50) && Clock::now() < before + milliseconds(800)) {
        EXPECT_GT(wait, 0);
    }
    EXPECT_LE(wait, 100);

    group.vumWiFi_Disconnect();
    EXPECT_FALSE(group.timerArmed());
    EXPECT_EQ(group.tick(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(timers.runDue(), 0);
    EXPECT_EQ(timers.waitMs(60000), 60000);
}

}  // namespace
