// The HTTP layer and the gateway's HTTP server in process, on the loopback of the test's own
// network namespace, driven by curl.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "qo_http_server.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "wg_test_support.h"

namespace {

using wgtest::curl;

// The server's options for the loopback address at the port.
qo::http::Server::Options onLoopback(const char* port) {
    qo::http::Server::Options options;
    options.ip = "127.0.0.1";
    options.port = port;
    return options;
}

// Records what the layer hands over and answers with a fixed text.
class RecordingHandler : public qo::http::Handler {
public:
    qo::http::Reply onRequest(const qo::http::Request& request) override {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(request);
        qo::http::Reply reply;
        if (request.multipart) {
            reply.kind = qo::http::Reply::Kind::Upload;
            return reply;
        }
        reply.body = "ok";
        return reply;
    }
    void onPartBegin(uint64_t id, const std::string& file) override { event(id, "begin " + file); }
    bool onPartData(uint64_t id, const char* data, size_t size) override {
        event(id, "data " + std::string(data, size));
        return true;
    }
    void onPartEnd(uint64_t id) override { event(id, "end"); }
    qo::http::Reply onUploadEnd(uint64_t id) override {
        event(id, "answer");
        qo::http::Reply reply;
        reply.body = "stored";
        return reply;
    }
    void onClose(uint64_t id) override { event(id, "close"); }

