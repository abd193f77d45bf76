// qo_webserver_gateway as a program: the real broker and the gateway under one root, in the
// test's own IPC and network namespaces, driven by curl and by a component that publishes
// what the network manager and the boards would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "broker_test_support.h"
#include "wg_test_support.h"

namespace {

using brokertest::kPatienceMs;

// The default tree's /system reply is about 7.9 KB.
std::map<std::string, std::string> environment(int scale) {
    return {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "8192"}, {"QO_TIME_SCALE", std::to_string(scale)}};
}

class GatewayTest : public testing::Test {
protected:
    void SetUp() override {
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, environment(1));
        mkdir(broker->path("/vum/html").c_str(), 0755);
        qotest::writeFile(broker->path("/vum/html/index.html"), "<html>VUM</html>");
        nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/wgwtestnm", 4, 8192);
    }
    void startGateway(const std::vector<std::string>& options, int scale = 10) {
        std::vector<std::string> argv = {GATEWAY_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        gateway = std::make_unique<qotest::ProgramProcess>("gateway", broker->root(), argv, environment(scale));
        ASSERT_TRUE(gateway->waitForLog("pushpull register success", kPatienceMs)) << gateway->log();
        // Its last subscription taken: from here on it hears what is published.
        ASSERT_TRUE(broker->waitForLog("Subscription Passed for \"/errorRecovery/resetProcess\"")) << broker->log();
    }
    // Publishes as the network manager, an internal component the broker does not check.
    void publish(const std::string& document) {
        nm->request("publish", document);
        ASSERT_TRUE(nm->settle());
    }
    void interfaces(const char* status, const char* ip) {
        publish(std::string(R"({"interfaces":[{"id":0,"wifiStatus":{"status":")") + status +
                R"("},"info":{"status":{"ip":")" + ip + R"("}}}]})");
    }
    // Under an element id of its own (the tree's arrays take ids below 1024).
    void parameter(int pid, const char* value) {
        publish(R"({"system":{"parameters":[{"id":)" + std::to_string(pid % 100) + R"(,"parameter":{"pid":)" +
                std::to_string(pid) + R"(,"value":")" + value + R"("}}]}})");
    }
    bool serves(const std::string& host, int port = 80) {
        return brokertest::waitUntil(
            [&] { return wgtest::statusOf("http://" + host + ":" + std::to_string(port) + "/index.html") == 200; });
    }
    bool silent(const std::string& host, int port = 80) {
        return brokertest::waitUntil(
            [&] { return wgtest::statusOf("http://" + host + ":" + std::to_string(port) + "/index.html") == 0; });
    }

    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<brokertest::Component> nm;
    std::unique_ptr<qotest::ProgramProcess> gateway;
};

TEST_F(GatewayTest, RemoteServesAtOnceAndPublishesItsPort) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"});
    ASSERT_TRUE(serves("127.0.0.1", 8080)) << gateway->log();
    const wgtest::CurlReply page = wgtest::curl({"http://127.0.0.1:8080/index.html"});
    EXPECT_EQ(page.body, "<html>VUM</html>");
    EXPECT_TRUE(page.hasHeader("X-Frame-Options: DENY"));
    const wgtest::CurlReply missing = wgtest::curl({"http://127.0.0.1:8080/missing"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Open failed");

    // The port record, id 8, from the default manufacturing record.
    std::string ports;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        nm->request("get", "/system/ports");
        ports = nm->next();
        return ports.find(R"("id":8,"port":{"name":"VUM")") != std::string::npos;
    })) << ports;
    EXPECT_NE(ports.find(R"("type":"VUM","valid":true)"), std::string::npos) << ports;

    // Notifications are logged with their secrets masked, and so is the tree's answer to the
    // get a privateNode notice leads to.
    const std::string pins = R"({"privateNode":{"basic":{"pin":"987654"}}})";
    publish(pins);
    EXPECT_TRUE(gateway->waitForLog("mq_receive: [", kPatienceMs));
    EXPECT_TRUE(gateway->waitForLog(R"({"privateNode":{"basic":{"pin":"******"}}})", kPatienceMs)) << gateway->log();
    EXPECT_TRUE(brokertest::waitUntil([&] { return wgtest::passcodesTaken(gateway->log(), pins, 1); }))
        << gateway->log();
    EXPECT_NE(gateway->log().find("] sender_id:wgw_private;"), std::string::npos) << gateway->log();
    EXPECT_EQ(gateway->log().find("987654"), std::string::npos);

    // Identifiers outside 1200 to 1250 end no instance, its own included; 1205 ends every one.
    for (int id : {1251, 0x40000021}) {
        publish(R"({"errorRecovery":{"resetProcess":{"componentId":)" + std::to_string(id) + "}}}");
        EXPECT_EQ(gateway->waitExit(300), -1) << id;
    }
    publish(R"({"errorRecovery":{"resetProcess":{"componentId":1205}}})");
    EXPECT_EQ(gateway->waitExit(kPatienceMs), 0) << gateway->log();
    EXPECT_TRUE(gateway->waitForLog("Terminating Web-Server - Unrecoverable failure", 1000));
}

