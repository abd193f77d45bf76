// qo_log_consumer as it runs, with the real broker as its peer and the test as the service
// manager (NOTIFY_SOCKET): the broker thread's reports, the tunnel entry, the inactivity exit,
// and the uploads to httpstub.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "broker_test_support.h"
#include "http_stub.h"
#include "qo_notify_listener.h"
#include "qo_program.h"
#include "qo_test_support.h"

namespace {

using brokertest::kPatienceMs;

const char* const kTunnelUp = "{\"interfaces\":[{\"id\":0},{\"id\":1,\"wifiStatus\":{\"status\":\"associated\"}}]}";

class LogConsumerProgramTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& options, const std::string& timeScale = "1") {
        std::vector<std::string> argv{QO_LOG_CONSUMER_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        consumer_ = std::make_unique<qotest::ProgramProcess>(
            "log_consumer", broker_.root(), argv,
            std::map<std::string, std::string>{{"NOTIFY_SOCKET", notify_.path()}, {"QO_TIME_SCALE", timeScale},
                                               {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
        ASSERT_TRUE(notify_.waitFor("READY=1", ++starts_, kPatienceMs)) << consumer_->log();
    }
    // Starts the program with the tunnel up until `done` holds. A program that ended on
    // "No files found in debug! Resetting" before any upload is started again, as its service
    // manager would (the relay's connection up a pass before the data-upload one no longer ends
    // it: the unlisted debug folder is not counted as empty), so no file is sent twice.
    bool startUploading(const std::vector<std::string>& options, const std::string& timeScale,
                        const qotest::HttpStub& stub, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            start(options, timeScale);
            if (::testing::Test::HasFatalFailure()) return false;
            publish(kTunnelUp);
            qotest::waitUntil([&] { return done() || !consumer_->running(); }, kPatienceMs);
            if (done()) return true;
            if (consumer_->running() || stub.requestCount() != 0 ||
                consumer_->log().find("No files found in debug! Resetting") == std::string::npos)
                return false;
        }
        return false;
    }
    void publish(const std::string& document) { publisher_.request("publish", document); }

    brokertest::BrokerProcess broker_;
    qotest::NotifyListener notify_;
    brokertest::Component publisher_{QO_CMP_ID_NETWORK_MANAGER, "/lc_publisher"};
    std::unique_ptr<qotest::ProgramProcess> consumer_;
    int starts_ = 0;
};

TEST_F(LogConsumerProgramTest, ReadyThenWatchdogEveryPeriod) {
    start({"-d1"});
    // The replies to the five gets at start turn the loop at once; then it is quiet.
    ASSERT_TRUE(notify_.waitFor("WATCHDOG=1", 10, kPatienceMs));
    const auto messages = notify_.messages();
    EXPECT_EQ(messages[0].text, "READY=1");
    // The receive waits -d seconds between two reports when nothing arrives: no quiet gap is
    // shorter, and the shortest of the last three is far from the 5 s it waits without -d (a
    // loaded machine only stretches a gap, so one gap alone says little about the period).
    long shortest = 0;
    for (size_t i = messages.size() - 3; i < messages.size(); ++i) {
        const long gap =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(messages[i].at - messages[i - 1].at).count();
        EXPECT_GE(gap, 800);
        shortest = shortest == 0 ? gap : std::min(shortest, gap);
    }
    EXPECT_LE(shortest, 3000);
    EXPECT_EQ(consumer_->output(), "-d1\n");
}

TEST_F(LogConsumerProgramTest, OnlyTheTunnelEntryAssociatedOpensConnections) {
    start({"-d1", "-s127.0.0.1", "-p1"});
    ASSERT_TRUE(consumer_->waitForLog("wifi not associated", kPatienceMs)) << consumer_->log();
    // No element with id 1: nothing changes.
    publish("{\"interfaces\":[{\"id\":0,\"wifiStatus\":{\"status\":\"associated\"}}]}");
    // "error" is no association.
    publish("{\"interfaces\":[{\"id\":1,\"wifiStatus\":{\"status\":\"error\"}}]}");
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: wifi is not associated", kPatienceMs)) << consumer_->log();
    EXPECT_EQ(qotest::countOf(consumer_->log(), "wifi now associated"), 0);
    EXPECT_EQ(qotest::countOf(consumer_->log(), "Connecting to"), 0);
    publish(kTunnelUp);
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: wifi now associated", kPatienceMs));
    ASSERT_TRUE(consumer_->waitForLog("Connecting to 127.0.0.1:1", kPatienceMs)) << consumer_->log();
}

TEST_F(LogConsumerProgramTest, FourHoursWithoutActivityEndTheBrokerThread) {
    // Four hours in 1.44 s.
    start({"-d1"}, "10000");
    publish(kTunnelUp);
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: wifi now associated", kPatienceMs));
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: reset due to no activity", kPatienceMs)) << consumer_->log();
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: Exiting thread", kPatienceMs));
    // The reports stop with the thread.
    const int reports = notify_.count("WATCHDOG=1");
    EXPECT_FALSE(notify_.waitFor("WATCHDOG=1", reports + 1, 300));
}

TEST_F(LogConsumerProgramTest, SystemIdIsTakenAndTheTokenNeverLogged) {
    start({"-d1"});
    publish("{\"serverAssigned\":{\"identities\":{\"sysId\":\"VUM-0042\"},"
            "\"security\":{\"moqToken\":{\"encoded\":\"s3cr3t-t0ken\"}}}}");
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: Setting system id VUM-0042", kPatienceMs)) << consumer_->log();
    ASSERT_TRUE(consumer_->waitForLog("PushpullLC thread: token = ******", kPatienceMs)) << consumer_->log();
    EXPECT_EQ(qotest::countOf(consumer_->log(), "s3cr3t"), 0);
}

TEST_F(LogConsumerProgramTest, WithoutItsQueueTheProgramEndsNonZero) {
    // A message size above the namespace's limit: the receive queue cannot be made.
    qotest::ProgramProcess consumer("log_consumer", broker_.root(), {QO_LOG_CONSUMER_PROGRAM, "-d1"},
                                    {{"NOTIFY_SOCKET", notify_.path()}, {"QO_MQ_MAXMSG", "4"},
                                     {"QO_MQ_MSGSIZE", "8388608"}});
    EXPECT_EQ(consumer.waitExit(kPatienceMs), 1) << consumer.log();
    EXPECT_NE(consumer.log().find("PushpullLC thread: no receive queue"), std::string::npos);
    EXPECT_EQ(notify_.count("READY=1"), 0);
}

TEST_F(LogConsumerProgramTest, ReadyFilesReachTheServerAndTheTransferLog) {
    qotest::HttpStub::Options options;
    options.upload = true;
    qotest::HttpStub stub(qotest::HttpStub::uploadScript(), options);
    ASSERT_TRUE(stub.running());
    const std::string logs = broker_.root() + "/vum/data/logs";
    std::vector<std::string> files;
    for (const char* folder : {"debug", "wg"}) {
        const std::string dir = logs + "/" + folder;
        std::filesystem::create_directories(dir);
        files.push_back(dir + "/" + folder + "_1.gz");
        qotest::writeFile(files.back(), std::string("\x1f\x8b\x08\x00 log of ", 12) + folder);
        chmod(files.back().c_str(), 0644);
    }
    auto modeOf = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // Scaled by 20: the pauses short, the idle close (3 s) far beyond a reply's delay.
    ASSERT_TRUE(startUploading({"-d1", "-s127.0.0.1", "-p" + std::to_string(stub.port()), "-l1"}, "20", stub,
                               [&] { return modeOf(files[0]) == 0400 && modeOf(files[1]) == 0400; }))
        << consumer_->log();
    ASSERT_EQ(stub.requestCount(), 2);
    for (int n = 1; n <= 2; ++n) EXPECT_EQ(stub.requestBytes(n).rfind("POST /v1/Upload HTTP/1.1\r\n", 0), 0u);
    const std::string transferLog = qotest::readFile(logs + "/logconsumer/logconsumer.log");
    EXPECT_EQ(transferLog.compare(0, 27, "Log Consumer log file time "), 0) << transferLog;
    EXPECT_EQ(qotest::countOf(transferLog, "POST /v1/Upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"), 2) << transferLog;
    EXPECT_EQ(qotest::countOf(transferLog, "Logged filesize: 17\n"), 1) << transferLog;  // debug_1.gz
    EXPECT_EQ(qotest::countOf(transferLog, "Logged filesize: 14\n"), 1) << transferLog;  // wg_1.gz
    EXPECT_EQ(qotest::countOf(transferLog, "Logged response: Send passed\n"), 2) << transferLog;
}

// A "200" whose Content-Length is negative is no success: the file stays ready and is sent
// again on later passes, until a server takes it.
TEST_F(LogConsumerProgramTest, ANegativeLengthIsAFailedUploadAndRetried) {
    qotest::HttpStub::Options options;
    options.upload = true;
    qotest::HttpStub stub("{\"status\": 200, \"headers\": {\"Content-Length\": \"-5\"}}\n", options);
    ASSERT_TRUE(stub.running());
    const std::string dir = broker_.root() + "/vum/data/logs/debug";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/debug_1.gz";
    qotest::writeFile(file, std::string("\x1f\x8b\x08\x00 a debug log", 16));
    chmod(file.c_str(), 0644);
    auto modeOf = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // Two passes of two attempts each.
    ASSERT_TRUE(startUploading({"-d1", "-s127.0.0.1", "-p" + std::to_string(stub.port())}, "20", stub,
                               [&] { return stub.requestCount() >= 4; }))
        << consumer_->log();
    // The stub records a request before the program has read its answer.
    EXPECT_TRUE(qotest::waitUntil(
        [&] {
            return qotest::countOf(consumer_->log(), "Got 200 with a bad Content-Length from server: -5") >= 4;
        },
        kPatienceMs))
        << consumer_->log();
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(qotest::countOf(consumer_->log(), "Got 200 good resp from server"), 0);
    EXPECT_NE(consumer_->log().find("/vum/data/logs/debug/debug_1.gz failed. Sleeping"), std::string::npos)
        << consumer_->log();

    ASSERT_TRUE(stub.setScript(qotest::HttpStub::uploadScript()));
    ASSERT_TRUE(qotest::waitUntil([&] { return modeOf(file) == 0400; }, kPatienceMs)) << consumer_->log();
    EXPECT_EQ(qotest::countOf(consumer_->log(), "Got 200 good resp from server"), 1);
}

}  // namespace
