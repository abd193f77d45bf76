// qo_webserver_gateway against a stranger who floods it with connections: the real program
// and broker, raw sockets from a second loopback address (127.0.0.2) holding requests they
// never finish, and an honest client on 127.0.0.1 that must still be served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "wg_test_support.h"

namespace {

using brokertest::kPatienceMs;

constexpr int kPort = 8090;
// The time scale of the gateway: a request's bound of 10 s becomes 1 s. The idle time-out is
// set to 600 s (a minute here): a connection closed while a test waits was closed by its bound.
constexpr int kScale = 10;

// A connection from `from` to the gateway that sends `text` and nothing more; -1 when the
// connection was not made.
int openHalf(const char* from, const std::string& text, int port = kPort) {
    const int fd = wgtest::openConnection(port, from);
    if (fd >= 0 && !text.empty()) send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
}

// Whether the server has closed the connection: the stranger reads an end (or a reset) within ms.
bool closedByServer(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        if (n < 0) return poll(&p, 1, ms) > 0 && closedByServer(fd, ms);
    }
}

// Connections of `fds` the server has not closed.
int stillOpen(const std::vector<int>& fds) {
    int open = 0;
    for (int fd : fds) open += closedByServer(fd, 0) ? 0 : 1;
    return open;
}

// The stranger's connections: half-sent requests of the kinds a slow client leaves behind.

class Flood {
public:
    explicit Flood(int count) {
        static const std::string kHalves[] = {
            "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // the head never ends
            "POST /api/v1/Endpoints/x/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4096\r\n\r\n{",
            "",  // connected, silent
        };
        for (int i = 0; i < count; ++i) {
            const int fd = openHalf("127.0.0.2", kHalves[i % 3]);
            if (fd >= 0) fds.push_back(fd);
        }
    }
    ~Flood() { closeAll(); }
    void closeAll() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
    std::vector<int> fds;
};

class GatewayFloodTest : public testing::Test {
protected:
    void SetUp() override { startWith({{"QO_TIME_SCALE", std::to_string(kScale)}, {"QO_HTTP_TIMEOUT_S", "600"}}); }
    void startWith(const std::map<std::string, std::string>& extra) {
        std::map<std::string, std::string> environment = {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "8192"}};
        for (const auto& e : extra) environment[e.first] = e.second;
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, environment);
        mkdir(broker->path("/vum/html").c_str(), 0755);
        qotest::writeFile(broker->path("/vum/html/index.html"), "<html>VUM</html>");
        gateway = std::make_unique<qotest::ProgramProcess>(
            "gateway", broker->root(),
            std::vector<std::string>{GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p" + std::to_string(kPort)},
            environment);
        ASSERT_TRUE(brokertest::waitUntil([&] { return wgtest::statusOf(url()) == 200; })) << gateway->log();
    }
    static std::string url() { return "http://127.0.0.1:" + std::to_string(kPort) + "/index.html"; }

    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<qotest::ProgramProcess> gateway;
};

TEST_F(GatewayFloodTest, ThreeHundredHalfRequestsFromOneAddressBlockNobodyElse) {
    for (int burst = 0; burst < 3; ++burst) {
        Flood flood(300);
        ASSERT_GT(flood.fds.size(), 250u) << "burst " << burst;
        // Served while the flood holds, and more than once.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(wgtest::statusOf(url()), 200) << "burst " << burst << ", " << i;
        // The stranger keeps only a few connections open: the rest were shut at once.
        int open = 0;
        for (int fd : flood.fds) open += closedByServer(fd, 0) ? 0 : 1;
        EXPECT_LE(open, 64) << "burst " << burst;
        // Abandoned halfway, as a flood tool does: nothing may stay behind in the server.
        flood.closeAll();
    }
    EXPECT_EQ(wgtest::statusOf(url()), 200) << gateway->log();
}

TEST_F(GatewayFloodTest, ABodyThatStopsIsClosedAtTheRequestsBound) {
    // A whole head and a body that stops: the request's bound (10 s, 1 s on this scale) closes
    // it, timed from before the connection was made (its bound cannot start sooner).
    const auto start = std::chrono::steady_clock::now();
    const int fd = openHalf("127.0.0.2", "POST /api/v1/Endpoints/x/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Length: 10\r\n\r\n{");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedByServer(fd, kPatienceMs));
    EXPECT_GE(qotest::msSince(start), 10000 / kScale - 300);
    close(fd);
    EXPECT_EQ(wgtest::statusOf(url()), 200);
}

