// The command node, protected data and the factory-reset completion end to end: the real
// broker, jek_sim with the bring-up scenario, qo_JEKBUS, and pp_probe publishing as a client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "broker_test_support.h"
#include "link_rig.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
const std::string kId = "1354";
const std::string kWebClientId = "1210";  // QO_CMPID_WEBSERVER_GATEWAY_C0 + 9: a local client

std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/nodeprobe", "-w", "500"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("pp_probe", root, argv, kEnvironment);
    EXPECT_EQ(run.waitExit(brokertest::kPatienceMs), 0) << run.log();
    return run.output();
}

void publish(const std::string& root, const std::string& document) { probe(root, {"publish", kId, document}); }

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

TEST(NodesProgram, CommandsProtectedDataAndTheFactoryReset) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    probe(broker.root(), {"register", kId});
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    // The boards' protected record has arrived: PINs can go to them from now on.
    ASSERT_TRUE(bridge.waitForLog("Received sys protected", brokertest::kPatienceMs)) << bridge.log();
    const std::string frames = sim.root() + "/frames.log";
    const auto simLogHas = [&](const std::string& text) {
        return qotest::waitUntil([&] { return qotest::readFile(frames).find(text) != std::string::npos; },
                                 brokertest::kPatienceMs, std::chrono::milliseconds(20));
    };

    publish(broker.root(), "{\"command\":{\"cmdID\":14,\"deviceAddress\":\"2\"}}");
    EXPECT_TRUE(simLogHas("type=26 seq=")) << qotest::readFile(frames);
    EXPECT_TRUE(simLogHas("payload=026c1a030101")) << qotest::readFile(frames);

    // A web client's privateNode publish: the broker refuses it and announces it to nobody.
    // The boards get no planted PIN; the real publish after it still reaches them.
    probe(broker.root(), {"register", kWebClientId});
    probe(broker.root(), {"publish", kWebClientId, "{\"privateNode\":{\"expert\":{\"pin\":\"470113\"}}}"});
    publish(broker.root(), "{\"privateNode\":{\"basic\":{\"pin\":\"818181\"},\"expert\":{\"pin\":\"929292\"}}}");
    EXPECT_TRUE(simLogHas("protected selector=3 boards=")) << qotest::readFile(frames);
    std::string passcodes;
    EXPECT_TRUE(qotest::waitUntil(
        [&] { return (passcodes = sim.ctl("passcodes")).find(R"(["818181", "929292"])") != std::string::npos; },
        brokertest::kPatienceMs, std::chrono::milliseconds(50)))
        << passcodes;
    EXPECT_EQ(passcodes.find("470113"), std::string::npos) << passcodes;
    EXPECT_EQ(qotest::readFile(frames).find("818181"), std::string::npos);
    // The refused publish never reached the bridge: no get of the tree for an Expert PIN alone
    // (the real publish named both PINs).
    EXPECT_EQ(bridge.log().find("sender_id:jekbus_private_expert;"), std::string::npos) << bridge.log();
    EXPECT_NE(bridge.log().find("sender_id:jekbus_private_both;"), std::string::npos) << bridge.log();
    EXPECT_EQ(probe(broker.root(), {"get", kId, "/privateNode/expert"}).find("470113"), std::string::npos);

    // Command 1: the automatic configuration, then the defaults in the tree.
    publish(broker.root(), "{\"command\":{\"cmdID\":1}}");
    EXPECT_TRUE(simLogHas("payload=03000061")) << qotest::readFile(frames);
    ASSERT_TRUE(qotest::waitUntil(
        [&] { return probe(broker.root(), {"get", kId, "/system/ports/7/port"}).find("FREEZER-1H") != std::string::npos; },
        brokertest::kPatienceMs, std::chrono::milliseconds(200)));
    EXPECT_NE(probe(broker.root(), {"get", kId, "/privateNode/basic"}).find("582904"), std::string::npos);

    // The factory reset completes: acknowledged, dotted files gone, the link still answers.
    const std::string data = broker.root() + "/vum/data";
    qotest::writeFile(data + "/left.json", "{}");
    qotest::writeFile(data + "/keep", "1");
    // A board asks for the reset; the network manager's answer is what completes it.
    ASSERT_EQ(sim.ctl("send 13 6c011300").substr(0, 2), "ok");
    ASSERT_TRUE(bridge.waitForLog("Terminating All VUM Process", brokertest::kPatienceMs)) << bridge.log();
    ASSERT_TRUE(qotest::waitUntil(
        [&] { return probe(broker.root(), {"get", kId, "/systemCommandRequest"}).find("FACTORY_RESET") != std::string::npos; },
        brokertest::kPatienceMs, std::chrono::milliseconds(100)));
    publish(broker.root(), "{\"systemCommandRequest\":{\"reboot_status\":\"CLEARED_FACTORY_DATA\"}}");
    EXPECT_TRUE(simLogHas("payload=fa6c19036c13")) << qotest::readFile(frames);
    ASSERT_TRUE(bridge.waitForLog("factory reset complete", brokertest::kPatienceMs)) << bridge.log();
    EXPECT_FALSE(exists(data + "/left.json"));
    EXPECT_TRUE(exists(data + "/keep"));
    const std::string before = bridge.log();
    ASSERT_EQ(sim.ctl("send 80 0480000004").substr(0, 2), "ok");
    EXPECT_TRUE(qotest::waitUntil([&] { return sim.ctl("status").find("\"pending\": 0") != std::string::npos; },
                                  brokertest::kPatienceMs, std::chrono::milliseconds(50)))
        << sim.ctl("status");
    publish(broker.root(), "{\"command\":{\"cmdID\":14,\"deviceAddress\":\"2\"}}");
    EXPECT_EQ(bridge.log().find("eQUICK_SETUP_", before.size()), std::string::npos);
    EXPECT_EQ(bridge.log().find("enter : pdo_CommandObj", before.size()), std::string::npos);

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

}  // namespace

