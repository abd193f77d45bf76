// The bridge's start-up as a whole: the real broker, jek_sim with the bring-up scenario,
// then qo_JEKBUS, all under the broker's root and stopped by pid. Periods run ten times
// faster (QO_TIME_SCALE): the SYNC retry of 5 s takes 0.5 s, the poll tick of 1 s 0.1 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_test_support.h"

namespace {

using linktest::FrameEvent;

constexpr int kScale = 10;
constexpr double kSyncPeriod = 5.0 / kScale, kEvConfigPeriod = 1.0 / kScale, kRequestPeriod = 2.0 / kScale;

// Small queues: the default tree's /system reply is about 7.9 KB and /devices 2.1 KB, and
// the broker's, the bridge's and the test's queues share the user's 800 KB of queue memory.
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

// The broker's gets and subscriptions from the bridge, in order: "get /version",
// "subscribe /system" ... (subscriptions from the lines that name the path unmasked).
std::vector<std::string> bridgeRequests(const std::string& brokerLog) {
    const std::string id = std::to_string((unsigned)QO_CMPID_JEKBUS);
    const std::regex get("mq_receive: .*\\{\"function\":\"get\",\"arg\":\\{\"comp_id\":" + id + ",\"buffer\":\"([^\"]*)\"");
    const std::regex subscribed("Subscription Passed for \"([^\"]*)\", comp_id = " + id + "$");
    std::vector<std::string> found;
    std::istringstream lines(brokerLog);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, get)) found.push_back("get " + match[1].str());
        if (std::regex_search(line, match, subscribed)) found.push_back("subscribe " + match[1].str());
    }
    return found;
}

// The frames of a type the boards received, each once: the link sends one frame at a time
// until it is acknowledged, so a frame whose sequence is the one of the frame just before
// (of any type) is that frame sent again (its ACK read late), no new request.
std::vector<FrameEvent> received(linktest::LinkRig& sim, int type, const std::string& prefix = "") {
    std::vector<FrameEvent> found;
    int last = -1;
    for (const FrameEvent& event : linktest::only(sim.events(), "rx", "data")) {
        const bool again = event.sequence == last;
        last = event.sequence;
        if (!again && event.type == type && event.payload.rfind(prefix, 0) == 0) found.push_back(event);
    }
    return found;
}

bool waitReceived(linktest::LinkRig& sim, int type, size_t count, const std::string& prefix = "") {
    return brokertest::waitUntil([&] { return received(sim, type, prefix).size() >= count; });
}

// The mean gap between frames in a row, held against a timer's period: not the shortest gap.
// The timers keep their schedule (a periodic timer's next expiry does not move when one
// callback runs late), so one frame that leaves late, or that the simulator reads late, makes
// the gap after it short by that delay while the ones around it stay whole; under a sanitizer
// and a loaded machine such a delay reaches tens of milliseconds. Over n frames the mean is
// off by at most a delay / (n - 1), and a timer at twice its rate still halves it.
// The simulator stamps frames to the millisecond, so the span reads up to 1 ms short: it is
// given that allowance back.
double meanGap(const std::vector<FrameEvent>& events) {
    constexpr double kStampResolution = 0.001;
    if (events.size() < 2) return 0;
    return (events.back().time - events.front().time + kStampResolution) / (double)(events.size() - 1);
}

// The share of a period the mean gap must reach: a first frame late by up to a quarter of
// the period for each gap still passes; a timer at twice the rate does not.
constexpr double kRateShare = 0.75;

// What the boards are asked once polling runs, as "ext 1", "local 2", "sensors 1" ...
std::vector<std::string> pollRequests(linktest::LinkRig& sim) {
    std::vector<std::string> asked;
    for (const FrameEvent& event : linktest::only(sim.events(), "rx", "data")) {
        if ((event.type != 0 && event.type != 23) || event.payload.size() < 4) continue;
        const std::string board = std::to_string(std::stoi(event.payload.substr(0, 2), nullptr, 16));
        if (event.type == 23) asked.push_back("local " + board);
        if (event.type == 0 && event.payload.substr(2, 2) == "2b") asked.push_back("ext " + board);
        if (event.type == 0 && event.payload.substr(2, 2) == "03") asked.push_back("sensors " + board);
    }
    return asked;
}

