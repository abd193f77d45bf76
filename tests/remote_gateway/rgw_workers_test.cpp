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
using rgwtest::kBrokerGeometry;
using rgwtest::kPatienceMs;
using rgwtest::publishesWith;
using rgwtest::RunningGateway;
using rgwtest::sendTo;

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
        // The tree's serverAssigned names the sender from now on.
        const std::string expected = R"("SenderID":")" + gateway->GetSysId() + R"(","TargetID":")" + c.target +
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
