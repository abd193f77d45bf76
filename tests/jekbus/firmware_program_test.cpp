// Board firmware transfer end to end: the real broker, jek_sim with the bring-up scenario and
// its firmware receiver, qo_JEKBUS, an image written by `jek_sim image` under the root, and
// pp_probe publishing the request as the firmware manager and reading fwm.fwmdevupdate.
#include <gtest/gtest.h>

#include "broker_test_support.h"
#include "link_rig.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
const std::string kManager = "0x40000016";
const std::string kClient = "1354";

std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/fwprobe", "-w", "500"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("pp_probe", root, argv, kEnvironment);
    EXPECT_EQ(run.waitExit(brokertest::kPatienceMs), 0) << run.log();
    return run.output();
}

std::string request(const std::string& path) {
    return "{\"fwm\":{\"fwmdevimages\":{\"binary\":[{\"id\":1,\"path\":\"" + path +
           "\",\"deviceAddress\":\"1\",\"source\":{\"source\":\"VUM\"}}]}}}";
}

TEST(FirmwareProgram, ImagesReachTheBoardAndEveryEndIsReported) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    probe(broker.root(), {"register", kManager});
    probe(broker.root(), {"register", kClient});
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received sys protected", brokertest::kPatienceMs)) << bridge.log();
    probe(broker.root(), {"publish", kClient,
                          "{\"system\":{\"ports\":[{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
                          "{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}}]}}"});
    const std::string frames = sim.root() + "/frames.log";
    const auto simLogHas = [&](const std::string& text, size_t from) {
        return qotest::waitUntil(
            [&] { return qotest::readFile(frames).find(text, from) != std::string::npos; },
            brokertest::kPatienceMs, std::chrono::milliseconds(20));
    };
    // The boards are polled: local parameters asked (type 23).
    ASSERT_TRUE(simLogHas("rx data type=23", 0)) << qotest::readFile(frames);

    // 40 chunks: 46 blocks.
    qotest::ProgramProcess image("image", broker.root(),
                                 {QO_PYTHON3, JEK_SIM_PROGRAM, "image", broker.root() + "/vum/fw/JK01020100.bin",
                                  "--length", std::to_string(40 + 128 * 40)});
    ASSERT_EQ(image.waitExit(20000), 0) << image.log();
    const auto updateIs = [&](const std::string& status) {
        return qotest::waitUntil(
            [&] { return probe(broker.root(), {"get", kClient, "/fwm/fwmdevupdate"}).find(status) != std::string::npos; },
            brokertest::kPatienceMs, std::chrono::milliseconds(100));
    };

    // A good run, with one block met by silence first: resent on the expiry.
    ASSERT_EQ(sim.ctl("firmware at=5 silent=1"), "ok rules=1");
    size_t mark = qotest::readFile(frames).size();
    probe(broker.root(), {"publish", kManager, request("/vum/fw/JK01020100.bin")});
    ASSERT_TRUE(updateIs("FIRMWARE_UPDATE_COMPLETE")) << bridge.log();
    const std::string run = qotest::readFile(frames).substr(mark);
    EXPECT_NE(run.find("firmware block 0 of 46 size 8 source 1"), std::string::npos) << run;
    EXPECT_NE(run.find("firmware block 5: silent"), std::string::npos) << run;
    EXPECT_EQ(qotest::countOf(run, "firmware block 5 of 46"), 2) << run;
    EXPECT_EQ(qotest::countOf(run, "firmware block 45 of 46"), 1) << run;
    const std::string done = probe(broker.root(), {"get", kClient, "/fwm/fwmdevupdate"});
    EXPECT_NE(done.find("\"path\":\"/vum/fw/JK01020100.bin\""), std::string::npos) << done;
    EXPECT_NE(done.find("\"upgradeSwRevision\":\"01.02.0100\""), std::string::npos) << done;
    // The polling goes on after the transfer.
    mark = qotest::readFile(frames).size();
    EXPECT_TRUE(simLogHas("rx data type=23", mark)) << qotest::readFile(frames).substr(mark);

    // Failures the board causes, each followed by a good run; each run is waited for from its
    // first block on, so the status read is the run's own.
    const auto transfer = [&](const std::string& status) {
        const int started = qotest::countOf(qotest::readFile(frames), "firmware block 0 of 46");
        probe(broker.root(), {"publish", kManager, request("/vum/fw/JK01020100.bin")});
        EXPECT_TRUE(qotest::waitUntil(
            [&] { return qotest::countOf(qotest::readFile(frames), "firmware block 0 of 46") > started; },
            brokertest::kPatienceMs, std::chrono::milliseconds(20)));
        return updateIs(status);
    };
    for (const char* rule : {"firmware at=3 status=3", "firmware at=2 address=2", "firmware at=4 offset=1"}) {
        SCOPED_TRACE(rule);
        ASSERT_EQ(sim.ctl("firmware clear"), "ok");
        ASSERT_EQ(sim.ctl(rule), "ok rules=1");
        EXPECT_TRUE(transfer("FIRMWARE_UPDATE_FAILED")) << bridge.log();
        ASSERT_EQ(sim.ctl("firmware clear"), "ok");
        EXPECT_TRUE(transfer("FIRMWARE_UPDATE_COMPLETE")) << bridge.log();
    }
    // A file that is not there.
    probe(broker.root(), {"publish", kManager, request("/vum/fw/JK09090909.bin")});
    EXPECT_TRUE(updateIs("JK09090909")) << bridge.log();
    EXPECT_NE(probe(broker.root(), {"get", kClient, "/fwm/fwmdevupdate"}).find("FIRMWARE_UPDATE_FAILED"),
              std::string::npos);

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

}  // namespace