TEST_F(GatewayTest, LocalFollowsTheWiredInterfaceAndTheAccessBlock) {
    startGateway({});
    // Nothing is served before the wired interface reports a link and an address.
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.5/index.html"), 0);
    interfaces("disassociated", "127.0.0.5");
    EXPECT_FALSE(gateway->waitForLog("setup_local_server", 300));

    interfaces("associated", "127.0.0.5");
    ASSERT_TRUE(serves("127.0.0.5")) << gateway->log();
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.6/index.html"), 0);

    interfaces("associated", "127.0.0.6");  // moved
    ASSERT_TRUE(serves("127.0.0.6")) << gateway->log();
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.5/index.html"), 0);

    interfaces("associated", "0.0.0.0");  // no address is no move
    EXPECT_TRUE(gateway->waitForLog("IP = 0.0.0.0", kPatienceMs));
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.6/index.html"), 200);

    interfaces("disassociated", "127.0.0.6");  // link down
    ASSERT_TRUE(silent("127.0.0.6")) << gateway->log();
    EXPECT_TRUE(gateway->waitForLog("Ethernet is disconnected", kPatienceMs));

    interfaces("associated", "127.0.0.5");
    ASSERT_TRUE(serves("127.0.0.5"));
    parameter(1050, "1");  // local access blocked
    ASSERT_TRUE(silent("127.0.0.5")) << gateway->log();
    interfaces("associated", "127.0.0.6");  // a move while blocked starts nothing
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.6/index.html"), 0);
    parameter(1050, "0");
    ASSERT_TRUE(serves("127.0.0.6")) << gateway->log();

    publish(R"({"errorRecovery":{"resetProcess":{"componentId":1205}}})");
    EXPECT_EQ(gateway->waitExit(kPatienceMs), 0) << gateway->log();
}

TEST_F(GatewayTest, TicksTheClockAndTheProductLoadTimer) {
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgwtestwatch", 4, 8192);
    watcher.request("subscribe", "/system/status;/system/time");
    ASSERT_TRUE(watcher.settle());
    startGateway({}, 20);  // one tick every 50 ms
    publish(R"({"system":{"status":{"state":"OPERATION","systemWideVersion":1},"time":{"currentTime":"1000"}}})");
    // Counted on from the time published, one second a tick.
    std::vector<unsigned> times;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        for (const std::string& m : {watcher.next(100)}) {
            const size_t at = m.find("\"currentTime\":\"");
            if (at == std::string::npos) continue;
            const unsigned value = (unsigned)std::stoul(m.substr(at + 15));
            if (value > 1000) times.push_back(value);  // not the test's own 1000
        }
        return times.size() >= 3;
    })) << gateway->log();
    EXPECT_GE(times[0], 1001u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[i - 1] + 1);

    auto loadValues = [&](size_t wanted) {
        std::vector<int> values;
        brokertest::waitUntil([&] {
            for (const std::string& m : {watcher.next(100)}) {
                const size_t at = m.find("\"productLoadTimer\":");
                if (at != std::string::npos) values.push_back(std::stoi(m.substr(at + 19)));
            }
            return values.size() >= wanted;
        });
        return values;
    };
    parameter(1027, "2");
    publish(R"({"system":{"status":{"operatingMode":"Box Load"}}})");
    std::vector<int> values = loadValues(3);
    ASSERT_GE(values.size(), 3u) << gateway->log();
    EXPECT_EQ(values[0], 120);  // at once, then once a second
    EXPECT_EQ(values[1], 120);
    EXPECT_EQ(values[2], 119);

    publish(R"({"system":{"status":{"operatingMode":"Off"}}})");
    publish(R"({"system":{"status":{"operatingMode":"Box Load"}}})");
    // Started again from the full length: what was sent before the mode went off, however
    // late it comes, counts on down from 119.
    bool full = false;
    EXPECT_TRUE(brokertest::waitUntil([&] {
        for (int value : loadValues(1)) full = full || value == 120;
        return full;
    })) << gateway->log();
}

