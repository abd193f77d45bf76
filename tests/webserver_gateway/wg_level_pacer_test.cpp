// A session's debug-level changes, paced: the newest always wins, whether it was held for its
// gap or went on at once. The test hands in every time itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "wg_level_pacer.h"

namespace {

using Clock = WgLevelPacer::Clock;
using std::chrono::milliseconds;
using Published = std::vector<std::pair<int, std::string>>;

// Four changes a second, as the gateway paces them.
constexpr milliseconds kGap(250);
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

TEST(WgLevelPacer, HeldChangesGiveWayToNewerOnes) {
    WgLevelPacer pacer(kGap);
    EXPECT_TRUE(pacer.admit(7, "info", kStart));
    EXPECT_FALSE(pacer.admit(7, "debug", kStart + milliseconds(10)));
    EXPECT_FALSE(pacer.admit(7, "notice", kStart + milliseconds(20)));
    EXPECT_TRUE(pacer.admit(8, "err", kStart + milliseconds(30)));  // another session's own gap
    EXPECT_EQ(pacer.due(kStart + kGap - milliseconds(1)), Published{});
    EXPECT_EQ(pacer.due(kStart + kGap), (Published{{7, "notice"}}));
    EXPECT_EQ(pacer.due(kStart + 4 * kGap), Published{});
}

// The upkeep that would publish the held change comes late, after the gap: a newer change that
// arrives first goes on at once and the held older one must go with it, or the upkeep would
// publish it afterwards and leave the controller at the older level.
TEST(WgLevelPacer, AChangeAdmittedAfterTheGapTakesTheHeldOneWithIt) {
    WgLevelPacer pacer(kGap);
    EXPECT_TRUE(pacer.admit(7, "info", kStart));
    EXPECT_FALSE(pacer.admit(7, "debug", kStart + milliseconds(10)));
    EXPECT_TRUE(pacer.admit(7, "notice", kStart + kGap + milliseconds(5)));
    EXPECT_EQ(pacer.due(kStart + kGap + milliseconds(6)), Published{});
    EXPECT_EQ(pacer.due(kStart + 4 * kGap), Published{});
}

}  // namespace