    std::vector<std::string> eventsText() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::vector<qo::http::Request> requestsSeen() {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }

private:
    void event(uint64_t, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(text);
    }
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<qo::http::Request> requests;
};

TEST(HttpLayer, HandsOverRequestsAndStreamsParts) {
    RecordingHandler handler;
    qo::http::Server server(handler);
    qo::http::Server::Options options = onLoopback("8091");
    options.maxBody = 64;
    ASSERT_TRUE(server.start(options));

    std::string binary("a\0b\xff", 4);
    qotest::TempDir dir;
    qotest::writeFile(dir.path() + "/body", binary);
    const wgtest::CurlReply reply =
        curl({"-X", "POST", "-H", "X-Test: one", "--data-binary", "@" + dir.path() + "/body",
              "http://127.0.0.1:8091/a%20b/c?x=1%202&y=+z"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "ok");
    std::vector<qo::http::Request> seen = handler.requestsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/a%20b/c");  // the raw path
    EXPECT_EQ(seen[0].query, "x=1 2&y= z");
    EXPECT_TRUE(seen[0].queryValid);
    EXPECT_EQ(seen[0].header("x-test"), "one");
    EXPECT_EQ(seen[0].peer, "127.0.0.1");
    EXPECT_EQ(seen[0].body, binary);
    EXPECT_FALSE(seen[0].bodyTooLarge);

    // An undecodable query and a body over the cap are marked, the body dropped.
    curl({"http://127.0.0.1:8091/q?x=%zz"});
    curl({"-X", "POST", "--data-binary", std::string(65, 'b'), "http://127.0.0.1:8091/big"});
    seen = handler.requestsSeen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[1].queryValid);
    EXPECT_TRUE(seen[2].bodyTooLarge);
    EXPECT_TRUE(seen[2].body.empty());

    // Parts stream (uploads pass the body cap), the answer comes after the part's end.
    const std::string big(100, 'z');
    qotest::writeFile(dir.path() + "/pkg.zip", big);
    const wgtest::CurlReply upload = curl({"-F", "file=@" + dir.path() + "/pkg.zip", "http://127.0.0.1:8091/up"});
    EXPECT_EQ(upload.status, 200);
    EXPECT_EQ(upload.body, "stored");
    std::vector<std::string> events = handler.eventsText();
    std::vector<std::string> uploadEvents;
    std::string data;
    for (const std::string& e : events) {
        if (e.rfind("data ", 0) == 0) data += e.substr(5);
        else if (e != "close") uploadEvents.push_back(e);
    }
    EXPECT_EQ(uploadEvents, (std::vector<std::string>{"begin pkg.zip", "end", "answer"}));
    EXPECT_EQ(data, big);

    // Every connection closed is noticed once; the counter is back at 0.
    EXPECT_TRUE(qotest::waitUntil([&] { return server.openConnections() == 0; }, 5000));
    EXPECT_EQ(qotest::countOf(testing::PrintToString(handler.eventsText()), "\"close\""), 4);

    // The address can be bound again at once after a stop.
    server.stop();
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1:8091/"), 0);
    ASSERT_TRUE(server.start(options));
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1:8091/"), 200);
    server.stop();
}

// The gateway's server under a root with pages, files for the ranged read and TLS files.
// Answers "/later" from the test's thread (Reply::Kind::Later) and everything else at once.
class LaterHandler : public qo::http::Handler {
public:
    qo::http::Reply onRequest(const qo::http::Request& request) override {
        qo::http::Reply reply;
        if (request.path == "/later") {
            std::lock_guard<std::mutex> guard(lock);
            waiting.push_back(request.connectionId);
            reply.kind = qo::http::Reply::Kind::Later;
            return reply;
        }
        reply.body = "now";
        return reply;
    }
    qo::http::Reply onUploadEnd(uint64_t) override { return qo::http::Reply(); }
    std::vector<uint64_t> waitingNow() {
        std::lock_guard<std::mutex> guard(lock);
        return waiting;
    }

private:
    std::mutex lock;
    std::vector<uint64_t> waiting;
};

TEST(HttpLayer, ALaterReplyLeavesTheServingThreadFree) {
    LaterHandler handler;
    qo::http::Server server(handler);
    qo::http::Server::Options options = onLoopback("8092");
    options.requestTimeoutMs = 5000;
    options.replyTimeoutMs = 5000;
    ASSERT_TRUE(server.start(options));
    // The client waits for the late reply as long as the test takes to make it: three more
    // clients' starts on a loaded machine may outlast curl's usual 5 s.
    const std::string patient = "60";
    wgtest::CurlReply late;
    std::thread waiter([&] { late = curl({"--max-time", patient, "http://127.0.0.1:8092/later"}); });
    ASSERT_TRUE(qotest::waitUntil([&] { return handler.waitingNow().size() == 1; }, 10000));
    // While that reply is being made, other requests are answered; the time the program takes
    // to make a reply is no client's and closes nothing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl({"--max-time", patient, "http://127.0.0.1:8092/page"}).body, "now");
    qo::http::Reply reply;
    reply.body = "made elsewhere";
    EXPECT_TRUE(server.answer(handler.waitingNow()[0], reply));
    waiter.join();
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, "made elsewhere");
    // A reply for a connection that is gone is dropped; a stop with a reply still to come
    // ends that request and the server.
    EXPECT_FALSE(server.answer(999999, reply));
    std::thread orphan([&] { late = curl({"--max-time", patient, "http://127.0.0.1:8092/later"}); });
    ASSERT_TRUE(qotest::waitUntil([&] { return handler.waitingNow().size() == 2; }, 10000));
    server.stop();
    orphan.join();
    EXPECT_NE(late.body, "made elsewhere");
}

// How often the server's time-bounds thread has been woken so far (-1: not found).
long sweeperWakes() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    long wakes = -1;
    while (dirent* task = readdir(tasks)) {
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        if (qotest::readFile(folder + "/comm").rfind("http_sweep", 0) != 0) continue;
        const std::string status = qotest::readFile(folder + "/status");
        const size_t at = status.find("voluntary_ctxt_switches:");
        if (at != std::string::npos) wakes = std::atol(status.c_str() + at + 24);
    }
    closedir(tasks);
    return wakes;
}

// With no connection open the time bounds' thread sleeps; a connection's deadline wakes it.
TEST(HttpLayer, TheSweeperSleepsUntilTheNextConnectionsDeadline) {
    qo::http::Server::Options options = onLoopback("8095");
    options.requestTimeoutMs = 1000;
    RecordingHandler handler;
    qo::http::Server server(handler);
    ASSERT_TRUE(server.start(options));
    long before = -1;
    ASSERT_TRUE(qotest::waitUntil([&] { return (before = sweeperWakes()) >= 0; }, 20000));
    // Idle for 1.5 s: a thread that looked every quarter of the shortest bound woke six times.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(sweeperWakes() - before, 1);

    // A connection that never sends its request is closed at its deadline.
    const int fd = wgtest::openConnection(8095);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    char byte = 0;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed by the server
    close(fd);
    server.stop();
}