TEST_F(GatewayTest, SignalsEndTheProcess) {
    startGateway({"-sWIFID", "-i127.0.0.1", "-p8081"});
    ASSERT_TRUE(serves("127.0.0.1", 8081)) << gateway->log();
    kill(gateway->pid(), SIGTERM);
    EXPECT_EQ(gateway->waitExit(kPatienceMs), 0) << gateway->log();
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1:8081/index.html"), 0);

    startGateway({"-sRemote", "-i127.0.0.1", "-p8082"});
    ASSERT_TRUE(serves("127.0.0.1", 8082));
    kill(gateway->pid(), SIGSEGV);
    // A fault sent from outside may land while a thread holds a lock the handler's trace
    // needs (the allocator's, the log's): the handler's alarm then ends the program.
    const int status = gateway->waitExit(kPatienceMs);
    EXPECT_TRUE(status == 128 + SIGSEGV || status == 128 + SIGALRM) << status << "\n" << gateway->log();
}

// How often the thread has given up the processor of its own accord: each wait it entered.
long voluntarySwitches(pid_t pid, pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// At rest the main thread (the process's first) wakes for its one-second tick and nothing
// else: about once a second without notifications, where a wait bounded at 100 ms would wake
// ten times as often, and a tick on a thread of its own would leave it asleep. A
// notification still reaches it, and SIGTERM still ends it.
TEST_F(GatewayTest, MainLoopWakesOnlyForItsTick) {
    startGateway({"-sWIFID", "-i127.0.0.1", "-p8084"}, 1);
    ASSERT_TRUE(serves("127.0.0.1", 8084)) << gateway->log();
    const pid_t pid = gateway->pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = voluntarySwitches(pid, pid);
    ASSERT_GE(before, 0);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long wakes = voluntarySwitches(pid, pid) - before;
    const long seconds = qotest::msSince(start) / 1000;  // at least four, more on a loaded machine
    EXPECT_GE(wakes, 3) << gateway->log();
    EXPECT_LE(wakes, seconds + 2) << gateway->log();

    const long quiet = voluntarySwitches(pid, pid);
    interfaces("CONNECTED", "10.1.2.3");
    EXPECT_TRUE(brokertest::waitUntil([&] { return voluntarySwitches(pid, pid) > quiet; }));
    kill(pid, SIGTERM);
    EXPECT_EQ(gateway->waitExit(kPatienceMs), 0) << gateway->log();
    EXPECT_FALSE(gateway->waitForLog("the stop took longer than", 0)) << gateway->log();
}

// The broker watch opens and closes a descriptor of the broker's queue each period, and the
// server opens each file it sends: the two take the same descriptor numbers in turn, which
// the thread sanitizer must not read as a race (it sees neither the queue's open nor the
// file's, made through openat2).
TEST_F(GatewayTest, ServesFilesWhileTheBrokerWatchChecksItsQueue) {
    startGateway({"-sWIFID", "-i127.0.0.1", "-p8085"}, 100);  // a check every 20 ms
    ASSERT_TRUE(serves("127.0.0.1", 8085)) << gateway->log();
    // One connection, a request each 20 ms: the file's descriptor is the lowest free number,
    // as the watch's was.
    std::vector<std::string> command = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} ", "--rate", "50/s"};
    for (int i = 0; i < 150; ++i) command.push_back("http://127.0.0.1:8085/index.html");
    const std::string codes = wgtest::runOutput(command, 20);
    EXPECT_EQ(qotest::countOf(codes, "200 "), 150) << codes;
    kill(gateway->pid(), SIGTERM);
    EXPECT_EQ(gateway->waitExit(kPatienceMs), 0) << gateway->log();
}

TEST(GatewayAlone, WithoutABrokerEndsWithAFailure) {
    qotest::TempDir root;
    // Pauses scaled down: 120 registration tries in well under a second each.
    qotest::ProgramProcess gateway("gateway", root.path(), {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p8083"},
                                   environment(1000));
    EXPECT_EQ(gateway.waitExit(kPatienceMs), 1) << gateway.log();
    EXPECT_TRUE(gateway.waitForLog("pushpull register failed", 1000));
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1:8083/index.html"), 0);
}

}  // namespace
