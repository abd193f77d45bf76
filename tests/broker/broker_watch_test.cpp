// The broker's watches: the soft watchdog of the remote gateway, the queue monitor's reboot
// path (to the recording stand-ins) and the statistics file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "qo_settings.h"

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

// The statistics file of a broker, and its rows: each with its 15 fixed fields and the four
// values of each monitored queue. A row still being written is left out.
const char kStatsFile[] = "/vum/data/logs/ppstat/ppstats.csv";

std::string statisticsText(const BrokerProcess& broker) { return qotest::readFile(broker.path(kStatsFile)); }

struct StatsRow {
    std::string line;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> queues;
};

std::vector<StatsRow> statisticsRows(const BrokerProcess& broker) {
    std::vector<std::string> lines = split(statisticsText(broker), "\n");
    lines.pop_back();  // what follows the last line feed
    std::vector<StatsRow> rows;
    for (const std::string& line : lines) {
        if (line.rfind("UTC Time", 0) == 0) continue;  // a header
        StatsRow row;
        row.line = line;
        row.fields = split(line, ", ");
        if (row.fields.size() != 16) {
            ADD_FAILURE() << "not a row: " << line;
            continue;
        }
        const std::vector<std::string> values = split(row.fields.back(), ",");
        row.fields.pop_back();
        for (size_t i = 0; i + 4 <= values.size(); i += 4)
            row.queues.emplace_back(values.begin() + (long)i, values.begin() + (long)i + 4);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// The remote gateway's control queue stops taking messages: once the backlog the broker
// keeps for it goes past its bound, the gateway is restarted, once until a message reaches it.
TEST(BrokerWatch, SoftWatchdogRestartsTheRemoteGatewayOnceWhenItsQueueStaysFull) {
    BrokerProcess broker({}, {{"QO_SEND_BACKLOG_BYTES", "64"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component control(QO_CMPID_REMOTE_GATEWAY_CM, "/rgw_CQ", 1, 1024);
    Component data(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ");
    control.request("subscribe", "/system/status");
    ASSERT_TRUE(data.settle());
    auto publish = [&](const char* door) {
        bus.request("publish", std::string("{\"system\":{\"status\":{\"door\":\"") + door + "\"}}}");
    };
    const char kPast[] = "\"/rgw_CQ\" queue : messages it did not take dropped, oldest state first, past its backlog";

    publish("closed");  // fills the control queue
    publish("open");    // waits in the broker
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(standinLog(broker).find(kRestart), std::string::npos);
    publish("closed");  // past the 64 bytes
    ASSERT_TRUE(broker.waitForLog("UNREGISTERING:RGW COMP_IDs"));
    brokertest::waitUntil([&] { return !standinLog(broker).empty(); });
    EXPECT_EQ(qotest::countOf(standinLog(broker), kRestart), 1);
    EXPECT_EQ(qotest::countOf(broker.log(), kPast), 1);
    data.request("get", "/version");  // unregistered now: no answer
    EXPECT_EQ(data.next(500), "");

    // Registered again but still stuck: no second restart, and no second warning within the
    // minute (the drops of a new backlog are counted into the next summed line).
    control.registerQueue();
    control.request("subscribe", "/system/status");
    publish("open");
    publish("closed");
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(qotest::countOf(broker.log(), kPast), 1);
    EXPECT_EQ(qotest::countOf(standinLog(broker), kRestart), 1);

    // Reading again: the message kept for it goes, and the latch is cleared.
    EXPECT_NE(control.next(), "");
    ASSERT_TRUE(broker.waitForLog("RGW recovered after soft watchdog"));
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
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", " 2\n"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    network.request("subscribe", "/system/status");
    for (int i = 0; i < 3; ++i)
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    for (int i = 0; i < 3; ++i) ASSERT_NE(network.next(), "") << i;
    // Rows until the three publishes are all counted, and one more.
    std::vector<StatsRow> rows;
    auto counted = [&] {
        int publishes = 0;
        for (const StatsRow& row : rows) publishes += std::stoi(row.fields[3]);
        return publishes;
    };
    ASSERT_TRUE(brokertest::waitUntil([&] {
        rows = statisticsRows(broker);
        return rows.size() >= 2 && counted() >= 3;
    }, 2 * brokertest::kPatienceMs)) << statisticsText(broker);
    const std::string header = split(statisticsText(broker), "\n")[0];
    EXPECT_EQ(header.rfind("UTC Time, Percent Active, Total Publishes, Publishes, Avg Pub Time, Total Reads, Reads, "
                           "Avg Read Time, Total Saves, Saves, Total Clears, Clears, Subscriptions, Registers, "
                           "Unregisters,/pushpull(Total),/pushpull(Saves),/pushpull(Max),/pushpull(Avg),",
                           0),
              0u)
        << header;
    EXPECT_NE(header.find("/qo_nw_mgr(Total),/qo_nw_mgr(Saves),/qo_nw_mgr(Max),/qo_nw_mgr(Avg)"), std::string::npos);
    int publishes = 0;
    for (const StatsRow& row : rows) {
        publishes += std::stoi(row.fields[3]);
        EXPECT_EQ(std::stoi(row.fields[2]), publishes) << row.line;  // the running total
        if (std::stoi(row.fields[3]) == 0) {
            EXPECT_EQ(row.fields[4], "0.000000");
        }
    }
    EXPECT_EQ(publishes, 3);
}

// The values of one interval under a scripted load, and of the quiet interval after it.
TEST(BrokerWatch, StatisticsOfOneInterval) {
    const int interval = 4;
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", std::to_string(interval)}});
    // Monitored in this order: /pushpull, then the queues as they register.
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component slow(QO_CMPID_LOG_CONSUMER, "/log_consumer", 1, 1024);
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    slow.request("subscribe", "/system/status");
    network.request("subscribe", "/system/status");
    ASSERT_TRUE(slow.settle());
    ASSERT_TRUE(network.settle());
    const char kSlowHeld[] = "\"/log_consumer\" queue : queue full, its messages wait in the broker";
    auto publish = [&](const std::string& door) {
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + door + "\"}}}");
    };

    // The load must fall into one interval: it starts right after a row, and it is tried
    // again when the next row came before it was done.
    size_t loadRow = 0;
    // In milliseconds to the microsecond, as the broker counts: on a quick machine the whole
    // load takes less than one.
    double loadMs = 0;
    for (int attempt = 0; attempt < 3 && loadRow == 0; ++attempt) {
        const size_t before = statisticsRows(broker).size();
        ASSERT_TRUE(brokertest::waitUntil([&] { return statisticsRows(broker).size() > before; },
                                          interval * 1000 + brokertest::kPatienceMs));
        const size_t rowsAtStart = statisticsRows(broker).size();
        const auto start = std::chrono::steady_clock::now();
        // Three publishes, each waited for before the next is sent, so the request queue is
        // empty after every receive; the network's queue holds 1, 2 and, read empty in
        // between, 1 of them. The second finds the slow queue full and is kept for it.
        publish("a" + std::to_string(attempt));
        ASSERT_TRUE(brokertest::waitUntil([&] { return network.waiting() == 1 && slow.waiting() == 1; }));
        publish("b" + std::to_string(attempt));
        ASSERT_TRUE(brokertest::waitUntil([&] { return network.waiting() == 2; }));
        // The slow queue is told first (it subscribed first): with the network's second, the
        // broker has kept this one. Its line comes once a minute, so only the first is awaited.
        if (attempt == 0) {
            ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::countOf(broker.log(), kSlowHeld) == 1; }));
        }
        EXPECT_NE(slow.next(), "");  // the kept one follows
        ASSERT_TRUE(brokertest::waitUntil([&] { return slow.waiting() == 1; }));
        EXPECT_NE(slow.next(), "");
        EXPECT_EQ(network.drain(0).size(), 2u);
        publish("c" + std::to_string(attempt));
        ASSERT_TRUE(brokertest::waitUntil([&] { return network.waiting() == 1 && slow.waiting() == 1; }));
        // Two reads; the bus's queue holds 1 and then 2 replies.
        bus.request("get", "/version", "r1");
        ASSERT_TRUE(brokertest::waitUntil([&] { return bus.waiting() == 1; }));
        bus.request("get", "/version", "r2");
        ASSERT_TRUE(brokertest::waitUntil([&] { return bus.waiting() == 2; }));
        loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (statisticsRows(broker).size() == rowsAtStart) loadRow = rowsAtStart;
        for (Component* c : {&bus, &slow, &network}) c->drain(0);
        ASSERT_TRUE(brokertest::waitUntil(
            [&] { return network.waiting() == 0 && bus.waiting() == 0 && slow.waiting() == 0; }));
    }
    ASSERT_NE(loadRow, 0u) << "no interval of " << interval << " s held the whole load";
    std::vector<StatsRow> rows;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        rows = statisticsRows(broker);
        return rows.size() >= loadRow + 2;
    }, 2 * interval * 1000 + brokertest::kPatienceMs));
    const StatsRow& previous = rows[loadRow - 1];
    const StatsRow& load = rows[loadRow];
    const StatsRow& quiet = rows[loadRow + 1];
    SCOPED_TRACE(load.line + "\n" + quiet.line);
    ASSERT_GE(load.queues.size(), 4u);
    ASSERT_GE(quiet.queues.size(), 4u);

    EXPECT_EQ(load.fields[3], "3");  // Publishes
    EXPECT_EQ(std::stoi(load.fields[2]), std::stoi(previous.fields[2]) + 3);
    // Milliseconds, none spent waiting on the slow queue.
    const double averagePublish = std::stod(load.fields[4]);
    EXPECT_GT(averagePublish, 0.0);
    EXPECT_LE(averagePublish, loadMs);
    EXPECT_EQ(load.fields[6], "2");  // Reads
    EXPECT_EQ(std::stoi(load.fields[5]), std::stoi(previous.fields[5]) + 2);
    EXPECT_GT(std::stod(load.fields[7]), 0.0);
    EXPECT_LE(std::stod(load.fields[7]), loadMs);
    EXPECT_EQ(load.fields[12], "0");  // Subscriptions, Registers, Unregisters came earlier
    EXPECT_EQ(load.fields[13], "0");
    EXPECT_EQ(load.fields[14], "0");
    // Per queue: messages, saves, deepest, average depth.
    EXPECT_EQ(load.queues[0], (std::vector<std::string>{"5", "0", "0", "0.000000"}));  // /pushpull
    EXPECT_EQ(load.queues[1], (std::vector<std::string>{"2", "0", "2", "1.500000"}));  // /jekbus
    EXPECT_EQ(load.queues[3], (std::vector<std::string>{"3", "0", "2", "1.333333"}));  // /qo_nw_mgr

    // Nothing happened in the next interval: every interval figure starts again from zero.
    EXPECT_EQ(quiet.fields[2], load.fields[2]);
    EXPECT_EQ(quiet.fields[3], "0");
    EXPECT_EQ(quiet.fields[4], "0.000000");
    EXPECT_EQ(quiet.fields[5], load.fields[5]);
    EXPECT_EQ(quiet.fields[6], "0");
    EXPECT_EQ(quiet.fields[7], "0.000000");
    for (const std::vector<std::string>& queue : quiet.queues)
        EXPECT_EQ(queue, (std::vector<std::string>{"0", "0", "0", "0.000000"}));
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

    ASSERT_TRUE(broker.waitForLog("QoPushPullQueueMonitor: Queue full failure detected"));
    EXPECT_NE(broker.log().find("QoPushPullQueueMonitor: A queue is full"), std::string::npos);
    EXPECT_NE(broker.log().find("Monitored queue /log_consumer (component ID 1073741840): 2 / 2 messages"),
              std::string::npos);
    ASSERT_TRUE(broker.waitForLog("Received queue full signal (SIGUSR1) - Rebooting system in 5 seconds"));
    const std::string log = broker.log();
    EXPECT_NE(log.find("---- Output from system command top -b -n 1 | grep qo ----"), std::string::npos);
    EXPECT_NE(log.find("001:   17 root qo_pushpull_data"), std::string::npos);
    EXPECT_NE(log.find("---- Output from system command ps -AF | grep qo ----"), std::string::npos);
    brokertest::waitUntil([&] { return standinLog(broker).find("reboot now") != std::string::npos; });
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

