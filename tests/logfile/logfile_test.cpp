// The log-file manager with a clock the test sets, and the gzip packing it relies on.
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logfile_support.h"
#include "qo_log_file_manager.h"
#include "qo_test_support.h"
#include "qo_zlib_file.h"

namespace {

time_t fakeNow = 0;
time_t fakeClock(time_t* out) {
    if (out) *out = fakeNow;
    return fakeNow;
}

// 2024-03-31 23:59:59 UTC and friends.
const time_t kMarch31Late = 1711929599;

using logfiletest::archives;
using logfiletest::gunzip;

class LogFile : public testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + "/ppstat";
        fakeNow = kMarch31Late;
    }
    std::unique_ptr<QoUtilLogFileManager> make(eArchiveType_t type) {
        auto manager = std::make_unique<QoUtilLogFileManager>(type);
        manager->_clock = fakeClock;
        manager->setLogName(folder, "ppstats.csv");
        manager->setLogFileHeader("head\n");
        manager->enableLogging();
        return manager;
    }
    std::string current() { return qotest::readFile(folder + "/ppstats.csv"); }

    qotest::TempDir dir;
    std::string folder;
};

}  // namespace

TEST(ZlibCompress, PacksWholeFilesAndReportsFailures) {
    qotest::TempDir dir;
    const std::string empty = dir.path() + "/empty", big = dir.path() + "/big";
    qotest::writeFile(empty, "");
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";  // several 4096-byte pieces
    qotest::writeFile(big, content);

    EXPECT_EQ(qo_zlibCompress(empty.c_str(), (empty + ".gz").c_str()), 0);
    EXPECT_EQ(gunzip(empty + ".gz"), "");
    EXPECT_EQ(qo_zlibCompress(big.c_str(), (big + ".gz").c_str()), 0);
    EXPECT_EQ(gunzip(big + ".gz"), content);

    EXPECT_EQ(qo_zlibCompress((dir.path() + "/missing").c_str(), (dir.path() + "/missing.gz").c_str()), -1);
    EXPECT_NE(access((dir.path() + "/missing.gz").c_str(), F_OK), 0);
    EXPECT_EQ(qo_zlibCompress(big.c_str(), (dir.path() + "/no/such/folder.gz").c_str()), -1);
    // A source that cannot be read (a folder) is a failure, not an empty file.
    EXPECT_EQ(qo_zlibCompress(dir.path().c_str(), (dir.path() + "/folder.gz").c_str()), -1);
    // A gzip file that cannot be completed (no room on /dev/full) is a failure.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(qo_zlibCompress(big.c_str(), "/dev/full"), -1);
    }
}

TEST_F(LogFile, DailyTurnoverAtMidnight) {
    auto log = make(ArchivePerDay);
    *log << "before midnight\n";
    fakeNow = kMarch31Late + 2;  // April 1st, 00:00:01
    *log << "after midnight\n";
    const std::vector<std::string> packed = archives(folder);
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0], folder + "/1711929601_ppstats.csv.gz");
    EXPECT_EQ(gunzip(packed[0]), "head\nbefore midnight\n");
    EXPECT_EQ(current(), "head\nafter midnight\n");
}

TEST_F(LogFile, SamePeriodSameFileAndTheFullDateDecides) {
    struct Case {
        eArchiveType_t type;
        time_t later;  // seconds after the first append
        bool turned;
    };
    const Case cases[] = {
        {ArchivePerHour, 1800, false},          // same hour
        {ArchivePerHour, 3600, true},           // next hour
        {ArchivePerHour, 86400, true},          // a day later, same hour
        {ArchivePerDay, 3600 * 20, false},      // same day (the first append is at 00:00:01)
        {ArchivePerDay, 86400L * 30, true},     // a month later, same day of the month
        {ArchivePerDay, 86400L * 365, true},    // a year later
    };
    for (const Case& c : cases) {
        qotest::TempDir fresh;
        folder = fresh.path() + "/logs";
        fakeNow = kMarch31Late + 2;
        auto log = make(c.type);
        *log << std::string("one\n");
        fakeNow += c.later;
        *log << "two\n";
        EXPECT_EQ(archives(folder).size(), c.turned ? 1u : 0u) << c.type << " " << c.later;
        EXPECT_EQ(current(), c.turned ? "head\ntwo\n" : "head\none\ntwo\n") << c.type << " " << c.later;
    }
}

TEST_F(LogFile, FileOfAnEarlierRunIsArchivedFirst) {
    mkdir(folder.c_str(), 0755);
    qotest::writeFile(folder + "/ppstats.csv", "old run\n");
    auto log = make(ArchivePerDay);
    std::stringstream text;
    text << "new " << 1 << "\n";
    *log << text;
    ASSERT_EQ(archives(folder).size(), 1u);
    EXPECT_EQ(gunzip(archives(folder)[0]), "old run\n");
    EXPECT_EQ(current(), "head\nnew 1\n");
}

