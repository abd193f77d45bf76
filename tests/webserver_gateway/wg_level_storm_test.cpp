// A stranger with no passcode changes the debug level as fast as one connection goes: the
// real broker, web gateway and debug logger, with the bus bridge on jek_sim, under one root.
// The controller keeps serving, the syslog daemon is restarted at a bounded pace (the
// recording stand-in counts), the last level lands, and the boards are not written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link_rig.h"
#include "wg_gateway_rig.h"

namespace {

using brokertest::kPatienceMs;

constexpr int kScale = 10;
// The storm: 150 s on the controller.
constexpr long kStormMs = 150000 / kScale;
// The debug logger's least time between two rewrites of the level line, at this scale.
constexpr long kLevelPauseMs = 5000 / kScale;
const char kConf[] =
    "# syslog configuration\n"
    "# LNX_VUM_DEBG_LOGGER log level\n"
    "*.notice\t\t /vum/data/logs/debug/syslog.txt\n";

class LevelStormTest : public testing::Test {
protected:
    void SetUp() override {
        environment = {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
        // A queue of an own program that stays full this long reboots (to the stand-in).
        auto brokerEnvironment = environment;
        brokerEnvironment["QO_QUEUE_FULL_SECONDS"] = "5";
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, brokerEnvironment);
        for (const char* folder : {"/vum/html", "/vum/data", "/vum/data/logs", "/vum/data/logs/debug", "/vum/fw",
                                   "/etc"})
            mkdir(broker->path(folder).c_str(), 0755);
        qotest::writeFile(broker->path("/etc/syslog.conf"), kConf);
        nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/stormnm", 3, 12288);
        reader = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1353, "/stormread", 3, 12288);

        sim = std::make_unique<linktest::LinkRig>(std::vector<std::string>{"--scenario", JEK_SIM_SCENARIO}, environment,
                                                  false, std::vector<std::string>{}, broker->root());
        auto bridgeEnvironment = environment;
        bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
        bridge = std::make_unique<qotest::ProgramProcess>("bridge", broker->root(),
                                                          std::vector<std::string>{JEKBUS_PROGRAM}, bridgeEnvironment);
        for (const char* line : {"Received system JSON", "Received sys protected", "quickSetup_process_EV_config publish"})
            ASSERT_TRUE(bridge->waitForLog(line, kPatienceMs)) << line << logs();

        logger = std::make_unique<qotest::ProgramProcess>("debug_logger", broker->root(),
                                                          std::vector<std::string>{DEBUG_LOGGER_PROGRAM}, environment);
        // The get at its start brings the tree's level: the first rewrite.
        ASSERT_TRUE(brokertest::waitUntil([&] { return restarts() == 1; })) << logs();

        // Real seconds for the gateway: the session must not idle out on a loaded machine.
        auto gatewayEnvironment = environment;
        gatewayEnvironment["QO_TIME_SCALE"] = "1";
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            gateway = std::make_unique<qotest::ProgramProcess>(
                "gateway", broker->root(), std::vector<std::string>{GATEWAY_PROGRAM, "-e"}, gatewayEnvironment);
            gateway->waitFor([&] { return registered() || !gateway->running(); }, kPatienceMs);
            if (registered()) break;
            const bool noMemory = gateway->log().find("Unable to open message queue") != std::string::npos;
            ASSERT_TRUE(noMemory && qotest::msSince(begin) < qotest::kQueueMemoryWaitMs) << gateway->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The boards' reports keep the gateway's small queue busy: a notice that found it full
        // is published again.
        ASSERT_TRUE(brokertest::waitUntil([&] {
            nm->request("publish", R"({"interfaces":[{"id":0,"wifiStatus":{"status":"associated"},)"
                                   R"("info":{"status":{"ip":"127.0.0.1"}}}]})");
            return nm->settle() &&
                   qotest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1/none") != 0; }, 1000);
        })) << logs();
    }
    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->stop(), 0) << bridge->log();
        }
    }
    bool registered() const { return gateway->log().find("pushpull register success") != std::string::npos; }
    int restarts() const {
        return qotest::countOf(brokertest::standinLog(*broker), "systemctl restart syslog.service");
    }
    std::string levelLine() const {
        const std::string conf = qotest::readFile(broker->path("/etc/syslog.conf"));
        const size_t marker = conf.find("log level\n");
        return marker == std::string::npos ? "" : conf.substr(marker + 10, conf.find('\t', marker) - marker - 10);
    }
    int protectedFrames() {
        const auto events = linktest::only(sim->events(), "rx", "data");
        return (int)std::count_if(events.begin(), events.end(),
                                  [](const linktest::FrameEvent& e) { return e.type == 15; });
    }
    std::string logs() const {
        return "\n--- broker\n" + broker->log() + "\n--- logger\n" + (logger ? logger->log() : "") +
               "\n--- bridge\n" + (bridge ? bridge->log() : "") + "\n--- gateway\n" + (gateway ? gateway->log() : "");
    }

    std::map<std::string, std::string> environment;
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<brokertest::Component> nm, reader;
    std::unique_ptr<linktest::LinkRig> sim;
    std::unique_ptr<qotest::ProgramProcess> bridge, logger, gateway;
};

