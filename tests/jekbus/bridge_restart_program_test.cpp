// The bus bridge killed and started again while the boards hold alarms and change them, as
// the service manager restarts it: the real broker, jek_sim with the bring-up scenario and
// qo_JEKBUS under one root, and a component that writes a node the bridge follows once a
// second meanwhile, so the dead bridge's queue fills as it does on the controller. Within
// 15 s (of the system's time) of the new bridge's start the tree's active alarms are the
// boards': those set and cleared while it was down included.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_json.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 3;
// The bridge's queue holds six /system documents, as the chaos run's does.
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "6"}, {"QO_MQ_MSGSIZE", "16384"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

// (board address, alarm code as the tree holds it)
using AlarmSet = std::set<std::pair<int, int>>;

int member(JSONNODE* node, const char* name) {
    JSONNODE* found = node ? json_get(node, name) : nullptr;
    return found ? (int)json_as_int(found) : -1;
}

// The alarms still active in the tree; false when the broker did not answer.
bool activeAlarms(brokertest::Component& reader, int& tag, AlarmSet& alarms) {
    const std::string name = "a" + std::to_string(++tag);
    const std::string prefix = "sender_id:" + name + ";";
    reader.drain(0);
    reader.request("get", "/system/alarms/active", name);
    std::string answer;
    for (std::string message; (message = reader.next(1000)) != "";)
        if (message.compare(0, prefix.size(), prefix) == 0) {
            answer = message.substr(prefix.size());
            break;
        }
    JSONNODE* root = answer.empty() ? nullptr : json_parse(answer.c_str());
    JSONNODE* system = root ? json_get(root, "system") : nullptr;
    JSONNODE* list = system ? json_get(system, "alarms") : nullptr;
    JSONNODE* active = list ? json_get(list, "active") : nullptr;
    const bool read = active && json_type(active) == JSON_ARRAY;
    alarms.clear();
    for (json_index_t i = 0; read && i < json_size(active); ++i) {
        JSONNODE* alert = json_get(json_at(active, i), "alert");
        JSONNODE* still = alert ? json_get(alert, "isStillActive") : nullptr;
        if (still && json_as_bool(still)) alarms.insert({member(alert, "equipmentAddress"), member(alert, "code")});
    }
    json_delete(root);
    return read;
}

std::string frames(linktest::LinkRig& sim, const std::string& name) {
    return sim.ctl(std::string("frames ") + UNIT_FRAMES + " " + name).substr(0, 2);
}

}  // namespace

TEST(BridgeRestartPrograms, ActiveAlarmsEqualTheBoardsWithin15SecondsOfTheStart) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string root = broker.root();
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, root);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    auto bridge = std::make_unique<qotest::ProgramProcess>("bridge", root, std::vector<std::string>{JEKBUS_PROGRAM},
                                                           bridgeEnvironment);
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log();
    brokertest::Component reader(QO_CMP_ID_USBMGR, "/alarmreader", 4, 16384);
    brokertest::Component writer(QO_CMP_ID_NETWORK_MANAGER, "/alarmwriter");
    int tag = 0;
    AlarmSet tree;
    auto treeIs = [&](const AlarmSet& boards) { return activeAlarms(reader, tag, tree) && tree == boards; };

    ASSERT_EQ(frames(sim, "alarm_101_set_board1"), "ok");
    ASSERT_EQ(frames(sim, "alarm_106_set_board2"), "ok");
    ASSERT_TRUE(brokertest::waitUntil([&] { return treeIs({{1, 1}, {2, 6}}); })) << bridge->log();
    // The link has handed both records on: none dies with the bridge.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 / kScale));

    ASSERT_EQ(kill(bridge->pid(), SIGKILL), 0);
    ASSERT_EQ(bridge->waitExit(brokertest::kPatienceMs), 128 + SIGKILL);
    // Down for its 5 s: the boards change their alarms, a node it follows is written twice a
    // second (its queue fills).
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(frames(sim, "alarm_101_clear_board1"), "ok");
    ASSERT_EQ(frames(sim, "alarm_102_set_board2"), "ok");
    for (int i = 0; qotest::msSince(ended) < 5000 / kScale; ++i) {
        writer.request("publish", "{\"serverAssigned\":{\"urlsSec\":{\"dataUpload\":\"http://upload.invalid/" +
                                      std::to_string(i) + "\"}}}");
        std::this_thread::sleep_for(std::chrono::milliseconds(500 / kScale));
    }

    bridge = std::make_unique<qotest::ProgramProcess>("bridge2", root, std::vector<std::string>{JEKBUS_PROGRAM},
                                                      bridgeEnvironment);
    const auto started = std::chrono::steady_clock::now();
    const AlarmSet boards = {{2, 2}, {2, 6}};
    EXPECT_TRUE(qotest::waitUntil([&] { return treeIs(boards); }, 15000 / kScale, std::chrono::milliseconds(20)))
        << "after " << qotest::msSince(started) << " ms the tree holds " << tree.size() << " alarms\n"
        << bridge->log() << broker.log();
    EXPECT_EQ(bridge->stop(), 0) << bridge->log();
}
