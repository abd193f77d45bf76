// Board records that reach the bridge before it holds the data they need, and documents it
// cannot use yet: the real broker, jek_sim with the bring-up scenario and qo_JEKBUS, stopped
// by pid. Periods run ten times faster (QO_TIME_SCALE).
#include <gtest/gtest.h>

#include <mqueue.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "broker_test_support.h"
#include "json_at.h"
#include "link_rig.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

// The bridge's gets of `path` the broker received.
int bridgeGets(const std::string& brokerLog, const std::string& path) {
    const std::regex get("mq_receive: .*\\{\"function\":\"get\",\"arg\":\\{\"comp_id\":" +
                         std::to_string((unsigned)QO_CMPID_JEKBUS) + ",\"buffer\":\"([^\"]*)\"");
    int count = 0;
    std::istringstream lines(brokerLog);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, get) && match[1].str() == path) ++count;
    }
    return count;
}

// `name`: the log's, one for each bridge a test starts.
std::unique_ptr<qotest::ProgramProcess> startBridge(const std::string& root,
                                                    std::map<std::string, std::string> environment,
                                                    const std::string& name = "bridge") {
    // The stop line is logged from inside the signal handler (see the start-up test).
    environment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    return std::make_unique<qotest::ProgramProcess>(name, root, std::vector<std::string>{JEKBUS_PROGRAM},
                                                    environment);
}

const char* const kKept = "kept until the bridge holds its data";

// The tree's /system/alarms/active, as a component with room for it reads it.
std::string activeAlarms(brokertest::Component& reader) {
    reader.drain(50);
    reader.request("get", "/system/alarms/active");
    const std::string reply = reader.next();
    return reply.compare(0, 8, "/system/") == 0 ? std::string() : reply;  // "path:{}": none
}

// Code (the record's alarm id less 100), board address and whether still active, of the
// active element with this id.
std::string activeAt(const std::string& tree, int id) {
    for (int i = 0; i < 16; ++i) {
        const std::string base = "/system/alarms/active/" + std::to_string(i);
        if (bridgetest::jsonAt(tree, (base + "/id").c_str()) != std::to_string(id)) continue;
        return bridgetest::jsonAt(tree, (base + "/alert/code").c_str()) + "@" +
               bridgetest::jsonAt(tree, (base + "/alert/equipmentAddress").c_str()) + "," +
               bridgetest::jsonAt(tree, (base + "/alert/isStillActive").c_str());
    }
    return "";
}

// A bridge started again while the whole /system is more than a message of its queue holds
// (4 KB here, the default tree's /system about 7.9 KB): it takes no fragment for its copy but
// asks the node's members one by one, so the alarm a board raises then takes the next id and
// the one active before stays as it is; the tree's active alarms are the boards'.
TEST(BridgeHeldRecords, SystemLargerThanAMessageIsCopiedByItsMembersAndNoActiveAlarmIsOverwritten) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    brokertest::Component reader((eQO_CMP_IDs_)1352, "/heldreader", 4, 12288);
    auto bridge = startBridge(broker.root(), kEnvironment);
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log();
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_set_board3").substr(0, 2), "ok");
    ASSERT_TRUE(brokertest::waitUntil([&] { return activeAt(activeAlarms(reader), 0) == "6@3,true"; }))
        << bridge->log();
    bridge.reset();
    mq_unlink(qo::ipcName("/jekbus").c_str());

    std::map<std::string, std::string> small = kEnvironment;
    small["QO_MQ_MSGSIZE"] = "4096";
    bridge = startBridge(broker.root(), small, "bridge2");
    // Another program's change before the copy: a fragment, which the copy must not be.
    brokertest::Component other((eQO_CMP_IDs_)1351, "/heldother");
    other.request("publish", R"({"system":{"status":{"defrostCycles":3}}})");
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log() << broker.log();
    EXPECT_NE(bridge->log().find("asked one by one"), std::string::npos) << bridge->log();
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_101_set_board1").substr(0, 2), "ok");
    ASSERT_TRUE(bridge->waitForLog("going to publish active alarm", brokertest::kPatienceMs)) << bridge->log();
    std::string tree;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        tree = activeAlarms(reader);
        return activeAt(tree, 1) == "1@1,true";
    })) << tree << bridge->log();
    EXPECT_EQ(activeAt(tree, 0), "6@3,true") << tree;
    EXPECT_EQ(bridgetest::jsonAt(tree, "/system/alarms/active/2"), "") << tree;
    // The counters as the boards hold them: two alarms active.
    reader.request("get", "/system/alarms/meta/numActiveAlerts");
    EXPECT_NE(reader.next().find("2"), std::string::npos);
    EXPECT_EQ(qotest::countOf(bridge->log(), "Received system JSON"), 1) << bridge->log();
    bridge.reset();
    mq_unlink(qo::ipcName("/jekbus").c_str());
}

