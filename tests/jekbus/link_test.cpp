// The link (link_probe) against the simulated board (jek_sim) on a pty: one table of the
// transfer's cases, each in its own temporary root, with the board's frame log as witness.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "link_rig.h"

using linktest::FrameEvent;
using linktest::LinkRig;
using linktest::only;

namespace {

struct LinkCase {
    const char* name;
    std::vector<std::string> simOptions;
    const char* timeScale;
    std::vector<std::string> probeOptions;
    std::function<void(LinkRig&)> check;
};

// The simulator has seen the bridge's first frame, so the link's own start-up drop is spent.
void primeLink(LinkRig& rig) {
    rig.send("06 fa6c060301");
    ASSERT_EQ(rig.waitEvents("tx", "ack", 1).size(), 1u);
}

// The first event of that direction and kind after time t.
FrameEvent firstAfter(LinkRig& rig, const std::string& direction, const std::string& kind, double t) {
    FrameEvent found;
    rig.sim().waitFor(
        [&] {
            for (const FrameEvent& e : only(rig.events(), direction, kind))
                if (e.time > t) {
                    found = e;
                    return true;
                }
            return false;
        },
        10000);
    return found;
}

const LinkCase kCases[] = {
    {"SequencesInTurnEachAfterTheAck", {}, "1", {},
     [](LinkRig& rig) {
         for (int k = 0; k < 5; ++k) rig.send("06 fa6c06030" + std::to_string(k));
         const auto data = rig.waitEvents("rx", "data", 5);
         ASSERT_EQ(data.size(), 5u);
         const int expected[] = {0, 1, 2, 3, 0};
         for (int k = 0; k < 5; ++k) {
             EXPECT_EQ(data[k].sequence, expected[k]) << data[k].line;
             EXPECT_EQ(data[k].payload, "fa6c06030" + std::to_string(k));
         }
         // Each frame comes only after the ACK of the one before.
         const auto events = rig.events();
         int acked = -1;
         for (const FrameEvent& e : events) {
             if (e.direction == "tx" && e.kind == "ack") acked = e.sequence;
             if (e.direction == "rx" && e.kind == "data" && e.sequence != expected[0]) {
                 EXPECT_EQ(acked, e.sequence) << e.line;
             }
         }
     }},
    {"ResentEveryPeriodWithItsSequence", {}, "10", {},
     [](LinkRig& rig) {
         rig.ctl("withhold on");
         rig.send("06 fa6c060301");
         const auto data = rig.waitEvents("rx", "data", 5);
         ASSERT_GE(data.size(), 5u);
         for (size_t k = 1; k < data.size(); ++k) {
             EXPECT_EQ(data[k].sequence, 0);
             EXPECT_EQ(data[k].payload, data[0].payload);
         }
         // Every 100 ms with QO_TIME_SCALE=10, never at once. Measured over the four periods:
         // the times are the simulator's readings, and one read late under load shortens the
         // gap after it by as much (a 100-ms resend was read 33 ms after its late first copy).
         EXPECT_GE(data[4].time - data[0].time, 4 * 0.075) << data[0].line << "\n" << data[4].line;
     }},
    {"NakResentAtTheNextExpiryNotAtOnce", {}, "1", {},
     [](LinkRig& rig) {
         primeLink(rig);
         rig.ctl("withhold on");
         rig.send("06 fa6c060302");
         ASSERT_EQ(rig.waitEvents("rx", "data", 2).size(), 2u);
         // A NAK for sequence 1 (type 6): control 0x46, stuffed 03 06 46 00.
         ASSERT_EQ(rig.ctl("raw 03064600"), "ok");
         const auto raws = rig.waitEvents("tx", "raw", 2);  // the lone 0x00, then the NAK
         ASSERT_EQ(raws.size(), 2u);
         const FrameEvent resent = firstAfter(rig, "rx", "data", raws[1].time);
         EXPECT_EQ(resent.sequence, 1) << resent.line;
         // The period is 1000 ms: a resend at once would follow within a few ms.
         EXPECT_GE(resent.time - raws[1].time, 0.3);
         EXPECT_LE(resent.time - raws[1].time, 1.3);
         EXPECT_TRUE(rig.probe().waitForLog("duplicate[1] Ack got 1 expected: 1", 5000));
     }},
    {"BoardSequenceThreeAcknowledgedWithZero", {}, "1", {},
     [](LinkRig& rig) {
         primeLink(rig);
         for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.ctl("send 22 fa6c220" + std::to_string(k)).rfind("ok", 0), 0u);
         const auto acks = rig.waitEvents("rx", "ack", 4);
         ASSERT_EQ(acks.size(), 4u);
         const int expected[] = {1, 2, 3, 0};
         for (int k = 0; k < 4; ++k) EXPECT_EQ(acks[k].sequence, expected[k]) << acks[k].line;
         EXPECT_TRUE(rig.probe().waitForOutput("rx 22 seq 3 len 4 fa6c2203", 5000)) << rig.probe().output();
     }},
    {"BadCrcDrawsANakWithItsSequenceAndTheNextStringIsDropped", {"--no-zero-nak"}, "10", {},
     [](LinkRig& rig) {
         primeLink(rig);
         rig.ctl("badcrc");
         rig.ctl("send 22 fa6c2201");
         const auto naks = rig.waitEvents("rx", "nak", 1);
         ASSERT_EQ(naks.size(), 1u);
         EXPECT_EQ(naks[0].sequence, 0);
         EXPECT_EQ(naks[0].type, 0x22);
         // Resent every 100 ms: the first resend is dropped unanswered, the next one ACKed.
         const auto acks = rig.waitEvents("rx", "ack", 1);
         ASSERT_EQ(acks.size(), 1u);
         EXPECT_EQ(acks[0].sequence, 1);
         const auto events = rig.events();
         int sentBetween = 0;
         bool afterNak = false;
         for (const FrameEvent& e : events) {
             if (e.direction == "rx" && e.kind == "nak") afterNak = true;
             if (afterNak && e.direction == "tx" && e.kind == "data") ++sentBetween;
             if (e.direction == "rx" && e.kind == "ack") break;
         }
         EXPECT_EQ(sentBetween, 2);
         EXPECT_TRUE(rig.probe().waitForLog("recv: CRC failling", 1000));
         EXPECT_TRUE(rig.probe().waitForOutput("rx 22 seq 0 len 4 fa6c2201", 5000));
     }},
    {"FirstFrameAfterOpeningIsDropped", {}, "10", {},
     [](LinkRig& rig) {
         rig.ctl("send 22 fa6c2201");
         const auto acks = rig.waitEvents("rx", "ack", 1);
         ASSERT_EQ(acks.size(), 1u);
         const auto data = only(rig.events(), "tx", "data");
         ASSERT_GE(data.size(), 2u);  // the first went unanswered and came again
         EXPECT_LT(data[0].time, data[1].time);
         EXPECT_LT(data[1].time, acks[0].time + 0.001);
     }},
    {"RepeatedAckLosesNoFrame", {}, "1", {},
     [](LinkRig& rig) {
         primeLink(rig);
         rig.ctl("repeat 2");
         for (int k = 1; k <= 3; ++k) rig.send("06 fa6c06030" + std::to_string(k));
         const auto data = rig.waitEvents("rx", "data", 4);
         ASSERT_EQ(data.size(), 4u);
         EXPECT_EQ(data[1].payload, "fa6c060301");
         EXPECT_EQ(data[2].payload, "fa6c060302");
         EXPECT_EQ(data[3].payload, "fa6c060303");
         EXPECT_EQ(rig.ctl("withhold off"), "ok");
     }},
    {"LoneZeroIsNoAck", {}, "4", {},
     [](LinkRig& rig) {
         primeLink(rig);
         rig.ctl("withhold on");
         rig.send("06 fa6c060302");
         rig.send("06 fa6c060303");
         ASSERT_EQ(rig.waitEvents("rx", "data", 2).size(), 2u);
         for (int k = 0; k < 3; ++k) rig.ctl("raw 00");
         // Still unacknowledged: the same frame comes again, the next one does not.
         const auto data = rig.waitEvents("rx", "data", 3);
         ASSERT_EQ(data.size(), 3u);
         EXPECT_EQ(data[2].payload, "fa6c060302");
         rig.ctl("withhold off");
         const auto later = rig.waitEvents("rx", "data", 5);
         bool third = false;
         for (const FrameEvent& e : later) third = third || e.payload == "fa6c060303";
         EXPECT_TRUE(third);
     }},
    {"PendingListBoundRefuses", {}, "1", {},
     [](LinkRig& rig) {
         rig.ctl("withhold on");
         std::string frames;
         for (int k = 0; k < 70; ++k) {
             char line[32];
             snprintf(line, sizeof line, "06 fa6c0603%02x\n", k);
             frames += line;
         }
         rig.probe().input(frames);
         ASSERT_TRUE(rig.probe().waitFor([&] { return qotest::countOf(rig.probe().output(), "refused") >= 6; }, 10000));
         EXPECT_EQ(qotest::countOf(rig.probe().output(), "refused"), 6);
         EXPECT_TRUE(rig.probe().waitForLog("frames wait for the boards", 1000));
     }},
    {"TraceOnlyWithDebugAndWithoutProtectedPayload", {}, "1", {"-d"},
     [](LinkRig& rig) {
         primeLink(rig);
         rig.send("0f fa6c0f05313233343536");
         ASSERT_EQ(rig.waitEvents("rx", "data", 2).size(), 2u);
         ASSERT_TRUE(rig.probe().waitForLog("(payload left out)", 5000));
         EXPECT_EQ(rig.probe().log().find("31 32 33"), std::string::npos);
         EXPECT_NE(rig.probe().log().find("p2p_if:write#"), std::string::npos);
     }},
    // A board answers the EV configuration request with its state as it last reported it:
    // the bring-up's operation, then the configuration state it was moved to.
    {"EvConfigurationAnswersCarryTheBoardsState", {"--scenario", JEK_SIM_SCENARIO}, "1", {},
     [](LinkRig& rig) {
         primeLink(rig);
         auto evConfigurations = [&](size_t count) {
             std::vector<std::string> payloads;
             rig.sim().waitFor(
                 [&] {
                     payloads.clear();
                     for (const FrameEvent& e : only(rig.events(), "tx", "data"))
                         if (e.type == 128 && e.payload.rfind("02", 0) == 0) payloads.push_back(e.payload);
                     return payloads.size() >= count;
                 },
                 10000);
             return payloads;
         };
         rig.send("80 02");
         ASSERT_EQ(evConfigurations(1), std::vector<std::string>{"024d010280000004"});
         ASSERT_EQ(rig.ctl("state 2 0x8").substr(0, 2), "ok");
         rig.send("80 02");
         EXPECT_EQ(evConfigurations(2), (std::vector<std::string>{"024d010280000004", "024d010208000002"}));
     }},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, Case) {
    const LinkCase& c = GetParam();
    LinkRig rig(c.simOptions, {{"QO_TIME_SCALE", c.timeScale}}, true, c.probeOptions);
    c.check(rig);
    if (HasFailure()) {
        ADD_FAILURE() << "frames:\n" << qotest::readFile(rig.root() + "/frames.log") << "\nlink_probe:\n"
                      << rig.probe().log() << rig.probe().output();
    }
}

INSTANTIATE_TEST_SUITE_P(Link, LinkTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(LinkQuiet, NoDebugTraceWithoutDebugLogging) {
    LinkRig rig({}, {{"QO_TIME_SCALE", "1"}});
    primeLink(rig);
    EXPECT_EQ(rig.probe().log().find("p2p_if:write#"), std::string::npos);
}

// A port that has gone must not spin a core: the simulator ends, the link keeps trying.
TEST(LinkQuiet, StoppedBoardCostsAlmostNoProcessorTime) {
    LinkRig rig({}, {{"QO_TIME_SCALE", "1"}});
    primeLink(rig);
    rig.send("06 fa6c060302");
    rig.sim().stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = rig.probe().cpuTicks();
    const auto start = std::chrono::steady_clock::now();
    while (qotest::msSince(start) < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long used = rig.probe().cpuTicks() - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks in 2 s: " << used;
    EXPECT_TRUE(rig.probe().running());
}

}  // namespace
