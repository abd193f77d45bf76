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

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 3;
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