// The bridge's queue takes 4 KB messages: the 7.9-KB /system reply never arrives whole. A
// board's alarm record sent at once waits for the system copy, which the bridge makes of the
// node's members (a fragment another program publishes meanwhile is no copy), and is applied
// then. The tree's status holds no state here: an interfaces document while the copy has none
// asks /system/status again at a growing pause, never /interfaces at once, and /interfaces
// once the state is there.
TEST(BridgeHeldRecords, AlarmBeforeTheSystemCopyIsAppliedAndNoGetSpins) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    // No state from the boards: the system copy's state comes from the test alone.
    ASSERT_EQ(sim.ctl("hold evconfig on"), "ok");
    brokertest::Component other((eQO_CMP_IDs_)1351, "/heldother");
    other.request("delete", "/system/status/state");
    ASSERT_TRUE(other.settle());
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_set_board3").substr(0, 2), "ok");
    std::map<std::string, std::string> small = kEnvironment;
    small["QO_MQ_MSGSIZE"] = "4096";
    auto bridge = startBridge(broker.root(), small);
    other.request("publish", R"({"system":{"status":{"defrostCycles":3}}})");
    ASSERT_TRUE(other.settle());
    ASSERT_TRUE(bridge->waitForLog("going to publish active alarm", brokertest::kPatienceMs)) << bridge->log();
    const std::string log = bridge->log();
    EXPECT_LT(log.find("asked one by one"), log.find("Received system JSON")) << log;
    EXPECT_LT(log.find("Received system JSON"), log.find("going to publish active alarm")) << log;

    // Interfaces documents while the copy has no state: no get of /interfaces; /system/status
    // asked again with pauses of 0.1, 0.2, 0.4 ... s at this scale, one log line.
    const int systemGetsBefore = bridgeGets(broker.log(), "/system/status");
    const auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        other.request("publish", R"({"interfaces":[{"id":0,"info":{"status":{"ip":"192.168.1.)" +
                                     std::to_string(20 + i) + R"("}}}]})");
        ASSERT_TRUE(other.settle());
    }
    // Two gets at least, however late a loaded machine makes them; then at least 3 s in all,
    // in which a pause that doubles allows 1 + log2(ms / 100 + 1) gets (and one more for the
    // start of the count), one that does not grow about thirty.
    EXPECT_TRUE(brokertest::waitUntil(
        [&] { return bridgeGets(broker.log(), "/system/status") - systemGetsBefore >= 2; }))
        << broker.log();
    const long left = 3000 - qotest::msSince(asked);
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    const long spanMs = qotest::msSince(asked);
    EXPECT_EQ(bridgeGets(broker.log(), "/interfaces"), 0) << broker.log();
    const int systemGets = bridgeGets(broker.log(), "/system/status") - systemGetsBefore;
    EXPECT_LE(systemGets, 2 + (int)std::log2(spanMs / 100.0 + 1)) << "the back-off does not grow; " << spanMs << " ms";
    EXPECT_EQ(qotest::countOf(bridge->log(), "the system copy holds no state"), 1) << bridge->log();

    // The state arrives: /interfaces asked once, /system/status no more.
    other.request("publish", R"({"system":{"status":{"state":"OPERATION"}}})");
    ASSERT_TRUE(other.settle());
    ASSERT_TRUE(brokertest::waitUntil([&] { return bridgeGets(broker.log(), "/interfaces") >= 1; })) << bridge->log();
    const int systemGetsThen = bridgeGets(broker.log(), "/system/status");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(bridgeGets(broker.log(), "/interfaces"), 1) << broker.log();
    EXPECT_EQ(bridgeGets(broker.log(), "/system/status"), systemGetsThen);
    // The bridge keeps its queue; the next bridge of this namespace would take it, small.
    bridge.reset();
    mq_unlink(qo::ipcName("/jekbus").c_str());
}

