// The relay connection against the stand-in on port 80: the request text, retry and back-off,
// the response time-out, server errors, serialised senders, the bounded wait and the cancel
// at the gateway's end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "RelayHost.h"
#include "rgw_test_support.h"

namespace {

using rgwtest::kPatienceMs;
using rgwtest::RelayRig;
using rgwtest::relayParams;
using rgwtest::requestsOf;

const std::string kPublish = "POST /v1/Messages/Publish HTTP/1.1";

std::string expectedRequest(const std::string& line, const std::string& body) {
    return line + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nconnection: Keep-Alive\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

long msSince(std::chrono::steady_clock::time_point start) { return qotest::msSince(start); }

// At the system's own periods: the reply's seconds left of its 24-s time-out are counted by
// the tick, and a loaded machine's pause of a fifth of a second is four of them at the tests'
// scale.
TEST(RelayConnection, SixLineRequestsOnOneKeptConnection) {
    RelayRig rig(rgwtest::relayScript(), relayParams(), true, 1);
    EXPECT_EQ(rig.connection().GetAttempts(), 8);
    const std::string body = R"({"MessageID":1,"SenderID":"SN1"})";
    HTTP_RSP_STR reply;
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.codeText, "200");
    EXPECT_EQ(reply.reason, "OK");
    EXPECT_EQ(reply.body, "{}");
    EXPECT_EQ(reply.bodyLength, 2);
    EXPECT_GT(reply.remaining, 20);
    EXPECT_EQ(rig.connection().GetAttempts(), 0);

    // An empty body: "Content-Length: 0" and nothing after the empty line.
    const std::string empty;
    HTTP_RSP_STR second;
    rig.connection().SendHTTPRequest("POST /v1/Utility HTTP/1.1", &empty, &second);
    EXPECT_EQ(second.codeText, "200");

    const auto requests = requestsOf(rig.stub());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, expectedRequest(kPublish, body));
    EXPECT_EQ(requests[1].raw, expectedRequest("POST /v1/Utility HTTP/1.1", ""));
    EXPECT_EQ(requests[0].conn, requests[1].conn) << "kept alive";
}

TEST(RelayConnection, ConfiguredPortIsLoggedPort80IsUsed) {
    qotest::StderrCapture log;
    CONN_PARAM_S params = relayParams();
    params.port = 8080;
    RelayRig rig(rgwtest::relayScript(), params);
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_EQ(reply.codeText, "200");
    EXPECT_NE(log.text().find("Connecting to the Server 127.0.0.1 port : 8080"), std::string::npos) << log.text();
}

TEST(RelayConnection, RefusedConnectsRetryTwiceThenBackOff) {
    qotest::StderrCapture log;
    CONN_PARAM_S params = relayParams();
    params.backOffTime = 5500;  // whole seconds: 5
    RelayRig rig(R"({"listen": false})", params);
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    const auto start = std::chrono::steady_clock::now();
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_LT(msSince(start), kPatienceMs);
    EXPECT_TRUE(reply.codeText.empty());
    EXPECT_EQ(rig.connection().GetAttempts(), 12);
    EXPECT_TRUE(rig.connection().IsBackingOff());
    const std::string text = log.text();
    // 9 and 11 at the refusals, 10 (retry) and 12 (back-off) when the retry period ends.
    const size_t nine = text.find("Connection Retry Attempt = 9");
    const size_t retry = text.find("Unable to Connect to Server. Reconnecting");
    const size_t eleven = text.find("Connection Retry Attempt = 11");
    const size_t backOff = text.find("Unable to Connect to Server. Backing Off for 5 sec");
    ASSERT_NE(nine, std::string::npos) << text;
    ASSERT_NE(retry, std::string::npos) << text;
    ASSERT_NE(eleven, std::string::npos) << text;
    ASSERT_NE(backOff, std::string::npos) << text;
    EXPECT_LT(nine, retry);
    EXPECT_LT(retry, eleven);
    EXPECT_LT(eleven, backOff);
    EXPECT_EQ(qotest::countOf(text, "Connection Retry Attempt = "), 2) << "10 and 12 are counted by the tick";
}

// A connect whose time-out ran out before the kit reported its close (a loaded machine) was
// counted once: the count is one off, and refused connects then reach the multiples of 4 at
// their closes. The connection backs off there too (before, it retried for ever).
TEST(RelayConnection, RefusedConnectsBackOffWhenACloseReachesTheMultipleOf4) {
    qotest::StderrCapture log;
    CONN_PARAM_S params = relayParams();
    params.backOffTime = 5500;
    RelayRig rig(R"({"listen": false})", params);
    rig.connection().SetAttempts(WebConnection::kStartAttempts + 1);
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_TRUE(reply.codeText.empty());
    // 10 at the refusal, 11 (retry) when the retry period ends, 12 (back-off) at the next refusal.
    EXPECT_EQ(rig.connection().GetAttempts(), 12) << log.text();
    EXPECT_TRUE(rig.connection().IsBackingOff());
    EXPECT_EQ(qotest::countOf(log.text(), "Unable to Connect to Server. Backing Off for 5 sec"), 1) << log.text();
}

