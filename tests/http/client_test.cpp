// The client's events against httpstub, in a network namespace of this test binary's own.
#include "http_client.h"
#include "http_stub.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using qo::http::Event;
using qo::http::HttpClient;
using qo::http::HttpConnection;
using Clock = std::chrono::steady_clock;

// Drives an HttpClient against a scripted stub server and checks which events its handler
// receives, in what number and with what content. Rig supplies the handler: it stores events as
// Seen entries, sends the request prepared for a connection's tag once that connection opens, and
// answers with results that a test can change to make the client close. Nothing moves unless the
// client is polled, so tests start connections, call pollUntil with a condition, and then look at
// the recorded events. Tags tell the connections of one client apart.
struct Seen {
    void* tag;
    Event event;
    std::string status, reason, content;
    size_t contentLength;
};

// Just the addresses matter, as distinct tags; the integers are never read.
int tagSpace[64];
// k must stay within 0 to 63; the largest used here is 23, in the test with 24 connections.
void* tagOf(int k) { return &tagSpace[k]; }

// The empty line at the end closes the header block, and there is no body.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n"; }

// A client whose handler records every event but the polls, sends the request of a
// connection's tag when it connects, and keeps connections open.
class Rig {
public:
    // The handler keeps a pointer to this Rig, so the object must stay where it was built.
    Rig()
        : client([this](HttpConnection& c, Event e) {
              // Polls come round again and again and would swamp the record, so they leave before
              // anything is stored.
              if (e == Event::Poll) return pollResult;
              Seen s{c.tag(), e, "", "", "", 0};
              if (e == Event::Reply) {
                  // A reply's first line is split like that of a request, so its second field
                  // lands in uri and the rest in version: "HTTP/1.1 503 Service Unavailable" gives
                  // uri "503" and version "Service Unavailable".
                  s.status = c.reply().uri;
                  s.reason = c.reply().version;
                  s.content = c.reply().content;
                  s.contentLength = c.reply().contentLength;
                  ++replies[c.tag()];
              }
              if (e == Event::Connect) {
                  // Looked up with find, so a tag without a prepared request sends nothing and its
                  // connection stays idle; some tests depend on that. The request is passed as an
                  // argument to "%s" so that a percent sign in it is not read as a format.
                  auto r = requests.find(c.tag());
                  if (r != requests.end()) c.printf("%s", r->second.c_str());
              }
              seen.push_back(s);
              // After a reply, 1 keeps the connection open for another exchange and 0 closes it.
              return e == Event::Reply ? replyResult : 1;
          }) {}