// An operational record of a board the devices copy has no entry for yet ("Address not
// matching" before): kept, and written to the board's day file once the entry arrives.
TEST(BridgeHeldRecords, OperationalRecordBeforeItsDevicesEntryIsWrittenOnceItComes) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    qotest::makeFolders(broker.root(), "/vum/data/logs/operation/jek17");
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    // Board 17 is in no configuration map: its entry comes from the test alone.
    for (const char* rule : {"evconfig", "map"}) ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " on"), "ok");
    auto bridge = startBridge(broker.root(), kEnvironment);
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log();

    // 2024-03-15 14:05:00 UTC in board time (seconds since 2001-01-01).
    ASSERT_EQ(sim.ctl("oplog 17 732204300").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(bridge->waitForLog(kKept, brokertest::kPatienceMs)) << bridge->log();
    EXPECT_EQ(bridge->log().find("Address not matching"), std::string::npos) << bridge->log();
    const std::string day = broker.root() + "/vum/data/logs/operation/jek17/operation.2024.03.15.csv";
    struct stat st {};
    EXPECT_NE(stat(day.c_str(), &st), 0);

    brokertest::Component other((eQO_CMP_IDs_)1351, "/heldother");
    other.request("publish", R"({"devices":[{"id":0,"device":{"deviceAddress":"17","deviceName":"COOLER-01"}}]})");
    ASSERT_TRUE(other.settle());
    ASSERT_TRUE(bridge->waitForLog("(type 0) applied", brokertest::kPatienceMs)) << bridge->log();
    // The minute's row with the record's values (the day file holds a row per minute).
    const std::string row = "\n1710511500,03:15:2024 T 14:05,";
    ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::readFile(day).find(row) != std::string::npos; }))
        << bridge->log();
    EXPECT_EQ(qotest::countOf(qotest::readFile(day), row), 1);
    EXPECT_EQ(qotest::countOf(bridge->log(), "(type 0) applied"), 1) << bridge->log();
}

// An alarm-log record of a first bring-up, before the configuration map made its board's log
// folder ("not written, record lost" before): kept, and written once the map has made it.
TEST(BridgeHeldRecords, AlarmLogRecordBeforeItsFolderIsWrittenOnceTheMapMakesIt) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    ASSERT_EQ(sim.ctl("hold map on"), "ok");
    auto bridge = startBridge(broker.root(), kEnvironment);
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log();

    // Alarm 106 of board 17 set at 2024-03-15 14:05:09 UTC (board time).
    ASSERT_EQ(sim.ctl("alarmlog 17 732204309 C01 1 106 1 6 1 732204309 17").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(bridge->waitForLog(kKept, brokertest::kPatienceMs)) << bridge->log();
    const std::string file = broker.root() + "/vum/data/logs/alarm/jek17/currentTransaction.csv";
    struct stat st {};
    EXPECT_NE(stat(file.c_str(), &st), 0);

    ASSERT_EQ(sim.ctl("build map boards=17,0 n=1").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::readFile(file).find("\n1710511509,") != std::string::npos; }))
        << bridge->log();
    EXPECT_EQ(qotest::countOf(qotest::readFile(file), "\n1710511509,"), 1) << qotest::readFile(file);
    EXPECT_EQ(bridge->log().find("record lost"), std::string::npos) << bridge->log();
}

}  // namespace
