// The unit data end to end: the real broker, jek_sim and qo_JEKBUS, with pp_probe as the
// outside component that publishes the system parameters and reads back what the boards'
// configuration map and global record made of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "broker_test_support.h"
#include "link_rig.h"

namespace {

constexpr int kScale = 10;
// Small queues: the default tree's /system reply is about 7.9 KB; the test's parameter takes
// the place of the default tree's one entry, so the reply does not grow.
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

// One pp_probe run on its own queue: what it printed.
std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/unitprobe", "-w", "500"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("pp_probe", root, argv, kEnvironment);
    EXPECT_EQ(run.waitExit(brokertest::kPatienceMs), 0) << run.log();
    return run.output();
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(UnitDataBlackBox, MapAndGlobalRecordReachTheTree) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    // The boards' own map and global record stay back: the test sends its own.
    for (const char* rule : {"map", "global"}) ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " on"), "ok");

    const std::string id = "1354";
    probe(broker.root(), {"register", id});
    probe(broker.root(), {"publish", id,
                          "{\"system\":{\"parameters\":["
                          "{\"id\":0,\"parameter\":{\"pid\":1024,\"value\":\"0\"}}]}}"});

    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log();

    ASSERT_EQ(sim.ctl("build map boards=17,0 mode=2 ev=2 sensor=1 modbus=12 baud=96 name=Walk-in").substr(0, 2), "ok");
    ASSERT_EQ(sim.ctl("build global time=0 utc_offset=-300 dst=1 dst_offset=60 f7=561").substr(0, 2), "ok");
    ASSERT_TRUE(bridge.waitForLog("update_global_param: ", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    const std::string clock = probe(broker.root(), {"get", id, "/system/clock"});
    EXPECT_NE(clock.find("\"offset\":-18000"), std::string::npos) << clock;
    EXPECT_NE(clock.find("\"dstOffset\":3600"), std::string::npos) << clock;
    const std::string time = probe(broker.root(), {"get", id, "/system/time"});
    EXPECT_NE(time.find("\"currentTime\":\"978307200\""), std::string::npos) << time;
    const std::string parameters = probe(broker.root(), {"get", id, "/system/parameters"});
    EXPECT_NE(parameters.find("\"value\":\"35.099998\""), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("\"pid\":1024"), std::string::npos) << parameters;
    const std::string ports = probe(broker.root(), {"get", id, "/system/ports"});
    EXPECT_NE(ports.find("\"address\":\"17\""), std::string::npos) << ports;
    EXPECT_NE(ports.find("\"name\":\"UNIT-1\""), std::string::npos) << ports;
    EXPECT_NE(ports.find("\"address\":\"248\""), std::string::npos) << ports;
    for (const char* kind : {"operation", "transaction", "sensors", "alarm"})
        for (const char* unit : {"jek17", "jek0"})
            EXPECT_TRUE(isFolder(broker.root() + "/vum/data/logs/" + kind + "/" + unit)) << kind << unit;

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

}  // namespace
