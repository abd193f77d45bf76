// The communication log: its file per instance, header and start marker, the exact request
// and reply entries, secrets masked, the hourly turnover through the clock seam and the
// archive of a previous run's file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WebserverGateway.h"
#include "wg_com_log.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

const time_t kBeforeThree = 1765724399;  // 2025-12-14 14:59:59 UTC

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "Mar 05 14:02:59"
bool isTime(const std::string& line) {
    const char* form = "Aaa 00 00:00:00";
    if (line.size() != strlen(form)) return false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool ok = form[i] == 'A'   ? isupper((unsigned char)c)
                        : form[i] == 'a' ? islower((unsigned char)c)
                        : form[i] == '0' ? isdigit((unsigned char)c)
                                         : c == form[i];
        if (!ok) return false;
    }
    return true;
}

int archives(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) ++count;
        }
        closedir(dir);
    }
    return count;
}

class ComLogTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root.path().c_str(), 1);
        clock.useHere();
        clock.set(0);
        for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs"}) mkdir((root.path() + folder).c_str(), 0755);
    }
    std::string folder() const { return root.path() + "/vum/data/logs/wg"; }
    std::string file(const char* name = "mrs_com_local.log") const {
        return qotest::readFile(folder() + "/" + name);
    }
    // The clock reads `when` now.
    void clockAt(time_t when) { clock.at(when); }

    qotest::TempDir root;
    qotest::ClockFile clock;
};

TEST_F(ComLogTest, OneFilePerInstanceWithHeaderAndStartMarker) {
    const struct {
        const char* instance;
        const char* file;
    } cases[] = {{"Local", "mrs_com_local.log"}, {"Remote", "mrs_com_remote.log"}, {"WIFID", "mrs_com_wifid.log"}};
    for (const auto& c : cases) {
        WebserverGateway gw;
        gw.selectInstance(c.instance);
        gw.mrs_com_log_start();
        const std::vector<std::string> l = lines(file(c.file));
        ASSERT_EQ(l.size(), 3u) << c.file;
        EXPECT_EQ(l[0], "Ravaz Azoro Dudeve Communication Log - version 0.1");
        EXPECT_TRUE(isTime(l[1])) << l[1];
        EXPECT_EQ(l[2], "---");
    }
}

TEST_F(ComLogTest, RequestAndReplyEntries) {
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();
    const size_t start = file().size();
    struct Case {
        int result;
        std::string reply;
        std::vector<std::string> expected;  // after the time line
    } const cases[] = {
        {0, "hello world!", {"HTTP/1.1 200 OK", "Content-Length: 12", "hello world!", "", "---"}},
        {0, "", {"HTTP/1.1 200 OK", "Content-Length: 0", "", "---"}},
        {-7, "", {"HTTP/1.1 204 No Content", "", "---"}},
        {-1, "", {"HTTP/1.1 204 No Content", "", "---"}},
        {-10, "{\"code\":14}", {"HTTP/1.1 401 Unauthorized", "Content-Length: 11", "{\"code\":14}", "", "---"}},
        {-5, "x", {"HTTP/1.1 500 Internal Server Error", "Content-Length: 1", "x", "", "---"}},
        {-4, "y", {"HTTP/1.1 400 Bad Request", "Content-Length: 1", "y", "", "---"}},
        {-8, "gzipped", {"HTTP/1.1 200 OK", "Content-Length: 7", "", "---"}},
        {-3, "z", {"Err", "", "---"}},
        {-6, "", {"HTTP/1.1 -6", "Content-Length: 0", "", "---"}},
        {-9, "page", {"HTTP/1.1 -9", "Content-Length: 4", "page", "", "---"}},
    };
    std::string before = file();
    for (const Case& c : cases) {
        gw.comLog().reply(c.result, c.reply, c.reply.size());
        const std::string all = file();
        const std::vector<std::string> l = lines(all.substr(before.size()));
        before = all;
        ASSERT_FALSE(l.empty());
        EXPECT_TRUE(isTime(l[0])) << l[0];
        EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.end()), c.expected) << c.result;
    }
    // -2 (a held reply) writes nothing.
    gw.comLog().reply(-2, "held", 4);
    EXPECT_EQ(file(), before);

    gw.comLog().request(7, "GET", "/api/v1/x", "a=1", "");
    std::vector<std::string> l = lines(file().substr(before.size()));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_TRUE(isTime(l[0]));
    EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.end()),
              (std::vector<std::string>{"GET /api/v1/x?a=1 HTTP/1.1", "Content-Length: 0", "", ""}));
    before = file();
    gw.comLog().request(7, "POST", "/api/v1/Messages/a/Publish", "", "{\"x\":1}");
    l = lines(file().substr(before.size()));
    EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.end()),
              (std::vector<std::string>{"POST /api/v1/Messages/a/Publish HTTP/1.1", "Content-Length: 7", "{\"x\":1}", "",
                                        ""}));
    EXPECT_GT(start, 0u);
}