    // Polls until the condition holds or ms pass.
    bool pollUntil(const std::function<bool()>& done, int ms = 10000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the clock, so one that already holds returns true without
        // polling. The limit can be overrun by about one round, since it is not looked at during a
        // poll.
        while (!done()) {
            if (Clock::now() > end) return false;
            // With no connection, poll returns 0 at once instead of waiting; the short sleep keeps
            // this loop from spinning until another thread adds one or time runs out.
            if (client.poll(50) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Connects with tag k; a GET of path leaves once connected.
    HttpConnection* open(int port, int k, const std::string& path) {
        // Stored before the connect, so the request is there when the Connect event looks for it.
        // Using a tag again replaces its earlier request.
        requests[tagOf(k)] = get(path);
        return client.connect("127.0.0.1", port, false, tagOf(k));
    }
    // A null tag counts the event over all connections.
    int count(Event e, void* tag = nullptr) const {
        int n = 0;
        for (const Seen& s : seen) n += s.event == e && (tag == nullptr || s.tag == tag);
        return n;
    }
    // Points into seen, so the result is good only until another event is recorded; null when
    // there was no such event, which is why callers check the count first.
    const Seen* first(Event e) const {
        for (const Seen& s : seen)
            if (s.event == e) return &s;
        return nullptr;
    }

    // Entries stay after use, so a later connection with the same tag sends the same request.
    std::map<void*, std::string> requests;
    std::map<void*, int> replies;
    std::vector<Seen> seen;
    int pollResult = 0;
    int replyResult = 1;
    // Declared last on purpose: it is destroyed first, and the closes it reports while being
    // destroyed still find the records above alive.
    HttpClient client;
};

TEST(HttpClient, PollWithoutConnectionReturnsAtOnce) {
    HttpClient client([](HttpConnection&, Event) { return 0; });
    // Well within a long wait, however slow the machine.
    const auto start = Clock::now();
    EXPECT_EQ(client.poll(60000), 0);
    EXPECT_LT(qotest::msSince(start), 30000);
}

TEST(HttpClient, HostsThatAreNoBareNameOrAddressAreRefused) {
    HttpClient client([](HttpConnection&, Event) { return 0; });
    for (const char* host : {"", "a b", "http://127.0.0.1", "127.0.0.1/x", "127.0.0.1:80", "h\r\nX: y", "h\tx",
                             "user@host", "127.0.0.1\n"})
        EXPECT_EQ(client.connect(host, 80, false), nullptr) << host;
    // The .invalid domain is reserved and never resolves, so this covers a well-formed name whose
    // lookup fails.
    EXPECT_EQ(client.connect("no-such-host.invalid", 80, false), nullptr);
}

TEST(HttpClient, RefusedConnectGivesACloseAndNoConnect) {
    Rig rig;
    HttpConnection* c = rig.client.connect("127.0.0.1", 81, false, tagOf(1));
    // The refusal is not reported by connect itself: the caller gets a connection, and the failure
    // follows as a Close event during polling.
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 1; }));
    EXPECT_EQ(rig.count(Event::Connect), 0);
    // Polls are not recorded, so the Close must be the very first entry.
    EXPECT_EQ(rig.seen[0].tag, tagOf(1));
    // A count of 0 shows that the client has dropped the closed connection.
    EXPECT_EQ(rig.client.poll(10), 0);
}

TEST(HttpClient, ReplyInOneByteWritesArrivesOnceWhole) {
    // The stub writes one byte at a time with a pause of 2 ms, so the client has to gather head
    // and body over many reads before it may report a reply.
    qotest::HttpStub stub(R"({"path": "/slow", "status": 200, "reason": "OK", "body": "hello, world", "chunk": 1, "chunk_delay": 0.002})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    ASSERT_NE(rig.open(stub.port(), 1, "/slow"), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Reply) >= 1; }));
    // Let any stray bytes arrive before counting.
    rig.pollUntil([] { return false; }, 200);
    EXPECT_EQ(rig.count(Event::Connect), 1);
    ASSERT_EQ(rig.count(Event::Reply), 1);
    const Seen* r = rig.first(Event::Reply);
    EXPECT_EQ(r->status, "200");
    EXPECT_EQ(r->reason, "OK");
    EXPECT_EQ(r->content, "hello, world");
    // "hello, world" has 12 characters.
    EXPECT_EQ(r->contentLength, 12u);
    EXPECT_EQ(rig.count(Event::Close), 0);
}

TEST(HttpClient, CloseWhileAReplyIsAwaited) {
    // Nothing at all, and a header block whose content never comes in full.
    qotest::HttpStub stub("{\"path\": \"/none\", \"raw\": \"\", \"close\": true}\n"
                          "{\"path\": \"/part\", \"raw\": \"HTTP/1.1 200 OK\\r\\nContent-Length: 10\\r\\n\\r\\nabc\", \"close\": true}\n");
    ASSERT_TRUE(stub.running());
    Rig rig;
    ASSERT_NE(rig.open(stub.port(), 1, "/none"), nullptr);
    ASSERT_NE(rig.open(stub.port(), 2, "/part"), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 2; }));
    EXPECT_EQ(rig.count(Event::Connect), 2);
    // The second reply promises 10 bytes and delivers 3 before the close, and such a fragment must
    // not be passed on as a reply.
    EXPECT_EQ(rig.count(Event::Reply), 0);
}