// A reply made after the request's deadline has passed (the time bounds' thread then sleeps
// with no deadline at all) and never read: the reply's own bound still closes the connection.
TEST(HttpLayer, AReplyQueuedWhileTheSweeperSleepsIsStillBounded) {
    LaterHandler handler;
    qo::http::Server server(handler);
    qo::http::Server::Options options = onLoopback("8096");
    options.requestTimeoutMs = 300;
    options.replyTimeoutMs = 1000;
    ASSERT_TRUE(server.start(options));
    const int fd = wgtest::openConnection(8096);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
    ASSERT_TRUE(qotest::waitUntil([&] { return handler.waitingNow().size() == 1; }, 20000));
    // The request's deadline (300 ms after the connection opened) has passed and the thread
    // sleeps again: it has woken for that deadline and found nothing bounded left.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            return qotest::msSince(asked) > 400 &&
                   qotest::anotherThreadWaitsIn(qotest::kFutexChannels, qotest::futexCalls(), "http_sweep");
        },
        20000));
    qo::http::Reply reply;
    reply.body.assign(8 << 20, 'r');  // far more than the sockets hold
    ASSERT_TRUE(server.answer(handler.waitingNow()[0], reply));
    EXPECT_TRUE(qotest::waitUntil([&] { return server.openConnections() == 0; }, 20000))
        << "a reply nobody reads holds its connection";
    close(fd);
    server.stop();
}

TEST(HttpLayer, ConnectionsWaitingForTheirRepliesCountAgainstTheLimit) {
    // A connection waiting for its reply cannot be shut at once (the library sees it again
    // only when the reply is there): the library's own limit keeps it from taking more.
    LaterHandler handler;
    qo::http::Server server(handler);
    qo::http::Server::Options options = onLoopback("8094");
    options.connectionLimit = 4;
    ASSERT_TRUE(server.start(options));
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        const int fd = wgtest::openConnection(8094);
        if (fd < 0) continue;
        const std::string request = "GET /later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    size_t seen = 0;
    for (int quiet = 0; quiet < 5;) {  // until no more come
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = handler.waitingNow().size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    EXPECT_LE(server.openConnections(), 4u + 8u);
    EXPECT_LT(seen, 40u);
    qo::http::Reply reply;
    reply.body = "late";
    for (uint64_t id : handler.waitingNow()) server.answer(id, reply);
    for (int fd : fds) close(fd);
    server.stop();
}

// Connections of the stranger's that the server has not closed.
int openOf(const std::vector<int>& fds) {
    int open = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        open += poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0 ? 0 : 1;
    }
    return open;
}

