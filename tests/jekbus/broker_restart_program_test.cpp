// The broker killed and started again while the programs run, as the service manager restarts
// it: the real broker, jek_sim with the bring-up scenario, qo_JEKBUS, the debug logger and the
// firmware manager under one root, pp_probe outside. Within 15 s (of the system's time) of the
// new broker's start each program is served again: the alarm a board holds is in the tree
// again, a board's door change reaches the tree, a debug level reaches syslog.conf and a
// firmware node change reaches the firmware manager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "alert_list.h"
#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_test_support.h"

namespace {

using bridgetest::AlertCounts;
using bridgetest::AlertList;

// The system's own periods: the 15 s are a bound of the system's time, and at a shorter
// scale a loaded machine's process starts and wake-ups alone outlasted their share of it.
constexpr int kScale = 1;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
const char kConf[] =
    "# syslog configuration\n*.err\t\t /dev/console\n# LNX_VUM_DEBG_LOGGER log level\n"
    "*.notice\t\t /vum/data/logs/debug/syslog.txt\n# end\n";
const char kStale[] = "node is stale, clean it up";
const char kAnew[] = "the broker started anew";
const char kClientAnew[] = "QoPushpullApi : the broker started anew";

// pp_probe with these arguments, to its end: what it printed.
std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/restartprobe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("probe", root, argv, kEnvironment);
    run.waitExit(brokertest::kPatienceMs);
    return run.output();
}

std::string frames(linktest::LinkRig& sim, const std::string& name) {
    return sim.ctl(std::string("frames ") + UNIT_FRAMES + " " + name).substr(0, 2);
}

}  // namespace

TEST(BrokerRestartPrograms, EveryProgramIsServedAgainWithin15Seconds) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string root = broker.root();
    for (const char* folder : {"/etc", "/vum/data/logs/debug", "/vum/fw", "/media", "/media/usbstorage"})
        mkdir((root + folder).c_str(), 0755);
    qotest::writeFile(root + "/etc/syslog.conf", kConf);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, root);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();
    qotest::ProgramProcess logger("debug_logger", root, {QO_DEBUG_LOGGER_PROGRAM}, kEnvironment);
    ASSERT_TRUE(logger.waitForLog("Subscribed to pushpull queue", brokertest::kPatienceMs)) << logger.log();
    qotest::ProgramProcess fwmgr("fwmgr", root, {QO_FWMGR_PROGRAM}, kEnvironment);
    ASSERT_TRUE(fwmgr.waitForLog(kStale, brokertest::kPatienceMs)) << fwmgr.log();

    // An alarm active on board 3 before the crash.
    ASSERT_EQ(frames(sim, "alarm_door_open_set_board3"), "ok");
    ASSERT_TRUE(bridge.waitForLog("going to publish active alarm", brokertest::kPatienceMs)) << bridge.log();
    probe(root, {"-w", "0", "register", "1351"});
    auto alarmActive = [&] {
        return probe(root, {"-w", "1000", "get", "1351", "/system/alarms"}).find("\"isStillActive\":true") !=
               std::string::npos;
    };
    ASSERT_TRUE(brokertest::waitUntil(alarmActive)) << broker.log();

    broker.killAndStartAgain(5000 / kScale);
    const auto back = std::chrono::steady_clock::now();
    auto within15s = [&](const std::function<bool()>& condition) {
        const long left = std::max(0L, 15000L / kScale - qotest::msSince(back));
        return qotest::waitUntil(condition, (int)left, std::chrono::milliseconds(20));
    };
    probe(root, {"-w", "0", "register", "1351"});

    // The tree lost its active alarms (not saved); the bridge publishes those it holds.
    EXPECT_TRUE(within15s(alarmActive)) << bridge.log() << broker.log();
    EXPECT_NE(bridge.log().find("active alert entries published again"), std::string::npos) << bridge.log();

    // A board's door: at least one of the two records is a change the bridge publishes.
    for (const auto& step : {std::make_pair("status_40F_open", "\"door\":\"open\""),
                             std::make_pair("status_40F_closed", "\"door\":\"close\"")}) {
        ASSERT_EQ(frames(sim, step.first), "ok");
        EXPECT_TRUE(within15s([&] {
            return probe(root, {"-w", "1000", "get", "1351", "/system/status/door"}).find(step.second) !=
                   std::string::npos;
        })) << step.first << bridge.log() << broker.log();
    }

    // The debug logger's subscription.
    probe(root, {"-w", "0", "publish", "1351", "{\"logs\":{\"debugloglevel\":\"warning\"}}"});
    EXPECT_TRUE(within15s([&] {
        return qotest::readFile(root + "/etc/syslog.conf").find("*.warn\t") != std::string::npos;
    })) << logger.log() << broker.log();

    // The firmware manager's: once its own gets of the new broker are answered, a stale image
    // list is seen and cleared again.
    ASSERT_TRUE(fwmgr.waitForLog(kAnew, brokertest::kPatienceMs)) << fwmgr.log();
    probe(root, {"-w", "300", "get", "1351", "/fwm"});
    const int stale = qotest::countOf(fwmgr.log(), kStale);
    probe(root, {"-w", "0", "publish", "1351", "{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[{\"id\":0,\"path\":\"x\"}]}}}"});
    EXPECT_TRUE(within15s([&] { return qotest::countOf(fwmgr.log(), kStale) > stale; })) << fwmgr.log();

    // Each client said so once: the bridge's and the logger's one, the firmware manager's main
    // and USB threads (and its image thread, when it had registered before the crash).
    EXPECT_EQ(qotest::countOf(bridge.log(), kClientAnew), 1) << bridge.log();
    EXPECT_EQ(qotest::countOf(logger.log(), kClientAnew), 1) << logger.log();
    EXPECT_GE(qotest::countOf(fwmgr.log(), kClientAnew), 2) << fwmgr.log();
    EXPECT_LE(qotest::countOf(fwmgr.log(), kClientAnew), 3) << fwmgr.log();

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

