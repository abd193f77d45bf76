// One web client, or one gateway, that stops reading must cost the controller nothing: the
// real broker and the remote gateway instance under one root, web clients over HTTP (curl),
// a component that publishes as the network manager does, and a program's gets timed
// throughout. The broker's queue watch reboots (to the recording stand-ins) after 3 s of a
// full queue here, so a web client's queue that it watched would show as a reboot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qo_settings.h"
#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;

constexpr int kPort = 8080;
const char kReboot[] = "reboot";

// One web client of the remote instance (no time stamps there).
struct WebClient {
    std::string endpoint;
    std::string token;

    CurlReply call(const char* method, const std::string& path, const std::string& body = "") const {
        std::vector<std::string> args = {"-X", method, "http://127.0.0.1:" + std::to_string(kPort) + "/api/v1/" + path};
        if (!token.empty()) args.insert(args.end(), {"-H", "User-Token: " + token});
        if (!body.empty())
            args.insert(args.end(), {"-H", "Content-Type: application/octet-stream", "--data-binary", body});
        return wgtest::curl(args);
    }
    bool connect() {
        const CurlReply r = call("POST", "Endpoints/" + endpoint + "/Connect");
        token = member(r.body, "token");
        return r.status == 200 && !token.empty();
    }
    int subscribe(const std::string& path) const {
        return call("POST", "Messages/" + endpoint + "/Subscribe",
                    R"({"SubscriberID":")" + endpoint + R"(","PublisherID":"VUM","SubscriptionDetails":")" + path +
                        R"("})")
            .status;
    }
    int requestData(const std::string& path) const {
        return call("POST", "Messages/" + endpoint + "/RequestData",
                    R"({"SenderID":")" + endpoint + R"(","TargetID":"VUM","AdditionalParameters":{"JSONPath":")" +
                        path + R"("}})")
            .status;
    }
    CurlReply retrieve() const { return call("GET", "Messages/" + endpoint + "/Retrieve?MessageCount=64"); }
    int disconnect() const { return call("DELETE", "Endpoints/" + endpoint + "/Disconnect").status; }
};

class LazyClientTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        auto environment = geometry();
        environment["QO_QUEUE_FULL_SECONDS"] = "3";
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, environment);
        for (const char* folder : {"/vum/html", "/vum/data", "/vum/data/logs", "/vum/fw"})
            mkdir(broker->path(folder).c_str(), 0755);
        nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/wglazynm", 3, 8192);
        probe = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1352, "/wglazyprobe", 3, 8192);
    }
    void startRemote(const char* scale) {
        startGateway({"-sRemote", "-i127.0.0.1", "-p" + std::to_string(kPort)}, scale);
        ASSERT_TRUE(brokertest::waitUntil([] {
            return wgtest::statusOf("http://127.0.0.1:" + std::to_string(kPort) + "/none") != 0;
        })) << gateway->log();
    }
    // `after` runs once each session is made.
    std::vector<WebClient> sessions(const std::string& prefix, int count, const std::string& subscription,
                                    const std::function<void(int)>& after = {}) {
        std::vector<WebClient> clients;
        for (int i = 0; i < count; ++i) {
            WebClient c{prefix + std::to_string(i), ""};
            EXPECT_TRUE(c.connect()) << c.endpoint << gateway->log();
            if (!subscription.empty()) {
                EXPECT_EQ(c.subscribe(subscription), 200) << c.endpoint;
            }
            clients.push_back(c);
            if (after) after(i);
        }
        return clients;
    }
    // The gets of a stretch: how long each took to be answered, and how many never were.
    struct Gets {
        std::vector<long> ms;
        int unanswered = 0;
        // The typical get: on a loaded machine a few gets wait for the CPU, whoever serves
        // them, while a broker that waits on a queue is slow at every get from the first
        // full queue on (or answers none).
        long median() const {
            if (ms.empty()) return 99999;
            std::vector<long> sorted = ms;
            std::sort(sorted.begin(), sorted.end());
            return sorted[sorted.size() / 2];
        }
    };
    // For about `ms`, and at least 20 rounds: a change into a node every subscriber of "/"
    // hears of (and the gateway instance itself does not follow), then a program's get, timed.
    // `also` runs each round. The rounds are counted, not only timed: a broker that waits a
    // while on each full queue makes few, slow rounds, which must not hide behind the fast
    // ones before the queues filled. A get is waited for with all the harness's patience: a
    // broker held up by a stopped gateway answers none while it stays stopped.
    Gets publishAndTime(long ms, const std::function<void()>& also = [] {}) {
        Gets gets;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < 20 || qotest::msSince(start) < ms; ++round) {
            publishChange(round);
            const std::string tag = "t" + std::to_string(round);
            const auto asked = std::chrono::steady_clock::now();
            probe->request("get", "/version", tag);
            bool answered = false;
            for (long left = brokertest::kPatienceMs; !answered && left > 0;
                 left = brokertest::kPatienceMs - qotest::msSince(asked)) {
                const std::string m = probe->next((int)left);
                if (m.empty()) break;
                answered = m.rfind("sender_id:" + tag + ";", 0) == 0;
            }
            if (answered) {
                gets.ms.push_back(qotest::msSince(asked));
            } else {
                ++gets.unanswered;
            }
            also();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return gets;
    }
    // Every get answered, the typical one within a second.
    static void expectServed(const Gets& gets, const std::string& log) {
        EXPECT_EQ(gets.unanswered, 0) << log;
        EXPECT_LT(gets.median(), 1000) << gets.ms.size() << " gets answered\n" << log;
    }
    // A node the gateway does not follow (it follows /logs for its log level): a stopped
    // gateway's own queue must not fill, which the broker's queue watch rightly reboots for.
    // Not /logs: every program follows the log level, the gateway too.
    void publishChange(int round) {
        nm->request("publish", R"({"rgw":{"aapState":")" + std::string(round % 2 ? "registered" : "unregistered") + "\"}}");
    }
    // Changes go on (every 50 ms) until the gateway has ended `count` sessions of the prefix
    // for their overflow.
    bool overflowsWhilePublishing(const std::string& prefix, int count, int ms = brokertest::kPatienceMs) {
        int round = 0;
        return brokertest::waitUntil(
            [&] {
                publishChange(round++);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return countInLog("Client queue overflow, unregister [" + prefix) == count;
            },
            ms);
    }
    void expectNoReboot() {
        EXPECT_EQ(broker->log().find("Queue full failure detected"), std::string::npos) << broker->log();
        EXPECT_EQ(brokertest::standinLog(*broker).find(kReboot), std::string::npos) << brokertest::standinLog(*broker);
        EXPECT_TRUE(broker->running());
    }
    static bool clientQueueExists(int slot) {
        const mqd_t q = mq_open(qo::ipcName("/wgwRemote.R." + std::to_string(slot)).c_str(), O_RDONLY);
        if (q == (mqd_t)-1) return false;
        mq_close(q);
        return true;
    }
    int countInLog(const std::string& text) const { return qotest::countOf(gateway->log(), text); }
    // Messages waiting in a queue (named as its program names it), or -1 when there is none.
    static long waitingIn(const std::string& queue) {
        const mqd_t q = mq_open(qo::ipcName(queue).c_str(), O_RDONLY);
        if (q == (mqd_t)-1) return -1;
        mq_attr attributes{};
        mq_getattr(q, &attributes);
        mq_close(q);
        return attributes.mq_curmsgs;
    }
    // Stops the broker with its request queue empty, so that it holds a session's register
    // and unregister (three messages here). A gateway that started slowly may still be
    // posting its start-up requests, or be about to answer what the broker sent it: the stop
    // is taken back and tried again until the broker has handled everything and the gateway
    // has nothing left to read.
    bool stopBrokerIdle() {
        return brokertest::waitUntil([&] {
            if (!nm->settle()) return false;
            if (qotest::stopProcess(broker->pid()) && waitingIn("/pushpull") == 0 && waitingIn("/wgwRemote") == 0)
                return true;
            kill(broker->pid(), SIGCONT);
            return false;
        });
    }

    // The gateway's state as the kernel has it ("State:" of /proc/<pid>/status), for a failure
    // that may come of the process having ended rather than of the broker.
    std::string gatewayState() const {
        std::ifstream status("/proc/" + std::to_string(gateway->pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("State:", 0) == 0) return "\ngateway " + line;
        return "\ngateway: no such process";
    }

    std::unique_ptr<brokertest::Component> probe;
};

