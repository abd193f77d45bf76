// An alarm set and then cleared by a board, seen from outside: the real broker, jek_sim with
// the bring-up scenario sending the two alarm records, qo_JEKBUS, and pp_probe asking the
// broker for /system/alarms. All under the broker's root, stopped by pid.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_json.h"
#include "qo_alert.h"
#include "qo_alerts.h"
#include "qo_alerts_active.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_alerts_history.h"
#include "qo_alerts_history_wrapper.h"
#include "qo_alerts_meta.h"
#include "qo_system.h"

namespace {

// The broker, the simulator, the bridge and the probe all get this map, so the processes of a test
// run with the same three settings. The bridge gets a copy with one more entry.
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", "10"}};

// pp_probe with these arguments, to its end: what it printed.
std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/unitprobe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("probe", root, argv, kEnvironment);
    // The wait comes first so that a probe that ends in time has printed everything. Its exit
    // status is not looked at: a failed probe shows only in the text returned, which the callers
    // search.
    run.waitExit(brokertest::kPatienceMs);
    return run.output();
}

TEST(UnitAlertsBlackBox, AlarmSetAndClearedByBoard3) {
    // The broker comes first because the others run under its root. Locals are destroyed in
    // reverse order, so the bridge and the simulator go before the broker they talk to.
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    // A ThreadSanitizer option: it turns off reports of signal-unsafe calls made inside signal
    // handlers. A build without that sanitizer ignores it.
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    // No alarm is sent before the bridge has logged the system document. A record that comes
    // earlier is held back and applied later, which is another path than the one tested here.
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_set_board3").substr(0, 2), "ok");
    ASSERT_TRUE(bridge.waitForLog("going to publish active alarm", brokertest::kPatienceMs)) << bridge.log();
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_clear_board3").substr(0, 2), "ok");
    ASSERT_TRUE(bridge.waitForLog("going to publish clear alarms history to pushpull", brokertest::kPatienceMs))
        << bridge.log();

    probe(broker.root(), {"-w", "0", "register", "1351"});
    std::string answer;
    // The lambda leaves its last answer in the outer variable, so that text is both what gets
    // parsed below and what a timeout prints.
    ASSERT_TRUE(brokertest::waitUntil([&] {
        answer = probe(broker.root(), {"-w", "1000", "get", "1351", "/system/alarms"});
        return answer.find("\"alarms\"") != std::string::npos;
    })) << answer << broker.log();

    // Just the first printed line is JSON to parse. Without a newline find gives npos, and substr
    // then takes the whole text.
    JSONNODE* root = json_parse(answer.substr(0, answer.find('\n')).c_str());
    QoSystem system(root, "system");
    json_delete(root);
    QoAlerts* alarms = nullptr;
    ASSERT_TRUE(system.getAlarms(&alarms)) << answer;

    // The freed element: no longer active, its device cleared.
    QoAlertsActiveWrapper* active = nullptr;
    QoAlertsActive element;
    QoAlert* freed = nullptr;
    // The start values are the opposite of what is expected, or impossible, so a getter that
    // reports success without writing cannot pass.
    bool still = true;
    int device = -1, code = 0;
    ASSERT_TRUE(alarms->getActive(&active) && active->searchQoAlertsActiveById(0, element) >= 0) << answer;
    ASSERT_TRUE(element.getAlert(&freed));
    EXPECT_TRUE(freed->getIsStillActive(&still) && !still);
    EXPECT_TRUE(freed->getEquipmentId(&device) && device == 0);

    // History entry 0: the Door Open alarm of board 3, cleared by the device.
    QoAlertsHistoryWrapper* history = nullptr;
    QoAlertsHistory entry;
    QoAlert* cleared = nullptr;
    std::string message, clearedAt;
    int address = 0;
    QoAlert::clearedByEnum by;
    ASSERT_TRUE(alarms->getHistory(&history) && history->searchQoAlertsHistoryById(0, entry) >= 0) << answer;
    ASSERT_TRUE(entry.getAlert(&cleared));
    EXPECT_TRUE(cleared->getCode(&code) && code == 6);
    // The space at the end belongs to the message: it stands there when no short unit name follows
    // the text.
    EXPECT_TRUE(cleared->getUserMessage(&message) && message == "Door Open ");
    EXPECT_TRUE(cleared->getEquipmentAddress(&address) && address == 3);
    EXPECT_TRUE(cleared->getClearedBy(&by) && by == QoAlert::kClearedByDevice);
    // Board time counts from 2001 and the tree holds Unix seconds as decimal text; 978307200
    // seconds lie between the two epochs, so 100000120 becomes "1078307320".
    EXPECT_TRUE(cleared->getTimestampClear(&clearedAt) && clearedAt == std::to_string(100000120u + 978307200u));

    // The meta: one clear, nothing active, the first ring position taken by element 0.
    QoAlertsMeta* meta = nullptr;
    int value = -1;
    ASSERT_TRUE(alarms->getMeta(&meta));
    EXPECT_TRUE(meta->getNumClearedAlerts(&value) && value == 1);
    EXPECT_TRUE(meta->getNumActiveAlerts(&value) && value == 0);
    EXPECT_TRUE(meta->getFirstClearedAlertId(&value) && value == 0);
}