namespace {

// The alarms' and info alerts' lists as the broker answers them; false when a part was not
// answered. The parts are read one by one: the whole list, with its history, is more than a
// message holds.
bool readCounts(const std::string& root, AlertList& alarms, AlertList& infos) {
    const std::string printed =
        probe(root, {"-w", "300", "-s", "counts", "get", "1351", bridgetest::alertListParts({"alarms", "infoalerts"})});
    return bridgetest::readAlertLists(printed, "counts", {{"alarms", &alarms}, {"infoalerts", &infos}});
}

}  // namespace

// The broker killed while the boards hold alarms and info alerts, some of them set after its
// last save (the counters it saved are old) and one raised while it is down; another after.
// The bridge made its system copy of /system's members (with its history the node is more
// than its queue's message holds), an info alert already in the tree among them. Within 15 s
// of the new broker's start the tree's active entries and counters, the list's and each
// board's, are the boards'.
TEST(BrokerRestartPrograms, AlertCountersAfterARestartEqualTheBoards) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string root = broker.root();
    probe(root, {"-w", "0", "register", "1351"});
    // A hundred entries of alarm history: the whole /system is more than a message holds.
    for (int chunk = 0; chunk < 5; ++chunk) {
        std::string entries;
        for (int id = chunk * 20; id < chunk * 20 + 20; ++id)
            entries += (entries.empty() ? "" : ",") + std::string("{\"id\":") + std::to_string(id) +
                       ",\"alert\":{\"code\":1,\"equipmentAddress\":1,\"isStillActive\":false,\"userMessage\":\"" +
                       std::string(100, 'h') + "\"}}";
        probe(root, {"-w", "0", "publish", "1351", "{\"system\":{\"alarms\":{\"history\":[" + entries + "]}}}"});
    }
    // An info alert of board 1 that the tree holds before the bridge starts.
    probe(root, {"-w", "0", "publish", "1351",
                 R"({"system":{"infoalerts":{"active":[{"id":0,"alert":{"code":4,"equipmentAddress":1,)"
                 R"("equipmentId":1,"isStillActive":true,"clearedBy":"device"}}],"meta":{"numActiveAlerts":1},)"
                 R"("devices":[{"id":0,"equipmentAddress":1,"meta":{"numActiveAlerts":1}}]}}})"});
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, root);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();
    ASSERT_NE(bridge.log().find("asked one by one for the system copy"), std::string::npos) << bridge.log();

    AlertList alarms, infos;
    auto countsAre = [&](const AlertCounts& wantAlarms, const AlertCounts& wantInfos) {
        return readCounts(root, alarms, infos) && alarms.counts == wantAlarms && infos.counts == wantInfos;
    };
    // A door alarm of board 3, saved; then an alarm and an info alert of board 1, not saved.
    ASSERT_EQ(frames(sim, "alarm_door_open_set_board3"), "ok");
    ASSERT_TRUE(brokertest::waitUntil([&] { return countsAre({{{3, 1}}, 1, {{3, 1}}}, {{{1, 1}}, 1, {{1, 1}}}); }))
        << alarms << " / " << infos << bridge.log();
    probe(root, {"-w", "0", "save", "1351"});
    ASSERT_EQ(frames(sim, "alarm_106_set_board1"), "ok");
    ASSERT_EQ(frames(sim, "info_202_set_board1"), "ok");
    const AlertCounts beforeAlarms{{{3, 1}, {1, 1}}, 2, {{3, 1}, {1, 1}}};
    const AlertCounts beforeInfos{{{1, 2}}, 2, {{1, 2}}};
    ASSERT_TRUE(brokertest::waitUntil([&] { return countsAre(beforeAlarms, beforeInfos); }))
        << alarms << " / " << infos << bridge.log();

    // Board 2 raises an alarm while the broker is down, board 1 another once it is back.
    broker.killAndStartAgain(5000 / kScale, [&] { EXPECT_EQ(frames(sim, "alarm_102_set_board2"), "ok"); });
    const auto back = std::chrono::steady_clock::now();
    probe(root, {"-w", "0", "register", "1351"});
    ASSERT_EQ(frames(sim, "alarm_101_set_board1"), "ok");
    const AlertCounts afterAlarms{{{3, 1}, {1, 2}, {2, 1}}, 4, {{3, 1}, {1, 2}, {2, 1}}};
    const long left = std::max(0L, 15000L / kScale - qotest::msSince(back));
    EXPECT_TRUE(qotest::waitUntil([&] { return countsAre(afterAlarms, beforeInfos); }, (int)left,
                                  std::chrono::milliseconds(20)))
        << alarms << " / " << infos << "\n" << bridge.log() << broker.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}