// The gateway stopped with three subscribed sessions: their full queues are skipped, never
// waited on, and watched by no reboot; let go on, it ends the overflowed sessions. Killed with
// three more: the broker lets them go by itself, and the restarted gateway removes their
// queues and serves new sessions.
// The ticks the stop held back all come at once when it goes on. A session's idle count may
// then pass a multiple of 20 before its queue was full at two ticks, and that tick empties
// the queue (an idle client's queue is emptied every 20 idle seconds): so the changes go on
// after the stop until the overflows are seen, and the gateway runs at a time scale whose
// idle limit (30 s) outlasts a stop stretched by a loaded machine.
TEST_F(LazyClientTest, AStoppedOrKilledGatewayHoldsNothingUp) {
    const char scale[] = "2";
    startRemote(scale);
    std::vector<WebClient> stopped = sessions("s", 3, "/");
    kill(gateway->pid(), SIGSTOP);
    expectServed(publishAndTime(8000), broker->log());
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(broker->log().find("web client " + std::to_string(QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C0 + i) +
                                     ", queue full, message skipped"),
                  std::string::npos)
            << broker->log();
    // Held by the stopped gateway.
    EXPECT_EQ(broker->log().find("let go"), std::string::npos) << broker->log() << gatewayState();
    expectNoReboot();
    kill(gateway->pid(), SIGCONT);
    ASSERT_TRUE(overflowsWhilePublishing("s", 3)) << gateway->log() << gatewayState();
    EXPECT_EQ(countInLog("Idle timeout"), 0) << gateway->log();
    for (const WebClient& c : stopped) EXPECT_EQ(c.retrieve().status, 400) << c.endpoint;

    std::vector<WebClient> killed = sessions("k", 3, "/");
    // The broker's lines from the kill on: a session the gateway ended above may have been
    // let go as well, when a change found its queue closed before its unregister arrived.
    // The settle comes after those unregisters, so no such line follows it.
    ASSERT_TRUE(nm->settle());
    const size_t killedAt = broker->log().size();
    kill(gateway->pid(), SIGKILL);
    gateway->waitExit(brokertest::kPatienceMs);
    expectServed(publishAndTime(3000), broker->log());
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return qotest::countOf(broker->log().substr(killedAt), "let go: no process holds its queue") == 3;
    })) << broker->log();
    expectNoReboot();
    for (int slot = 0; slot < 3; ++slot) EXPECT_TRUE(clientQueueExists(slot)) << slot;  // nobody removed them yet

    startRemote(scale);
    EXPECT_TRUE(gateway->waitForLog("Removed 3 client queues of an earlier run", 1000)) << gateway->log();
    for (int slot = 0; slot < 10; ++slot) EXPECT_FALSE(clientQueueExists(slot)) << slot;
    WebClient next{"next", ""};
    ASSERT_TRUE(next.connect()) << gateway->log();
    ASSERT_EQ(next.subscribe("/logs"), 200);
    nm->request("publish", R"({"logs":{"debugloglevel":"warning"}})");  // not "debug": every program follows the level
    ASSERT_TRUE(nm->settle());
    std::string got;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        got += next.retrieve().body;
        return got.find("warning") != std::string::npos;
    })) << got;
}