TEST_F(LevelStormTest, OneSessionsLevelStormIsFoldedAndTheControllerKeepsServing) {
    wgtest::SourcedClient stranger("127.0.0.1", "stranger");
    ASSERT_TRUE(stranger.connect()) << gateway->log();
    const int restartsBefore = restarts();
    const int framesBefore = protectedFrames();
    const size_t brokerLogBefore = broker->log().size();

    // The storm on its own thread: "info" and "notice" in turn, ended by "warning".
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0}, refused{0};
    std::thread storm([&] {
        wgtest::KeptConnection connection(80);
        const std::string path = "/api/v1/Messages/" + stranger.endpoint + "/Publish";
        auto publish = [&](const char* level) {
            const std::string body = "{\"TimeStamp\":" + std::to_string(++stranger.stamp) +
                                     ",\"SenderID\":\"stranger\",\"TargetID\":\"VUM\",\"Data\":{\"logs\":"
                                     "{\"debugloglevel\":\"" + level + "\"}}}";
            return connection.post(path, stranger.token, body);
        };
        for (int n = 0; !stop && connection.open(); ++n) (publish(n % 2 ? "notice" : "info") == 200 ? accepted : refused)++;
        (publish("warning") == 200 ? accepted : refused)++;
    });

    // Meanwhile another program's gets, one after another: each is answered, none waits long.
    long slowest = 0;
    int gets = 0;
    const auto start = std::chrono::steady_clock::now();
    while (qotest::msSince(start) < kStormMs) {
        const std::string tag = "g" + std::to_string(++gets);
        const auto asked = std::chrono::steady_clock::now();
        reader->request("get", "/version", tag);
        long took = -1;
        for (std::string m = reader->next(5000); !m.empty(); m = reader->next(5000)) {
            if (m.rfind("sender_id:" + tag + ";", 0) == 0) {
                took = qotest::msSince(asked);
                break;
            }
        }
        ASSERT_GE(took, 0) << "get " << gets << " never answered" << logs();
        slowest = std::max(slowest, took);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    storm.join();
    const long stormMs = qotest::msSince(start);
    const int made = restarts() - restartsBefore;
    std::cout << accepted << " changes accepted (" << refused << " refused) in " << stormMs << " ms; " << made
              << " syslog restarts; " << gets << " gets, slowest " << slowest << " ms; "
              << protectedFrames() - framesBefore << " protected-data frames" << std::endl;
    EXPECT_GT(accepted, 100) << "no storm" << logs();
    // A get waits at most for the broker's one-second waits of the request ahead of it
    // (one for each own program's queue that is full), never for the logger's backlog.
    EXPECT_LT(slowest, 5000);

    // The last change lands; the daemon was restarted at most once a pause.
    EXPECT_TRUE(brokertest::waitUntil([&] { return levelLine() == "*.warn"; })) << levelLine() << logs();
    EXPECT_GE(made, 2);
    EXPECT_LE(made, (int)(qotest::msSince(start) / kLevelPauseMs) + 2);
    // The session's changes reach the broker at most four a second (the newest winning), and
    // the broker's lines about the queues that fill with them come a few a minute.
    const std::string brokerLog = broker->log().substr(brokerLogBefore);
    int forwarded = 0;
    std::map<std::string, int> fullLines;
    std::istringstream lines(brokerLog);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("mq_receive") != std::string::npos && line.find("\"function\":\"publish\"") != std::string::npos &&
            line.find("debugloglevel") != std::string::npos)
            ++forwarded;
        const size_t full = line.find("\" queue : queue full, its messages wait in the broker");
        if (full != std::string::npos) ++fullLines[line.substr(0, full)];
    }
    std::cout << forwarded << " changes reached the broker" << std::endl;
    EXPECT_GE(forwarded, 2);
    EXPECT_LE(forwarded, (int)(stormMs * 5 / 1000) + 3) << accepted << " accepted";
    const long minute = 60000 / kScale;
    for (const auto& queue : fullLines) EXPECT_LE(queue.second, stormMs / minute + 2) << queue.first;
    // No queue stayed full: no reboot.
    EXPECT_EQ(brokertest::standinLog(*broker).find("reboot"), std::string::npos) << brokertest::standinLog(*broker);
    EXPECT_EQ(broker->log().find("Queue full failure"), std::string::npos);
    // The debug level is nothing the boards keep.
    EXPECT_EQ(protectedFrames(), framesBefore);
    EXPECT_TRUE(logger->running());
}

}  // namespace
