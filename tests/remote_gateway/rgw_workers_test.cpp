// The gateway's worker threads in process, with the broker and the relay stand-in on port 80:
// forwarding of data documents, the 401 stop, and the service manager's watchdog fed while
// the threads answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "RemoteGateway.h"
#include "RgwWorkerThreads.h"
#include "broker_test_support.h"
#include "qo_notify_listener.h"
#include "qo_settings.h"
#include "rgw_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using rgwtest::kPatienceMs;

void sendTo(const std::string& queue, const std::string& text) {
    mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_WRONLY);
    ASSERT_NE(mq, (mqd_t)-1) << queue;
    ASSERT_EQ(mq_send(mq, text.c_str(), text.size() + 1, 0), 0);
    mq_close(mq);
}

bool queueExists(const std::string& queue) {
    mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_WRONLY);
    if (mq == (mqd_t)-1) return false;
    mq_close(mq);
    return true;
}

// The gateway object run on a thread of its own, as the program runs it.
class RunningGateway {
public:
    explicit RunningGateway(long scale) : settings_(scale) {
        // Deep enough for the start-up burst of answers: the broker drops a component whose
        // queue it finds full.
        setenv("QO_MQ_MAXMSG", "16", 1);
        setenv("QO_MQ_MSGSIZE", "4096", 1);
        qo::reloadSettings();
        gateway_.reset(new RemoteGateway(std::make_shared<RgwWorkerThreads>()));
        static char name[] = "qo_remote_gateway", e[] = "-e", sn[] = "SN1", s[] = "-s", host[] = "127.0.0.1";
        char* argv[] = {name, e, sn, s, host, nullptr};
        optind = 0;
        EXPECT_EQ(gateway_->RGInit(5, argv), 1);
        runner_ = std::thread([this] { gateway_->RGExecute(); });
        EXPECT_TRUE(qotest::waitUntil([] { return queueExists("/rgw_DQ"); }, kPatienceMs));
        // The queue drops what it held when it is made: wait until the data thread answers.
        waitForDataThread();
    }
    // The data thread has handled everything sent to its queue before.
    void waitForDataThread() {
        gateway_->LoadCounter(RGW_CNT_PUBLISH_THREAD, 0);
        EXPECT_TRUE(qotest::waitUntil(
            [this] {
                sendTo("/rgw_DQ", "HealthCheckUp");
                return gateway_->GetCounterValue(RGW_CNT_PUBLISH_THREAD) > 100;
            },
            kPatienceMs, std::chrono::milliseconds(100)));
    }
    ~RunningGateway() {
        sendTo("/rgw_CQ", "exit");
        runner_.join();
        gateway_.reset();
        setenv("QO_MQ_MAXMSG", "8", 1);
        setenv("QO_MQ_MSGSIZE", "8192", 1);
        qo::reloadSettings();
    }
    RemoteGateway& operator*() { return *gateway_; }
    RemoteGateway* operator->() { return gateway_.get(); }

private:
    rgwtest::ScopedSettings settings_;
    std::unique_ptr<RemoteGateway> gateway_;
    std::thread runner_;
};

// The broker makes a registered queue that is missing with its own geometry: the same as the
// gateway's, so a queue it made in a race with the gateway's start holds the start-up burst.
const std::map<std::string, std::string> kBrokerGeometry = {{"QO_MQ_MAXMSG", "16"}, {"QO_MQ_MSGSIZE", "4096"}};

int publishesWith(const qotest::HttpStub& stub, const std::string& text) {
    int n = 0;
    for (const auto& r : rgwtest::requestsOf(stub))
        if (r.path == "/v1/Messages/Publish" && r.raw.find(text) != std::string::npos) ++n;
    return n;
}

TEST(RgwWorkers, ForwardsEachDocumentOnceAndStopsOn401) {
    BrokerProcess broker({}, kBrokerGeometry);
    qotest::HttpStub::Options options;
    options.port = 80;
    qotest::HttpStub stub(R"({"path": "*", "body": "{}"})", options);

    RunningGateway gateway(rgwtest::kScale);
    // Nothing is forwarded before the tunnel, the account state and serverAssigned.
    sendTo("/rgw_DQ", R"({"early":1})");
    gateway.waitForDataThread();
    gateway->SetFlag(RGW_AAP_STATE_KNOWN | RGW_TUNNEL_CONNECTED | RGW_READY_FOR_PUBLISH);

    struct Case {
        std::string text, target, data;
    } cases[] = {
        {R"(sender_id:web7;{"system":{"n":1}})", "web7", R"({"system":{"n":1}})"},
        {R"(sender_id:{"system":{"n":2}})", "", R"({"system":{"n":2}})"},
        {R"({"system":{"n":3}})", "", R"({"system":{"n":3}})"},
    };
    for (const Case& c : cases) {
        sendTo("/rgw_DQ", c.text);
        const std::string expected = R"("SenderID":"SN1","TargetID":")" + c.target +
                                     R"(","MessageType":"PropertyChange","Data":)" + c.data + "}";
        EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, expected) == 1; }, kPatienceMs))
            << c.text << "\n" << stub.record();
    }
    // A change published through the broker reaches the relay once.
    Component publisher(QO_CMP_ID_USBMGR, "/rgwPublisher");
    publisher.request("publish", R"({"system":{"info":{"name":"Store 9"}}})");
    ASSERT_TRUE(publisher.settle());
    EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, "Store 9") == 1; }, kPatienceMs)) << stub.record();

    // 401: forwarding stops until serverAssigned sets the flag again.
    ASSERT_TRUE(stub.setScript(R"({"path": "*", "status": 401, "reason": "Unauthorized"})"));
    sendTo("/rgw_DQ", R"({"system":{"n":401}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return !gateway->CheckFlag(RGW_READY_FOR_PUBLISH); }, kPatienceMs));
    ASSERT_TRUE(stub.setScript(R"({"path": "*", "body": "{}"})"));
    sendTo("/rgw_DQ", R"({"system":{"n":"dropped"}})");
    gateway.waitForDataThread();
    gateway->SetFlag(RGW_READY_FOR_PUBLISH);
    sendTo("/rgw_DQ", R"({"system":{"n":"again"}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, "again") == 1; }, kPatienceMs));
    EXPECT_EQ(publishesWith(stub, "dropped"), 0);
    EXPECT_EQ(publishesWith(stub, "early"), 0);

}

TEST(RgwWorkers, WatchdogFedPastTheThreadLimitWhileBothThreadsAnswer) {
    BrokerProcess broker({}, kBrokerGeometry);
    qotest::NotifyListener serviceManager;
    setenv("NOTIFY_SOCKET", serviceManager.path().c_str(), 1);
    {
        // Scale 40: checks every 1.5 s, a thread's 180 s are 4.5 s.
        RunningGateway gateway(40);
        EXPECT_TRUE(serviceManager.waitFor("WATCHDOG=1", 4, kPatienceMs));
        EXPECT_GT(gateway->GetCounterValue(RGW_CNT_PING_THREAD), 0);
        EXPECT_GT(gateway->GetCounterValue(RGW_CNT_PUBLISH_THREAD), 0);
    }
    unsetenv("NOTIFY_SOCKET");
}

}  // namespace
