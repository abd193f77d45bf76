// QO_LOG_LEVEL: the same requests against a broker with every level on and one at "info";
// the second writes every line of the first except the debug lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "broker_test_support.h"
#include "qo_file_trace.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

// Texts of the broker's LOG_DEBUG lines.
const char* const kDebugTexts[] = {
    "PushPullData : mq_receive: retval:",
    "mq_send success: msg size =",
    "Timer is already running!",
    "Message queue successfully opened",
    "QoPushpullApi MessageQueue: mq_open: MQ:",
    "Invalid JSON Node , ",
    "Scan completed & ",
    "Flushed ",
    "qo_check_mqueue_limit : ",
    "[ST]:BT installed for ",
};

bool isDebugLine(const std::string& line) {
    for (const char* text : kDebugTexts)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The log's lines without the "PushPull[pid]: " in front, counted.
std::map<std::string, int> linesOf(const std::string& log) {
    std::map<std::string, int> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tag = line.find("]: ");
        if (line.rfind("PushPull[", 0) == 0 && tag != std::string::npos) line.erase(0, tag + 3);
        ++lines[line];
    }
    return lines;
}

// The same requests for each run: notifications, gets that fail, a request that is no JSON,
// and eight persistent changes while the save timer runs (the last one finds it extended six
// times already).
std::string runRequests(const std::map<std::string, std::string>& environment) {
    // Each run starts as the first: without the request queue of the run before.
    mq_unlink(qo::ipcName("/pushpull").c_str());
    BrokerProcess broker({}, environment);
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    network.request("subscribe", "/system/config;/nope");
    EXPECT_TRUE(network.settle());
    for (int i = 0; i < 8; ++i) {
        bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Store " + std::to_string(i) + "\"}}}");
        EXPECT_FALSE(network.next().empty());
    }
    bus.request("get", "/nope;/system/clock/offset", "", true);
    bus.request("publish", "{\"system\":");
    const mqd_t requests = mq_open(qo::ipcName("/pushpull").c_str(), O_WRONLY);
    EXPECT_EQ(mq_send(requests, "no JSON", 8, 1), 0);
    mq_close(requests);
    Component stranger(QO_CMP_ID_USBMGR, "/usbmgr", 4, 4096, false);
    stranger.request("get", "/system");
    EXPECT_TRUE(bus.settle());
    EXPECT_TRUE(broker.waitForLog("comp_get: Component not Registered", 3000));
    return broker.log();
}

}  // namespace

TEST(BrokerLogLevel, AtInfoEveryLineButTheDebugLinesIsWritten) {
    const std::map<std::string, int> all = linesOf(runRequests({}));
    const std::map<std::string, int> info = linesOf(runRequests({{"QO_LOG_LEVEL", "info"}}));

    std::vector<std::string> debugSeen;
    for (const auto& line : all) {
        const auto found = info.find(line.first);
        const int kept = found == info.end() ? 0 : found->second;
        if (isDebugLine(line.first)) {
            debugSeen.push_back(line.first);
            EXPECT_EQ(kept, 0) << "debug line written at info: " << line.first;
        } else {
            EXPECT_EQ(kept, line.second) << "line lost at info: " << line.first;
        }
    }
    for (const auto& line : info)
        EXPECT_TRUE(all.count(line.first)) << "line only at info: " << line.first;
    // The run did write the debug lines that matter when every level is on.
    for (const char* text : {"PushPullData : mq_receive: retval:", "mq_send success: msg size =",
                             "Timer is already running!", "Invalid JSON Node , "}) {
        EXPECT_TRUE(std::any_of(debugSeen.begin(), debugSeen.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }))
            << text;
    }
}

TEST(BrokerLogLevel, NamesAndNumbersOfTheSyslogLevels) {
    struct Case {
        const char* value;  // nullptr: not set
        bool debug, info, warning, err;
    };
    const Case cases[] = {
        {nullptr, true, true, true, true},  {"debug", true, true, true, true},
        {"info", false, true, true, true},  {"6", false, true, true, true},
        {"warning", false, false, true, true}, {"err", false, false, false, true},
        {"3", false, false, false, true},   {"chatty", true, true, true, true},  // unknown: every level
    };
    for (const Case& c : cases) {
        mq_unlink(qo::ipcName("/pushpull").c_str());
        std::map<std::string, std::string> environment;
        if (c.value) environment["QO_LOG_LEVEL"] = c.value;
        // Readiness is told by an info line, so below info the client waits for the queue.
        BrokerProcess broker({}, environment, c.info);
        Component bus(QO_CMPID_JEKBUS, "/jekbus");
        bus.request("subscribe", "/system");
        bus.request("subscribe", "/system");  // "Component already subscribed" (warning)
        bus.request("get", "/nope");          // "ReadNode failed" (err)
        ASSERT_TRUE(bus.settle()) << (c.value ? c.value : "unset");
        ASSERT_TRUE(broker.waitForLog("comp_get: ReadNode failed", 2000) || !c.err);
        const std::string log = broker.log();
        const std::string label = c.value ? c.value : "unset";
        EXPECT_EQ(log.find("Message queue successfully opened") != std::string::npos, c.debug) << label;
        EXPECT_EQ(log.find("PushPullData Start") != std::string::npos, c.info) << label;
        EXPECT_EQ(log.find("Component already subscribed") != std::string::npos, c.warning) << label;
        EXPECT_EQ(log.find("comp_get: ReadNode failed") != std::string::npos, c.err) << label;
    }
}

