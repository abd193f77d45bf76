// The gateway's worker threads in process, with the broker and the relay stand-in on port 80:
// forwarding of data documents (kept while they cannot go), the 401 stop, and the service
// manager's watchdog fed while the threads answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "RelayBacklog.h"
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
    // Nothing is forwarded before the tunnel, the account state and serverAssigned; what came
    // before them goes once they are there.
    sendTo("/rgw_DQ", R"({"early":1})");
    gateway.waitForDataThread();
    EXPECT_EQ(publishesWith(stub, "early"), 0);
    gateway->SetFlag(RGW_AAP_STATE_KNOWN | RGW_TUNNEL_CONNECTED | RGW_READY_FOR_PUBLISH);
    EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, "early") == 1; }, kPatienceMs)) << stub.record();

    struct Case {
        std::string text, target, data;
    } cases[] = {
        {R"(sender_id:web7;{"system":{"n":1}})", "web7", R"({"system":{"n":1}})"},
        {R"(sender_id:{"system":{"n":2}})", "", R"({"system":{"n":2}})"},
        {R"({"system":{"n":3}})", "", R"({"system":{"n":3}})"},
    };
    // The tree's serverAssigned names the sender from the moment the gateway has read it (at
    // start-up, at a moment of its own): the cases are sent once it has.
    ASSERT_TRUE(qotest::waitUntil([&] { return gateway->GetSysId() == "MOQSerialNumber"; }, kPatienceMs))
        << gateway->GetSysId();
    for (const Case& c : cases) {
        sendTo("/rgw_DQ", c.text);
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

    // 401: forwarding stops until serverAssigned sets the flag again. The refused document and
    // those after it are kept, a later one with the same members standing for an earlier one,
    // and each goes once when the relay takes it. (The gateway's own start-up publishes may
    // bring that serverAssigned document before the test sets the flag.)
    ASSERT_TRUE(stub.setScript(R"({"path": "*", "status": 401, "reason": "Unauthorized", "times": 1}
{"path": "*", "body": "{}"})"));
    sendTo("/rgw_DQ", R"({"system":{"n":401}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return !gateway->CheckFlag(RGW_READY_FOR_PUBLISH); }, kPatienceMs));
    sendTo("/rgw_DQ", R"({"system":{"n":"latest"}})");
    sendTo("/rgw_DQ", R"({"system":{"other":"kept"}})");
    gateway.waitForDataThread();
    gateway->SetFlag(RGW_READY_FOR_PUBLISH);
    EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, "kept") == 1; }, kPatienceMs)) << stub.record();
    sendTo("/rgw_DQ", R"({"system":{"n":"again"}})");
    EXPECT_TRUE(qotest::waitUntil([&] { return publishesWith(stub, "again") == 1; }, kPatienceMs));
    gateway.waitForDataThread();
    EXPECT_EQ(publishesWith(stub, "latest"), 1);
    EXPECT_EQ(publishesWith(stub, "kept"), 1);
    EXPECT_EQ(publishesWith(stub, "early"), 1);
}

// What waits for the relay: a later document stands for an earlier one only when it holds the
// same members (array elements told by their id) for the same target; the oldest goes when
// the list is full.
TEST(RgwWorkers, KeptDocumentReplacedOnlyByOneWithTheSameMembers) {
    struct Case {
        const char *first, *second;
        std::string firstTarget, secondTarget;
        size_t kept;
    } cases[] = {
        {R"({"system":{"status":{"t":1,"door":"open"}}})", R"({"system":{"status":{"door":"closed","t":2}}})", "", "",
         1},
        {R"({"system":{"status":{"t":1,"door":"open"}}})", R"({"system":{"status":{"t":2}}})", "", "", 2},
        // An alarm's set and the clear's second document touch different members.
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"code":17}}],"meta":{"numActiveAlerts":1}}}})",
         R"({"system":{"alarms":{"history":[{"id":0,"alert":{"code":17}}],"meta":{"numActiveAlerts":0}}}})", "", "",
         2},
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"code":17}}]}}})",
         R"({"system":{"alarms":{"active":[{"id":4,"alert":{"code":17}}]}}})", "", "", 2},
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"code":17}}]}}})",
         R"({"system":{"alarms":{"active":[{"id":3,"alert":{"code":18}}]}}})", "", "", 1},
        {R"({"system":{"n":1}})", R"({"system":{"n":2}})", "web7", "", 2},
        {R"({"system":{"list":[1,2]}})", R"({"system":{"list":[3]}})", "", "", 1},
        {"no document", "no document", "", "", 1},
        {"no document", "another", "", "", 2},
    };
    for (const Case& c : cases) {
        RelayBacklog backlog;
        backlog.Keep(c.firstTarget, c.first);
        backlog.Keep(c.secondTarget, c.second);
        EXPECT_EQ(backlog.Size(), c.kept) << c.first << "\n" << c.second;
        // The later one is always kept, and last.
        while (backlog.Size() > 1) backlog.PopFront();
        EXPECT_EQ(backlog.Front().data, c.second);
    }
    EXPECT_EQ(RelayBacklog::NodeOf(R"({"system":{"alarms":{},"status":{}}})"), "system.alarms+status");

    RelayBacklog full;
    for (size_t i = 0; i <= RelayBacklog::kMaxDocuments; ++i)
        full.Keep("", R"({"system":{"alarms":{"active":[{"id":)" + std::to_string(i) + "}]}}}");
    EXPECT_EQ(full.Size(), RelayBacklog::kMaxDocuments);
    EXPECT_EQ(full.Front().data, R"({"system":{"alarms":{"active":[{"id":1}]}}})");

    // At most 2 MiB of documents: the oldest goes once the bytes pass it.
    auto sized = [](const char* member, size_t bytes) {
        const std::string head = std::string(R"({"system":{")") + member + R"(":")";
        return head + std::string(bytes - head.size() - 4, 'x') + R"("}})";
    };
    RelayBacklog heavy;
    heavy.Keep("", sized("a", 1024 * 1024));
    heavy.Keep("", sized("b", 1024 * 1024));
    EXPECT_EQ(heavy.Size(), 2u);
    heavy.Keep("", sized("c", 100));
    EXPECT_EQ(heavy.Size(), 2u);
    EXPECT_EQ(heavy.Front().data, sized("b", 1024 * 1024));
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