// Serving threads log at once: each request stays next to its own reply, with no other
// thread's entry between them.
TEST_F(ComLogTest, ExchangesOfServingThreadsStayWhole) {
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();
    const size_t start = file().size();
    constexpr int kThreads = 8, kRounds = 100;
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                const std::string reply = "reply " + id;
                gw.comLog().exchange("10.0.0." + std::to_string(t), uint64_t(t), "GET", "/x/" + id, "", "", 0, reply,
                                     reply.size());
            }
        });
    go = true;
    for (auto& thread : threads) thread.join();

    const std::string text = file().substr(start);
    int exchanges = 0, torn = 0;
    std::string firstTorn;
    for (size_t at = 0, end; (end = text.find("\n---\n", at)) != std::string::npos; at = end + 5) {
        const std::string entry = text.substr(at, end + 5 - at);
        ++exchanges;
        const size_t path = entry.find("GET /x/");
        const std::string id =
            path == std::string::npos ? "" : entry.substr(path + 7, entry.find(' ', path + 7) - path - 7);
        const bool whole = !id.empty() && qotest::countOf(entry, "GET /x/") == 1 &&
                           qotest::countOf(entry, "\nreply ") == 1 &&
                           entry.find("\nreply " + id + "\n") != std::string::npos;
        if (!whole && torn++ == 0) firstTorn = entry;
    }
    EXPECT_EQ(torn, 0) << "the first:\n" << firstTorn;
    EXPECT_EQ(exchanges, kThreads * kRounds);
}