TEST(RelayConnection, NoReplyWithin24SecondsBacksOffAndDrops) {
    qotest::StderrCapture log;
    RelayRig rig(R"({"path": "*", "silence": true})");
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    const auto start = std::chrono::steady_clock::now();
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    // 24 ticks of 50 ms, not the configured 24000 ms scaled the same way by chance: the
    // response timer is fixed. The ticks keep to their grid: a first tick that ran late (a
    // loaded, sanitized run) still counts one, and the next comes on the grid, so the 24th may
    // come up to one tick sooner than 23 ticks after the first.
    EXPECT_GE(msSince(start), 22 * 1000 / rgwtest::kScale);
    EXPECT_TRUE(reply.codeText.empty());
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(rig.connection().IsBackingOff());
    EXPECT_NE(log.text().find("Server not responding to request - Backing Off for 60 sec"), std::string::npos);
    // Dropped at the next poll.
    EXPECT_TRUE(rig.stub().waitForRecord("\"event\": \"close\"", 1, kPatienceMs)) << rig.stub().record();
}

TEST(RelayConnection, CloseWhileAwaitedBacksOffFiveSeconds) {
    qotest::StderrCapture log;
    // The configured back-off is 20 minutes (a minute here), far past the wait below.
    RelayRig rig(R"({"path": "*", "raw": "", "close": true})", relayParams(20 * 60 * 1000));
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_TRUE(reply.codeText.empty());
    EXPECT_TRUE(rig.connection().IsBackingOff());
    EXPECT_NE(log.text().find("Closed while Sending. Going to Backoff"), std::string::npos) << log.text();
    // Five ticks (250 ms), not the configured minute.
    EXPECT_TRUE(qotest::waitUntil([&] { return !rig.connection().IsBackingOff(); }, kPatienceMs));
}

TEST(RelayConnection, ServerErrorBacksOffAndDropsTheConnection) {
    RelayRig rig(R"({"path": "*", "status": 503, "reason": "Service Unavailable", "body": "busy"})");
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    EXPECT_EQ(reply.code, 503);
    EXPECT_EQ(reply.codeText, "503");
    EXPECT_EQ(reply.reason, "Service Unavailable");
    EXPECT_EQ(reply.body, "busy");
    EXPECT_TRUE(rig.connection().IsBackingOff());
    EXPECT_TRUE(rig.stub().waitForRecord("\"event\": \"close\"", 1, kPatienceMs)) << rig.stub().record();
    EXPECT_EQ(rig.connection().GetState(), WebConnection::kIdle);
}

TEST(RelayConnection, LateReplyIsIgnoredAndTheNextRequestGetsItsOwn) {
    // The first reply comes after the 24 ticks (1.2 s); the back-off is one tick.
    RelayRig rig(
        R"({"path": "*", "times": 1, "delay": 2.0, "body": "late"}
{"path": "*", "body": "fresh"})",
        relayParams(1000));
    const std::string body = "{}";
    HTTP_RSP_STR first;
    rig.connection().SendHTTPRequest(kPublish, &body, &first);
    EXPECT_TRUE(first.codeText.empty());
    EXPECT_TRUE(qotest::waitUntil([&] { return !rig.connection().IsBackingOff(); }, kPatienceMs));
    HTTP_RSP_STR second;
    rig.connection().SendHTTPRequest(kPublish, &body, &second);
    EXPECT_EQ(second.codeText, "200");
    EXPECT_EQ(second.body, "fresh");
    EXPECT_TRUE(first.body.empty());
}

TEST(RelayConnection, TwoSendersAreSerialised) {
    RelayRig rig(R"({"path": "*", "delay": 0.3, "body": "{}"})");
    const std::string a = R"({"a":1})", b = R"({"b":2})";
    HTTP_RSP_STR replyA, replyB;
    std::thread other([&] { rig.connection().SendHTTPRequest(kPublish, &a, &replyA); });
    rig.connection().SendHTTPRequest(kPublish, &b, &replyB);
    other.join();
    EXPECT_EQ(replyA.codeText, "200");
    EXPECT_EQ(replyB.codeText, "200");
    const auto requests = requestsOf(rig.stub());
    ASSERT_EQ(requests.size(), 2u);
    // The second went out only after the first reply (0.3 s later).
    EXPECT_GE(requests[1].t - requests[0].t, 0.25);
    // Each sender's own body went out once.
    EXPECT_NE(requests[0].raw.substr(requests[0].raw.size() - 7), requests[1].raw.substr(requests[1].raw.size() - 7));
}

TEST(RelayConnection, RequestThatCannotStartIsWithdrawnAfterTheBound) {
    // No tunnel: the poll loop starts no connect. Bound: (1 + 5 + 24) s scaled = 1.5 s.
    RelayRig rig(rgwtest::relayScript(), relayParams(1000), false);
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    const auto start = std::chrono::steady_clock::now();
    rig.connection().SendHTTPRequest(kPublish, &body, &reply);
    const long took = msSince(start);
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, kPatienceMs);
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.codeText.empty());
    // Withdrawn: the tunnel coming back later sends nothing.
    rig.openGate();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(requestsOf(rig.stub()).empty()) << rig.stub().record();
    EXPECT_EQ(rig.connection().GetState(), WebConnection::kIdle);
}

