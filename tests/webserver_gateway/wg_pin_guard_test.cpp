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
    WgPinGuard guard;
    guard.wrong("127.0.0.2", "");
    const auto start = std::chrono::steady_clock::now();
    // Nine minutes later three more, then one just past the first's ten minutes: four within them.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(540));
    for (int i = 0; i < 3; ++i) guard.wrong("127.0.0.2", "");
    std::this_thread::sleep_until(start + std::chrono::milliseconds(620));
    guard.wrong("127.0.0.2", "");
    EXPECT_FALSE(guard.locked("127.0.0.2", ""));
    // A fifth within the same ten minutes locks.
    guard.wrong("127.0.0.2", "");
    EXPECT_TRUE(guard.locked("127.0.0.2", ""));
}

}  // namespace
