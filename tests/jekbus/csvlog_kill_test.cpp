// A writer killed at any point leaves every log whole: a child process appends records,
// turns the transaction log over and replaces rows of a full day file in a loop, and is
// killed at random moments; each file left is the old or the new one, never cut or missing.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "bridge_fixture.h"
#include "operational_log.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "transactional_log.h"

namespace {

const std::string kHeader =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,NEW VALUE,"
    "AL/ER/IN Code:Status,AL/ER/IN Timestamp\n";
const std::string kRecord = "7,a,b,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,34F,,\n";
constexpr uint32_t kUnixDay = 1710460800;  // 2024-03-15

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;  // a cut last line stays visible
        out.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

[[noreturn]] void writeForever(int round, int started) {
    transactionalLog_t record;
    record.utcTimeStamp = 7;
    record.timeStamp = "a";
    record.timezone = "b";
    record.sysName = "\"Store 12\"";
    record.unitName = "COOLER-01";
    record.changeSource = "eKD";
    record.parameterId = "BOX TEMP SP";
    record.oldValue = "35F";
    record.newValue = "34F";
    operationalLog_t row;
    row.unitName = "COOLER-01";
    row.systemName = "System";
    std::minstd_rand pick((unsigned)round);
    for (unsigned i = 0;; ++i) {
        storeTransactionalLog("17", record, kTransactionLogKind);
        if (i == 0 && write(started, "s", 1) != 1) _exit(1);
        if (i % 256 == 255) {
            row.utcTimeStamp = kUnixDay + 60 * (pick() % 1440);
            row.boxTempF = i % 512 == 255 ? "new" : "old";
            storeOperationalLog("17", row, 300, 0);
        }
    }
}

TEST(LogKill, EveryFileLeftIsWhole) {
    bridgetest::TempRoot root;
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/data/logs/transaction",
                               "/vum/data/logs/transaction/jek17", "/vum/data/logs/operation",
                               "/vum/data/logs/operation/jek17"})
        mkdir((root.path() + folder).c_str(), 0755);
    const std::string current = root.path() + "/vum/data/logs/transaction/jek17/currentTransaction.csv";
    const std::string backed = root.path() + "/vum/data/logs/transaction/jek17/backedTransaction.csv";
    const std::string day = root.path() + "/vum/data/logs/operation/jek17/operation.2024.03.15.csv";

    // A full day to replace rows in.
    operationalLog_t last;
    last.unitName = "COOLER-01";
    last.systemName = "System";
    last.utcTimeStamp = kUnixDay + 1439 * 60;
    storeOperationalLog("17", last, 300, 0);
    ASSERT_EQ(lines(qotest::readFile(day)).size(), 1441u);

    // A transaction log a few records short of full: the first turnover comes within the first
    // rounds. From empty it took 500 records, and the sanitizer build on a loaded machine wrote
    // too few between kills to get there within the test's minute.
    {
        std::string nearlyFull = kHeader;
        for (int i = 0; i < 490; ++i) nearlyFull += kRecord;
        qotest::writeFile(current, nearlyFull);
    }

    std::minstd_rand pick(12345);
    int turnedOver = 0;
    // At least 30 kills, and on until a turnover was caught (a slow build writes fewer
    // records between two kills); bounded in time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 30 || (turnedOver < 1 && std::chrono::steady_clock::now() < until); ++round) {
        // The kill falls at a random moment after the child's first record: a slow fork (the
        // sanitizer build's) does not eat the time.
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(started[0]);
            writeForever(round, started[1]);
        }
        close(started[1]);
        struct pollfd ready {started[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 20000), 1) << round;
        close(started[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(pick() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        if (exists(current)) {
            const std::vector<std::string> got = lines(qotest::readFile(current));
            ASSERT_FALSE(got.empty()) << round;
            EXPECT_EQ(got[0], kHeader) << round;
            // A kill between a full file's last append and its rename leaves one record more,
            // which the next record's turnover takes along.
            ASSERT_LE(got.size(), 502u) << round;
            for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], kRecord) << round << " line " << i;
        }
        if (exists(backed)) {
            ++turnedOver;
            const std::vector<std::string> got = lines(qotest::readFile(backed));
            ASSERT_TRUE(got.size() == 501u || got.size() == 502u) << round << " " << got.size();
            EXPECT_EQ(got[0], kHeader);
            for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], kRecord) << round << " line " << i;
        }
        ASSERT_TRUE(exists(day)) << round;
        const std::vector<std::string> rows = lines(qotest::readFile(day));
        ASSERT_EQ(rows.size(), 1441u) << round;
        for (size_t k = 1; k < rows.size(); ++k) {
            ASSERT_EQ(rows[k].compare(0, 10, std::to_string(kUnixDay + 60 * (k - 1))), 0) << round << " row " << k;
            ASSERT_EQ(rows[k].substr(rows[k].size() - 18), ",COOLER-01,System\n") << round << " row " << k;
        }
    }
    EXPECT_GT(turnedOver, 0);
}

}  // namespace
