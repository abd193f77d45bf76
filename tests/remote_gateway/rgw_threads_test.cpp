// The gateway's threads and timers together, in process with the broker and the relay
// stand-in on port 80: the relay state published once per change, and the internet test's
// window driven by the one-second timer and run by the ping thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RgwStopSignal.h"
#include "broker_test_support.h"
#include "qo_settings.h"
#include "rgw_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using rgwtest::kPatienceMs;
using rgwtest::sendTo;

// A second of the gateway is 20 ms.
constexpr long kScale = 50;

class Watcher {
public:
    explicit Watcher(const std::string& paths) : component_(QO_CMP_ID_USBMGR, "/rgwWatch", 16, 4096) {
        component_.request("subscribe", paths);
        EXPECT_TRUE(component_.settle());
    }
    int seen(const std::string& text) {
        for (const std::string& m : component_.drain(50)) seen_.push_back(m);
        int n = 0;
        for (const std::string& m : seen_) n += m.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    Component component_;
    std::vector<std::string> seen_;
};

std::unique_ptr<qotest::HttpStub> relayStandIn() {
    qotest::HttpStub::Options options;
    options.port = 80;
    return std::unique_ptr<qotest::HttpStub>(new qotest::HttpStub(R"({"path": "*", "body": "{}"})", options));
}

int connects(const qotest::HttpStub& stub) { return stub.recordCount("\"event\": \"connect\""); }

TEST(RgwThreads, RelayStateAndInternetTestPublishedOncePerChange) {
    BrokerProcess broker({}, rgwtest::kBrokerGeometry);
    std::unique_ptr<qotest::HttpStub> stub = relayStandIn();
    Watcher watcher("/rgw/status");
    rgwtest::RunningGateway gateway(kScale);
    gateway->SetFlag(RGW_AAP_STATE_KNOWN | RGW_TUNNEL_CONNECTED | RGW_READY_FOR_PUBLISH);
    const std::string up = R"("relayServerConnected":true)", down = R"("relayServerConnected":false)";

    // The first connect: up, once.
    sendTo("/rgw_DQ", R"({"system":{"n":1}})");
    ASSERT_TRUE(qotest::waitUntil([&] { return watcher.seen(up) == 1; }, kPatienceMs));
    // The relay gone: eight failed connect steps make it down, once.
    stub.reset();
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            sendTo("/rgw_DQ", R"({"system":{"n":2}})");
            return watcher.seen(down) >= 1;
        },
        kPatienceMs, std::chrono::milliseconds(200)));
    // Back: up once more.
    stub = relayStandIn();
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            sendTo("/rgw_DQ", R"({"system":{"n":3}})");
            return watcher.seen(up) >= 2;
        },
        kPatienceMs, std::chrono::milliseconds(200)));
    gateway.waitForDataThread();
    EXPECT_EQ(watcher.seen(up), 2);
    EXPECT_EQ(watcher.seen(down), 1);

    // The internet test against the stand-in: a 120-s window with a 30-s interval connects at
    // once and when 90, 60 and 30 s are left, and publishes the pass once. Each connect must
    // end before the next is due, or the two are one: 600 ms here, twice what a connect and
    // its close take at worst on a loaded machine running the sanitizer build.
    sendTo("/rgw_CQ", R"({"rgw":{"configSec":{"pingUrl":"127.0.0.1","pingInterval":30000,"pingDuration":120000}}})");
    gateway.waitForDataThread();
    ASSERT_TRUE(qotest::waitUntil([&] { return gateway->GetPingSettings().duration == 120000; }, kPatienceMs));
    const int before = connects(*stub);
    sendTo("/rgw_CQ", R"({"rgw":{"command":{"code":"pingRefresh"}}})");
    ASSERT_TRUE(qotest::waitUntil([&] { return gateway->CheckFlag(RGW_INET_TEST_RUNNING); }, kPatienceMs));
    ASSERT_TRUE(qotest::waitUntil([&] { return !gateway->CheckFlag(RGW_INET_TEST_RUNNING); }, kPatienceMs));
    EXPECT_EQ(connects(*stub) - before, 4) << stub->record();
    EXPECT_TRUE(gateway->CheckFlag(RGW_INET_AVAILABLE));
    EXPECT_EQ(watcher.seen(R"("internetStatus":true)"), 1);

    // An interval under a second runs as one second. The window is a minute: a window of a
    // few seconds here is over before a second connect on a loaded machine.
    sendTo("/rgw_CQ", R"({"rgw":{"configSec":{"pingInterval":500,"pingDuration":60000}}})");
    ASSERT_TRUE(qotest::waitUntil([&] { return gateway->GetPingSettings().interval == 500; }, kPatienceMs));
    const int again = connects(*stub);
    sendTo("/rgw_CQ", R"({"rgw":{"command":{"code":"pingRefresh"}}})");
    ASSERT_TRUE(qotest::waitUntil([&] { return gateway->CheckFlag(RGW_INET_TEST_RUNNING); }, kPatienceMs));
    ASSERT_TRUE(qotest::waitUntil([&] { return !gateway->CheckFlag(RGW_INET_TEST_RUNNING); }, kPatienceMs));
    // At once and every second after (a second here is too short to count each one).
    EXPECT_GE(connects(*stub) - again, 2) << stub->record();
    EXPECT_EQ(watcher.seen(R"("internetStatus":true)"), 1);

    // A new network: the HTTP client is made anew and the relay reached through it.
    gateway->restartClient = true;
    ASSERT_TRUE(qotest::waitUntil([&] { return !gateway->restartClient; }, kPatienceMs));
    sendTo("/rgw_DQ", R"({"system":{"n":"rebuilt"}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return rgwtest::publishesWith(*stub, "rebuilt") == 1; }, kPatienceMs));
}

// The thread of this process with the name, 0 when there is none.
pid_t threadNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    pid_t found = 0;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        if (qotest::readFile(std::string("/proc/self/task/") + task->d_name + "/comm") == name + "\n")
            found = (pid_t)std::atoi(task->d_name);
    }
    closedir(tasks);
    return found;
}

// SIGTERM wakes the control loop: the signal thread posts the stop word to the control queue,
// where the loop waits (for half a minute at the system's periods when nothing else comes).
TEST(RgwStopSignal, SigtermPostsTheStopWordToTheControlQueue) {
    const std::string name = qo::ipcName(RemoteGateway::kControlQueue);
    mq_attr attributes{};
    attributes.mq_maxmsg = 2;
    attributes.mq_msgsize = 64;
    const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600, &attributes);
    ASSERT_NE(queue, (mqd_t)-1) << std::strerror(errno);
    {
        RgwStopSignal stop;
        pid_t thread = 0;
        ASSERT_TRUE(qotest::waitUntil([&] { return (thread = threadNamed("RgwSignal")) != 0; }, kPatienceMs));
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), thread, SIGTERM), 0);
        char word[64] = {};
        const timespec deadline = qotest::deadlineIn(kPatienceMs);
        EXPECT_GT(mq_timedreceive(queue, word, sizeof word, nullptr, &deadline), 0) << std::strerror(errno);
        EXPECT_STREQ(word, RemoteGateway::kStopWord);
        EXPECT_TRUE(stop.asked());
    }
    mq_close(queue);
    mq_unlink(name.c_str());
}

}  // namespace