// Without QO_LOG_LEVEL the broker formats only what the system log keeps: the tree's
// logs.debugloglevel ("notice" in the default tree), followed as soon as it changes.
TEST(BrokerLogLevel, WithoutTheSettingTheTreesLevelDecides) {
    mq_unlink(qo::ipcName("/pushpull").c_str());
    BrokerProcess broker({}, {{"QO_LOG_LEVEL", ""}}, false);
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    const char* const kReceived = "PushPullData : mq_receive: retval:";
    auto receivedLines = [&] {
        const std::string log = broker.log();
        int count = 0;
        for (size_t at = log.find(kReceived); at != std::string::npos; at = log.find(kReceived, at + 1)) ++count;
        return count;
    };
    const struct {
        const char* level;  // published into /logs; nullptr: the default tree's
        bool debugWritten;
    } steps[] = {{nullptr, false}, {"debug", true}, {"notice", false}, {"info", false}, {"error", true}};
    for (const auto& step : steps) {
        if (step.level)
            bus.request("publish", std::string("{\"logs\":{\"debugloglevel\":\"") + step.level + "\"}}");
        ASSERT_TRUE(bus.settle());
        const int before = receivedLines();
        bus.request("get", "/system/clock/offset");
        EXPECT_FALSE(bus.next().empty());
        ASSERT_TRUE(bus.settle());
        EXPECT_EQ(receivedLines() > before, step.debugWritten) << (step.level ? step.level : "default tree");
    }
}

// At debug a publish writes its receipt and its send's success; the broker may join a success
// with the receipt of the request that already waits behind it, but keeps both texts of every
// publish, in order. Publishes are sent three at a time so that requests do wait.
TEST(BrokerLogLevel, AtDebugEachPublishKeepsItsReceiptAndItsSuccess) {
    mq_unlink(qo::ipcName("/pushpull").c_str());
    BrokerProcess broker({}, {{"QO_LOG_LEVEL", "debug"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    network.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());
    const int kRounds = 10, kBurst = 3;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBurst; ++i)
            bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Store " + std::to_string(round) + "-" +
                                       std::to_string(i) + "\"}}}");
        for (int i = 0; i < kBurst; ++i) ASSERT_FALSE(network.next().empty());
    }
    ASSERT_TRUE(bus.settle());
    ASSERT_TRUE(broker.waitForLog("Store " + std::to_string(kRounds - 1) + "-" + std::to_string(kBurst - 1)));
    // The publishes' texts in the order the log has them: each receipt then its success.
    const std::string log = broker.log();
    const char* const kReceived = "PushPullData : mq_receive: retval:";
    const char* const kSent = "mq_send success: msg size =";
    std::string order;
    for (size_t at = 0;;) {
        const size_t received = log.find(kReceived, at), sent = log.find(kSent, at);
        if (received == std::string::npos && sent == std::string::npos) break;
        const bool isReceived = received < sent;
        const size_t next = isReceived ? received : sent;
        // Only the publishes' receipts: the log also has the subscription's.
        const std::string rest = log.substr(next, log.find('\n', next) - next);
        if (!isReceived || rest.find("Store ") != std::string::npos) order += isReceived ? 'R' : 'S';
        at = next + 1;
    }
    std::string expected;
    for (int i = 0; i < kRounds * kBurst; ++i) expected += "RS";
    EXPECT_NE(order.find(expected), std::string::npos) << order;
}

// As run.sh runs the broker (its lines on stderr, no syslog socket under its root): each line
// is one write, and no line tries the socket or looks at stderr first. Seen from outside:
// strace runs the broker over a hundred gets.
TEST(BrokerLogLevel, EachLineIsOneWriteWithoutASyslogTryPerLine) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    mq_unlink(qo::ipcName("/pushpull").c_str());
    qotest::TempDir root;
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
        mkdir((root.path() + folder).c_str(), 0755);
    const std::string record = root.path() + "/strace.txt";
    const auto start = std::chrono::steady_clock::now();
    qotest::ProgramProcess broker("broker", root.path(),
                                  {"/usr/bin/strace", "-f", "-qq", "-o", record, "-e",
                                   "trace=socket,connect,write,lseek,fstat,newfstatat", QO_BROKER_PROGRAM},
                                  {{"QO_LOG_LEVEL", "debug"}, {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
    ASSERT_TRUE(broker.waitForLog("using default tree as data tree", 3 * brokertest::kPatienceMs)) << broker.log();
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    const int kGets = 100;
    for (int i = 0; i < kGets; ++i) {
        bus.request("get", "/system/clock/offset");
        ASSERT_FALSE(bus.next().empty());
    }
    ASSERT_TRUE(bus.settle());
    const long seconds = qotest::msSince(start) / 1000;
    qotest::stopTraced(broker);
    const std::string log = broker.log();
    const long lines = std::count(log.begin(), log.end(), '\n');
    int writes = 0, socketTries = 0, stderrLooks = 0;
    for (const qotest::TraceCall& call : qotest::traceCalls(qotest::readFile(record))) {
        const bool onStderr = call.arguments.rfind("2,", 0) == 0;
        if (call.name == "write" && onStderr) ++writes;
        if (call.name == "socket") ++socketTries;
        if (onStderr && (call.name == "lseek" || call.name == "fstat" || call.name == "newfstatat")) ++stderrLooks;
    }
    EXPECT_GE(lines, kGets);  // each get was logged at least once at debug
    EXPECT_GE(writes, kGets);
    EXPECT_LE(writes, lines);  // a line of several text lines is still one write
    EXPECT_LE(socketTries, 1 + seconds / 5);  // once per retry period at most, never per line
    EXPECT_EQ(stderrLooks, 0);
}
