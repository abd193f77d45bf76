// The passcode guard's count of wrong passcodes: only those of the last ten minutes count
// toward a lock, and no address gets free tries past a full table. Run at a time scale of 1000,
// so ten minutes take 600 ms, where the test does not move the guard's clock itself.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "qo_settings.h"
#include "wg_pin_guard.h"

namespace {

// A clock the test moves by hand: what a lock or the window decides never depends on how fast
// the test runs.
class ManualClock {
public:
    std::function<WgPinGuard::Clock::time_point()> source() {
        return [this] { return now_; };
    }
    void advance(WgPinGuard::Clock::duration by) { now_ += by; }

private:
    WgPinGuard::Clock::time_point now_ = WgPinGuard::Clock::time_point() + std::chrono::hours(24);
};

class PinGuardTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QO_TIME_SCALE", "1000", 1);
        qo::reloadSettings();
    }
    void TearDown() override {
        unsetenv("QO_TIME_SCALE");
        qo::reloadSettings();
    }
};

TEST_F(PinGuardTest, WrongPasscodesOlderThanTenMinutesNoLongerCount) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    setenv("QO_TIME_SCALE", "1", 1);  // the controller's own times, on the test's clock
    qo::reloadSettings();
    ManualClock clock;
    WgPinGuard guard(clock.source());
    guard.wrong("127.0.0.2", "");
    // Nine minutes later three more, then one just past the first's ten minutes: four within them.
    clock.advance(minutes(9));
    for (int i = 0; i < 3; ++i) guard.wrong("127.0.0.2", "");
    clock.advance(minutes(1) + seconds(20));
    guard.wrong("127.0.0.2", "");
    EXPECT_FALSE(guard.locked("127.0.0.2", ""));
    // A fifth within the same ten minutes locks, for 30 s.
    guard.wrong("127.0.0.2", "");
    EXPECT_TRUE(guard.locked("127.0.0.2", ""));
    clock.advance(seconds(29));
    EXPECT_TRUE(guard.locked("127.0.0.2", ""));
    clock.advance(seconds(1));
    EXPECT_FALSE(guard.locked("127.0.0.2", ""));
}

// Every entry taken: the clients remembered one by one, the networks' shared entries and the
// members of the last shared entry. An address past all of them cannot be told apart from the
// others past them, so they share one count: none of them guesses more than the guard's count
// within a lock, however many addresses the guesses come from. The owner may be locked out with
// them until the lock ends; guessing is never free.
TEST_F(PinGuardTest, PastAFullTableNoAddressGuessesMoreThanTheCount) {
    setenv("QO_TIME_SCALE", "1", 1);
    qo::reloadSettings();
    ManualClock clock;
    WgPinGuard guard(clock.source());
    // What the gateway does: a locked client's try is refused unjudged, any other is judged.
    auto judged = [&](const std::string& address) {
        clock.advance(std::chrono::milliseconds(1));
        if (guard.locked(address, "")) return false;
        guard.wrong(address, "");
        return true;
    };
    auto dotted = [](int a, size_t n) {
        return std::to_string(a) + "." + std::to_string(n / 250) + "." + std::to_string(n % 250) + ".1";
    };
    for (size_t n = 0; n < WgPinGuard::kMaxClients; ++n) ASSERT_TRUE(judged(dotted(10, n))) << n;
    for (size_t n = 0; n < WgPinGuard::kMaxNetworks; ++n) ASSERT_TRUE(judged(dotted(20, n))) << n;
    for (size_t n = 0; n < WgPinGuard::kMaxMembers; ++n) ASSERT_TRUE(judged(dotted(30, n))) << n;

    int tries = 0;
    for (int i = 0; i < 30; ++i) tries += judged("40.0.0.1");
    EXPECT_EQ(tries, WgPinGuard::kTries);
    EXPECT_TRUE(guard.locked("40.0.0.1", ""));  // its right passcode now is refused unjudged

    // 3,000 wrong guesses from as many new addresses, three seconds, within the lock: none is
    // judged, nor is the right passcode from yet another address afterwards.
    tries = 0;
    for (size_t n = 0; n < 3000; ++n) tries += judged(dotted(50, n));
    EXPECT_EQ(tries, 0);
    EXPECT_TRUE(guard.locked("60.0.0.1", ""));
    // The lock ends: the next newcomer is judged again.
    clock.advance(std::chrono::seconds(30));
    EXPECT_FALSE(guard.locked("60.0.0.1", ""));
}

TEST_F(PinGuardTest, AFullTableNeverRefusesAClientThatHasNotFailed) {
    // At the controller's own times: no lock ends while the test runs, however slowly.
    setenv("QO_TIME_SCALE", "1", 1);
    qo::reloadSettings();
    WgPinGuard guard;
    // More addresses than the table remembers one by one, each failing once, from the
    // networks 10.0.0.0/24 to 10.0.5.0/24.
    auto address = [](size_t n) { return "10.0." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); };
    const size_t crowd = WgPinGuard::kMaxClients + 200;
    for (size_t n = 0; n < crowd; ++n) guard.wrong(address(n), "");
    // A newcomer of a network whose failing clients the table remembers one by one, and one
    // of another network, are judged.
    EXPECT_FALSE(guard.locked("10.0.0.251", ""));
    EXPECT_FALSE(guard.locked("192.168.1.20", ""));
    // A network whose clients past the table failed five times and more together (200 of
    // 10.0.4.0/24 did) refuses those clients, never a newcomer of it: the owner who has not
    // failed is judged.
    EXPECT_TRUE(guard.locked("10.0.4.30", ""));
    EXPECT_FALSE(guard.locked("10.0.4.251", ""));
    // One who fails again and again is locked all the same, with or without an entry of its own.
    for (int i = 0; i < WgPinGuard::kTries; ++i) guard.wrong("192.168.1.20", "");
    EXPECT_TRUE(guard.locked("192.168.1.20", ""));
    // Its network's others are now counted with it; a client of the controller's own network
    // that has an entry keeps its own count.
    EXPECT_FALSE(guard.locked(address(0), ""));
    EXPECT_FALSE(guard.locked("10.9.9.9", ""));
}

// The table forgets a client whose last wrong passcode is past the window: once time has passed,
// newcomers have entries of their own again, and five of one network failing once each lock
// nobody. Ten minutes take 600 ms.
TEST_F(PinGuardTest, AFullTableForgetsClientsPastTheWindow) {
    WgPinGuard guard;
    for (size_t n = 0; n < WgPinGuard::kMaxClients; ++n)
        guard.wrong("10.0." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (int i = 1; i <= WgPinGuard::kTries; ++i) guard.wrong("10.1.0." + std::to_string(i), "");
    for (int i = 1; i <= WgPinGuard::kTries; ++i) EXPECT_FALSE(guard.locked("10.1.0." + std::to_string(i), "")) << i;
}

}  // namespace
