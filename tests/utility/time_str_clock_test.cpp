// qo_get_time_str follows the clock seam (QO_CLOCK_FILE).
#include "qo_test_support.h"
#include "qo_time_str.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(QoTimeStrClock, FollowsTheMovedClock) {
    qotest::ClockFile clock;
    clock.useHere();
    const time_t target = 1893456005;  // 2030-01-01 00:00:05 UTC
    clock.set((long long)(target - time(nullptr)));
    std::string text;
    qo_get_time_str(text);
    // The real clock may pass a second between setting and reading.
    EXPECT_TRUE(text == "Jan 01 00:00:05" || text == "Jan 01 00:00:06") << text;
}

}  // namespace
