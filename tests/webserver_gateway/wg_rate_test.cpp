// One web client's request rate on the real program with the real broker (Local instance): a
// session without a passcode storming over one kept-alive connection gets its burst of 64 and
// then 16 requests a second; sessions of one address share the address's 128 and 24 a second;
// the owner's Expert session beside them is never held. Counts against the storm's own time,
// never a time taken as a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "wg_gateway_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSessionBurst = 64, kSessionRate = 16, kAddressBurst = 128, kAddressRate = 24;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class RateTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        startGateway({"-e"});
        serve();
    }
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

}  // namespace
