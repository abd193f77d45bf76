// A bridge killed anywhere on a record's way loses no record the link acknowledged and writes
// none twice: the real broker, jek_sim and qo_JEKBUS under strace, which kills the bridge at
// each entry of a file call on the record's way (the held-records file, the log file, its
// temporary file and its folder). A bridge started again then finds the record, from its held
// records or from the board sending it again, and its log holds its row once. Periods run ten
// times faster (QO_TIME_SCALE).
#include <gtest/gtest.h>

#include <mqueue.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <set>
#include <sstream>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_file_trace.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)},
    {"TSAN_OPTIONS", "report_signal_unsafe=0"}};
// The calls of the record's way; strace counts each thread's calls apart, so the n-th call of
// a name is the n-th of the first thread to make that many.
const char* const kCalls[] = {"openat", "write", "fdatasync", "fsync", "close", "rename"};
constexpr int kMostOfOneCall = 8;
const char kHeld[] = "/vum/data/heldBoardRecords";
// 2024-03-15 14:05:00 UTC in board time (seconds since 2001-01-01), and the offset to UTC.
constexpr long kBoardTime = 732204300;
constexpr long kBoardEpoch = 978307200;

// One kind of record: the simulator's command for the record at board time `time` and its log
// file (relative to the root).
struct RecordKind {
    const char* name;
    std::string (*command)(long time);
    std::string (*file)(long time);
};

std::string alarmCommand(long time) {
    return "alarmlog 17 " + std::to_string(time) + " C01 1 106 1 6 1 " + std::to_string(time) + " 17";
}
std::string alarmFile(long) { return "/vum/data/logs/alarm/jek17/currentTransaction.csv"; }
std::string operationCommand(long time) { return "oplog 17 " + std::to_string(time); }
std::string operationFile(long time) {
    const time_t utc = (time_t)(time + kBoardEpoch);
    struct tm day {};
    gmtime_r(&utc, &day);
    char name[128];
    std::snprintf(name, sizeof name, "/vum/data/logs/operation/jek17/operation.%04d.%02d.%02d.csv",
                  (day.tm_year + 1900) % 10000, (day.tm_mon + 1) % 100, day.tm_mday % 100);
    return name;
}

const RecordKind kKinds[] = {
    {"alarm log record", alarmCommand, alarmFile},
    {"operational record", operationCommand, operationFile},
};

// Rows of the record at board time `time`: an operational record's minute row that is no filler
// counts, a transaction row by its time stamp.
int rowsOf(const std::string& text, long time) {
    const std::string start = "\n" + std::to_string(time + kBoardEpoch) + ",";
    int rows = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
        if (text.compare(at + start.size(), 3, "N/A") != 0) ++rows;
    return rows;
}

// Whether every record the held-records file took is marked written.
bool allMarked(const std::string& path) {
    std::set<std::string> open;
    std::istringstream lines(qotest::readFile(path));
    for (std::string kind, id, rest; lines >> kind >> id;) {
        if (kind == "R") {
            lines >> rest;
            open.insert(id);
        } else {
            open.erase(id);
        }
    }
    return open.empty();
}

// Whether the board's own frames are all acknowledged.
bool boardIdle(linktest::LinkRig& sim) { return sim.ctl("status").find("\"pending\": 0") != std::string::npos; }

