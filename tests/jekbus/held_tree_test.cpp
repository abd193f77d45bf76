// The held tree alone: a recording broker, the copies it is given, and a core that counts the
// first copies it is told of. The first copy only from the whole
// node, the node made of its parts, the asking again until the copy has a state, and the
// republish after a broker restart.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge_fixture.h"
#include "held_tree.h"
#include "qo_alerts.h"
#include "qo_json_obj.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_test_support.h"

namespace {

using bridgetest::RecordingBroker;

struct Core : HeldTreeCore {
    void systemCopyTaken(QoSystem&) override { ++handed; }
    bool getSystemState(QoSystemStatus::stateEnum* state) const override {
        *state = QoSystemStatus::kStateOPERATION;
        return hasState;
    }
    void applyWhatWaited() override { ++applied; }
    bool documentsPutOff() const override { return putOff; }
    bool factoryResetDone() const override { return resetDone; }

    int handed = 0;
    int applied = 0;
    bool hasState = false;
    bool putOff = true, resetDone = false;
};

class Tree : public ::testing::Test {
protected:
    std::string info() const {
        QoInfo* held = nullptr;
        std::string name;
        if (system.getInfo(&held) && held) held->getName(&name);
        return name;
    }

    QoLoopTimers timers;
    Core core;
    RecordingBroker broker;
    QoSystem system{"system"};
    QoDevicesWrapper devices{"devices"};
    HeldTree tree{timers, core, &broker, system, devices};
};

TEST_F(Tree, FirstCopyOnlyFromTheWholeNode) {
    EXPECT_FALSE(tree.process_tagged_reply("other", "{\"system\":{}}"));
    EXPECT_FALSE(tree.hasSystemCopy());
    EXPECT_TRUE(tree.process_tagged_reply(HeldTree::kSystemTag, "{\"system\":{\"info\":{\"name\":\"A\"}}}"));
    EXPECT_TRUE(tree.hasSystemCopy());
    EXPECT_EQ(info(), "A");
    // Later answers to the same get are not the copy: its changes come as fragments.
    EXPECT_TRUE(tree.process_tagged_reply(HeldTree::kSystemTag, "{\"system\":{\"info\":{\"name\":\"B\"}}}"));
    EXPECT_EQ(core.handed, 1);
    EXPECT_EQ(info(), "A");
}

// The master reports its state before the broker's answer to the bridge's get comes; the
// answer was made before the broker took the bridge's document (whose notice the bridge never
// gets): the copy keeps the reported state, or the boards are never polled.
TEST_F(Tree, WhatTheBridgePublishedBeforeTheCopyStaysOnTopOfIt) {
    QoSystemStatus status("status");
    status.setState(QoSystemStatus::kStateOPERATION);
    QoSystem report("system");
    report.setStatus(status);
    tree.publishSystem(report);
    ASSERT_EQ(broker.publishes().size(), 1u);
    EXPECT_TRUE(tree.process_tagged_reply(
        HeldTree::kSystemTag,
        "{\"system\":{\"info\":{\"name\":\"A\"},\"status\":{\"state\":\"POWER_DOWN\",\"door\":\"open\"}}}"));
    ASSERT_TRUE(tree.hasSystemCopy());
    QoSystemStatus* held = nullptr;
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    ASSERT_TRUE(system.getStatus(&held) && held && held->getState(&state));
    EXPECT_EQ(state, QoSystemStatus::kStateOPERATION);
    QoSystemStatus::doorEnum door = QoSystemStatus::kDoorClose;
    EXPECT_TRUE(held->getDoor(&door));  // the rest of the copy is the tree's
    EXPECT_EQ(door, QoSystemStatus::kDoorOpen);
    EXPECT_EQ(info(), "A");
}

TEST_F(Tree, NothingTakenAfterAFactoryReset) {
    core.resetDone = true;
    EXPECT_TRUE(tree.process_tagged_reply(HeldTree::kSystemTag, "{\"system\":{\"info\":{\"name\":\"A\"}}}"));
    EXPECT_EQ(core.handed, 0);
    EXPECT_FALSE(tree.hasSystemCopy());
}

TEST_F(Tree, CopyMadeOfItsPartsWhenTheWholeDoesNotFit) {
    EXPECT_FALSE(tree.process_unanswered_get("/system/info:{}"));  // no parts asked yet
    EXPECT_TRUE(tree.process_unanswered_get("/system:{}"));
    ASSERT_EQ(broker.unanswered, std::vector<std::string>{HeldTree::kSystemPartTag});
    const std::string get = broker.calls.back();
    ASSERT_EQ(get.compare(0, 12, "get /system/"), 0) << get;
    // The paths asked, in order: each answered once, a document or "path:{}".
    std::vector<std::string> paths;
    std::string list = get.substr(4, get.find(" tag=") - 4);
    for (size_t at = 0; at != std::string::npos;) {
        const size_t end = list.find(';', at);
        paths.push_back(list.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    ASSERT_GT(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/system/info");
    EXPECT_TRUE(tree.process_tagged_reply(HeldTree::kSystemPartTag, "{\"system\":{\"info\":{\"name\":\"P\"}}}"));
    EXPECT_FALSE(tree.process_unanswered_get(paths[2] + ":{}"));  // not the one answered next
    for (size_t i = 1; i + 1 < paths.size(); ++i) EXPECT_TRUE(tree.process_unanswered_get(paths[i] + ":{}")) << i;
    EXPECT_FALSE(tree.hasSystemCopy());
    EXPECT_TRUE(tree.process_unanswered_get(paths.back() + ":{}"));
    EXPECT_TRUE(tree.hasSystemCopy());
    EXPECT_EQ(info(), "P");
    EXPECT_FALSE(tree.process_unanswered_get("/system:{}"));  // the copy is held
}

// The ask timer's own runs, by the loop's turns: /system while there is no copy,
// /system/status while the copy holds no state and a document waits for it, then done.
TEST_F(Tree, AsksTheNodeThenItsStateUntilItHasBoth) {
    bridgetest::TimeScale scale(100);  // the first pause 10 ms, the longest 600 ms
    auto turnsUntil = [&](const std::function<bool()>& condition, long boundMs) {
        return bridgetest::runLoopUntil(timers, condition, boundMs);
    };
    tree.askSystemAgain();
    EXPECT_TRUE(turnsUntil([&] { return broker.count("get /system tag=jekbus_system") >= 2; }, 10000));
    EXPECT_EQ(broker.count("get /system/status"), 0);
    EXPECT_TRUE(tree.process_tagged_reply(HeldTree::kSystemTag, "{\"system\":{\"info\":{\"name\":\"A\"}}}"));
    EXPECT_TRUE(turnsUntil([&] { return broker.count("get /system/status") >= 1; }, 10000));
    core.hasState = true;
    EXPECT_TRUE(turnsUntil([&] { return core.applied == 1; }, 10000));
    const int asked = broker.count("get /system/status");
    EXPECT_FALSE(turnsUntil([&] { return broker.count("get /system/status") > asked; }, 500));
    EXPECT_FALSE(tree.asking());
}

TEST_F(Tree, RepublishCarriesTheCoreAddresses) {
    QoSystemStatus status;
    status.setDoor(QoSystemStatus::kDoorClose);
    system.setStatus(status);
    tree.republish_held_data("00:11:22:33:44:55", "0.0.0.0");
    ASSERT_EQ(broker.publishes().size(), 1u);
    const std::string published = broker.publishes()[0];
    EXPECT_NE(published.find("\"ethernetMAC\":\"00:11:22:33:44:55\""), std::string::npos) << published;
    EXPECT_EQ(published.find("remoteIP"), std::string::npos) << published;  // no tunnel yet
    broker.calls.clear();
    tree.republish_held_data("", "10.8.0.2");
    ASSERT_EQ(broker.publishes().size(), 1u);
    EXPECT_NE(broker.publishes()[0].find("\"remoteIP\":\"10.8.0.2\""), std::string::npos) << broker.publishes()[0];
}

}  // namespace

namespace {

// A held list of `count` alarms of board 1, as the alert book writes them, its meta and
// eight board slots; info alerts beside it, one entry.
std::string heldLists(int count) {
    std::string active;
    for (int id = 0; id < count; ++id)
        active += (id ? "," : "") + std::string("{\"id\":") + std::to_string(id) + ",\"alert\":{\"code\":" +
                  std::to_string(id + 1) +
                  ",\"equipmentAddress\":1,\"equipmentId\":1,\"isStillActive\":true,\"clearedBy\":\"error\","
                  "\"action\":\"set\",\"update\":false,\"priority\":\"critical\",\"userMessage\":\"High Box "
                  "Temperature \",\"equipmentType\":0,\"timestampFirst\":\"1078307200\",\"timestampLast\":"
                  "\"1078307200\",\"timestampClear\":\"\"}}";
    std::string slots;
    for (int id = 0; id < 8; ++id)
        slots += (id ? "," : "") + std::string("{\"id\":") + std::to_string(id) + ",\"equipmentAddress\":" +
                 (id ? "0" : "1") + ",\"meta\":{\"numActiveAlerts\":" + (id ? "0" : std::to_string(count)) +
                 ",\"numAlertsInActiveArray\":0,\"szClearedAlerts\":0,\"firstClearedAlertId\":0,"
                 "\"lastClearedAlertId\":0}}";
    return "{\"system\":{\"alarms\":{\"active\":[" + active + "],\"meta\":{\"numActiveAlerts\":" +
           std::to_string(count) + ",\"numAlertsInActiveArray\":0,\"szClearedAlerts\":0,\"numClearedAlerts\":7},"
           "\"devices\":[" + slots + "]},\"infoalerts\":{\"active\":[{\"id\":0,\"alert\":{\"code\":2,"
           "\"equipmentAddress\":1,\"isStillActive\":true}}],\"meta\":{\"numActiveAlerts\":1}}}}";
}

std::string listText(QoSystem& system, bool alarms) {
    QoAlerts* list = nullptr;
    std::string text;
    if ((alarms ? system.getAlarms(&list) : system.getInfoalerts(&list)) && list) list->toJson(text);
    return text;
}

}  // namespace

// After a broker restart the held lists go out in documents that each fit a message of the
// broker's queue, and together they are the held lists: every entry, the meta and the slots.
TEST_F(Tree, RepublishedListsFitTheBrokersMessagesAndAddUpToTheHeldOnes) {
    struct Case {
        size_t messageSize;
        int alarms;
    };
    for (const Case& c : {Case{4096, 20}, Case{4096, 60}, Case{8192, 20}, Case{8192, 60}}) {
        SCOPED_TRACE(std::to_string(c.messageSize) + " bytes, " + std::to_string(c.alarms) + " alarms");
        QoSystem held("system");
        QoJsonObjFactory factory;
        const std::shared_ptr<qoJsonObj> object = factory.makeObj(heldLists(c.alarms));
        ASSERT_TRUE(object && object->objType == kSystemObj);
        static_cast<QoSystem*>(object.get())->copyValid(held);
        system = held;
        broker.calls.clear();
        broker.limit = c.messageSize;
        tree.republish_held_data("", "");

        QoSystem merged("system");
        for (const std::string& published : broker.publishes()) {
            EXPECT_TRUE(broker.fits(published)) << published.size() << " bytes: " << published.substr(0, 200);
            const std::shared_ptr<qoJsonObj> piece = factory.makeObj(published);
            ASSERT_TRUE(piece && piece->objType == kSystemObj) << published;
            static_cast<QoSystem*>(piece.get())->copyValid(merged);
        }
        EXPECT_EQ(listText(merged, true), listText(held, true));
        EXPECT_EQ(listText(merged, false), listText(held, false));
    }
}
