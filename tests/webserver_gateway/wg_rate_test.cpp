// One web client's request rate on the real program with the real broker (Local instance): a
// session without a passcode storming over one kept-alive connection gets its burst of 64 and
// then 16 requests a second; sessions of one address share the address's 128 and 24 a second;
// the owner's Expert session beside them is never held. Counts against the storm's own time,
// never a time taken as a bound.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "wg_gateway_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSessionBurst = 64, kSessionRate = 16, kAddressBurst = 128, kAddressRate = 24;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One whole answer from a connection (its head and its Content-Length of body), "" when none
// came within `ms`.
std::string readAnswer(int fd, int ms) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = text.find("Content-Length:");
            if (text.size() >= head + 4 + (at < head ? std::stoul(text.substr(at + 15)) : 0)) return text;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "";
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return "";
        text.append(buffer, (size_t)got);
    }
}

// Whether the gateway closes the connection within `ms`, nothing more coming.
bool closedWithin(int fd, int ms) {
    char byte;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && recv(fd, &byte, 1, 0) == 0;
}

class RateTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        if (!scaled()) startGateway({"-e"});
        serve();
    }
    virtual bool scaled() { return false; }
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
    bool scaled() override {
        startGateway({"-e"}, "5", "3",
                     {{"QO_HTTP_CLIENT_RATE", "1"}, {"QO_HTTP_TIMEOUT_S", "600"}, {"QO_HTTP_REQUEST_S", "600"}});
        return true;
    }
};

// Past what may be held for a session (4 requests), a request is refused at once with 503, its
// connection closed, and counted in the summed refusal line: a client cannot heap requests up
// on open connections. The refused requests are Retrieves, answered 200 whenever they run, so
// the line counts the bound's refusals alone.
TEST_F(HeldRateTest, PastWhatMayBeHeldARequestIsRefusedItsConnectionClosedAndCounted) {
    const std::string token = connect("heap");
    const std::string retrieve =
        "GET /api/v1/Messages/heap/Retrieve HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + token + "\r\n\r\n";
    const Clock::time_point burstStart = Clock::now();
    {
        wgtest::KeptConnection burst(80);
        for (int i = 0; i < kSessionBurst; ++i) ASSERT_EQ(burst.get("/api/v1/Messages/heap/Retrieve", token), 200) << i;
    }
    // Twelve at once past the turns the session regained meanwhile, each on a connection of its
    // own (an address may hold 64).
    const int sent = 12 + (int)std::ceil(kRate * secondsSince(burstStart)) + 1;
    ASSERT_LE(sent, 60) << "the burst took " << secondsSince(burstStart) << " s";
    std::vector<int> connections;
    for (int i = 0; i < sent; ++i) {
        connections.push_back(wgtest::openConnection(80));
        ASSERT_GE(connections.back(), 0);
        ASSERT_EQ(send(connections.back(), retrieve.data(), retrieve.size(), MSG_NOSIGNAL), (ssize_t)retrieve.size());
    }
    int refused = 0, served = 0;
    for (int fd : connections) {
        const std::string answer = readAnswer(fd, 30000);
        if (answer.compare(0, 12, "HTTP/1.1 503") == 0) {
            ++refused;
            EXPECT_TRUE(closedWithin(fd, 5000)) << "a refused request's connection was kept open";
        } else {
            EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
            ++served;
        }
        close(fd);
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
