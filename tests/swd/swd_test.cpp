// The software watchdog against a real queue and a notification socket of the test's own.
#include "qo_settings.h"
#include "qo_swd.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using qotest::msSince;
using qotest::RawQueue;
using qotest::StderrCapture;
using Clock = std::chrono::steady_clock;

// Stands in for the service manager: the datagrams sd_notify sends.
class NotifySocket {
public:
    NotifySocket() {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string path = dir_.path() + "/notify";
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
    }
    // Every datagram waiting now, joined by "|".
    std::string drain() {
        std::string all;
        char buffer[256];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            if (!all.empty()) all += "|";
            all.append(buffer, (size_t)n);
        }
        return all;
    }

private:
    qotest::TempDir dir_;
    int fd_ = -1;
};

// True while the watchdog's thread waits for room in a queue (an expiry posting to a full
// main queue: it sleeps between looks, or blocks in the send). The kernel's wait channel names
// the wait whichever call led there: a 32-bit C library with 64-bit time sleeps and sends
// through the *_time64 calls, and under an emulator the host's call numbers show. The call
// number is the fallback for a kernel that gives no wait channel names.
bool anExpiryWaitsForRoom() {
    std::vector<long> calls = qotest::pauseCalls();
    calls.push_back((long)SYS_mq_timedsend);
#ifdef SYS_mq_timedsend_time64
    calls.push_back((long)SYS_mq_timedsend_time64);
#endif
    std::vector<std::string> channels = qotest::kPauseChannels;
    channels.push_back("wq_sleep");
    return qotest::anotherThreadWaitsIn(channels, calls, "qo_swd");
}

class SwdTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (QO_SWD::instance) QO_SWD::qo_swd_terminate();
    }
    RawQueue main{"/qo_nw_mgr", 8, 8192};
    NotifySocket manager;
};

TEST_F(SwdTest, EachMonitorWordReachingTheMainLoopNotifiesOnce) {
    auto start = Clock::now();
    ASSERT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 1), 0);
    for (int expiry = 1; expiry <= 2; ++expiry) {
        std::string bytes;
        unsigned priority = 9;
        ASSERT_TRUE(main.receive(bytes, priority, 2000));
        long at = msSince(start);
        // A wrong period shows by a whole second; a busy machine delays by less.
        EXPECT_GE(at, expiry * 1000 - 50);
        EXPECT_LT(at, expiry * 1000 + 900);
        EXPECT_EQ(bytes, std::string("monitorThreads", 15));
        EXPECT_EQ(priority, 0u);
        EXPECT_EQ(QO_SWD::qo_swd_monitor(bytes.c_str()), 0);
        EXPECT_EQ(manager.drain(), "WATCHDOG=1");
    }
    EXPECT_EQ(QO_SWD::qo_swd_terminate(), 0);
    EXPECT_EQ(QO_SWD::instance, nullptr);
    std::string bytes;
    unsigned priority;
    EXPECT_FALSE(main.receive(bytes, priority, 1300));  // stopped for good
}

TEST_F(SwdTest, SecondInitChangesNothing) {
    ASSERT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 30), 0);
    QO_SWD* first = QO_SWD::instance;
    StderrCapture log;
    EXPECT_EQ(QO_SWD::qo_swd_init("/other", "", 1), 0);
    EXPECT_EQ(QO_SWD::instance, first);
    EXPECT_NE(log.text().find("[SWD]:qo_swd_init - Already inited"), std::string::npos);
}

TEST_F(SwdTest, OtherTextsNotifyNothing) {
    StderrCapture log;
    EXPECT_EQ(QO_SWD::qo_swd_monitor("monitorThreads"), -1);  // no watchdog yet
    EXPECT_NE(log.text().find("[SWD]:NOT calling SD_NOTIFY"), std::string::npos);
    ASSERT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 30), 0);
    for (const char* text : {"exit", "monitorThread", "", "monitorThreads "}) {
        EXPECT_EQ(QO_SWD::qo_swd_monitor(text), -258) << text;
    }
    EXPECT_EQ(QO_SWD::qo_swd_monitor(nullptr), -258);
    EXPECT_EQ(manager.drain(), "");
}

TEST_F(SwdTest, ThreadReportsAreRefusedAndLogged) {
    StderrCapture log;
    EXPECT_EQ(QO_SWD::qo_swd_thread_notify("DBUSSignalThread"), -1);
    EXPECT_NE(log.text().find("[SWD] : instance is null"), std::string::npos);
    ASSERT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 30), 0);
    EXPECT_EQ(QO_SWD::qo_swd_thread_notify("DBUSSignalThread"), -1);
    EXPECT_NE(log.text().find("[SWD] : qo_swd_thread_notify wrong ID : DBUSSignalThread used"), std::string::npos);
}

TEST_F(SwdTest, FullMainQueueLosesTheWordAfterOneSecondAndTerminateWaitsForThatExpiry) {
    RawQueue small("/full_main", 2, 1024);
    ASSERT_TRUE(small.send("a"));
    ASSERT_TRUE(small.send("b"));
    StderrCapture log;
    auto start = Clock::now();
    ASSERT_EQ(QO_SWD::qo_swd_init("/full_main", "", 1), 0);
    // The first expiry (at 1 s) tries to post for up to a second: wait until it does.
    ASSERT_TRUE(qotest::waitUntil(anExpiryWaitsForRoom, 10000, std::chrono::milliseconds(5)))
        << "no expiry ever tried to post";
    const char* lost = "[SWD] : qo_swd_post Error 110 while sending message to MAIN thread";
    const int lostBefore = qotest::countOf(log.text(), lost);
    EXPECT_EQ(QO_SWD::qo_swd_terminate(), 0);
    long stoppedAt = msSince(start);
    // The expiry seen waiting can only give up (the queue stays full); terminate waited for
    // that instead of freeing the object under it.
    EXPECT_GT(qotest::countOf(log.text(), lost), lostBefore);
    EXPECT_GE(stoppedAt, 1900);  // the expiry at 1 s and its one-second budget
    EXPECT_EQ(small.count(), 2);
}

TEST_F(SwdTest, BadPeriodOrQueueLeavesAnObjectWithoutATimer) {
    EXPECT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 0), -1);
    EXPECT_NE(QO_SWD::instance, nullptr);
    EXPECT_EQ(QO_SWD::qo_swd_init("/qo_nw_mgr", "", 1), 0);  // already there
    std::string bytes;
    unsigned priority;
    EXPECT_FALSE(main.receive(bytes, priority, 1300));
    EXPECT_EQ(QO_SWD::qo_swd_terminate(), 0);

    setenv("QO_MQ_MSGSIZE", "1073741824", 1);  // no queue can be made this large
    qo::reloadSettings();
    StderrCapture log;
    EXPECT_EQ(QO_SWD::qo_swd_init("/huge_main", "", 1), -1);
    EXPECT_NE(log.text().find("[SWD]:qo_swd_get_qHandler MessageQueue: create_transmit_queue: \"/huge_main\" - failed"),
              std::string::npos);
    unsetenv("QO_MQ_MSGSIZE");
    qo::reloadSettings();
}

}  // namespace