// The gateway stopping: its timers have ended, so nothing counts down the next try after a
// refused connect and the request would wait for ever. Cancel ends it at once, with no reply,
// and a request after it returns without waiting.
TEST(RelayConnection, CancelEndsAWaitThatNoTickWouldEnd) {
    qotest::StderrCapture log;
    RelayClientLoop loop;  // polled, never ticked
    // A request's own bound (its back-off, connect and reply times) is over a minute here:
    // neither the wait nor the request after Cancel ends by it while the test looks.
    WebConnection connection(loop.Client(), relayParams(20 * 60 * 1000));
    loop.Add(&connection);
    loop.Start(false);
    const std::string body = "{}";
    HTTP_RSP_STR reply;
    std::atomic<bool> ended{false};
    std::thread sender([&] {
        connection.SendHTTPRequest(kPublish, &body, &reply);
        ended = true;
    });
    // Refused once (nothing listens on port 80): the next try waits for ticks that never come.
    EXPECT_TRUE(qotest::waitUntil([&] { return connection.GetAttempts() == 9; }, kPatienceMs)) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended);
    connection.Cancel();
    EXPECT_TRUE(qotest::waitUntil([&] { return ended.load(); }, kPatienceMs));
    sender.join();
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.codeText.empty());
    EXPECT_NE(log.text().find("RGW: stopping: the request to the relay withdrawn"), std::string::npos) << log.text();

    const auto start = std::chrono::steady_clock::now();
    HTTP_RSP_STR later;
    connection.SendHTTPRequest(kPublish, &body, &later);
    EXPECT_LT(msSince(start), kPatienceMs);
    EXPECT_TRUE(later.codeText.empty());
    loop.Stop();
    loop.Remove(&connection);
}

// A listener on port 80 whose accept queue is full: further connects neither succeed nor fail.
class Unanswering {
public:
    Unanswering() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener_, 0), 0);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Unanswering() {
        close(filler_);
        close(listener_);
    }

private:
    int listener_ = -1, filler_ = -1;
};

TEST(RelayConnection, ConnectTimeOutCountsInWholeSeconds) {
    struct Case {
        int connectMs;
        bool timesOut;
    } cases[] = {{5500, true}, {999, false}};
    for (const Case& c : cases) {
        qotest::StderrCapture log;
        Unanswering server;
        CONN_PARAM_S params = relayParams();
        params.connectTimeout = c.connectMs;
        RelayRig rig("", params, true);
        rig.connection().RaiseSendPending();
        ASSERT_TRUE(qotest::waitUntil([&] { return rig.connection().GetState() == WebConnection::kConnecting; },
                                      kPatienceMs));
        if (c.timesOut) {
            // 5 s: the attempt ends after five ticks and the counter moves on.
            EXPECT_TRUE(qotest::waitUntil([&] { return rig.connection().GetAttempts() >= 9; }, kPatienceMs));
            EXPECT_NE(log.text().find("Unable to Connect to Server. Reconnecting"), std::string::npos);
            EXPECT_EQ(log.text().find("Connection Retry Attempt"), std::string::npos) << "no refusal: a time-out";
        } else {
            // 0 s: no countdown, so only the kit could end the attempt.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            EXPECT_EQ(rig.connection().GetAttempts(), 8);
            EXPECT_EQ(rig.connection().GetState(), WebConnection::kConnecting);
        }
        rig.connection().RaiseReset();
    }
}

// A new network rebuilds the client loop on the ping thread while another thread raises a
// request on a connection, which wakes the loop: the old loop, once destroyed, is never woken.
TEST(RelayConnection, AWakeUpNeverReachesAClientLoopThatWasReplaced) {
    WebConnection connection(nullptr, relayParams());
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        while (!done) connection.RaiseReset();
    });
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<RelayClientLoop> loop(new RelayClientLoop([] { return false; }));
        loop->Add(&connection);
        loop->Start(false);
    }
    done = true;
    raiser.join();
}

TEST(RelayHost, OnlyBareNamesAndAddresses) {
    struct Case {
        std::string host;
        bool valid;
    } cases[] = {
        // A label holds up to 63 characters, a name up to 253.
        {std::string(63, 'a') + ".example", true},
        {std::string(64, 'a') + ".example", false},
        {"relay." + std::string(64, 'b'), false},
        {"relay-.example", false},
        {"127.0.0.1", true},
        {"relay.vum-cloud.invalid", true},
        {"localhost", true},
        {"", false},
        {"http://relay.example", false},
        {"relay.example/v1", false},
        {"relay.example:8080", false},
        {"relay.example\r\nX-Injected: 1", false},
        {"relay example", false},
        {"-relay.example", false},
        {"relay..example", false},
        {"relay.example?x=1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RelayHostValid(c.host), c.valid) << c.host;
}

}  // namespace