TEST(BridgeStartup, BringsTheBoardsUpInOrder) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    for (const char* rule : {"sync", "evconfig", "map", "global", "protected"})
        ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " on"), "ok");

    // Two enabled boards and a third that is disabled.
    brokertest::Component web((eQO_CMP_IDs_)1351, "/startupweb");
    web.request("publish",
                "{\"system\":{\"ports\":["
                "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
                "{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}},"
                "{\"id\":3,\"port\":{\"enabled\":false,\"valid\":true,\"address\":\"3\"}}]}}");
    ASSERT_TRUE(web.settle());

    // The bridge's stop line is still logged from inside its signal handler; the thread
    // sanitizer would end the run on that alone (status 66), so it is not asked to report it.
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);

    // The gets and subscriptions, in this order and nothing between them.
    const std::vector<std::string> expected = {
        "get /version", "get /system", "get /devices", "subscribe /version", "subscribe /system",
        "subscribe /parameterUpdate", "subscribe /privateNode", "subscribe /devices", "subscribe /interfaces",
        "subscribe /command", "subscribe /fwm/fwmdevimages", "subscribe /rgw", "subscribe /serverAssigned",
        "get /remoteStatus", "subscribe /vumLog", "subscribe /remoteStatus"};
    ASSERT_TRUE(brokertest::waitUntil([&] { return bridgeRequests(broker.log()).size() >= expected.size(); }))
        << broker.log() << bridge.log();
    const std::vector<std::string> requests = bridgeRequests(broker.log());
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + expected.size()), expected);

    // The SYNC, again every 5 s while the board does not answer.
    ASSERT_TRUE(waitReceived(sim, 129, 3)) << bridge.log() << broker.log() << qotest::readFile(sim.root() + "/frames.log");
    std::vector<FrameEvent> syncs = received(sim, 129);
    EXPECT_GE(meanGap(syncs), kRateShare * kSyncPeriod) << qotest::readFile(sim.root() + "/frames.log");
    // "01.03.0372", the schema version "0.0" at 20, then 0, 2, 4, 1000 as 32-bit words from 24.
    EXPECT_NE(syncs[0].line.find(" len=40 crc=ok "), std::string::npos) << syncs[0].line;
    EXPECT_EQ(syncs[0].payload.substr(0, 40), "30312e30332e30333732" + std::string(20, '0'));
    EXPECT_EQ(syncs[0].payload.substr(40), "302e3000" "00000000" "02000000" "04000000" "e8030000");
    EXPECT_TRUE(received(sim, 128).empty());

    // Answered with "01.00": a legacy board; then the EV configuration every second.
    ASSERT_EQ(sim.ctl("hold sync off"), "ok");
    ASSERT_TRUE(bridge.waitForLog("SYNC recd from JEK to VUM", brokertest::kPatienceMs)) << bridge.log();
    EXPECT_TRUE(bridge.waitForLog("v=01.00", brokertest::kPatienceMs));
    EXPECT_NE(bridge.log().find("v = 1"), std::string::npos);
    ASSERT_TRUE(waitReceived(sim, 128, 4)) << bridge.log();
    EXPECT_GE(meanGap(received(sim, 128)), kRateShare * kEvConfigPeriod) << qotest::readFile(sim.root() + "/frames.log");
    EXPECT_EQ(received(sim, 128)[0].payload.substr(0, 2), "02");

    // Role M, two boards, state 4: the map with its register read, the global and the
    // protected data are asked of all boards every 2 s while none answers, no board alone.
    ASSERT_EQ(sim.ctl("hold evconfig off"), "ok");
    ASSERT_TRUE(waitReceived(sim, 13, 4)) << bridge.log();
    ASSERT_TRUE(waitReceived(sim, 15, 3)) << bridge.log();
    const std::vector<FrameEvent> maps = received(sim, 13);
    EXPECT_GE(meanGap(maps), kRateShare * kRequestPeriod) << qotest::readFile(sim.root() + "/frames.log");
    EXPECT_GE(received(sim, 39).size() + 1, maps.size());
    EXPECT_GE(received(sim, 14).size() + 1, maps.size());
    EXPECT_TRUE(pollRequests(sim).empty());
    const size_t evConfigs = received(sim, 128).size();

    // Answered: each enabled board in turn, ext-id, local parameters, sensors, local
    // parameters; the disabled one never.
    for (const char* rule : {"map", "global", "protected"}) ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " off"), "ok");
    ASSERT_TRUE(brokertest::waitUntil([&] { return pollRequests(sim).size() >= 8; })) << bridge.log();
    const std::vector<std::string> polled = pollRequests(sim);
    EXPECT_EQ(std::vector<std::string>(polled.begin(), polled.begin() + 8),
              (std::vector<std::string>{"ext 1", "ext 2", "local 1", "local 2", "sensors 1", "sensors 2", "local 1",
                                        "local 2"}));
    EXPECT_TRUE(received(sim, 0, "03").empty());
    EXPECT_TRUE(received(sim, 23, "03").empty());
    EXPECT_LE(received(sim, 128).size(), evConfigs + 1);

    // The protected data, deciphered, reached the broker: the basic PIN of the scenario.
    web.request("get", "/privateNode");
    const std::string privateNode = web.next();
    EXPECT_NE(privateNode.find("1234"), std::string::npos) << privateNode;

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