TEST(HttpLayer, TheServerKeepsExactlyItsLimitAndTheLibraryBoundsTheRest) {
    RecordingHandler handler;
    qo::http::Server server(handler);
    qo::http::Server::Options options = onLoopback("8093");
    options.connectionLimit = 6;
    ASSERT_TRUE(server.start(options));
    std::vector<int> fds;
    auto open = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = wgtest::openConnection(8093);
            if (fd >= 0) fds.push_back(fd);
        }
    };
    // Exactly the limit: every one of them is kept.
    open(6);
    ASSERT_TRUE(qotest::waitUntil([&] { return server.openConnections() == 6; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(openOf(fds), 6);
    // A burst far past it: the server never holds more than a few over the limit at once,
    // and soon exactly the limit again.
    size_t most = 0;
    std::atomic<bool> watching{true};
    std::thread watch([&] {
        while (watching) most = std::max(most, server.openConnections());
    });
    open(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watching = false;
    watch.join();
    EXPECT_LE(most, 6u + 8u);
    EXPECT_TRUE(qotest::waitUntil([&] { return server.openConnections() == 6; }, 5000)) << server.openConnections();
    EXPECT_EQ(openOf(fds), 6);
    for (int fd : fds) close(fd);
    server.stop();
}

class WgServerTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root.path().c_str(), 1);
        qo::reloadSettings();
        for (const char* dir : {"/vum", "/vum/html", "/vum/html/sub", "/vum/html/app", "/vum/ssl", "/api", "/api/v1",
                                "/api/v1/d"})
            mkdir((root.path() + dir).c_str(), 0755);
        qotest::writeFile(root.path() + "/vum/html/index.html", "<html>home</html>");
        qotest::writeFile(root.path() + "/vum/html/app/index.html", "<html>app</html>");
        qotest::writeFile(root.path() + "/vum/html/style.css", "body{}");
        qotest::writeFile(root.path() + "/secret", "outside");
        std::string hundred;
        for (int i = 0; i < 100; ++i) hundred += (char)('A' + i % 26);
        qotest::writeFile(root.path() + "/api/v1/f.bin", hundred);
        EXPECT_EQ(symlink((root.path() + "/secret").c_str(), (root.path() + "/api/v1/out").c_str()), 0);
        EXPECT_EQ(symlink((root.path() + "/secret").c_str(), (root.path() + "/vum/html/out.txt").c_str()), 0);
    }
    void TearDown() override {
        server->stop();
        unsetenv("QO_ROOT");
        qo::reloadSettings();
    }
    void start(const std::string& port) {
        server->ip = "127.0.0.1";
        server->port = port;
        server->name = "Test";
        ASSERT_TRUE(server->start());
    }
    qotest::TempDir root;
    std::shared_ptr<wg_server> server = std::make_shared<wg_server>();
};

