// One web client's request rate on the real program with the real broker (Local instance): a
// session without a passcode storming over one kept-alive connection gets its burst of 64 and
// then 16 requests a second; sessions of one address share the address's 128 and 24 a second;
// the owner's Expert session beside them is never held. Counts against the storm's own time,
// never a time taken as a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wg_gateway_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSessionBurst = 64, kSessionRate = 16, kAddressBurst = 128, kAddressRate = 24;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class RateTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        startTheGateway();
        serve();
    }
    virtual void startTheGateway() { startGateway({"-e"}); }
    // A session in which no passcode was given: its token.
    std::string connect(const std::string& endpoint) {
        const wgtest::CurlReply r =
            wgtest::curl({"-X", "POST", "http://127.0.0.1/api/v1/Endpoints/" + endpoint + "/Connect"});
        EXPECT_EQ(r.status, 200) << r.body;
        return wgtest::member(r.body, "token");
    }
    // A write the session may not make, sent as fast as answers come for `seconds`: the answers.
    static int storm(const std::string& endpoint, const std::string& token, double seconds) {
        wgtest::KeptConnection connection(80);
        const std::string body = R"({"SenderID":")" + endpoint + R"(","TargetID":"VUM","Data":{"system":{"name":"x"}}})";
        int answered = 0;
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < seconds) {
            if (connection.post("/api/v1/Messages/" + endpoint + "/Publish", token, body) == 0) break;
            ++answered;
        }
        return answered;
    }
};

TEST_F(RateTest, AStormGetsItsBurstThenItsRateWhileTheExpertBesideItIsNeverHeld) {
    session("owner", "Expert");
    const std::string expert = token;
    const std::string stranger = connect("stranger");
    std::atomic<int> strangerAnswers{-1};
    const Clock::time_point stormStart = Clock::now();
    std::thread storming([&] { strangerAnswers = storm("stranger", stranger, 3.0); });

    // Beside the storm, on the same address: more requests than a bounded session could have
    // been answered in the time they took.
    wgtest::KeptConnection owner(80);
    const int kOwnerRequests = 300;
    const Clock::time_point ownerStart = Clock::now();
    int ownerAnswered = 0;
    for (int i = 0; i < kOwnerRequests; ++i)
        if (owner.get("/api/v1/Messages/owner/Retrieve", expert) != 0) ++ownerAnswered;
    const double ownerSeconds = secondsSince(ownerStart);
    storming.join();
    const double stormSeconds = secondsSince(stormStart);

    EXPECT_EQ(ownerAnswered, kOwnerRequests);
    EXPECT_GT(kOwnerRequests, kSessionBurst + kSessionRate * ownerSeconds) << ownerSeconds << " s";
    EXPECT_GE(strangerAnswers.load(), (int)kSessionBurst) << gateway->log();
    EXPECT_LE(strangerAnswers.load(), kSessionBurst + kSessionRate * stormSeconds + 1) << stormSeconds << " s";
}

TEST_F(RateTest, ASecondSessionOfTheSameAddressDoesNotDoubleItsShare) {
    const std::string first = connect("tab1"), second = connect("tab2");
    std::atomic<int> answers[2] = {{0}, {0}};
    const Clock::time_point start = Clock::now();
    std::thread one([&] { answers[0] = storm("tab1", first, 4.0); });
    std::thread two([&] { answers[1] = storm("tab2", second, 4.0); });
    one.join();
    two.join();
    const double seconds = secondsSince(start);
    // Two sessions alone would reach 2 x (64 + 16 a second).
    EXPECT_LE(answers[0] + answers[1], kAddressBurst + kAddressRate * seconds + 2)
        << answers[0] << " + " << answers[1] << " in " << seconds << " s";
    EXPECT_GE(answers[0] + answers[1], (int)kSessionBurst);
}

// Time scale 5: the summed lines' minute 12 s; a session's rate 1 a second, 5 at this scale, so
// that a slow machine regains few turns while the test sends; an idle connection and one
// awaiting its next request kept two minutes, so that only a closing answer closes one within
// the test's wait.
class HeldRateTest : public RateTest {
protected:
    static constexpr double kRate = 5;
    void startTheGateway() override {
        startGateway({"-e"}, "5", "3",
                     {{"QO_HTTP_CLIENT_RATE", "1"}, {"QO_HTTP_TIMEOUT_S", "600"}, {"QO_HTTP_REQUEST_S", "600"}});
    }
};

// Past what may be held for a session (4 requests), a request is refused at once with 503, its
// connection closed, and counted in the summed refusal line: a client cannot heap requests up
// on open connections. The refused requests are Retrieves, answered 200 whenever they run, so
// the line counts the bound's refusals alone.
TEST_F(HeldRateTest, PastWhatMayBeHeldARequestIsRefusedItsConnectionClosedAndCounted) {
    const std::string token = connect("heap");
    const std::string path = "/api/v1/Messages/heap/Retrieve";
    const Clock::time_point burstStart = Clock::now();
    {
        wgtest::KeptConnection burst(80);
        for (int i = 0; i < kSessionBurst; ++i) ASSERT_EQ(burst.get(path, token), 200) << i;
    }
    // Twelve at once past the turns the session regained meanwhile, each on a connection of its
    // own (an address may hold 64).
    const int sent = 12 + (int)std::ceil(kRate * secondsSince(burstStart)) + 1;
    ASSERT_LE(sent, 60) << "the burst took " << secondsSince(burstStart) << " s";
    std::vector<std::unique_ptr<wgtest::KeptConnection>> connections;
    for (int i = 0; i < sent; ++i) {
        connections.push_back(std::make_unique<wgtest::KeptConnection>(80));
        ASSERT_TRUE(connections.back()->sendGet(path, token)) << i;
    }
    int refused = 0, served = 0;
    for (auto& connection : connections) {
        const std::string answer = connection->answer(30000);
        if (answer.compare(0, 12, "HTTP/1.1 503") == 0) {
            ++refused;
            EXPECT_TRUE(connection->closedWithin(5000)) << "a refused request's connection was kept open";
        } else {
            EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
            ++served;
        }
    }
    // Four held; a turn may come while they are sent.
    EXPECT_GE(refused, 6);
    EXPECT_GE(served, 4);
    // The summed line, written by the next request served once its minute has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(12500));
    connect("later");
    EXPECT_TRUE(gateway->waitForLog("requests refused from 127.0.0.1: " + std::to_string(refused) + " in a minute",
                                    brokertest::kPatienceMs))
        << refused << " refused\n" << gateway->log();
}

}  // namespace