// A board writes its protected data into memory that wears: a document that leaves a field
// as the boards have it sends nothing; one that changes it sends exactly one frame. In order:
// each case starts from what the ones before left.
TEST(NodesProgram, ProtectedDataGoesToTheBoardsOnlyWhenItChanges) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    probe(broker.root(), {"register", kId});
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received sys protected", brokertest::kPatienceMs)) << bridge.log();
    const std::string frames = sim.root() + "/frames.log";
    const auto sent = [&] { return qotest::countOf(qotest::readFile(frames), "protected selector="); };
    const auto unchanged = [&] { return qotest::countOf(bridge.log(), "protected data unchanged, nothing sent"); };

    const struct {
        const char* name;
        const char* document;
        int frames;  // 0 or 1
    } cases[] = {
        {"new passcodes", R"({"privateNode":{"basic":{"pin":"111111"},"expert":{"pin":"222222"}}})", 1},
        {"the same passcodes", R"({"privateNode":{"basic":{"pin":"111111"},"expert":{"pin":"222222"}}})", 0},
        {"the same expert alone", R"({"privateNode":{"expert":{"pin":"222222"}}})", 0},
        {"a new basic alone", R"({"privateNode":{"basic":{"pin":"333333"}}})", 1},
        {"claimed with a system id", R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"424242"}}})", 1},
        {"the same claim", R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"424242"}}})", 0},
        {"unclaimed", R"({"serverAssigned":{"claimStatus":"unclaimed"}})", 1},
        {"unclaimed again", R"({"serverAssigned":{"claimStatus":"unclaimed"}})", 0},
        {"a registration PIN", R"({"rgw":{"regPin":{"pin":"515151"}}})", 1},
        {"the same registration PIN", R"({"rgw":{"regPin":{"pin":"515151"}}})", 0},
    };
    int expectedFrames = sent(), expectedUnchanged = unchanged();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(broker.root(), c.document);
        expectedFrames += c.frames;
        expectedUnchanged += 1 - c.frames;
        EXPECT_TRUE(qotest::waitUntil([&] { return sent() >= expectedFrames && unchanged() >= expectedUnchanged; },
                                      brokertest::kPatienceMs, std::chrono::milliseconds(20)))
            << qotest::readFile(frames) << bridge.log();
        EXPECT_EQ(sent(), expectedFrames);
        EXPECT_EQ(unchanged(), expectedUnchanged);
    }
    EXPECT_NE(sim.ctl("passcodes").find(R"(["333333", "222222"])"), std::string::npos) << sim.ctl("passcodes");

    // A board asks for a registration PIN: the answer goes to it even when it is the same.
    ASSERT_EQ(sim.ctl("send 1b 016c1b00").substr(0, 2), "ok");
    ASSERT_TRUE(bridge.waitForLog("request_registration_pin", brokertest::kPatienceMs)) << bridge.log();
    publish(broker.root(), R"({"rgw":{"regPin":{"pin":"515151"}}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return sent() == expectedFrames + 1; }, brokertest::kPatienceMs,
                                  std::chrono::milliseconds(20)))
        << qotest::readFile(frames);
    // Answered once: the next one is unchanged again.
    publish(broker.root(), R"({"rgw":{"regPin":{"pin":"515151"}}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return unchanged() == expectedUnchanged + 1; }, brokertest::kPatienceMs,
                                  std::chrono::milliseconds(20)));
    EXPECT_EQ(sent(), expectedFrames + 1);

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}