// The serial port is not there yet when the bridge starts (the device comes up later): it is
// tried again once a second, the failure logged once for each direction, and the boards are
// brought up as soon as it appears.
TEST(BridgeStartup, OpensThePortOnceItAppears) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();
    // Both ports' first tries fail, then several retry periods (0.1 s each here) without a
    // port, which are not logged.
    ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::countOf(bridge.log(), "Unable to open") >= 2; }))
        << bridge.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(qotest::countOf(bridge.log(), "Unable to open"), 2) << bridge.log();
    EXPECT_EQ(qotest::countOf(bridge.log(), "invalid file descr"), 0) << bridge.log();

    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    ASSERT_TRUE(bridge.waitForLog("SYNC recd from JEK to VUM", brokertest::kPatienceMs))
        << bridge.log() << qotest::readFile(sim.root() + "/frames.log");
    ASSERT_TRUE(brokertest::waitUntil([&] { return pollRequests(sim).size() >= 2; })) << bridge.log();
    EXPECT_EQ(qotest::countOf(bridge.log(), "Unable to open"), 2) << bridge.log();
    EXPECT_EQ(qotest::countOf(bridge.log(), "opened"), 2) << bridge.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

// Boards that acknowledge nothing for 40 s (scaled) from the start: the SYNC announcement is
// repeated by the link, and no backlog of further announcements waits behind it, so when
// they answer they get one SYNC, not one for every 5 s of silence.
TEST(BridgeStartup, SilentBoardsGetNoBacklogOfSyncs) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    ASSERT_EQ(sim.ctl("hold sync on"), "ok");
    ASSERT_EQ(sim.ctl("withhold on"), "ok");
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(waitReceived(sim, 129, 1)) << bridge.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * 1000 / kScale));
    const size_t silent = linktest::only(sim.events(), "rx", "data").size();
    ASSERT_EQ(sim.ctl("withhold off"), "ok");
    // The next 4 s: the one that waited and at most the next one due, nothing queued behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * 1000 / kScale));
    const std::vector<FrameEvent> events = linktest::only(sim.events(), "rx", "data");
    std::vector<int> sequences;
    for (size_t i = silent; i < events.size(); ++i)
        if (events[i].type == 129 && (sequences.empty() || sequences.back() != events[i].sequence))
            sequences.push_back(events[i].sequence);
    EXPECT_LE(sequences.size(), 2u) << qotest::readFile(sim.root() + "/frames.log");
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

}  // namespace