class RecordKillSweep : public ::testing::Test {
protected:
    void SetUp() override {
        broker_.reset(new brokertest::BrokerProcess({}, kEnvironment));
        const std::string& root = broker_->root();
        for (const char* folder : {"/vum/data/logs/alarm/jek17", "/vum/data/logs/operation/jek17"})
            qotest::makeFolders(root, folder);
        sim_.reset(new linktest::LinkRig({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, root));
        // Board 17 is in no configuration map: its devices entry comes from the test alone.
        for (const char* rule : {"evconfig", "map"}) ASSERT_EQ(sim_->ctl(std::string("hold ") + rule + " on"), "ok");
        other_.reset(new brokertest::Component((eQO_CMP_IDs_)1351, "/sweepother"));
        other_->request("publish", R"({"devices":[{"id":0,"device":{"deviceAddress":"17","deviceName":"COOLER-01"}}]})");
        ASSERT_TRUE(other_->settle());
    }
    void TearDown() override {
        mq_unlink(qo::ipcName("/jekbus").c_str());
    }

    std::unique_ptr<qotest::ProgramProcess> start(const std::string& name, const std::vector<std::string>& before) {
        std::vector<std::string> argv = before;
        argv.push_back(JEKBUS_PROGRAM);
        return std::unique_ptr<qotest::ProgramProcess>(
            new qotest::ProgramProcess(name, broker_->root(), argv, kEnvironment));
    }

    // Sends records of `kind` and kills a bridge at each call on their way; then the bridge
    // started again must write each once. Records lost and written twice, by kill point.
    void sweep(const RecordKind& kind, int& killPoints, int& lost, int& twice) {
        const std::string root = broker_->root();
        std::set<std::string> reached;
        long time = kBoardTime;
        int run = 0;
        // A record that makes its log file, then one appended to it.
        for (const bool fresh : {true, false})
        for (const char* call : kCalls) {
            for (int when = 1; when <= kMostOfOneCall; ++when) {
                ++run;
                // A minute of its own (an operational record has a row a minute); a fresh
                // record a day of its own too, or its file removed.
                time += fresh ? 86400 : 60;
                const std::string file = root + kind.file(time);
                if (fresh) unlink(file.c_str());
                const std::string folder = file.substr(0, file.rfind('/'));
                const std::vector<std::string> paths = {root + kHeld, file, file + ".temp", folder};
                const std::string record = root + "/kill" + std::to_string(run) + ".txt";
                auto bridge = start("bridge" + std::to_string(run), qotest::killAtCallCommand(record, call, when, paths));
                // Up, or killed on its way up (no record was sent to it): waiting out the whole
                // patience for a line a dead bridge never writes took 20 s a time, and the sweep
                // then outlasted its time-out on a loaded machine.
                const auto up = [&] { return bridge->log().find("Received system JSON") != std::string::npos; };
                ASSERT_TRUE(bridge->waitFor([&] { return up() || !bridge->running(); }, brokertest::kPatienceMs))
                    << bridge->log();
                if (!up()) {
                    ASSERT_NE(bridge->waitExit(brokertest::kPatienceMs), -1) << bridge->log();
                    continue;
                }
                ASSERT_EQ(sim_->ctl(kind.command(time)).compare(0, 2, "ok"), 0);
                bool killed = false, passed = false;
                brokertest::waitUntil([&] {
                    killed = bridge->waitExit(0) != -1;
                    passed = !killed && rowsOf(qotest::readFile(file), time) > 0 && allMarked(root + kHeld) &&
                             boardIdle(*sim_);
                    return killed || passed;
                });
                ASSERT_TRUE(killed || passed) << kind.name << " " << call << " " << when << bridge->log();
                if (passed) {
                    // More calls of this name than the record's way makes: the next name.
                    qotest::stopTraced(*bridge);
                    EXPECT_EQ(rowsOf(qotest::readFile(file), time), 1) << kind.name;
                    break;
                }
                const std::string point = qotest::killedCall(qotest::readFile(record));
                // Each kill point once: a fresh or an appended record, the call and its count.
                reached.insert(std::string(fresh ? "fresh " : "append ") + call + " " + std::to_string(when) + " in " +
                               point.substr(point.rfind('/') + 1));

                auto again = start("again" + std::to_string(run), {});
                ASSERT_TRUE(again->waitForLog("Received system JSON", brokertest::kPatienceMs)) << again->log();
                brokertest::waitUntil([&] {
                    return rowsOf(qotest::readFile(file), time) > 0 && allMarked(root + kHeld) && boardIdle(*sim_);
                });
                const int rows = rowsOf(qotest::readFile(file), time);
                EXPECT_EQ(rows, 1) << kind.name << " killed in " << point << " (" << call << " " << when << ")\n"
                                   << qotest::readFile(file) << again->log();
                if (rows == 0) ++lost;
                if (rows > 1) ++twice;
                EXPECT_EQ(again->stop(), 0) << again->log();
            }
        }
        killPoints = (int)reached.size();
        std::ostringstream points;
        for (const std::string& point : reached) points << "\n  " << point;
        std::cout << kind.name << ": " << killPoints << " kill points, " << lost << " records lost, " << twice
                  << " written twice" << points.str() << std::endl;
    }

    std::unique_ptr<brokertest::BrokerProcess> broker_;
    std::unique_ptr<linktest::LinkRig> sim_;
    std::unique_ptr<brokertest::Component> other_;
};

TEST_F(RecordKillSweep, AlarmLogRecordIsNeitherLostNorWrittenTwice) {
    int points = 0, lost = 0, twice = 0;
    sweep(kKinds[0], points, lost, twice);
    EXPECT_GE(points, 10);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
}

TEST_F(RecordKillSweep, OperationalRecordIsNeitherLostNorWrittenTwice) {
    int points = 0, lost = 0, twice = 0;
    sweep(kKinds[1], points, lost, twice);
    EXPECT_GE(points, 10);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
}

}  // namespace
