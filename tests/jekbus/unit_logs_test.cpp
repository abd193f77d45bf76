// The unit logs alone, under a temporary root: a board's clock change and the ".bak" copies
// of the day logs it starts, with the boards and the humidity feature the core holds when
// the copy runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "alert_book.h"
#include "bridge_fixture.h"
#include "qo_devices_wrapper.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_test_support.h"
#include "unit_logs.h"

namespace {

// 2024-03-15 10:00 and 2024-03-12 09:00 UTC.
constexpr uint32_t kMarch15 = 1710496800;
constexpr uint32_t kMarch12 = 1710234000;

struct Core : UnitLogsCore {
    LogInputs logInputs() const override { return inputs; }
    LogInputs inputs;
};

class Logs : public ::testing::Test {
protected:
    static std::string day(const char* kind, int board, const std::string& date) {
        const std::string folder = std::string(kind) == "operation" ? "operation" : "sensors";
        return "/vum/data/logs/" + folder + "/jek" + std::to_string(board) + "/" + kind + "." + date + ".csv";
    }
    void put(const std::string& path) {
        qotest::makeFolders(root.path(), path.substr(0, path.rfind('/')));
        qotest::writeFile(root.path() + path, path + "\n");
    }
    bool copied(const std::string& path) {
        struct stat st;
        return stat((root.path() + path + ".bak").c_str(), &st) == 0 &&
               qotest::readFile(root.path() + path + ".bak") == path + "\n";
    }

    bridgetest::TempRoot root;
    QoLoopTimers timers;
    Core core;
    QoSystem system{"system"};
    QoDevicesWrapper devices{"devices"};
    AlertBook alerts{system, devices, nullptr};
    UnitLogs logs{timers, core, system, devices, alerts};
};

TEST_F(Logs, OnlyAClockSetBackStartsOneBackup) {
    logs.clockSet(kMarch12, kMarch15);
    EXPECT_FALSE(logs.backupPending());
    logs.clockSet(kMarch15, kMarch12);
    EXPECT_TRUE(logs.backupPending());
    // A later change while it waits only moves the times the backup will use.
    logs.clockSet(kMarch12, kMarch12 + 60);
    EXPECT_TRUE(logs.backupPending());
    EXPECT_EQ(logs.clockBefore(), kMarch12);
    EXPECT_EQ(logs.clockAfter(), kMarch12 + 60);
}

TEST_F(Logs, BackupCopiesTheDaysOfTheBoardsHeldWhenItRuns) {
    for (int board : {3, 5})
        for (const char* date : {"2024.03.11", "2024.03.12", "2024.03.15"}) {
            put(day("operation", board, date));
            put(day("sensors", board, date));
        }
    logs.clockSet(kMarch15, kMarch12);
    // The configuration map named board 5 after the change, and the humidity sensor is off.
    core.inputs.boardAddresses[1] = 5;
    UnitLogs::backupOPerationalLog(&logs);
    EXPECT_FALSE(logs.backupPending());
    EXPECT_TRUE(copied(day("operation", 5, "2024.03.12")));
    EXPECT_TRUE(copied(day("operation", 5, "2024.03.15")));
    EXPECT_FALSE(copied(day("operation", 5, "2024.03.11")));  // before the new time
    EXPECT_FALSE(copied(day("sensors", 5, "2024.03.12")));
    EXPECT_FALSE(copied(day("operation", 3, "2024.03.12")));  // in no slot

    core.inputs.humiditySensor = true;
    UnitLogs::backupOPerationalLog(&logs);
    EXPECT_TRUE(copied(day("sensors", 5, "2024.03.12")));
}

}  // namespace
