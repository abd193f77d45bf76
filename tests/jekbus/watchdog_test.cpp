// The board-data watchdog on the bridge in process: expiries fired by hand, reset.txt under
// the test's root, the midnight rule on the clock seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "bridge_fixture.h"
#include "qo_settings.h"

namespace {

using bridgetest::BridgeFixture;

// Runs the watchdog's decisions without waiting for real time: the fixture creates the folder for
// the count file, and the tests then report records and boards, fire expiries and look at three
// results, which are the stored count, the timer state and the published reboot requests. The
// count survives in reset.txt, while the expiries and received records live in the checker. A
// request therefore depends on both: the third incomplete expiry raises the count, and the count
// decides whether a reboot is still asked for.
class Watchdog : public ::testing::Test {
protected:
    Watchdog() {
        mkdir((rig.root() + "/vum").c_str(), 0755);
        mkdir((rig.root() + "/vum/data").c_str(), 0755);
    }
    std::string file() const { return rig.root() + "/vum/data/reset.txt"; }
    void count(const std::string& text) { qotest::writeFile(file(), text); }
    std::string count() const { return qotest::readFile(file()); }
    JEK_Data_Check& check() { return rig.bridge().dataChecker(); }
    // Calls the timer's callback directly with the checker as its argument, so an expiry happens
    // whether or not the timer is running.
    void expire(int times = 1) {
        for (int i = 0; i < times; ++i) JEK_Data_Check::ValidCheckTimerCallBack(&check());
    }
    void start() { check().restartCheck(1); }
    // Reports the three system-wide records. With no board slot reported, as in the first test,
    // these alone make the data complete.
    void complete() {
        check().configMapReceived();
        check().globalReceived();
        check().protectedReceived();
    }
    // Compares the whole message text, so other publishes from the bridge are not counted.
    int reboots() {
        int n = 0;
        for (const std::string& p : rig.broker().publishes())
            if (p == "{\"systemCommandRequest\":{\"reboot\":\"REBOOT\"}}") ++n;
        return n;
    }
    BridgeFixture rig;
};

TEST_F(Watchdog, CompleteDataClearsTheCountAndStopsTheTimer) {
    count("2");
    start();
    complete();
    expire();
    EXPECT_EQ(count(), "0");
    EXPECT_FALSE(check().timerRunning());
    EXPECT_EQ(reboots(), 0);
    // A later configuration map starts it again.
    check().restartCheck(0);
    EXPECT_TRUE(check().timerRunning());
}

TEST_F(Watchdog, EnabledBoardsNeedAddressAndIdentityDisabledOnesNever) {
    complete();
    check().boardSlot(0, 0, false);  // disabled, no address: never in the way
    check().boardSlot(1, 7, true);
    check().boardIdentified(7);
    EXPECT_EQ(check().check_if_all_data_is_valid(), 1);
    check().boardSlot(2, 0, true);  // enabled without address
    EXPECT_EQ(check().check_if_all_data_is_valid(), 0);
    // The same slot is reported again, and its new address replaces the missing one. The data
    // stays incomplete until address 9 is identified.
    check().boardSlot(2, 9, true);  // enabled, no identification yet
    EXPECT_EQ(check().check_if_all_data_is_valid(), 0);
    check().boardIdentified(9);
    EXPECT_EQ(check().check_if_all_data_is_valid(), 1);
    // The boards alone are not enough: the three records of the whole system too.
    QoLoopTimers timers;
    // A new checker has received nothing yet, so the one record left out is what keeps the result
    // at 0.
    JEK_Data_Check fresh(timers);
    fresh.boardSlot(0, 9, true);
    fresh.boardIdentified(9);
    fresh.configMapReceived();
    fresh.globalReceived();
    EXPECT_EQ(fresh.check_if_all_data_is_valid(), 0);
    fresh.protectedReceived();
    EXPECT_EQ(fresh.check_if_all_data_is_valid(), 1);
}

TEST_F(Watchdog, ThirdIncompleteExpiryCountsAndRequestsOneReboot) {
    count("1");
    start();
    // Two expiries change neither the file nor the tree; only the third takes the count from 1 to
    // 2 and publishes.
    expire(2);
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(reboots(), 0);
    expire();
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(reboots(), 1);
    EXPECT_TRUE(check().waitingForReboot());
    // Waiting for the reboot: nothing more, whatever comes.
    expire(3);
    // Restarting the check must not arm the timer again while a reboot is pending, or a second
    // request could follow.
    start();
    EXPECT_EQ(reboots(), 1);
    EXPECT_FALSE(check().timerRunning());
}

TEST_F(Watchdog, FourthOfTheDayOnlyLogs) {
    // A stored 3 becomes 4 on the third expiry without a request. That 4 marks the day as
    // exhausted, and it is the value the midnight rule acts on.
    count("3");
    start();
    expire(3);
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(reboots(), 0);
    EXPECT_FALSE(check().timerRunning());
    EXPECT_FALSE(check().waitingForReboot());
}

TEST_F(Watchdog, CountFileForms) {
    struct Case {
        const char* text;
        int count;
    };
    // The whole text must be a non-negative number. Even a trailing line break makes it read as 0,
    // which is why the writer must not add one.
    for (const Case& c : {Case{"3", 3}, Case{"3\n", 0}, Case{"", 0}, Case{"x", 0}, Case{"-1", 0}, Case{"12a", 0}}) {
        count(c.text);
        EXPECT_EQ(JEK_Data_Check::readFile(), c.count) << "\"" << c.text << "\"";
    }
    unlink(file().c_str());
    EXPECT_EQ(JEK_Data_Check::readFile(), 0);
    // No line break written.
    JEK_Data_Check::write_to_file(2);
    EXPECT_EQ(count(), "2");
}

// The clock seam's offset that makes the local time read hh:mm:ss today.
long long offsetTo(int hour, int minute, int second) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving applies at the new time, which may differ from
    // now.
    local.tm_isdst = -1;
    // The offset is negative when the wanted time has already passed today.
    return (long long)(mktime(&local) - now);
}

TEST_F(Watchdog, MidnightClearsAnExhaustedCountAndReboots) {
    qotest::ClockFile clock;
    clock.useHere();
    struct Case {
        const char* file;
        int hour, minute, second;
        const char* after;
        int reboots;
    };
    // Both conditions are needed: a count of 4 and a time just after midnight. Two seconds past
    // resets the count and requests a reboot, while 30 seconds past or two seconds before does
    // nothing.
    const Case cases[] = {
        {"4", 0, 0, 2, "0", 1},
        {"2", 0, 0, 2, "2", 0},
        {"4", 0, 0, 30, "4", 0},
        {"4", 23, 59, 58, "4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                     std::to_string(c.second));
        // Each row gets its own bridge, so neither publishes nor checker state carry over from the
        // row before.
        BridgeFixture local;
        mkdir((local.root() + "/vum").c_str(), 0755);
        mkdir((local.root() + "/vum/data").c_str(), 0755);
        qotest::writeFile(local.root() + "/vum/data/reset.txt", c.file);
        // Set right before the call, because the shifted clock goes on running from the chosen
        // time.
        clock.set(offsetTo(c.hour, c.minute, c.second));
        local.bridge().dataChecker().zeroVumResetCount();
        EXPECT_EQ(qotest::readFile(local.root() + "/vum/data/reset.txt"), c.after);
        int n = 0;
        for (const std::string& p : local.broker().publishes())
            if (p == "{\"systemCommandRequest\":{\"reboot\":\"REBOOT\"}}") ++n;
        EXPECT_EQ(n, c.reboots);
    }
}

}  // namespace
