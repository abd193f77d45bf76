// The board-data watchdog in the running bridge: the real broker, jek_sim with the bring-up
// scenario, qo_JEKBUS with a short check period, the reboot request read back from the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_file_trace.h"

namespace {

const std::string kId = "1354";

std::map<std::string, std::string> environment(int scale) {
    return {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(scale)}};
}

std::string probe(const std::string& root, const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/dogprobe", "-w", "500"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("pp_probe", root, argv, env);
    EXPECT_EQ(run.waitExit(brokertest::kPatienceMs), 0) << run.log();
    return run.output();
}

bool rebootRequested(const std::string& root, const std::map<std::string, std::string>& env) {
    return probe(root, env, {"get", kId, "/systemCommandRequest"}).find("\"reboot\":\"REBOOT\"") != std::string::npos;
}

// The clock seam's offset that makes the local time read hh:mm:ss today.
long long offsetTo(int hour, int minute, int second) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return (long long)(mktime(&local) - now);
}

TEST(WatchdogProgram, MissingGlobalRecordRequestsARebootAfterThreePeriods) {
    // One minute is 2 s here: three expiries take 6 s.
    const std::map<std::string, std::string> env = environment(30);
    brokertest::BrokerProcess broker({}, env);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, env, false, {}, broker.root());
    ASSERT_EQ(sim.ctl("hold global on"), "ok");
    probe(broker.root(), env, {"register", kId});
    std::map<std::string, std::string> bridgeEnvironment = env;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM, "-t", "1"}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("CR31456-timer_val... 60000 timer_check 1", brokertest::kPatienceMs)) << bridge.log();
    ASSERT_TRUE(bridge.waitForLog("So rebooting.....for count 1", brokertest::kPatienceMs)) << bridge.log();
    EXPECT_TRUE(rebootRequested(broker.root(), env));
    EXPECT_EQ(qotest::readFile(broker.root() + "/vum/data/reset.txt"), "1");
    EXPECT_EQ(qotest::countOf(bridge.log(), "So rebooting"), 1);
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

TEST(WatchdogProgram, MidnightAfterAnExhaustedDayRebootsOnceMore) {
    const std::map<std::string, std::string> env = environment(10);
    qotest::ClockFile clock;
    brokertest::BrokerProcess broker({}, env);
    mkdir((broker.root() + "/vum/data").c_str(), 0755);
    qotest::writeFile(broker.root() + "/vum/data/reset.txt", "4");
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, env, false, {}, broker.root());
    probe(broker.root(), env, {"register", kId});
    std::map<std::string, std::string> bridgeEnvironment = env;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    bridgeEnvironment["QO_CLOCK_FILE"] = clock.path();
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    // Full polling ticks run once the boards' data is in.
    ASSERT_TRUE(bridge.waitForLog("cfg_recd 1 global_recd 1 prot_recd 1", brokertest::kPatienceMs)) << bridge.log();
    EXPECT_EQ(qotest::readFile(broker.root() + "/vum/data/reset.txt"), "4");
    clock.set(offsetTo(23, 59, 58));
    ASSERT_TRUE(bridge.waitForLog("CR31456-At 12 AM made 0", brokertest::kPatienceMs)) << bridge.log();
    EXPECT_TRUE(qotest::waitUntil([&] { return rebootRequested(broker.root(), env); }, brokertest::kPatienceMs,
                                  std::chrono::milliseconds(200)));
    EXPECT_EQ(qotest::readFile(broker.root() + "/vum/data/reset.txt"), "0");
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

// Boards that bring all their data in clear the count that earlier reboots left. The count is
// replaced whole: strace records the bridge writing a temporary file, syncing it, renaming it
// over the count and syncing the folder; killed at the entry of each of those steps, the bridge
// leaves the old count (before the rename) or the new one (after it), never an empty file.
TEST(WatchdogProgram, TheCountIsReplacedWholeWhicheverStepAKillMeets) {
    // One minute is 3 s here.
    const std::map<std::string, std::string> env = environment(20);
    std::map<std::string, std::string> bridgeEnvironment = env;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    const std::vector<qotest::ReplaceStep>& steps = qotest::replaceSteps();
    // Run -1 records the calls; each other run kills at one step.
    for (int run = -1; run < (int)steps.size(); ++run) {
        SCOPED_TRACE(run < 0 ? std::string("recorded") : std::string("killed at ") + steps[(size_t)run].name);
        brokertest::BrokerProcess broker({}, env);
        mkdir((broker.root() + "/vum/data").c_str(), 0755);
        const std::string count = broker.root() + "/vum/data/reset.txt";
        qotest::writeFile(count, "2");
        linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, env, false, {}, broker.root());
        const std::string record = broker.root() + "/record.txt";
        std::vector<std::string> argv = run < 0 ? qotest::replaceTraceCommand(record, count)
                                                : qotest::replaceKillCommand(record, count, steps[(size_t)run]);
        argv.insert(argv.end(), {JEKBUS_PROGRAM, "-t", "1"});
        qotest::ProgramProcess bridge("bridge", broker.root(), argv, bridgeEnvironment);
        if (run < 0) {
            ASSERT_TRUE(bridge.waitForLog("CR31456-All data received", brokertest::kPatienceMs)) << bridge.log();
            ASSERT_TRUE(qotest::waitUntil([&] { return qotest::readFile(count) == "0"; }, brokertest::kPatienceMs,
                                          std::chrono::milliseconds(50)));
            // The count is in place before the folder's sync that follows the rename has returned.
            EXPECT_EQ(
                qotest::stopTracedOnceSynced(bridge, record, qotest::replaceFault, count, brokertest::kPatienceMs), 0)
                << bridge.log();
            EXPECT_EQ(qotest::replaceFault(qotest::readFile(record), count), "") << qotest::readFile(record);
            continue;
        }
        const int status = bridge.waitExit(brokertest::kPatienceMs);
        if (status == -1) qotest::stopTraced(bridge);
        EXPECT_EQ(status, 137) << "not killed there\n" << bridge.log();
        EXPECT_EQ(qotest::readFile(count), steps[(size_t)run].newContent ? "0" : "2");
    }
}

}  // namespace
