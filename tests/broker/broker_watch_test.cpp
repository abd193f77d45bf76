// The broker's watches: the soft watchdog of the remote gateway, the queue monitor's reboot
// path (to the recording stand-ins) and the statistics file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "broker_test_support.h"

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::standinLog;

namespace {

const char kRestart[] = "systemctl restart remote_gateway.service";

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

TEST(BrokerWatch, SoftWatchdogRestartsTheRemoteGatewayOnceWhenItsQueueStaysFull) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component control(QO_CMPID_REMOTE_GATEWAY_CM, "/rgw_CQ", 1, 1024);
    Component data(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ");
    control.request("subscribe", "/system/status");
    ASSERT_TRUE(data.settle());

    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"closed\"}}}");  // fills the control queue
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"open\"}}}");    // times out
    ASSERT_TRUE(broker.waitForLog("UNREGISTERING:RGW COMP_IDs", 5000));
    for (int i = 0; i < 100 && standinLog(broker).empty(); ++i) usleep(30000);
    EXPECT_EQ(qotest::countOf(standinLog(broker), kRestart), 1);
    data.request("get", "/version");  // unregistered now: no answer
    EXPECT_EQ(data.next(500), "");

    // Registered again but still stuck: logged only, no second restart.
    control.registerQueue();
    control.request("subscribe", "/system/status");
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"closed\"}}}");
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(qotest::countOf(broker.log(), "Send message from pushpull to \"/rgw_CQ\""), 2);
    EXPECT_EQ(qotest::countOf(standinLog(broker), kRestart), 1);

    // Reading again: the next send succeeds and clears the latch.
    EXPECT_NE(control.next(), "");
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"open\"}}}");
    ASSERT_TRUE(broker.waitForLog("RGW recovered after soft watchdog", 3000));
}

TEST(BrokerWatch, SoftWatchdogLeavesAMessageTooLargeAlone) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component data(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ", 4, 128);
    data.request("subscribe", "/system/config");
    bus.request("publish", "{\"system\":{\"config\":{\"name\":\"" + std::string(200, 'n') + "\"}}}");
    ASSERT_TRUE(bus.settle());
    EXPECT_NE(broker.log().find("Send message from pushpull to \"/rgw_DQ\""), std::string::npos);
    EXPECT_EQ(standinLog(broker).find(kRestart), std::string::npos);
    data.request("get", "/version", "still");
    EXPECT_EQ(data.next().rfind("sender_id:still;", 0), 0u);
}

TEST(BrokerWatch, StatisticsRowsPerInterval) {
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", " 1\n"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    network.request("subscribe", "/system/status");
    for (int i = 0; i < 3; ++i)
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    EXPECT_EQ(network.drain(500).size(), 3u);
    const std::string file = broker.path("/vum/data/logs/ppstat/ppstats.csv");
    std::vector<std::string> lines;
    for (int i = 0; i < 150; ++i) {
        lines = split(qotest::readFile(file), "\n");
        if (lines.size() >= 4) break;  // header, two rows, and the end of the last line
        usleep(20000);
    }
    ASSERT_GE(lines.size(), 4u) << qotest::readFile(file);
    EXPECT_EQ(lines[0].rfind("UTC Time, Percent Active, Total Publishes, Publishes, Avg Pub Time, Total Reads, Reads, "
                             "Avg Read Time, Total Saves, Saves, Total Clears, Clears, Subscriptions, Registers, "
                             "Unregisters,/pushpull(Total),/pushpull(Saves),/pushpull(Max),/pushpull(Avg),",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("/qo_nw_mgr(Total),/qo_nw_mgr(Saves),/qo_nw_mgr(Max),/qo_nw_mgr(Avg)"),
              std::string::npos);
    int publishes = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], ", ");
        ASSERT_GE(fields.size(), 16u) << lines[i];
        publishes += std::stoi(fields[3]);
        EXPECT_EQ(std::stoi(fields[2]), publishes) << lines[i];  // the running total
        if (std::stoi(fields[3]) == 0) {
            EXPECT_EQ(fields[4], "0.000000");
        }
    }
    EXPECT_EQ(publishes, 3);
}

TEST(BrokerWatch, StatisticsOffForAnIntervalOfZero) {
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", "none"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"x\"}}}");
    usleep(1500000);
    EXPECT_FALSE(fileExists(broker.path("/vum/data/logs/ppstat/ppstats.csv")));
}

TEST(BrokerWatch, QueueFullRebootsThroughTheSignalAndEnds) {
    BrokerProcess broker({}, {{"QO_QUEUE_FULL_SECONDS", "2"},
                              {"QO_STANDIN_OUT_top", "  17 root qo_pushpull_data"},
                              {"QO_STANDIN_OUT_ps", "root 17 1 qo_pushpull_data"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component stuck(QO_CMPID_LOG_CONSUMER, "/log_consumer", 2, 1024);
    stuck.request("subscribe", "/system/status");
    for (int i = 0; i < 2; ++i)
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(stuck.waiting(), 2);

    ASSERT_TRUE(broker.waitForLog("QoPushPullQueueMonitor: Queue full failure detected", 6000));
    EXPECT_NE(broker.log().find("QoPushPullQueueMonitor: A queue is full"), std::string::npos);
    EXPECT_NE(broker.log().find("Monitored queue /log_consumer (component ID 1073741840): 2 / 2 messages"),
              std::string::npos);
    ASSERT_TRUE(broker.waitForLog("Received queue full signal (SIGUSR1) - Rebooting system in 5 seconds", 5000));
    const std::string log = broker.log();
    EXPECT_NE(log.find("---- Output from system command top -b -n 1 | grep qo ----"), std::string::npos);
    EXPECT_NE(log.find("001:   17 root qo_pushpull_data"), std::string::npos);
    EXPECT_NE(log.find("---- Output from system command ps -AF | grep qo ----"), std::string::npos);
    for (int i = 0; i < 100 && standinLog(broker).find("reboot now") == std::string::npos; ++i) usleep(100000);
    const std::string recorded = standinLog(broker);
    EXPECT_NE(recorded.find("reboot now"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("top -b -n 1"), std::string::npos);
    EXPECT_NE(recorded.find("pstree"), std::string::npos);
    EXPECT_FALSE(fileExists(broker.path("/var/volatile/tmp/restartPushPull.sh")));
    EXPECT_FALSE(fileExists(broker.path("/vum/data/logs/pushpullCmdResult.txt")));

    // No reboot came: the broker ends itself 30 s after the failure, without running
    // destructors under its request thread.
    EXPECT_EQ(broker.waitExit(35000), 255);
}