TEST_F(WgServerTest, StaticPagesCarryTheHeaderSet) {
    start("8092");
    wgtest::CurlReply page = curl({"http://127.0.0.1:8092/index.html"});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>home</html>");
    for (const char* line : {"Server: RavazAzoroDudeve-VUM", "Cache-Control: no-cache", "Accept-Ranges: bytes",
                             "Content-Type: text/html", "X-XSS-Protection: 1; mode=block",
                             "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY", "Content-Length: 17"})
        EXPECT_TRUE(page.hasHeader(line)) << line << "\n" << page.head;
    for (const char* name : {"Server", "Date", "Last-Modified", "Etag"}) EXPECT_EQ(page.count(name), 1) << name;

    EXPECT_EQ(curl({"http://127.0.0.1:8092/"}).body, "<html>home</html>");
    EXPECT_EQ(curl({"http://127.0.0.1:8092/app/"}).body, "<html>app</html>");
    EXPECT_TRUE(curl({"http://127.0.0.1:8092/style.css"}).hasHeader("Content-Type: text/css"));
    EXPECT_EQ(curl({"http://127.0.0.1:8092/sub/"}).status, 403);  // no listing

    const wgtest::CurlReply missing = curl({"http://127.0.0.1:8092/missing"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Open failed");
    for (const char* line : {"Connection: close", "Content-Type: text/plain", "X-Frame-Options: DENY",
                             "Server: RavazAzoroDudeve-VUM", "Content-Length: 11"})
        EXPECT_TRUE(missing.hasHeader(line)) << line;

    // Nothing outside the pages: climbing, escaped climbing, a link out.
    for (const char* path : {"/../secret", "/%2e%2e/secret", "/sub/../../secret", "/out.txt"}) {
        const wgtest::CurlReply refused = curl({"--path-as-is", std::string("http://127.0.0.1:8092") + path});
        EXPECT_GE(refused.status, 400) << path;
        EXPECT_EQ(refused.body.find("outside"), std::string::npos) << path;
    }
}

// Pages are read again once they are a second old: a page changed on disk shows as it is now,
// and one replaced by a link out of the pages is refused again.
TEST_F(WgServerTest, AChangedPageShowsWithinASecond) {
    start("8096");
    const std::string url = "http://127.0.0.1:8096/style.css";
    EXPECT_EQ(curl({url}).body, "body{}");
    qotest::writeFile(root.path() + "/vum/html/style.css", "body{color:red}");
    EXPECT_TRUE(qotest::waitUntil([&] { return curl({url}).body == "body{color:red}"; }, 10000));
    ASSERT_EQ(unlink((root.path() + "/vum/html/style.css").c_str()), 0);
    ASSERT_EQ(symlink((root.path() + "/secret").c_str(), (root.path() + "/vum/html/style.css").c_str()), 0);
    EXPECT_TRUE(qotest::waitUntil([&] { return curl({url}).status == 403; }, 10000));
    EXPECT_EQ(curl({url}).body.find("outside"), std::string::npos);
}

TEST_F(WgServerTest, StaticRanges) {
    start("8093");
    const wgtest::CurlReply part = curl({"-H", "Range: bytes=2-5", "http://127.0.0.1:8093/index.html"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "tml>");
    EXPECT_TRUE(part.hasHeader("Content-Range: bytes 2-5/17"));
    const wgtest::CurlReply tail = curl({"-H", "Range: bytes=-5", "http://127.0.0.1:8093/index.html"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, "html>");
    const wgtest::CurlReply beyond = curl({"-H", "Range: bytes=17-20", "http://127.0.0.1:8093/index.html"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(beyond.hasHeader("Content-Range: bytes */17"));
    // A range that does not read is no range: the whole page.
    EXPECT_EQ(curl({"-H", "Range: bytes=-1-3", "http://127.0.0.1:8093/index.html"}).status, 200);
}

TEST_F(WgServerTest, RangedReadOfApiFiles) {
    start("8094");
    const struct {
        const char* path;
        const char* range;  // "" for no Range header
        int status;
        const char* contentRange;
        const char* body;
    } cases[] = {
        {"/api/v1/f.bin", "bytes=0-9", 206, "bytes 0-9/100", "ABCDEFGHIJ"},
        {"/api/v1/f.bin", "bytes=90-200", 206, "bytes 90-99/100", "MNOPQRSTUV"},
        {"/api/v1/f.bin", "", 206, "bytes 0-0/100", "A"},
        {"/api/v1/f.bin", "bytes=100-", 404, "", ""},
        {"/api/v1/f.bin", "bytes=5-2", 404, "", ""},
        {"/api/v1/f.bin", "bytes=-1-5", 206, "bytes 0-0/100", "A"},                  // a sign: malformed
        {"/api/v1/f.bin", "bytes=99-18446744073709551615", 206, "bytes 99-99/100", "V"},  // clamped
        {"/api/v1/f.bin", "bytes=99999999999999999999-1", 206, "bytes 0-0/100", "A"},  // overflow: malformed
        {"/api/v1/nothing", "bytes=0-9", 404, "", ""},
        {"/api/v1/d", "bytes=0-9", 404, "", ""},             // a folder
        {"/api/v1/out", "bytes=0-6", 404, "", ""},           // a link out of the folder
        {"/api/v1/../../secret", "bytes=0-6", 404, "", ""},  // climbing out
        {"/api/v1/d/../f.bin", "bytes=0-0", 206, "bytes 0-0/100", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        std::vector<std::string> args = {"--path-as-is"};
        if (*c.range) args.insert(args.end(), {"-H", std::string("Range: ") + c.range});
        args.push_back(std::string("http://127.0.0.1:8094") + c.path);
        const wgtest::CurlReply reply = curl(args);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (*c.contentRange) {
            EXPECT_TRUE(reply.hasHeader(std::string("Content-Range: ") + c.contentRange)) << reply.head;
        }
        EXPECT_TRUE(reply.hasHeader("Server: RavazAzoroDudeve-VUM"));
    }
}

TEST_F(WgServerTest, OversizedOrUndecodableRequestsGet400) {
    server->maxBody = 32;
    start("8095");
    const std::string base = "http://127.0.0.1:8095";
    // Limits are inclusive: 255 characters of URI, 19 of method, 100 of token pass.
    const std::string uri255 = "/api/v1/" + std::string(255 - 8, 'u');
    EXPECT_EQ(curl({base + uri255}).status, 404);
    EXPECT_EQ(curl({base + uri255 + "u"}).status, 400);
    EXPECT_EQ(curl({"-X", std::string(19, 'M'), base + "/api/v1/x"}).status, 404);
    EXPECT_EQ(curl({"-X", std::string(20, 'M'), base + "/api/v1/x"}).status, 400);
    EXPECT_EQ(curl({"-H", "User-Token: " + std::string(100, 't'), base + "/api/v1/x"}).status, 404);
    EXPECT_EQ(curl({"-H", "User-Token: " + std::string(101, 't'), base + "/api/v1/x"}).status, 400);
    EXPECT_EQ(curl({base + "/api/v1/x?a=%4"}).status, 400);
    EXPECT_EQ(curl({base + "/api/v1/x?a=%41"}).status, 404);
    EXPECT_EQ(curl({"--data-binary", std::string(32, 'b'), base + "/api/v1/x"}).status, 404);
    const wgtest::CurlReply big = curl({"--data-binary", std::string(33, 'b'), base + "/api/v1/x"});
    EXPECT_EQ(big.status, 400);
    EXPECT_TRUE(big.hasHeader("X-Frame-Options: DENY"));
}

// A client that gives up while its request waits for its turn: the request is dropped unserved,
// and neither it nor its connection stays behind. At one request a second a session (an address
// half as much again) a turn lies far enough ahead to close the connection before it.
TEST_F(WgServerTest, AConnectionClosedWhileItsRequestIsHeldLeavesNothingBehind) {
    setenv("QO_HTTP_CLIENT_RATE", "1", 1);
    qo::reloadSettings();
    start("8097");
    unsetenv("QO_HTTP_CLIENT_RATE");
    const std::string get = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Requests one after another until one is held: the address's burst is spent.
    const auto untilHeld = [&](int fd) {
        const uint64_t held = server->heldEver();
        for (int round = 0; round < 2000; ++round) {
            if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) != (ssize_t)get.size()) return false;
            std::string answer;
            for (;;) {
                if (server->heldEver() > held) return true;
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10) < 0) return false;
                if (!(p.revents & POLLIN)) continue;
                char buffer[4096];
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) return false;
                answer.append(buffer, (size_t)got);
                const size_t head = answer.find("\r\n\r\n");
                if (head != std::string::npos && answer.size() >= head + 4 + 6) break;  // "body{}"
            }
        }
        return false;
    };
    int fds[3];
    for (int& fd : fds) {
        fd = wgtest::openConnection(8097);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(untilHeld(fd));
    }
    // The last one's turn is two seconds or so ahead.
    close(fds[2]);
    EXPECT_TRUE(qotest::waitUntil([&] { return server->droppedHeld() == 1 && server->openConnections() == 2; }, 30000))
        << server->droppedHeld() << " dropped, " << server->openConnections() << " open";
    // The others are answered at their turns.
    for (int i = 0; i < 2; ++i) {
        pollfd p{fds[i], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 30000), 1);
        close(fds[i]);
    }
    EXPECT_TRUE(qotest::waitUntil([&] { return server->heldRequests() == 0 && server->openConnections() == 0; }, 30000));
    EXPECT_EQ(server->droppedHeld(), 1u);
}

TEST_F(WgServerTest, TlsOnPort443) {
    const std::string ssl = root.path() + "/vum/ssl";
    int status = -1;
    wgtest::runOutput({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", ssl + "/server.key", "-out", ssl + "/server.pem"},
                      60, &status);
    ASSERT_EQ(status, 0);
    start("443");
    const wgtest::CurlReply page = curl({"-k", "https://127.0.0.1/index.html"});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>home</html>");
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1:443/index.html"), 0);  // no plain text there

    // Without its files the TLS server does not start; plain HTTP on 80 does.
    server->stop();
    unlink((ssl + "/server.key").c_str());
    server->port = "443";
    EXPECT_FALSE(server->start());
    start("80");
    EXPECT_EQ(wgtest::statusOf("http://127.0.0.1/index.html"), 200);
}

}  // namespace
