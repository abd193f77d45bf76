// The passcode guard's count of wrong passcodes: only those of the last ten minutes count
// toward a lock. Run at a time scale of 1000, so ten minutes take 600 ms.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "qo_settings.h"
#include "wg_pin_guard.h"

namespace {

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
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    WgPinGuard guard;
    guard.wrong("127.0.0.2", "");
    const auto start = Clock::now();
    // Nine minutes later three more, then one just past the first's ten minutes: four within
    // them, however late any of these comes (lateness only ages the first further).
    std::this_thread::sleep_until(start + milliseconds(540));
    const auto threeAt = Clock::now();
    for (int i = 0; i < 3; ++i) guard.wrong("127.0.0.2", "");
    std::this_thread::sleep_until(start + milliseconds(620));
    guard.wrong("127.0.0.2", "");
    EXPECT_FALSE(guard.locked("127.0.0.2", ""));
    // A fifth within the same ten minutes locks. The lock lasts 30 ms here, and the three
    // count only for ten minutes after them: whether it can be judged depends on the run,
    // which a loaded machine may stall past either.
    const auto fifthAt = Clock::now();
    guard.wrong("127.0.0.2", "");
    const bool locked = guard.locked("127.0.0.2", "");
    const auto askedBy = Clock::now();
    if (askedBy - fifthAt < milliseconds(30) && askedBy - threeAt < milliseconds(600)) {
        EXPECT_TRUE(locked);
    }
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
