// The broker under overload with the real bus bridge: the real broker, jek_sim with the
// bring-up scenario and qo_JEKBUS, documents published with pp_probe, the frames the
// simulated boards received.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "handler_rig.h"

namespace {

using handlertest::Frame;
using handlertest::HandlerRig;

constexpr int kRelayId = 1303;  // the remote relay: checked strictly

std::string status(int i) {
    return "{\"system\":{\"status\":{\"productLoadTimer\":" + std::to_string(i) + ",\"door\":\"" +
           (i % 2 ? "open" : "closed") + "\"}}}";
}

bool holds(const std::vector<Frame>& frames, const Frame& frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

}  // namespace

// A parameter change while the bridge is stopped and status floods its queue past the
// broker's bound: the status goes, the change stays and reaches the boards after SIGCONT.
TEST(OverloadProgram, ACommandOutlivesAFloodPastTheBacklogBound) {
    HandlerRig rig({}, {}, handlertest::kScale, {{"QO_SEND_BACKLOG_BYTES", "1024"}});
    rig.frames("{}");  // what the start sent is behind us
    ASSERT_EQ(kill(rig.bridge().pid(), SIGSTOP), 0);
    for (int i = 0; i < 6; ++i) rig.publish(status(i));
    rig.publish("{\"parameterUpdate\":{\"pid\":1024,\"value\":\"35.5\"}}", handlertest::kWebClientId);
    // About 80 bytes each: far past the 1024.
    for (int i = 6; i < 46; ++i) rig.publish(status(i));
    const bool dropped = brokertest::waitUntil(
        [&] { return rig.logs().find("dropped, oldest state first, past its backlog") != std::string::npos; });
    ASSERT_EQ(kill(rig.bridge().pid(), SIGCONT), 0);
    ASSERT_TRUE(dropped) << rig.logs();

    const std::vector<Frame> frames = rig.frames("{}");
    EXPECT_TRUE(holds(frames, handlertest::globalParam(7, 568))) << frames << rig.logs();
    EXPECT_TRUE(rig.bridge().waitForLog("the broker dropped messages that", brokertest::kPatienceMs)) << rig.logs();
}

// The relay may not set the clock: the checker takes the member out, and no date-time frame
// goes to the boards for it. The same document from the controller's own program does send one.
TEST(OverloadProgram, AClockMemberTheCheckerStripsSendsNoFrame) {
    HandlerRig rig;
    const std::string clock = R"({"system":{"clock":{"localSetRtcTime":"1893456000"}}})";
    EXPECT_EQ(rig.frames(clock, kRelayId), std::vector<Frame>{}) << rig.logs();
    EXPECT_NE(rig.frames(clock, handlertest::kNetworkManagerId), std::vector<Frame>{}) << rig.logs();
}