TEST(HttpClient, KeepAliveRepliesWithContentLengthZero) {
    qotest::HttpStub stub(R"({"path": "/empty", "status": 204, "reason": "No Content", "headers": {"Content-Length": "0"}})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    HttpConnection* c = rig.open(stub.port(), 1, "/empty");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Reply) == 1; }));
    EXPECT_EQ(rig.first(Event::Reply)->status, "204");
    EXPECT_EQ(rig.first(Event::Reply)->contentLength, 0u);
    // The same connection carries the next exchange; a reply result of 0 then closes it.
    rig.replyResult = 0;
    // Written straight to the open connection: the handler sends a prepared request just on
    // Connect, and no second Connect happens here.
    c->printf("%s", get("/empty").c_str());
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 1; }));
    EXPECT_EQ(rig.count(Event::Reply), 2);
    EXPECT_EQ(rig.count(Event::Connect), 1);
    // The stub's own record confirms that both exchanges shared one connection.
    EXPECT_EQ(stub.recordCount("\"event\": \"connect\""), 1);
}

TEST(HttpClient, RawAndEventRepliesAndThePollResult) {
    qotest::HttpStub stub("{\"path\": \"/raw\", \"raw_hex\": \"160301\"}\n"
                          "{\"path\": \"/event\", \"version\": \"EVENT/1.0\", \"status\": 200, \"reason\": \"OK\", \"body\": \"ok\"}\n");
    ASSERT_TRUE(stub.running());
    Rig rig;
    ASSERT_NE(rig.open(stub.port(), 1, "/raw"), nullptr);
    ASSERT_NE(rig.open(stub.port(), 2, "/event"), nullptr);
    // Indexing the map creates a missing counter as 0, so asking before the first reply is
    // harmless.
    ASSERT_TRUE(rig.pollUntil([&] { return rig.replies[tagOf(1)] == 1 && rig.replies[tagOf(2)] == 1; }));
    for (const Seen& s : rig.seen) {
        if (s.event != Event::Reply) continue;
        if (s.tag == tagOf(1)) {
            // Bytes that are not HTTP still arrive as a Reply, with a fixed uri in place of a
            // status and the three bytes untouched as content.
            EXPECT_EQ(s.status, "/qo_homekit");
            EXPECT_EQ(s.content, std::string("\x16\x03\x01", 3));
        } else {
            EXPECT_EQ(s.status, "200");
            EXPECT_EQ(s.content, "ok");
        }
    }
    // A poll result other than 0 closes every connection.
    rig.pollResult = 1;
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 2; }));
}

TEST(HttpClient, IdleConnectionIsClosedAfterSixtySeconds) {
    setenv("QO_TIME_SCALE", "300", 1);  // 60 s become 200 ms
    // The new scale takes effect with this reload, so it comes before the client is made.
    qo::reloadSettings();
    qotest::HttpStub stub(R"({"path": "*", "status": 200})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    // Timed from before the connect: the test may see the connection open late, never early.
    const auto asked = Clock::now();
    // Connected without a prepared request, so no data flows and the idle limit is what ends the
    // connection.
    ASSERT_NE(rig.client.connect("127.0.0.1", stub.port(), false, tagOf(1)), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Connect) == 1; }));
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 1; }, 5000));
    // The scaled limit is 200 ms; asking for 150 leaves room for coarse timers and still catches a
    // connection closed at once.
    EXPECT_GE(qotest::msSince(asked), 150);
    unsetenv("QO_TIME_SCALE");
    // Settings are shared by the whole process, so later tests would otherwise run on the scaled
    // time.
    qo::reloadSettings();
}

TEST(HttpClient, ManyConnectionsOnOneClient) {
    qotest::HttpStub stub(R"({"path": "*", "status": 200, "body": "x"})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    constexpr int kCount = 24;
    for (int k = 0; k < kCount; ++k) {
        ASSERT_NE(rig.open(stub.port(), k, "/n" + std::to_string(k)), nullptr);
    }
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Reply) == kCount; }));
    for (int k = 0; k < kCount; ++k) EXPECT_EQ(rig.replies[tagOf(k)], 1) << k;
    // poll returns the number of open connections, so 24 shows that none was closed after its
    // reply.
    EXPECT_EQ(rig.client.poll(0), kCount);
}

