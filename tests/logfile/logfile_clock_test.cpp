// The log-file manager on its default clock, moved through the clock seam (QO_CLOCK_FILE):
// a file removed under it, and the clock set back so that two turnovers fall on one second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "logfile_support.h"
#include "qo_log_file_manager.h"
#include "qo_test_support.h"

namespace {

const time_t kHalfPastMidnight = 1711931400;  // 2024-04-01 00:30:00 UTC

class LogFileMovedClock : public testing::Test {
protected:
    void SetUp() override {
        clock.useHere();
        folder = dir.path() + "/ppstat";
    }
    // The controller's clock reads `when` now.
    void clockAt(time_t when) { clock.at(when); }
    std::unique_ptr<QoUtilLogFileManager> make(eArchiveType_t type) {
        auto manager = std::make_unique<QoUtilLogFileManager>(type);
        manager->setLogName(folder, "ppstats.csv");
        manager->setLogFileHeader("head\n");
        manager->enableLogging();
        return manager;
    }
    std::string current() { return qotest::readFile(folder + "/ppstats.csv"); }

    qotest::ClockFile clock;
    qotest::TempDir dir;
    std::string folder;
};

TEST_F(LogFileMovedClock, FileRemovedWhileOpenIsStartedAnewAtTheTurnover) {
    for (eArchiveType_t type : {ArchivePerHour, ArchivePerDay}) {
        SCOPED_TRACE(type);
        qotest::TempDir fresh;
        folder = fresh.path() + "/logs";
        clockAt(kHalfPastMidnight);
        auto log = make(type);
        *log << "one\n";
        ASSERT_EQ(current(), "head\none\n");
        ASSERT_EQ(unlink((folder + "/ppstats.csv").c_str()), 0);
        *log << "lost with the removed file\n";  // same period: the open file takes it

        clockAt(kHalfPastMidnight + (type == ArchivePerDay ? 86400 : 3600));
        qotest::StderrCapture capture;
        *log << "two\n";
        *log << "three\n";
        EXPECT_EQ(current(), "head\ntwo\nthree\n");
        EXPECT_NE(capture.text().find("LOG: file doesn't exist '" + folder + "/ppstats.csv'"), std::string::npos);
        EXPECT_TRUE(logfiletest::archives(folder).empty());
    }
}

TEST_F(LogFileMovedClock, ClockSetBackNeverReplacesAnArchive) {
    clockAt(kHalfPastMidnight);
    auto log = make(ArchivePerHour);
    *log << "a\n";
    clockAt(kHalfPastMidnight + 3600);
    *log << "b\n";
    const std::vector<std::string> first = logfiletest::archives(folder);
    ASSERT_EQ(first.size(), 1u);
    const std::string firstName = first[0].substr(folder.size() + 1);
    const time_t firstSecond = (time_t)std::stoll(firstName.substr(0, firstName.find('_')));

    clockAt(kHalfPastMidnight);  // set back an hour, as the bus bridge may
    *log << "c\n";
    // Forward again to the very second of the first archive; waiting for a fresh real second
    // first leaves the next turnover the rest of that second to fall on it.
    for (const time_t start = time(nullptr); time(nullptr) == start;) usleep(1000);
    clockAt(firstSecond);
    *log << "d\n";

    std::vector<std::string> contents;
    for (const std::string& name : logfiletest::archives(folder)) contents.push_back(logfiletest::gunzip(name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"head\na\n", "head\nb\n", "head\nc\n"}));
    EXPECT_EQ(logfiletest::gunzip(first[0]), "head\na\n");
    EXPECT_EQ(current(), "head\nd\n");
}

// Which name the turnover takes when names of its second are taken (clock of the test).
time_t fixedNow = 0;
time_t fixedClock(time_t* out) {
    if (out) *out = fixedNow;
    return fixedNow;
}

TEST_F(LogFileMovedClock, TakenArchiveNamesGetTheFirstFreeSuffix) {
    struct Case {
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {{}, "1711935000_ppstats.csv.gz"},
        {{"1711935000_ppstats.csv.gz"}, "1711935000-1_ppstats.csv.gz"},
        {{"1711935000_ppstats.csv.gz", "1711935000-1_ppstats.csv.gz"}, "1711935000-2_ppstats.csv.gz"},
        {{"1711935000-1_ppstats.csv.gz"}, "1711935000_ppstats.csv.gz"},
    };
    for (const Case& c : cases) {
        qotest::TempDir fresh;
        folder = fresh.path() + "/logs";
        fixedNow = 1711935000 - 3600;
        auto log = make(ArchivePerHour);
        log->_clock = fixedClock;
        *log << "first hour\n";
        for (const std::string& name : c.taken) qotest::writeFile(folder + "/" + name, "earlier");
        fixedNow = 1711935000;
        *log << "second hour\n";
        for (const std::string& name : c.taken) EXPECT_EQ(qotest::readFile(folder + "/" + name), "earlier") << name;
        EXPECT_EQ(logfiletest::gunzip(folder + "/" + c.expected), "head\nfirst hour\n") << c.expected;
        EXPECT_EQ(current(), "head\nsecond hour\n");
    }
}

}  // namespace