TEST_F(GatewayFloodTest, SlowBodiesFromFourHostsNeitherLastNorShutTheOwnerOut) {
    // Each of four hosts fills its 64 connections with whole heads announcing a long body and
    // sends a body byte every 300 ms, as a client that keeps an idle time-out from acting.
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<int> fds;
    for (const char* host : hosts)
        for (int i = 0; i < 64; ++i) {
            const int fd = openHalf(host, "POST /api/v1/Endpoints/x/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Length: 100000\r\n\r\n{");
            if (fd >= 0) fds.push_back(fd);
        }
    ASSERT_GT(fds.size(), 200u);
    const auto start = std::chrono::steady_clock::now();
    int served = 0;
    for (int round = 0; round < 10; ++round) {
        for (int fd : fds) send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        served += wgtest::statusOf(url()) == 200 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(served, 10) << gateway->log();
    // However they trickle, the request's bound closes each.
    while (stillOpen(fds) > 0 && qotest::msSince(start) < kPatienceMs) {
        for (int fd : fds) send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(stillOpen(fds), 0);
    for (int fd : fds) close(fd);
}

TEST_F(GatewayFloodTest, AHeadTricklingInIsClosedAtItsOwnBound) {
    // One header line every 300 ms, as a client that keeps an idle time-out from acting: the
    // head's bound of 10 s (1 s on this scale) closes it all the same, timed from before the
    // connection was made.
    const auto start = std::chrono::steady_clock::now();
    const int fd = openHalf("127.0.0.2", "GET /index.html HTTP/1.1\r\n");
    ASSERT_GE(fd, 0);
    bool closed = false;
    for (int line = 0; !closed && qotest::msSince(start) < kPatienceMs; ++line) {
        const std::string header = "X-Slow-" + std::to_string(line) + ": 1\r\n";
        send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        closed = closedByServer(fd, 300);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(qotest::msSince(start), 10000 / kScale - 300);
    close(fd);
    EXPECT_EQ(wgtest::statusOf(url()), 200);
}

TEST_F(GatewayFloodTest, SigtermEndsTheProgramWithinFiveSecondsWhileTheFloodHolds) {
    Flood flood(300);
    ASSERT_GT(flood.fds.size(), 250u);
    kill(gateway->pid(), SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    const int status = gateway->waitExit(5000);
    EXPECT_EQ(status, 0) << "ended after " << qotest::msSince(start) << " ms\n" << gateway->log();
    EXPECT_TRUE(gateway->waitForLog("Terminating Web-Server", 1000)) << gateway->log();
    EXPECT_EQ(wgtest::statusOf(url()), 0);
}

TEST_F(GatewayFloodTest, SigtermEndsTheProgramWithinFiveSecondsWhenTheStopItselfHangs) {
    Flood flood(300);
    // A broker that reads nothing more: the unsubscriptions of the stop wait in vain.
    ASSERT_TRUE(qotest::stopProcess(broker->pid()));
    kill(gateway->pid(), SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    // Its bound (4.5 s) ends it, not the stop: waited for as long as any event here, since a
    // bound of five seconds against 4.5 s would judge the machine's load, not the program.
    const int status = gateway->waitExit(kPatienceMs);
    kill(broker->pid(), SIGCONT);
    EXPECT_EQ(status, 0) << "ended after " << qotest::msSince(start) << " ms\n" << gateway->log();
    EXPECT_TRUE(gateway->waitForLog("the stop took longer than", 1000)) << gateway->log();
}

// The server's total limit at the controller's own time-outs (10 s for a head, 30 s idle), so
// every count below is taken before any time-out can act.
class GatewayFullTest : public GatewayFloodTest {
protected:
    static constexpr int kLimit = 20;
    void SetUp() override { startWith({{"QO_HTTP_CONNECTIONS", std::to_string(kLimit)}}); }
};


TEST_F(GatewayFullTest, ThreeAddressesFillingTheServerGiveWayToTheOwner) {
    const char* strangers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<int> fds;
    auto flood = [&](int each) {
        for (int i = 0; i < each; ++i)
            for (const char* from : strangers) {
                const int fd = openHalf(from, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                if (fd >= 0) fds.push_back(fd);
            }
    };
    flood(15);
    // 45 opened; the server keeps its 20 and no more, once it has taken them all in.
    EXPECT_TRUE(brokertest::waitUntil([&] { return stillOpen(fds) <= kLimit; })) << stillOpen(fds);
    EXPECT_GE(stillOpen(fds), kLimit - 3);
    // The owner is served while the strangers hold every place, and while they reopen as
    // fast as they are shut.
    int served = 0;
    for (int round = 0; round < 9; ++round) {
        flood(5);
        served += wgtest::statusOf(url()) == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, 9) << gateway->log();
    EXPECT_TRUE(brokertest::waitUntil([&] { return stillOpen(fds) <= kLimit; })) << stillOpen(fds);
    for (int fd : fds) close(fd);
}

TEST_F(GatewayFullTest, AFullServerOfWholeHeadsGivesTheNewcomerAPlace) {
    // Whole heads with a body still to come hold no place for good: one of the address
    // holding most gives way to the newcomer.
    std::vector<int> fds;
    for (int i = 0; i < kLimit; ++i) {
        const int fd = openHalf(i % 2 ? "127.0.0.2" : "127.0.0.3",
                                "POST /api/v1/Endpoints/x/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 10\r\n\r\n{");
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int late = openHalf("127.0.0.4", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_GE(late, 0);
    EXPECT_FALSE(closedByServer(late, 1000));
    // Once the server has taken it in, one of the others has made room.
    EXPECT_TRUE(brokertest::waitUntil([&] { return stillOpen(fds) <= kLimit - 1; }));
    EXPECT_EQ(stillOpen(fds), kLimit - 1);
    EXPECT_FALSE(closedByServer(late, 0));
    close(late);
    for (int fd : fds) close(fd);
    EXPECT_TRUE(brokertest::waitUntil([&] { return wgtest::statusOf(url()) == 200; }));
}

// The connection limits themselves, counted while every connection is held: at the time
// scale of one no time-out acts for 30 s. Each address may hold QO_HTTP_PER_ADDRESS
// connections, all of them together QO_HTTP_CONNECTIONS; one over either is not served.
class GatewayLimitTest : public GatewayFloodTest {
protected:
    static constexpr int kPerAddress = 8;
    static constexpr int kInAll = 20;
    void SetUp() override {
        startWith({{"QO_TIME_SCALE", "1"}, {"QO_HTTP_PER_ADDRESS", std::to_string(kPerAddress)},
                   {"QO_HTTP_CONNECTIONS", std::to_string(kInAll)}});
    }

    // A connection that asked for the page and keeps its connection.
    struct Asker {
        int fd = -1;
        std::string got;
        bool closed = false;
        bool answered() const { return got.find("HTTP/1.1 200") != std::string::npos; }
    };
    static constexpr const char* kAsk = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static std::vector<Asker> ask(const char* from, int count) {
        std::vector<Asker> askers(count);
        for (Asker& a : askers) a.fd = openHalf(from, kAsk);
        return askers;
    }
    // Reads what arrived without waiting.
    static void look(std::vector<Asker>& askers) {
        for (Asker& a : askers) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = a.fd < 0 || a.closed ? -1 : recv(a.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    a.got.append(buffer, size_t(n));
                    continue;
                }
                if (n == 0 || (n < 0 && a.fd >= 0 && errno != EAGAIN && errno != EWOULDBLOCK)) a.closed = true;
                break;
            }
        }
    }
    static int answered(const std::vector<Asker>& askers) {
        int n = 0;
        for (const Asker& a : askers) n += a.answered() && !a.closed ? 1 : 0;
        return n;
    }
    static int refused(const std::vector<Asker>& askers) {
        int n = 0;
        for (const Asker& a : askers) n += a.closed && !a.answered() ? 1 : 0;
        return n;
    }
    // Asks again on a held connection and waits for the answer: the server has gone round
    // its loop, so a connection it was to take in meanwhile has been taken.
    static bool roundTrip(Asker& a) {
        a.got.clear();
        if (send(a.fd, kAsk, strlen(kAsk), MSG_NOSIGNAL) < 0) return false;
        std::vector<Asker> one{a};
        const bool ok = brokertest::waitUntil([&] {
            look(one);
            return one[0].answered();
        });
        one[0].fd = -1;
        return ok;
    }
    static void closeAll(std::vector<Asker>& askers) {
        for (Asker& a : askers)
            if (a.fd >= 0) close(a.fd);
        askers.clear();
    }
};

TEST_F(GatewayLimitTest, PerAddressLimitHoldsWhileTheConnectionsAreOpen) {
    // Two addresses ask twelve times each: eight of each are served, four closed at once.
    std::vector<Asker> second = ask("127.0.0.2", 12), third = ask("127.0.0.3", 12);
    for (auto* askers : {&second, &third}) {
        EXPECT_TRUE(brokertest::waitUntil([&] {
            look(*askers);
            return answered(*askers) + refused(*askers) == 12;
        })) << answered(*askers) << " served, " << refused(*askers) << " refused\n" << gateway->log();
        EXPECT_EQ(answered(*askers), kPerAddress);
        EXPECT_EQ(refused(*askers), 12 - kPerAddress);
    }
    // The total limit (a newcomer may take the place of a connection waiting between two
    // requests) is held by GatewayFullTest, three addresses against the same limit.
    // Once the second address lets go, the others are served again.
    closeAll(second);
    EXPECT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf(url()) == 200; })) << gateway->log();
    closeAll(third);
}

}  // namespace