namespace {

const char kFailure[] = "QoPushPullQueueMonitor: Queue full failure detected (queue full for ";

// The seconds of the failure line, or -1.
long failureSeconds(const std::string& log) {
    const size_t at = log.find(kFailure);
    return at == std::string::npos ? -1 : std::stol(log.substr(at + sizeof kFailure - 1));
}

}  // namespace

// The failure comes when a queue has been full for the threshold, counted from the first pass
// that saw it full, and not before.
TEST(BrokerWatch, QueueFullFailureWaitsForTheThreshold) {
    const int threshold = 4;
    BrokerProcess broker({}, {{"QO_QUEUE_FULL_SECONDS", std::to_string(threshold)}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component stuck(QO_CMPID_LOG_CONSUMER, "/log_consumer", 2, 1024);
    stuck.request("subscribe", "/system/status");
    ASSERT_TRUE(stuck.settle());
    for (int i = 0; i < 2; ++i)
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    ASSERT_TRUE(brokertest::waitUntil([&] { return stuck.waiting() == 2; }));
    const auto full = std::chrono::steady_clock::now();

    ASSERT_TRUE(broker.waitForLog(kFailure, threshold * 1000 + brokertest::kPatienceMs));
    const long waitedMs = qotest::msSince(full);
    const std::string log = broker.log();
    // The monitor counts whole seconds of its clock from a pass after the queue filled up.
    EXPECT_GE(waitedMs, (threshold - 1) * 1000L);
    const long seconds = failureSeconds(log);
    EXPECT_GE(seconds, threshold);
    EXPECT_LE(seconds, waitedMs / 1000 + 1);
    // One warning and one state line for every pass that saw it full before the failure.
    const std::string before = log.substr(0, log.find(kFailure));
    const int passes = qotest::countOf(before, "QoPushPullQueueMonitor: A queue is full");
    EXPECT_GE(passes, 2);
    EXPECT_EQ(qotest::countOf(before, "Monitored queue /log_consumer (component ID 1073741840): 2 / 2 messages"),
              passes);
}

// A queue that takes one message between two passes starts its count again when it fills up.
TEST(BrokerWatch, QueueThatTookOneMessageCountsAfresh) {
    const int threshold = 6;
    BrokerProcess broker({}, {{"QO_QUEUE_FULL_SECONDS", std::to_string(threshold)}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    // The marker is looked at before the stuck queue in every pass (the monitor keeps the
    // order of registration): a pass that sees the marker full has looked at the stuck queue
    // after it.
    Component marker(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr", 1, 1024);
    Component stuck(QO_CMPID_LOG_CONSUMER, "/log_consumer", 2, 1024);
    marker.request("subscribe", "/system/config");
    stuck.request("subscribe", "/system/status");
    ASSERT_TRUE(stuck.settle());
    auto door = [&](int i) {
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    };
    door(0);
    door(1);
    ASSERT_TRUE(brokertest::waitUntil([&] { return stuck.waiting() == 2; }));
    const std::string stuckFull = "Monitored queue /log_consumer (component ID 1073741840): 2 / 2 messages";
    ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::countOf(broker.log(), stuckFull) >= 2; }));

    EXPECT_NE(stuck.next(), "");
    bus.request("publish", "{\"system\":{\"config\":{\"name\":\"marker\"}}}");
    ASSERT_TRUE(brokertest::waitUntil([&] { return marker.waiting() == 1; }));
    ASSERT_TRUE(broker.waitForLog("Monitored queue /qo_nw_mgr (component ID 1351): 1 / 1 messages"));
    EXPECT_NE(marker.next(), "");
    ASSERT_EQ(broker.log().find(kFailure), std::string::npos) << "failed before the stuck queue took a message";

    door(2);
    ASSERT_TRUE(brokertest::waitUntil([&] { return stuck.waiting() == 2; }));
    const auto refilled = std::chrono::steady_clock::now();
    ASSERT_TRUE(broker.waitForLog(kFailure, threshold * 1000 + brokertest::kPatienceMs));
    EXPECT_GE(qotest::msSince(refilled), (threshold - 1) * 1000L);
    EXPECT_GE(failureSeconds(broker.log()), threshold);
}

// A web client's queue full for well over the threshold reboots nothing: the monitor does not
// even count it as full. (A program's queue does: QueueFullFailureWaitsForTheThreshold.)
TEST(BrokerWatch, FullWebClientQueueNeverReboots) {
    const int threshold = 2;
    BrokerProcess broker({}, {{"QO_QUEUE_FULL_SECONDS", std::to_string(threshold)}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component web(QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C0, "/lazyweb", 1, 1024);
    // Held as its gateway holds it, so that the broker keeps it.
    const mqd_t hold = mq_open(qo::ipcName("/lazyweb").c_str(), O_RDONLY);
    ASSERT_EQ(flock(hold, LOCK_EX | LOCK_NB), 0);
    web.request("subscribe", "/system/status");
    ASSERT_TRUE(web.settle());
    for (int i = 0; i < 3; ++i)
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    ASSERT_TRUE(brokertest::waitUntil([&] { return web.waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(threshold * 2 + 1));
    const std::string log = broker.log();
    EXPECT_EQ(log.find(kFailure), std::string::npos) << log;
    EXPECT_EQ(log.find("QoPushPullQueueMonitor: A queue is full"), std::string::npos) << log;
    EXPECT_EQ(standinLog(broker).find("reboot"), std::string::npos) << standinLog(broker);
    EXPECT_TRUE(broker.running());
    mq_close(hold);
}

// A program that reads, however slowly, keeps its queue full for well over the threshold
// without a failure: the broker keeps what does not fit and the queue moves. A program that
// hangs (stopped) for the threshold still brings the failure and the reboot.
TEST(BrokerWatch, SlowReaderNeverRebootsAHungProgramDoes) {
    const int threshold = 3;
    BrokerProcess broker({}, {{"QO_QUEUE_FULL_SECONDS", std::to_string(threshold)}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component slow(QO_CMPID_LOG_CONSUMER, "/slow", 2, 1024);
    slow.request("subscribe", "/system/status");
    ASSERT_TRUE(slow.settle());
    qotest::ProgramProcess hung("subscriber", broker.root(),
                                {QO_PP_SUBSCRIBER, std::to_string((int)QO_CMP_ID_NETWORK_MANAGER), "/hung",
                                 "/system/status", "2", "1024"});
    ASSERT_TRUE(hung.waitForOutput("sender_id:started;", brokertest::kPatienceMs)) << hung.log();
    int published = 0;
    auto door = [&] {
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(published++) + "\"}}}");
    };

    // Ten publishes a second, of which the slow one reads two and a half: its queue stays full.
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; qotest::msSince(start) < threshold * 3000L; ++tick) {
        door();
        if (tick % 4 == 3) slow.next(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(slow.waiting(), 2);
    EXPECT_EQ(broker.log().find(kFailure), std::string::npos) << broker.log();
    EXPECT_EQ(standinLog(broker).find("reboot"), std::string::npos);

    // The other one hangs; the slow one now reads all it gets.
    ASSERT_EQ(kill(hung.pid(), SIGSTOP), 0);
    for (int i = 0; i < 3; ++i) door();
    const auto hungAt = std::chrono::steady_clock::now();
    while (broker.log().find(kFailure) == std::string::npos && qotest::msSince(hungAt) < brokertest::kPatienceMs) {
        slow.drain(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string log = broker.log();
    EXPECT_NE(log.find(kFailure), std::string::npos) << log;
    // Warned at every pass that found it full and unmoved (the slow one only when first seen
    // full).
    EXPECT_GE(qotest::countOf(log, "Monitored queue /hung (component ID 1351): 2 / 2 messages"), 2) << log;
    EXPECT_TRUE(brokertest::waitUntil([&] { return standinLog(broker).find("reboot now") != std::string::npos; }))
        << standinLog(broker) << broker.log();
    kill(hung.pid(), SIGCONT);
}