TEST_F(LogFile, ArchivesOlderThanSevenDaysAreRemoved) {
    mkdir(folder.c_str(), 0755);
    auto age = [&](const std::string& name, time_t seconds) {
        const std::string path = folder + "/" + name;
        qotest::writeFile(path, "x");
        struct timespec times[2] = {{fakeNow - seconds, 0}, {fakeNow - seconds, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    age("0000000001_ppstats.csv.gz", 604801);          // 7 days and a second
    age("0000000002_ppstats.csv.gz", 6 * 86400 + 82800);  // 6 days 23 hours
    age("0000000003_other.csv.gz", 604801 * 2);         // another log's archive
    qotest::writeFile(folder + "/ppstats.csv", "to pack\n");
    auto log = make(ArchivePerHour);
    *log << "x\n";
    EXPECT_NE(access((folder + "/0000000001_ppstats.csv.gz").c_str(), F_OK), 0);
    EXPECT_EQ(access((folder + "/0000000002_ppstats.csv.gz").c_str(), F_OK), 0);
    EXPECT_EQ(access((folder + "/0000000003_other.csv.gz").c_str(), F_OK), 0);
}

TEST_F(LogFile, AnArchiveExactlySevenDaysOldIsKeptOneSecondOlderIsRemoved) {
    mkdir(folder.c_str(), 0755);
    struct Case {
        const char* name;
        time_t age;
        bool kept;
    } cases[] = {
        {"0000000010_ppstats.csv.gz", 604800, true},
        {"0000000011_ppstats.csv.gz", 604801, false},
        {"0000000012_ppstats.csv.gz", 604799, true},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        qotest::writeFile(path, "x");
        struct timespec times[2] = {{fakeNow - c.age, 0}, {fakeNow - c.age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // A file of an earlier run: the first append archives it, then clears out old archives.
    qotest::writeFile(folder + "/ppstats.csv", "to pack\n");
    auto log = make(ArchivePerDay);
    *log << "x\n";
    for (const Case& c : cases)
        EXPECT_EQ(access((folder + "/" + c.name).c_str(), F_OK) == 0, c.kept) << c.name << " aged " << c.age;
}

TEST_F(LogFile, NothingIsWrittenWhileLoggingIsOff) {
    QoUtilLogFileManager off(ArchivePerHour);
    off.setLogName(folder, "ppstats.csv");
    off << "lost\n";
    EXPECT_NE(access(folder.c_str(), F_OK), 0);

    qotest::StderrCapture capture;
    QoUtilLogFileManager unnamed(ArchivePerHour);
    unnamed.setLogName(folder, "");
    unnamed.enableLogging();
    EXPECT_FALSE(unnamed._logEnabled);
    EXPECT_NE(capture.text().find("LOG: invalid param (" + folder + ":)"), std::string::npos);

    // Members set directly, as the web gateway does.
    QoUtilLogFileManager direct(ArchivePerHour);
    direct._logPathName = dir.path();
    direct._logFileName = "mrs_com_local.log";
    direct._logHeader = "Communication Log\n";
    direct._logEnabled = true;
    direct << "entry\n";
    EXPECT_EQ(qotest::readFile(dir.path() + "/mrs_com_local.log"), "Communication Log\nentry\n");
}

TEST_F(LogFile, AFileThatCannotBePackedIsKept) {
    auto log = make(ArchivePerHour);
    *log << "first hour\n";
    fakeNow += 3600;
    // The archive's name is taken: packing fails.
    mkdir((folder + "/" + std::to_string((long)fakeNow) + "_ppstats.csv.gz").c_str(), 0755);
    *log << "second hour\n";
    EXPECT_EQ(current(), "head\nfirst hour\nsecond hour\n");
    fakeNow += 3600;
    *log << "third hour\n";
    ASSERT_EQ(archives(folder).size(), 2u);  // the folder in the way and the real archive
    EXPECT_EQ(gunzip(folder + "/" + std::to_string((long)fakeNow) + "_ppstats.csv.gz"),
              "head\nfirst hour\nsecond hour\n");
    EXPECT_EQ(current(), "head\nthird hour\n");
}

TEST_F(LogFile, ThreadsAppendWholeTexts) {
    auto log = make(ArchivePerDay);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) *log << "writer " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        });
    for (std::thread& writer : writers) writer.join();
    const std::string text = current();
    EXPECT_EQ(qotest::countOf(text, "\n"), 801);
    EXPECT_EQ(qotest::countOf(text, "writer 3 line 199\n"), 1);
}

TEST_F(LogFile, TurnedOverBySizeKeepingTheNewestArchives) {
    auto log = make(ArchivePerHour);
    log->setSizeLimits(45, 2);
    // One second of the clock: every turnover lands in the same second.
    for (int i = 0; i < 8; ++i) *log << "entry " + std::to_string(i) + " 0123456789\n";  // 19 bytes each
    // "head\n" and two entries fill 43 bytes: the file turns over before a third.
    EXPECT_EQ(current(), "head\nentry 6 0123456789\nentry 7 0123456789\n");
    const std::vector<std::string> packed = archives(folder);
    ASSERT_EQ(packed.size(), 2u);  // the oldest of three removed
    std::string kept;
    for (const std::string& archive : packed) kept += gunzip(archive);
    EXPECT_EQ(kept.find("entry 1"), std::string::npos) << kept;
    for (const char* entry : {"entry 2", "entry 3", "entry 4", "entry 5"})
        EXPECT_NE(kept.find(entry), std::string::npos) << entry << kept;
    // An entry larger than the limit still goes whole into a file of its own.
    *log << std::string(100, 'x') + "\n";
    EXPECT_EQ(current(), "head\n" + std::string(100, 'x') + "\n");
}
