// The ".bak" copies of the day logs after the clock was set back, with the callback fired
// by its timer (QO_TIME_SCALE) or called as the timer would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "csvlog_rig.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using csvtest::LogRig;

// 2024-03-15 10:00 and 2024-03-12 09:00 UTC.
constexpr uint32_t kMarch15 = 1710496800;
constexpr uint32_t kMarch12 = 1710234000;

std::string op(int board, const std::string& day) {
    return "/vum/data/logs/operation/jek" + std::to_string(board) + "/operation." + day + ".csv";
}
std::string sensor(int board, const std::string& day) {
    return "/vum/data/logs/sensors/jek" + std::to_string(board) + "/sensors." + day + ".csv";
}

struct BackupRig : LogRig {
    explicit BackupRig(bool feature) {
        folders(17);
        folders(3);
        const uint8_t boards[8] = {17, 0, 3, 0, 0, 0, 0, 0};
        bridge().setBoardAddresses(boards);
        if (feature) bridge().setFeatureBits(bridge().featureBits() | 1);
    }
    void days(const std::vector<std::string>& names) {
        for (const auto& name : names)
            for (int board : {17, 3, 5}) {
                put(op(board, name), "op " + name + "\n");
                put(sensor(board, name), "rh " + name + "\n");
            }
    }
    // A board's clock change, as the date/time handler tells it: set back, the backup's timer
    // starts (300 s, scaled).
    void clock(uint32_t before, uint32_t after) { bridge().unitLogs().clockSet(before, after); }
    void fire() { UnitLogs::backupOPerationalLog(&bridge().unitLogs()); }
    // The main loop's turns until the timer is gone.
    bool timerGone() {
        return runTimersUntil([&] { return !bridge().unitLogs().backupPending(); }, 20000);
    }
};

TEST(LogBackup, ClockSetBackCopiesTheDaysBetween) {
    BackupRig rig(true);
    rig.days({"2024.03.11", "2024.03.12", "2024.03.13", "2024.03.14", "2024.03.15", "2024.03.16"});
    rig.put(op(17, "2024.03.13") + ".bak", "an older copy, longer than the day file\n");
    rig.clock(kMarch15, kMarch12);
    rig.fire();
    for (const char* day : {"2024.03.12", "2024.03.13", "2024.03.14", "2024.03.15"})
        for (int board : {17, 3}) {
            EXPECT_EQ(rig.file(op(board, day) + ".bak"), "op " + std::string(day) + "\n") << board << day;
            EXPECT_EQ(rig.file(sensor(board, day) + ".bak"), "rh " + std::string(day) + "\n") << board << day;
        }
    for (const char* day : {"2024.03.11", "2024.03.16"}) EXPECT_FALSE(rig.exists(op(17, day) + ".bak")) << day;
    // Board 5 is in no slot; a missing day file is passed over.
    EXPECT_FALSE(rig.exists(op(5, "2024.03.12") + ".bak"));
    EXPECT_FALSE(rig.exists(op(17, "2024.03.12") + ".bak.temp"));
}

TEST(LogBackup, WithoutTheFeatureOnlyOperationLogs) {
    BackupRig rig(false);
    rig.days({"2024.03.12"});
    rig.clock(kMarch15, kMarch12);
    rig.fire();
    EXPECT_TRUE(rig.exists(op(17, "2024.03.12") + ".bak"));
    EXPECT_FALSE(rig.exists(sensor(17, "2024.03.12") + ".bak"));
}

TEST(LogBackup, HundredDaysBackStopsSixtyDaysBeforeTheLastDay) {
    BackupRig rig(false);
    // 60 days before 2024-03-15 is 2024-01-15.
    rig.days({"2024.01.14", "2024.01.15", "2024.03.15", "2023.12.06"});
    rig.clock(kMarch15, kMarch15 - 100 * 86400);
    rig.fire();
    EXPECT_TRUE(rig.exists(op(17, "2024.01.15") + ".bak"));
    EXPECT_TRUE(rig.exists(op(17, "2024.03.15") + ".bak"));
    EXPECT_FALSE(rig.exists(op(17, "2024.01.14") + ".bak"));
    EXPECT_FALSE(rig.exists(op(17, "2023.12.06") + ".bak"));
}

TEST(LogBackup, ForwardChangeCopiesNothing) {
    BackupRig rig(true);
    rig.days({"2024.03.12", "2024.03.15"});
    rig.clock(kMarch12, kMarch15);
    rig.fire();
    EXPECT_FALSE(rig.exists(op(17, "2024.03.12") + ".bak"));
    EXPECT_FALSE(rig.exists(op(17, "2024.03.15") + ".bak"));
}

// The timer fires once after 300 s (scaled) with the times that hold then.
TEST(LogBackup, TimerFiresOnceAndUsesTheLatestTimes) {
    bridgetest::TimeScale scaled(3000);
    {
        BackupRig rig(false);
        rig.days({"2024.03.14"});
        rig.clock(kMarch15, kMarch12);
        ASSERT_TRUE(rig.runTimersUntil([&] { return rig.exists(op(3, "2024.03.14") + ".bak"); }, 20000));
        ASSERT_TRUE(rig.timerGone());
    }
    {
        // A second change moved the clock forward again before the timer fired: nothing.
        BackupRig rig(false);
        rig.days({"2024.03.14"});
        rig.clock(kMarch15, kMarch12);
        ASSERT_TRUE(rig.bridge().unitLogs().backupPending());
        rig.clock(kMarch12, kMarch12 + 60);
        ASSERT_TRUE(rig.timerGone());
        EXPECT_FALSE(rig.exists(op(17, "2024.03.14") + ".bak"));
    }
}

}  // namespace