// The lazy clients: ten sessions without a passcode subscribed to "/" that never read, then
// one that asks for data often and never reads. The programs are served throughout, nothing
// reboots, and each lazy session ends when its queue overflows.
// An idle session's queue is emptied every 20 idle ticks, which a queue full at one tick may
// meet at the next: the changes go on until every overflow is seen. They start with the first
// session, whose idle limit (30 s at this time scale) making the other nine one after another
// may outlast on a loaded machine.
TEST_F(LazyClientTest, LazyClientsLoseTheirSessionsNotTheController) {
    startRemote("2");
    sessions("l", 10, "/", [this](int i) { publishChange(i); });
    expectServed(publishAndTime(6000), broker->log());
    // The overflows come with the gateway's ticks, which on a loaded machine come late: a bound
    // well past the ticks it takes.
    ASSERT_TRUE(overflowsWhilePublishing("l", 10, 3 * brokertest::kPatienceMs))
        << countInLog("Client queue overflow, unregister [l") << " overflows\n"
        << gateway->log() << gatewayState();
    expectNoReboot();

    std::vector<WebClient> asker = sessions("ask", 1, "");
    bool ended = false;
    expectServed(publishAndTime(4000,
                                [&] {
                                    if (!ended) ended = asker[0].requestData("/system/status") == 400;
                                }),
                 broker->log());
    // Asked on until its session ends: the overflow comes with the gateway's ticks, late on a
    // loaded machine.
    EXPECT_TRUE(ended || brokertest::waitUntil([&] { return asker[0].requestData("/system/status") == 400; },
                                               3 * brokertest::kPatienceMs))
        << gateway->log();
    EXPECT_EQ(countInLog("Client queue overflow, unregister [ask0]"), 1) << gateway->log();
    expectNoReboot();
}

// Connect and Disconnect in a row leave no queue behind, also when the broker takes the
// register only after the session has gone (it must not make the queue then), and later
// sessions are served. At the gateway's own periods: a session's queue is emptied after
// every 20 idle seconds, which at a shorter time scale a loaded machine's sessions reach
// before they are read (ten sessions made one after another, then read in turn).
TEST_F(LazyClientTest, ConnectDisconnectChurnLeavesNoQueue) {
    startRemote("1");
    // The register (at the session's first Retrieve, which gives it its place) waits in the
    // stopped broker's queue until after the Disconnect.
    ASSERT_TRUE(stopBrokerIdle()) << broker->log();
    WebClient quick{"quick", ""};
    const bool connected = quick.connect();
    const int placed = quick.retrieve().status;
    const int disconnected = quick.disconnect();
    kill(broker->pid(), SIGCONT);
    ASSERT_TRUE(connected) << gateway->log();
    EXPECT_EQ(placed, 200);
    EXPECT_EQ(disconnected, 204);
    ASSERT_TRUE(nm->settle());
    EXPECT_NE(broker->log().find("mq_open:/wgwRemote.R.0 no device found"), std::string::npos) << broker->log();
    EXPECT_FALSE(clientQueueExists(0));

    for (int i = 0; i < 40; ++i) {
        WebClient c{"churn" + std::to_string(i % 7), ""};
        ASSERT_TRUE(c.connect()) << i << gateway->log();
        ASSERT_EQ(c.disconnect(), 204) << i;
    }
    ASSERT_TRUE(nm->settle());
    for (int slot = 0; slot < 10; ++slot) EXPECT_FALSE(clientQueueExists(slot)) << slot;

    std::vector<WebClient> later = sessions("later", 10, "/logs");
    nm->request("publish", R"({"logs":{"debugloglevel":"warning"}})");  // not "debug": every program follows the level
    ASSERT_TRUE(nm->settle());
    for (const WebClient& c : later) {
        std::string got;
        EXPECT_TRUE(brokertest::waitUntil([&] {
            got += c.retrieve().body;
            return got.find("warning") != std::string::npos;
        })) << c.endpoint << ": " << got;
    }
}

}  // namespace