TEST_F(ComLogTest, PinsAndTokensAreMaskedLengthsStayReal) {
    WebserverGateway gw;
    gw.selectInstance("Remote");  // unsealed: bodies arrive in clear
    gw.mrs_com_log_start();
    const std::string token(100, 'T');
    const std::string access = R"({"TimeStamp":5,"userAccess":{"passcode":{"pin":"135790","access":"Basic"}}})";
    gw.comLog().request(1, "POST", "/api/v1/Endpoints/a/Access", "", access);
    const std::string connect = R"({"SenderID":"VUM","TargetID":"a","token":")" + token + R"(","ServerType":"Remote"})";
    gw.comLog().reply(0, connect, connect.size());
    const std::string text = file("mrs_com_remote.log");
    EXPECT_EQ(text.find("135790"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Length: " + std::to_string(access.size())), std::string::npos);
    EXPECT_NE(text.find("Content-Length: " + std::to_string(connect.size())), std::string::npos);
    EXPECT_NE(text.find(R"("pin":"******")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("token":"******")"), std::string::npos) << text;
}

// A body longer than what is logged is redacted whole before it is cut: a cut one is no
// document any more, and a passcode under an escaped key name would go out in clear.
TEST_F(ComLogTest, LongBodyRedactedBeforeItIsCut) {
    WebserverGateway gw;
    gw.selectInstance("Remote");
    gw.mrs_com_log_start();
    const std::string body = R"({"userAccess":{"passcode":{"\u0070in":"135790"}},"note":")" + std::string(3000, 'n') + R"("})";
    gw.comLog().request(1, "POST", "/api/v1/Endpoints/a/Access", "", body);
    const std::string text = file("mrs_com_remote.log");
    EXPECT_EQ(text.find("135790"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
    EXPECT_NE(text.find("... [cut: "), std::string::npos) << text;
}

// The clock goes on in real time after each setting: the times stand minutes from the hour,
// so a stalled test does not cross it before it means to.
TEST_F(ComLogTest, HourlyTurnoverAndArchiveOfThePreviousRun) {
    clockAt(kBeforeThree - 600);
    {
        WebserverGateway previous;
        previous.selectInstance("Local");
        previous.mrs_com_log_start();
        previous.comLog().reply(0, "from the previous run", 21);
    }
    ASSERT_EQ(archives(folder()), 0);
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();  // archives the earlier run's file first
    EXPECT_EQ(archives(folder()), 1);
    EXPECT_EQ(file().find("previous run"), std::string::npos);
    EXPECT_EQ(file().rfind("Ravaz Azoro Dudeve Communication Log - version 0.1\n", 0), 0u);

    clockAt(kBeforeThree - 300);
    gw.comLog().reply(0, "at 14:55:00", 11);
    EXPECT_EQ(archives(folder()), 1);
    clockAt(kBeforeThree + 1);  // 15:00:00
    gw.comLog().reply(0, "at 15:00:00", 11);
    EXPECT_EQ(archives(folder()), 2);
    const std::vector<std::string> l = lines(file());
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "Ravaz Azoro Dudeve Communication Log - version 0.1");
    EXPECT_EQ(l[1].rfind("Dec 14 15:00:", 0), 0u) << l[1];  // 15:00:00, later seconds if the test stalled
    EXPECT_EQ(file().find("14:55:00"), std::string::npos);
}

// One address's flood writes its share of the hour and no more: the log written before it
// stays in the file (no turnover at 1 MB), other addresses are still written, and the next
// hour tells how many were left out and gives the address a share again.
TEST_F(ComLogTest, OneAddressWritesItsShareOfTheHour) {
    clockAt(kBeforeThree - 1800);  // 14:30
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();
    gw.comLog().exchange("10.0.0.1", 1, "GET", "/api/v1/before", "", "", 0, "", 0);
    const size_t start = file().size();
    const std::string body(900, 'b');
    for (int i = 0; i < 2000; ++i)
        gw.comLog().exchange("10.0.0.2", 2, "POST", "/api/v1/Messages/s/Publish", "", body, -4, "refused", 7);
    const std::string after = file();
    EXPECT_EQ(archives(folder()), 0);
    ASSERT_GT(after.size(), start);
    EXPECT_LT(after.size() - start, 100u * 1024);
    EXPECT_GT(qotest::countOf(after, "Publish HTTP/1.1"), 10);
    EXPECT_NE(after.find("GET /api/v1/before HTTP/1.1"), std::string::npos);
    EXPECT_EQ(qotest::countOf(after, "the exchanges of 10.0.0.2 are counted, not written"), 1);
    gw.comLog().exchange("10.0.0.3", 3, "GET", "/api/v1/other", "", "", 0, "", 0);
    EXPECT_NE(file().find("GET /api/v1/other HTTP/1.1"), std::string::npos);

    clockAt(kBeforeThree + 1);  // 15:00:00
    gw.comLog().exchange("10.0.0.2", 2, "GET", "/api/v1/later", "", "", 0, "", 0);
    const std::string next = file();
    const int written = qotest::countOf(after, "Publish HTTP/1.1");
    EXPECT_NE(next.find(std::to_string(2000 - written) + " exchanges of 10.0.0.2 not written"), std::string::npos)
        << next.substr(0, 600);
    EXPECT_NE(next.find("GET /api/v1/later HTTP/1.1"), std::string::npos);
}

// Past its share an address writes nothing more that hour, not even an exchange small enough
// for what is left of the share: the log says its exchanges are counted, not written, and the
// next hour's count holds every one.
TEST_F(ComLogTest, PastItsShareAnAddressWritesNothingMoreThatHour) {
    clockAt(kBeforeThree - 1800);  // 14:30
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();
    const std::string body(900, 'b');
    int sent = 0;
    while (qotest::countOf(file(), "the exchanges of 10.0.0.2 are counted, not written") == 0 && sent < 2000) {
        gw.comLog().exchange("10.0.0.2", 2, "POST", "/api/v1/Messages/s/Publish", "", body, -4, "refused", 7);
        ++sent;
    }
    const int written = qotest::countOf(file(), "Publish HTTP/1.1");
    ASSERT_EQ(written, sent - 1);
    gw.comLog().exchange("10.0.0.2", 2, "GET", "/api/v1/small", "", "", 0, "", 0);
    EXPECT_EQ(file().find("/api/v1/small"), std::string::npos);

    clockAt(kBeforeThree + 1);  // 15:00:00
    gw.comLog().exchange("10.0.0.2", 2, "GET", "/api/v1/later", "", "", 0, "", 0);
    EXPECT_NE(file().find("2 exchanges of 10.0.0.2 not written"), std::string::npos) << file().substr(0, 600);
    EXPECT_NE(file().find("GET /api/v1/later HTTP/1.1"), std::string::npos);
}

// The shares are kept for a bounded number of addresses: past it, every further address shares
// one, so a flood from many addresses writes one share more, not a share each.
TEST_F(ComLogTest, AddressesPastTheTableShareOneShareOfTheHour) {
    clockAt(kBeforeThree - 1800);  // 14:30
    WebserverGateway gw;
    gw.selectInstance("Local");
    gw.mrs_com_log_start();
    for (int i = 0; i < 256; ++i)
        gw.comLog().exchange("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), 1, "GET", "/api/v1/known",
                             "", "", 0, "", 0);
    const size_t start = file().size();
    const std::string body(900, 'b');
    const int flood = 400;  // about 800 KB of entries: eight shares
    for (int i = 0; i < flood; ++i)
        gw.comLog().exchange("10.2." + std::to_string(i / 200) + "." + std::to_string(i % 200), 2, "POST",
                             "/api/v1/Messages/s/Publish", "", body, -4, "refused", 7);
    const std::string after = file();
    EXPECT_LT(after.size() - start, 100u * 1024);
    EXPECT_EQ(qotest::countOf(after, "the exchanges of other addresses are counted, not written"), 1);

    clockAt(kBeforeThree + 1);  // 15:00:00
    gw.comLog().exchange("10.0.0.9", 3, "GET", "/api/v1/later", "", "", 0, "", 0);
    const int written = qotest::countOf(after, "Publish HTTP/1.1");
    EXPECT_NE(file().find(std::to_string(flood - written) + " exchanges of other addresses not written"),
              std::string::npos);
}

}  // namespace