// The broker's /system/alarms, as a data object.
QoSystem alarmsOf(const std::string& root) {
    std::string answer;
    brokertest::waitUntil([&] {
        // The get passes id 1351, so the caller must have registered it with the broker before.
        // The registration outlasts a bridge restart, because the broker process stays the same.
        answer = probe(root, {"-w", "1000", "get", "1351", "/system/alarms"});
        return answer.find("\"alarms\"") != std::string::npos;
    });
    JSONNODE* node = json_parse(answer.substr(0, answer.find('\n')).c_str());
    QoSystem system(node, "system");
    json_delete(node);
    return system;
}

int activeCount(QoSystem& system, int* slotAddress = nullptr, int* slotCount = nullptr) {
    QoAlerts* alarms = nullptr;
    QoAlertsMeta* meta = nullptr;
    int value = -1;
    // The list's own counter is read before meta is pointed at slot 0's counters below. A missing
    // list, meta or counter gives -1, which no expected count equals.
    if (!system.getAlarms(&alarms) || !alarms->getMeta(&meta) || !meta->getNumActiveAlerts(&value)) return -1;
    // The slot results are written only if the answer holds them; otherwise the caller's variables
    // keep what they had.
    if (slotAddress) alarms->getDevicesEquipmentAddress(slotAddress, 0);
    if (slotCount && alarms->getDevicesMeta(&meta, 0)) meta->getNumActiveAlerts(slotCount);
    return value;
}

// An alarm still active when the bridge is killed: the new bridge counts it from the tree's
// active array, and the board's clear ends it as it would have without the restart.
TEST(UnitAlertsBlackBox, AlarmActiveAcrossABridgeRestartIsClearedByTheBoard) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    // Held by pointer so that a second process can take the place of the killed one in the same
    // variable.
    auto bridge = std::make_unique<qotest::ProgramProcess>("bridge", broker.root(),
                                                           std::vector<std::string>{JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge->waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge->log() << broker.log();
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_set_board3").substr(0, 2), "ok");
    ASSERT_TRUE(bridge->waitForLog("going to publish active alarm", brokertest::kPatienceMs)) << bridge->log();
    probe(broker.root(), {"-w", "0", "register", "1351"});
    QoSystem before = alarmsOf(broker.root());
    // Shows that the alarm has reached the tree before the kill; without it the new bridge would
    // have nothing to count.
    ASSERT_EQ(activeCount(before), 1);

    // SIGKILL cannot be caught, so the bridge gets no chance to tidy up its alerts. The exit is
    // awaited before the second bridge starts, so the two never run side by side; the status is
    // 128 + 9 = 137.
    ASSERT_EQ(kill(bridge->pid(), SIGKILL), 0);
    EXPECT_EQ(bridge->waitExit(brokertest::kPatienceMs), 128 + SIGKILL);
    bridge = std::make_unique<qotest::ProgramProcess>("bridge2", broker.root(),
                                                      std::vector<std::string>{JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge->waitForLog("reset_alarm_meta::", brokertest::kPatienceMs)) << bridge->log() << broker.log();
    // The counters as the tree's active array has them: one alarm, in board 3's slot.
    int address = 0, count = 0;
    QoSystem restarted = alarmsOf(broker.root());
    EXPECT_EQ(activeCount(restarted, &address, &count), 1);
    EXPECT_EQ(address, 3);
    EXPECT_EQ(count, 1);

    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " alarm_door_open_clear_board3").substr(0, 2), "ok");
    ASSERT_TRUE(bridge->waitForLog("going to publish clear alarms history to pushpull", brokertest::kPatienceMs))
        << bridge->log();
    QoSystem after = alarmsOf(broker.root());
    EXPECT_EQ(activeCount(after, &address, &count), 0);
    // count still held 1 from the check after the restart, so 0 here must have come from the new
    // answer.
    EXPECT_EQ(count, 0);
    QoAlerts* alarms = nullptr;
    QoAlertsActiveWrapper* active = nullptr;
    QoAlertsActive element;
    QoAlert* freed = nullptr;
    bool still = true;
    ASSERT_TRUE(after.getAlarms(&alarms) && alarms->getActive(&active) &&
                active->searchQoAlertsActiveById(0, element) >= 0 && element.getAlert(&freed));
    EXPECT_TRUE(freed->getIsStillActive(&still) && !still);
    QoAlertsHistoryWrapper* history = nullptr;
    QoAlertsHistory entry;
    ASSERT_TRUE(alarms->getHistory(&history));
    EXPECT_GE(history->searchQoAlertsHistoryById(0, entry), 0);
    // Unlike the kill above, this is a requested stop, and the restarted bridge must end it with
    // status 0.
    EXPECT_EQ(bridge->stop(), 0) << bridge->log();
}

}  // namespace