TEST(HttpClient, ConnectAndWakeUpFromAnotherThread) {
    qotest::HttpStub stub(R"({"path": "*", "status": 200})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    // An open connection is needed first: without one, poll would return at once and the wake-up
    // would prove nothing.
    ASSERT_NE(rig.client.connect("127.0.0.1", stub.port(), false, tagOf(1)), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Connect) == 1; }));

    // A wake-up ends a long wait at once.
    char name[16] = "";
    std::thread waker = HttpClient::startThread("qo_http_waker_thread", [&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.client.wakeUp();
    });
    auto start = Clock::now();
    rig.client.poll(20000);
    EXPECT_LT(qotest::msSince(start), 10000);
    // Joined before name is read, because the other thread writes it.
    waker.join();
    EXPECT_STREQ(name, "qo_http_waker_t");  // the name, cut to what the system keeps

    // A connect from another thread joins the polling thread's connections.
    std::atomic<HttpConnection*> other{nullptr};
    std::thread connector([&] { other = rig.client.connect("127.0.0.1", stub.port(), false, tagOf(2)); });
    start = Clock::now();
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Connect, tagOf(2)) == 1; }));
    connector.join();
    EXPECT_NE(other.load(), nullptr);
}

TEST(HttpClient, StubTakesNewBehaviourMidTest) {
    qotest::HttpStub stub(R"({"path": "*", "status": 200})");
    ASSERT_TRUE(stub.running());
    Rig rig;
    // The stub stops listening: a connect is refused and reported as a close only.
    ASSERT_TRUE(stub.setScript(R"({"listen": false})"));
    ASSERT_NE(rig.open(stub.port(), 1, "/v1/Utility"), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Close) == 1; }));
    EXPECT_EQ(rig.count(Event::Connect), 0);
    // It listens again on the same port, now with a server error whose reason has blanks.
    ASSERT_TRUE(stub.setScript("{\"listen\": true}\n{\"path\": \"/v1/Utility\", \"status\": 503, \"reason\": \"Service Unavailable\"}\n"));
    // Tag 1 still has the request stored by the earlier open, so this connection sends GET
    // /v1/Utility as well.
    ASSERT_NE(rig.client.connect("127.0.0.1", stub.port(), false, tagOf(1)), nullptr);
    ASSERT_TRUE(rig.pollUntil([&] { return rig.count(Event::Reply) == 1; }));
    EXPECT_EQ(rig.first(Event::Reply)->status, "503");
    EXPECT_EQ(rig.first(Event::Reply)->reason, "Service Unavailable");
    // One record, since the refused first attempt never delivered its request.
    EXPECT_EQ(stub.recordCount("\"path\": \"/v1/Utility\""), 1);
}

TEST(HttpClient, DestroyClosesEveryConnection) {
    qotest::HttpStub stub(R"({"path": "*", "status": 200})");
    ASSERT_TRUE(stub.running());
    // Lives outside the block, so the handler can still count while the client is being destroyed.
    int closes = 0;
    {
        // The comma expression counts a Close and then yields 0. Polls also get 0, which keeps the
        // connections open until the destructor ends them.
        HttpClient client([&](HttpConnection&, Event e) { return e == Event::Close ? ++closes, 0 : (e == Event::Connect ? 1 : 0); });
        ASSERT_NE(client.connect("127.0.0.1", stub.port(), false), nullptr);
        ASSERT_NE(client.connect("127.0.0.1", stub.port(), false), nullptr);
        client.poll(100);
    }
    EXPECT_EQ(closes, 2);
    // The stub notices the closes in its own time, so its record is waited for.
    EXPECT_TRUE(stub.waitForRecord("\"event\": \"close\"", 2, 5000));
}

}  // namespace
