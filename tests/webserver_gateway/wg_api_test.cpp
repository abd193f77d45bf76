// The web API's sessions, access levels and data-tree requests. First the gateway object in
// this process against the real broker, driven tick by tick; then the real program driven by
// curl, a small sealing client in python and a headless browser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "WebserverGateway.h"
#include "wg_data_tree.h"
#include "wg_sessions.h"
#include "broker_test_support.h"
#include "qo_net_rig.h"
#include "qo_json.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_webserver_gateway_main.h"
#include "qo_wg_request.h"
#include "wg_gateway_rig.h"
#include "wg_publish_data.h"
#include "wg_test_support.h"

namespace {

using brokertest::kPatienceMs;

const char kTokenSet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,.-#'?!";

// The broker's and the gateway program's queues (the default tree's /system reply is about
// 7.9 KB); the client queues of the gateway object in this process are smaller still, so
// that ten of them stay well within the user's queue memory (about 64 KB for ten).
std::map<std::string, std::string> geometry() { return {{"QO_MQ_MAXMSG", "3"}, {"QO_MQ_MSGSIZE", "8192"}}; }
std::map<std::string, std::string> clientGeometry() { return {{"QO_MQ_MAXMSG", "3"}, {"QO_MQ_MSGSIZE", "2048"}}; }

using wgtest::member;

struct Answer {
    int result;
    std::string body;
    std::string code() const { return member(body, "code"); }
    std::string message() const { return member(body, "message"); }
    std::string stamp() const { return member(body, "TimeStamp"); }
};

// ---- The gateway object in process ----

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& setting : clientGeometry()) setenv(setting.first.c_str(), setting.second.c_str(), 1);
        qo::reloadSettings();
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, geometry());
        api = std::make_unique<QoPushpullApi>();
        // The instance's own identifier registered, as the program does at start.
        self = std::make_unique<brokertest::Component>(QO_CMPID_WEBSERVER_GATEWAY, "/wgwapiself", 2, 8192);
        gw = std::make_unique<WebserverGateway>();
        gw->selectInstance("Local");
        gw->state = QoSystemStatus::kStateOPERATION;
        gw->currentTime = 1000;
        gw->pushpull = api.get();
    }
    void TearDown() override {
        for (const Session& session : gw->sessions().table())
            if (session.in_use()) gw->sessions().release_connection_resources(std::string(session.src_id));
    }
    Answer connect(const std::string& endpoint) {
        Answer a{0, ""};
        a.result = gw->sessions().wgw_api_connect(endpoint, a.body);
        return a;
    }
    // A session with its place, as after its page's first Retrieve.
    std::string open(const std::string& endpoint) {
        const Answer a = connect(endpoint);
        EXPECT_EQ(a.result, 0) << a.body;
        const std::string token = member(a.body, "token");
        gw->sessions().take_place(token);
        return token;
    }
    Answer retrieve(const std::string& token, const std::string& endpoint, uint32_t count = 10) {
        Answer a{0, ""};
        a.result = gw->sessions().wgw_api_retrieve("127.0.0.1", token, endpoint, a.body, 0, count);
        return a;
    }
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i) gw->sessions().wgw_connection_idle_timeout();
    }
    // Writes a message into the client's queue, as the broker would.
    void queueMessage(const std::string& endpoint, const std::string& text) {
        const std::string queue = gw->sessions().wgw_get_queue_name(endpoint);
        const mqd_t q = mq_open(qo::ipcName(queue).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, 0), 0);
        mq_close(q);
    }
    long waiting(const std::string& endpoint) {
        const int slot = gw->sessions().slot_of(endpoint);
        mq_attr attributes{};
        if (slot < 0 || mq_getattr((mqd_t)gw->sessions().table()[slot].c_q, &attributes) != 0) return -1;
        return attributes.mq_curmsgs;
    }

    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<QoPushpullApi> api;
    std::unique_ptr<brokertest::Component> self;
    std::unique_ptr<WebserverGateway> gw;
};

TEST_F(SessionTest, ConnectRetrieveDisconnect) {
    const Answer first = connect("abc");
    ASSERT_EQ(first.result, 0) << first.body;
    const std::string token = member(first.body, "token");
    ASSERT_EQ(token.size(), 100u);
    EXPECT_EQ(token.find_first_not_of(kTokenSet), std::string::npos);
    EXPECT_EQ(first.stamp(), "1000");
    EXPECT_EQ(member(first.body, "EnableEncryption"), "True");
    // A new session waits without a place: no identifier and no queue until it needs them.
    EXPECT_FALSE(SessionTable::placed(gw->sessions().slot_of("abc")));
    EXPECT_EQ(gw->sessions().get_my_comp_id("abc"), -1);
    EXPECT_EQ(gw->sessions().wgw_get_queue_name("abc"), "");
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("abc")].idling_timeout, 10);
    EXPECT_NE(member(connect("other").body, "token"), token);  // a token per session

    const Answer again = connect("abc");
    EXPECT_EQ(again.result, -4);
    EXPECT_EQ(again.code(), "1");
    EXPECT_EQ(again.message(), "Connect: already exist [abc]");
    EXPECT_EQ(gw->sessions().get_session_token("abc"), token);

    Answer r = retrieve(token, "abc");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message(), "Retrieve: No Data in the Queue");
    EXPECT_EQ(r.stamp(), "1001");  // the session's stamp plus one
    // Its first Retrieve gave it the first place.
    EXPECT_EQ(gw->sessions().slot_of("abc"), 0);
    EXPECT_EQ(gw->sessions().get_my_comp_id("abc"), 1201);
    EXPECT_EQ(gw->sessions().table()[0].idling_timeout, 10);
    EXPECT_EQ(gw->sessions().wgw_get_queue_name("abc"), "/wgw.L.0");  // by slot

    // Counts outside 1 to 64 take ten.
    for (int i = 0; i < 3; ++i) queueMessage("abc", "{\"n\":" + std::to_string(i) + "}");
    r = retrieve(token, "abc", 2);
    EXPECT_NE(r.body.find("\"MessageId\":1"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"MessageId\":2"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"MessageType\":\"PropertyChange\""), std::string::npos);
    r = retrieve(token, "abc", 0);
    EXPECT_NE(r.body.find("{\"n\":2}"), std::string::npos) << r.body;

    // The check order of Disconnect, Retrieve and ConnectQueueFlush.
    const std::string other = gw->sessions().get_session_token("other");
    struct Case {
        std::string token, endpoint;
        int result;
        const char* code;
        const char* message;  // behind "<Kind>: "
    } const cases[] = {
        {"", "abc", -10, "12", "couldn't find user token"},
        {token, "", -4, "13", "couldn't find endpointId"},
        {token, "nobody", -4, "5", "no active connection [nobody]"},
        {other, "abc", -10, "14", "invalid user token"},
    };
    for (const Case& c : cases) {
        Answer a{0, ""};
        a.result = gw->sessions().wgw_api_retrieve("", c.token, c.endpoint, a.body, 0, 0);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.code(), c.code);
        EXPECT_EQ(a.message(), std::string("Retrieve: ") + c.message);
        a.result = gw->sessions().wgw_api_connect_queue_flush(c.token, c.endpoint, a.body);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.message(), std::string("ConnectQueueFlush: ") + c.message);
        a.result = gw->sessions().wgw_api_disconnect(c.token, c.endpoint, a.body);
        EXPECT_EQ(a.result, c.result);
        if (c.code == std::string("5")) {
            EXPECT_EQ(a.body, "");  // unknown: 400, empty body
        } else {
            EXPECT_EQ(a.message(), std::string("Disconnect: ") + c.message);
        }
    }
    queueMessage("abc", "{}");
    Answer flushed{0, ""};
    flushed.result = gw->sessions().wgw_api_connect_queue_flush(token, "abc", flushed.body);
    EXPECT_EQ(flushed.message(), "ConnectQueueFlush: success [abc]");
    EXPECT_EQ(waiting("abc"), 0);

    Answer gone{0, ""};
    EXPECT_EQ(gw->sessions().wgw_api_disconnect(token, "abc", gone.body), -7);
    EXPECT_EQ(gone.body, "");
    EXPECT_EQ(gw->sessions().slot_of("abc"), -1);
    EXPECT_EQ(mq_open(qo::ipcName("/wgw.L.0").c_str(), O_RDONLY), (mqd_t)-1);  // removed
}

// A client that lost its token (a page reload) asks again under its EndpointID: refused while
// its session was used a moment ago, and a refusal keeps nothing alive; once the session has
// been silent for two seconds the Connect ends it and opens a new one. An EndpointID held from
// another address stands in nobody's way: each address has its own session under it.
TEST_F(SessionTest, ALostTokenGetsBackInAndAnotherAddressHasItsOwnSession) {
    Answer a{0, ""};
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.5"), 0) << a.body;
    const std::string lost = member(a.body, "token");
    tick();
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.5"), -4);
    EXPECT_EQ(a.message(), "Connect: already exist [shop]");
    EXPECT_EQ(member(a.body, "token"), "");
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("shop")].idling, 1);  // not restarted by the refusal
    tick();
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.5"), 0) << a.body;
    const std::string fresh = member(a.body, "token");
    EXPECT_NE(fresh, lost);
    EXPECT_EQ(retrieve(lost, "shop").message(), "Retrieve: invalid user token");
    EXPECT_EQ(retrieve(fresh, "shop").message(), "Retrieve: No Data in the Queue");

    // A stranger takes the same EndpointID from another address: a session of its own.
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.66"), 0) << a.body;
    const std::string strangers = member(a.body, "token");
    EXPECT_NE(gw->sessions().slot_of("shop", strangers), gw->sessions().slot_of("shop", fresh));
    // Each token reaches its own session; the stranger's Disconnect ends only its own.
    EXPECT_EQ(retrieve(fresh, "shop").message(), "Retrieve: No Data in the Queue");
    EXPECT_EQ(retrieve(strangers, "shop").message(), "Retrieve: No Data in the Queue");
    ASSERT_EQ(gw->sessions().wgw_api_disconnect(strangers, "shop", a.body), -7);
    EXPECT_EQ(retrieve(fresh, "shop").message(), "Retrieve: No Data in the Queue");
    // The owner's session ends; the stranger Connects at once, and the owner still gets in.
    ASSERT_EQ(gw->sessions().wgw_api_disconnect(fresh, "shop", a.body), -7);
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.66"), 0) << a.body;
    ASSERT_EQ(gw->sessions().wgw_api_connect("shop", a.body, "10.0.0.5"), 0) << a.body;
    const std::string back = member(a.body, "token");
    EXPECT_EQ(retrieve(back, "shop").message(), "Retrieve: No Data in the Queue");
}

// A session whose client queue cannot be made is told so at its Retrieve (503) and keeps no
// place it could never read from; the failure is still reported to error recovery.
TEST_F(SessionTest, ASessionWithoutItsQueueIsToldAtItsRetrieve) {
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgwapiwatch", 3, 8192);
    watcher.request("subscribe", "/errorRecovery/logError");
    ASSERT_TRUE(watcher.settle());
    const std::string token = member(connect("noqueue").body, "token");
    setenv("QO_MQ_MSGSIZE", "33554432", 1);  // beyond what the kernel takes, even from root
    qo::reloadSettings();
    const Answer a = retrieve(token, "noqueue");
    setenv("QO_MQ_MSGSIZE", clientGeometry()["QO_MQ_MSGSIZE"].c_str(), 1);
    qo::reloadSettings();
    EXPECT_EQ(a.result, -3);  // 503
    EXPECT_EQ(a.code(), "4");
    EXPECT_EQ(a.message(), "Retrieve: failed, no client queue");
    EXPECT_FALSE(SessionTable::placed(gw->sessions().slot_of("noqueue")));
    const std::string report = watcher.next();
    EXPECT_NE(report.find(R"("errorCode":22,"componentId":1200)"), std::string::npos) << report;
    // The place is free for the next client, whose queue can be made.
    const std::string next = open("next");
    EXPECT_EQ(retrieve(next, "next").result, 0);
    EXPECT_EQ(gw->sessions().slot_of("next"), 0);
}

// The user's queue memory used up (errno 24): the 503's message says so. The limit is this
// process's: without CAP_SYS_RESOURCE the library cannot raise it again. Each test runs in a
// process of its own, so the capability is not missed by the next.
TEST_F(SessionTest, NoQueueMemorySaysSo) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, caps), 0);
    caps[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
    caps[CAP_SYS_RESOURCE / 32].permitted &= ~(1u << (CAP_SYS_RESOURCE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, caps), 0);
    const rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &none), 0);
    const std::string token = member(connect("nomemory").body, "token");
    const Answer a = retrieve(token, "nomemory");
    EXPECT_EQ(a.result, -3);  // 503
    EXPECT_EQ(a.code(), "4");
    EXPECT_EQ(a.message(), "Retrieve: failed, no client queue: queue memory used up");
    EXPECT_FALSE(SessionTable::placed(gw->sessions().slot_of("nomemory")));
}

// A session whose queue is full at two ticks in a row with no Retrieve between them has lost
// what the broker skipped: it ends. A client that reads in between keeps its session.
TEST_F(SessionTest, ASessionEndsWhenItsQueueOverflows) {
    const std::string token = open("lazy");
    ASSERT_EQ(retrieve(token, "lazy").result, 0);  // its place
    gw->sessions().set_idle_timer("lazy", 100);
    for (int i = 0; i < 3; ++i) queueMessage("lazy", "{}");  // the client geometry's three
    tick();
    EXPECT_EQ(retrieve(token, "lazy", 1).result, 0);  // reads one
    queueMessage("lazy", "{}");
    tick();  // full again, but read since the last tick
    EXPECT_EQ(gw->sessions().slot_of("lazy"), 0);
    tick();
    EXPECT_EQ(gw->sessions().slot_of("lazy"), -1);
    EXPECT_EQ(mq_open(qo::ipcName("/wgw.L.0").c_str(), O_RDONLY), (mqd_t)-1);  // removed
    EXPECT_EQ(retrieve(token, "lazy").message(), "Retrieve: no active connection [lazy]");
}

TEST_F(SessionTest, EndpointIdsAreShortAndOfTheUnreservedCharacters) {
    struct Case {
        std::string endpoint;
        int result;
        const char* code;
    } const cases[] = {
        {"", -4, "13"},
        {std::string(65, 'e'), -4, "3"},
        {std::string(201, 'e'), -4, "3"},
        {"a/b", -4, "3"},
        {"a b", -4, "3"},
        {"a%41", -4, "3"},
        {"[x]", -4, "3"},
        {"caf\xc3\xa9", -4, "3"},
        {std::string("a\x01" "b"), -4, "3"},
        {std::string("a\x7f"), -4, "3"},
        {std::string(64, 'e'), 0, ""},
        {"Az09-._~", 0, ""},
        {"Remote", 0, ""},  // no clash with the Remote instance's own queue
    };
    for (const Case& c : cases) {
        const Answer a = connect(c.endpoint);
        EXPECT_EQ(a.result, c.result) << c.endpoint;
        gw->sessions().take_place(member(a.body, "token"));
        if (*c.code) {
            EXPECT_EQ(a.code(), c.code) << c.endpoint;
        }
        if (std::string(c.code) == "3") {
            EXPECT_EQ(a.message(), "Connect: invalid endpointId, 1 to 64 letters, digits or - . _ ~") << c.endpoint;
        }
    }
    EXPECT_EQ(gw->sessions().wgw_get_queue_name("Remote"), "/wgw.L.2");
    WebserverGateway remote;
    remote.selectInstance("Remote");
    EXPECT_EQ(remote.sessions().client_queue_name(9), "/wgwRemote.R.9");
}

TEST_F(SessionTest, TenSlotsIdleReleaseAndEveryDueFlush) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 10; ++i) tokens.push_back(open("c" + std::to_string(i)));
    EXPECT_EQ(gw->sessions().get_my_comp_id("c9"), 1210);
    // A session in which the passcode was given never gives way to a newcomer: the newcomer
    // waits without a place (no identifier, no queue) for an Expert passcode.
    for (Session& s : gw->sessions().table()) s.passcodeGiven = true;
    const Answer eleventh = connect("c10");
    EXPECT_EQ(eleventh.result, 0);
    EXPECT_GE(gw->sessions().slot_of("c10"), SessionTable::kSlots);
    const Answer waits = retrieve(member(eleventh.body, "token"), "c10");
    EXPECT_EQ(waits.result, -3);  // 503
    EXPECT_EQ(waits.message(), "Retrieve: no place yet - Expert passcode required");
    for (int i = 0; i < 10; ++i)  // no eleventh queue: none beyond the ten slots' own
        EXPECT_EQ(gw->sessions().wgw_get_queue_name("c" + std::to_string(i)), "/wgw.L." + std::to_string(i));

    // Idle limit 10: the release comes with the 11th tick after the last restart.
    retrieve(tokens[1], "c1");
    tick(10);
    EXPECT_EQ(gw->sessions().slot_of("c0"), 0);
    tick(1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gw->sessions().slot_of("c" + std::to_string(i)), -1) << i;
    EXPECT_EQ(connect("c10").result, 0);  // room again

    // Two long sessions are both emptied at 20 and at 40 idle seconds.
    const std::string a = open("a"), b = open("b");
    gw->sessions().set_idle_timer("a", 100);
    gw->sessions().set_idle_timer("b", 100);
    gw->sessions().set_idle_timer("c10", 100);
    tick(5);
    retrieve(gw->sessions().get_session_token("c10"), "c10");  // out of step with a and b
    queueMessage("a", "{}");
    queueMessage("b", "{}");
    queueMessage("c10", "{}");
    tick(14);
    EXPECT_EQ(waiting("a"), 1);
    EXPECT_EQ(waiting("b"), 1);
    tick(1);  // 20
    EXPECT_EQ(waiting("a"), 0);
    EXPECT_EQ(waiting("b"), 0);
    EXPECT_EQ(waiting("c10"), 1);
    queueMessage("a", "{}");
    queueMessage("b", "{}");
    tick(19);
    EXPECT_EQ(waiting("a"), 1);
    tick(1);  // 40
    EXPECT_EQ(waiting("a"), 0);
    EXPECT_EQ(waiting("b"), 0);
}

struct TreeCase {
    const char* kind;  // Subscribe, Unsubscribe, RequestData, Publish
    std::string token, endpoint, second, data;
    uint32_t stamp;
    int result;
    const char* code;
    const char* message;
};

class TreeTest : public SessionTest {
protected:
    Answer call(const char* kind, const std::string& token, uint32_t stamp, const std::string& endpoint,
                const std::string& second, const std::string& data) {
        Answer a{0, ""};
        const std::string k = kind;
        if (k == "Subscribe") a.result = gw->dataTree().wgw_api_subscribe(token, stamp, endpoint, second, data, a.body);
        else if (k == "Unsubscribe")
            a.result = gw->dataTree().wgw_api_unsubscribe(token, stamp, endpoint, second, data, a.body);
        else if (k == "RequestData")
            a.result = gw->dataTree().wgw_api_requestData(token, stamp, endpoint, second, data, a.body);
        else if (k == "Publish")
            a.result = gw->dataTree().wgw_api_publish(token, stamp, endpoint, second, data, a.body);
        else if (k == "Access")
            a.result = gw->sessions().wgw_api_get_access(token, stamp, endpoint, second, data, a.body);
        else a.result = gw->sessions().wgw_api_change_passcode(token, stamp, endpoint, second, data, a.body);
        return a;
    }
};

TEST_F(TreeTest, CheckOrderOfTheDataTreeRequests) {
    const std::string t = open("web"), other = open("other");
    const std::string doc = R"({"logs":{"debugloglevel":"notice"}})";
    uint32_t s = 2000;
    const TreeCase cases[] = {
        {"Subscribe", "", "web", "VUM", "/system", ++s, -10, "12", "Subscribe: couldn't find user token"},
        {"Subscribe", t, "", "VUM", "/system", ++s, -4, "13", "Subscribe: couldn't find endpointId"},
        {"Subscribe", t, "web", "", "/system", ++s, -4, "15", "Subscribe: couldn't subscribe to the same endpoint"},
        {"Subscribe", t, "web", "web", "/system", ++s, -4, "15", "Subscribe: couldn't subscribe to the same endpoint"},
        {"Subscribe", t, "web", "VUM", "", ++s, -4, "16", "Subscribe: couldn't find Data"},
        {"Subscribe", t, "web", "VUM", "/privateNode", ++s, -4, "17", "Subscribe: private data cannot be subscribed"},
        {"Subscribe", t, "nobody", "VUM", "/system", ++s, -4, "5", "Subscribe: no active connection [nobody]"},
        {"Subscribe", other, "web", "VUM", "/system", ++s, -10, "14", "Subscribe: invalid user token"},
        {"Subscribe", t, "web", "VUM", "/system", ++s, 0, "1", "Subscribe: success [web]"},
        {"Subscribe", t, "web", "VUM", "/system", s, -4, "18", "Subscribe: Timestamp Out of Sync"},
        {"Unsubscribe", t, "web", "", "/system", ++s, -4, "15", "Unsubscribe: couldn't subscribe to the same endpoint"},
        {"Unsubscribe", t, "web", "VUM", "/privateNode", ++s, 0, "1", "Unsubscribe: success [web]"},
        {"RequestData", t, "web", "", "/system", ++s, -4, "15", "RequestData: couldn't request data to invalid target ID"},
        {"RequestData", t, "web", "VUM", "/x;/privateNode", ++s, -4, "17", "RequestData: private data cannot be accessed"},
        {"RequestData", t, "web", "VUM", "/version", ++s, 0, "1", "RequestData: success [web]"},
        {"Publish", t, "web", "web", doc, ++s, -4, "15", "Publish: couldn't publish to sender itself"},
        {"Publish", t, "web", "", "", ++s, -4, "16", "Publish: couldn't find Data"},
        {"Publish", t, "web", "", doc, ++s, 0, "1", "Publish: success [web]"},  // empty target accepted
        {"Publish", t, "web", "VUM", R"({"parameterUpdate":{"pid":1024}})", ++s, -4, "7",
         "Publish: Access Restriction - Basic passcode required"},
        {"Publish", t, "web", "VUM", R"({"parameterUpdate":{"pid":1005}})", ++s, -4, "6",
         "Publish: Access Restriction - Expert passcode required"},
        {"Publish", t, "web", "VUM", "no json", ++s, -4, "3", "Publish: couldn't read Data"},
    };
    for (const TreeCase& c : cases) {
        const Answer a = call(c.kind, c.token, c.stamp, c.endpoint, c.second, c.data);
        EXPECT_EQ(a.result, c.result) << c.kind << " " << c.message;
        EXPECT_EQ(a.code(), c.code) << c.kind << " " << c.message;
        EXPECT_EQ(a.message(), c.message) << a.body;
        EXPECT_EQ(a.stamp(), std::to_string(c.stamp)) << a.body;  // every answer echoes it
    }
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].idling_timeout, 10);
    EXPECT_EQ(call("Unsubscribe", t, ++s, "web", "VUM", "/").result, 0);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].idling_timeout, 100);
    gw->state = QoSystemStatus::kStateCONFIGURATION;
    EXPECT_EQ(call("Subscribe", t, ++s, "web", "VUM", "/system").result, 0);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].idling_timeout, 30);
}

TEST_F(TreeTest, OnlyTheSessionHolderMovesItsTimeStamp) {
    const std::string t = open("web"), other = open("other");
    const int slot = gw->sessions().slot_of("web");
    // A wrong or missing token leaves the stamp alone.
    EXPECT_EQ(call("Publish", other, 900000, "web", "", "{}").result, -10);
    EXPECT_EQ(call("Access", "", 900000, "web", "1", "Basic").result, -10);
    EXPECT_EQ(call("ChangePasscode", other, 900000, "web", "1", "Basic").result, -10);
    EXPECT_EQ(gw->sessions().table()[slot].session_timestamp, 1000u);
    // A refused stamp after a good token is kept: equal is refused, then any greater passes.
    EXPECT_EQ(call("RequestData", t, 1500, "web", "VUM", "/version").result, 0);
    const Answer same = call("RequestData", t, 1500, "web", "VUM", "/version");
    EXPECT_EQ(same.code(), "18");
    EXPECT_EQ(call("RequestData", t, 1200, "web", "VUM", "/version").code(), "18");
    EXPECT_EQ(gw->sessions().table()[slot].session_timestamp, 1200u);
    EXPECT_EQ(call("RequestData", t, 1201, "web", "VUM", "/version").result, 0);
    const Answer access = call("Access", t, 1201, "web", "1", "Operation");
    EXPECT_EQ(access.message(), "Access: Timestamp Out of Sync");
    EXPECT_EQ(call("Access", t, 1202, "web", "1", "Operation").result, 0);
}

TEST_F(TreeTest, WifiDirectReportsItsClientAndRemoteKeepsNoStamps) {
    brokertest::Component wifiSelf(QO_CMPID_WEBSERVER_GATEWAY_WIFID, "/wgwapiwself", 2, 8192);
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgwapiwatch", 3, 8192);
    watcher.request("subscribe", "/connectionManagement");
    ASSERT_TRUE(watcher.settle());
    gw = std::make_unique<WebserverGateway>();
    gw->selectInstance("WIFID");
    gw->currentTime = 1000;
    gw->pushpull = api.get();
    const std::string t = open("phone");
    EXPECT_EQ(gw->sessions().get_my_comp_id("phone"), 0x40000055);
    EXPECT_EQ(retrieve(t, "phone").result, 0);
    const std::string report = watcher.next();
    EXPECT_NE(report.find(R"("deviceIp":"127.0.0.1","deviceStatus":"ACTIVE")"), std::string::npos) << report;
    EXPECT_EQ(retrieve("wrong", "phone").result, -10);  // no report before the token check
    EXPECT_EQ(watcher.drain(200).size(), 0u);

    gw = std::make_unique<WebserverGateway>();
    gw->selectInstance("Remote");
    gw->currentTime = 1000;
    gw->pushpull = api.get();
    const Answer a = connect("cloud");
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.stamp(), "");  // none on the Remote instance
    EXPECT_EQ(member(a.body, "EnableEncryption"), "False");
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("cloud")].idling_timeout, 60);
    const std::string token = member(a.body, "token");
    for (int i = 0; i < 2; ++i) {  // the same (absent) stamp twice: never out of sync
        const Answer r = call("RequestData", token, 0, "cloud", "VUM", "/version");
        EXPECT_EQ(r.result, 0) << r.body;
        EXPECT_EQ(r.stamp(), "");
    }
    EXPECT_EQ(retrieve(token, "cloud").stamp(), "");
}

// Every place held: an Expert idle longest, nine Basic sessions after it. A newcomer's Expert
// passcode takes the place of the idlest session below Expert, never the other Expert's, and
// a Basic passcode takes none: the newcomer waits.
TEST_F(TreeTest, AnExpertTakesTheIdlestBasicPlaceNeverAnExperts) {
    gw->sessions().set_passcode(WgSessions::kBasicPin, "1111");
    gw->sessions().set_passcode(WgSessions::kExpertPin, "2222");
    uint32_t s = 5000;
    const std::string expert = open("expert");
    ASSERT_EQ(call("Access", expert, ++s, "expert", "2222", "Expert").message(), "Access: success - Expert [expert]");
    tick(3);
    std::vector<std::string> basics;
    for (int i = 0; i < 9; ++i) {
        const std::string endpoint = "b" + std::to_string(i);
        basics.push_back(open(endpoint));
        ASSERT_EQ(call("Access", basics.back(), ++s, endpoint, "1111", "Basic").result, 0);
        if (i == 4) tick();  // b0 to b4 idle a second longer than the rest
    }
    const std::string basic = member(connect("basic").body, "token");
    EXPECT_EQ(call("Access", basic, ++s, "basic", "1111", "Basic").message(), "Access: success - Basic [basic]");
    EXPECT_GE(gw->sessions().slot_of("basic"), SessionTable::kSlots);  // waits
    const std::string owner = member(connect("owner").body, "token");
    EXPECT_EQ(call("Access", owner, ++s, "owner", "2222", "Expert").message(), "Access: success - Expert [owner]");
    EXPECT_LT(gw->sessions().slot_of("owner"), SessionTable::kSlots);
    EXPECT_EQ(retrieve(owner, "owner").message(), "Retrieve: No Data in the Queue");
    EXPECT_EQ(retrieve(expert, "expert").message(), "Retrieve: No Data in the Queue");
    // b0, the first of the idlest Basic sessions, gave way; every other stays.
    EXPECT_EQ(retrieve(basics[0], "b0").message(), "Retrieve: no active connection [b0]");
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(retrieve(basics[i], "b" + std::to_string(i)).message(), "Retrieve: No Data in the Queue") << i;
}

TEST_F(TreeTest, AccessLevelsAndPasscodes) {
    const std::string t = open("web"), t2 = open("two");
    uint32_t s = 5000;
    // No PINs received yet: nothing opens a level, not even an empty PIN.
    EXPECT_EQ(call("Access", t, ++s, "web", "", "Basic").code(), "10");
    EXPECT_EQ(call("Access", t, ++s, "web", "", "Expert").code(), "9");
    gw->sessions().set_passcode(WgSessions::kBasicPin, "1111");
    gw->sessions().set_passcode(WgSessions::kExpertPin, "2222");
    struct Case {
        const char* pin;
        const char* access;
        int result;
        const char* code;
        const char* message;
        eQO_USR_Access_ level;
    } const cases[] = {
        {"1111", "Basic", 0, "1", "Access: success - Basic [web]", QO_USER_ACCESS_BASIC},
        {"2222", "Basic", 0, "1", "Access: success - Expert [web]", QO_USER_ACCESS_EXPERT},
        {"1111", "Operation", 0, "1", "Access: success - Operator [web]", QO_USER_ACCESS_OPERATOR},
        {"2222", "Expert", 0, "1", "Access: success - Expert [web]", QO_USER_ACCESS_EXPERT},
        {"1111", "Expert", -4, "9", "Access: Invalid Expert Pin", QO_USER_ACCESS_EXPERT},
        {"11111", "Basic", -4, "10", "Access: Invalid Basic Pin", QO_USER_ACCESS_EXPERT},
        {"", "Basic", -4, "10", "Access: Invalid Basic Pin", QO_USER_ACCESS_EXPERT},
        {"1111", "basic", -4, "11", "Access: Invalid access request", QO_USER_ACCESS_EXPERT},
    };
    for (const Case& c : cases) {
        const Answer a = call("Access", t, ++s, "web", c.pin, c.access);
        EXPECT_EQ(a.result, c.result) << c.message;
        EXPECT_EQ(a.code(), c.code) << c.message;
        EXPECT_EQ(a.message(), c.message);
        EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].endpoint_access, c.level) << c.message;
    }
    // A grant lasts 1800 ticks and ends at the 1801st (idle limits set out of the way).
    gw->sessions().set_idle_timer("web", 100000);
    gw->sessions().set_idle_timer("two", 100000);
    tick(1800);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].endpoint_access, QO_USER_ACCESS_EXPERT);
    tick(1);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].endpoint_access, QO_USER_ACCESS_OPERATOR);

    // ChangePasscode: by level, never to an empty PIN; success drops every client to Operator.
    EXPECT_EQ(call("ChangePasscode", t, ++s, "web", "3333", "Basic").code(), "7");
    EXPECT_EQ(call("Access", t, ++s, "web", "1111", "Basic").result, 0);
    EXPECT_EQ(call("Access", t2, ++s, "two", "2222", "Expert").result, 0);
    EXPECT_EQ(call("ChangePasscode", t, ++s, "web", "3333", "Expert").code(), "6");
    EXPECT_EQ(call("ChangePasscode", t, ++s, "web", "3333", "WIFI-Direct").code(), "6");
    EXPECT_EQ(call("ChangePasscode", t, ++s, "web", "3333", "Other").code(), "11");
    const Answer empty = call("ChangePasscode", t, ++s, "web", "", "Basic");
    EXPECT_EQ(empty.code(), "3");
    EXPECT_EQ(gw->sessions().passcode(WgSessions::kBasicPin), "1111");
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgwapiwatch", 3, 8192);
    watcher.request("subscribe", "/privateNode");
    ASSERT_TRUE(watcher.settle());
    const Answer changed = call("ChangePasscode", t, ++s, "web", "3333", "Basic");
    EXPECT_EQ(changed.message(), "ChangePasscode: success [web]");
    EXPECT_EQ(gw->sessions().passcode(WgSessions::kBasicPin), "3333");
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].endpoint_access, QO_USER_ACCESS_OPERATOR);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("two")].endpoint_access, QO_USER_ACCESS_OPERATOR);
    EXPECT_NE(watcher.next().find(R"("basic":{"pin":"3333"})"), std::string::npos);

    // The Wi-Fi Direct passcode needs Expert: stored, published as the "wifi" child, and every
    // client back at Operator.
    EXPECT_EQ(call("Access", t, ++s, "web", "3333", "Basic").result, 0);
    EXPECT_EQ(call("Access", t2, ++s, "two", "2222", "Expert").result, 0);
    const Answer wifi = call("ChangePasscode", t2, ++s, "two", "wfd-5566", "WIFI-Direct");
    EXPECT_EQ(wifi.result, 0);
    EXPECT_EQ(wifi.code(), "1");
    EXPECT_EQ(wifi.message(), "ChangePasscode: success [two]");
    EXPECT_EQ(gw->sessions().passcode(WgSessions::kWifiPassword), "wfd-5566");
    EXPECT_EQ(gw->sessions().passcode(WgSessions::kBasicPin), "3333");
    EXPECT_EQ(gw->sessions().passcode(WgSessions::kExpertPin), "2222");
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("web")].endpoint_access, QO_USER_ACCESS_OPERATOR);
    EXPECT_EQ(gw->sessions().table()[gw->sessions().slot_of("two")].endpoint_access, QO_USER_ACCESS_OPERATOR);
    EXPECT_NE(watcher.next().find(R"("wifi":{"pin":"wfd-5566"})"), std::string::npos);
}

TEST_F(TreeTest, QuickSetupOwnershipEndsWithTheOwnersSession) {
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgwapiwatch", 3, 8192);
    watcher.request("subscribe", "/system/status");
    ASSERT_TRUE(watcher.settle());
    gw->state = QoSystemStatus::kStateCONFIGURATION;
    const std::string a = open("a"), b = open("b");
    uint32_t s = 3000;
    const std::string start = R"({"command":{"cmdID":1}})";
    EXPECT_EQ(call("Publish", b, ++s, "b", "", R"({"system":{"name":"x"}})").code(), "15");
    EXPECT_EQ(call("Publish", a, ++s, "a", "", start).result, 0);  // a owns the quick setup
    const Answer blocked = call("Publish", b, ++s, "b", "", start);
    EXPECT_EQ(blocked.message(), "Publish: failed [b] blocked for quick-setup");
    EXPECT_EQ(call("Publish", a, ++s, "a", "", R"({"parameterUpdate":{"pid":1005}})").result, 0);  // unchecked

    // The owner disconnects: the quick setup is released with an UNLOCK, b may start it.
    Answer gone{0, ""};
    ASSERT_EQ(gw->sessions().wgw_api_disconnect(a, "a", gone.body), -7);
    EXPECT_TRUE(brokertest::waitUntil(
        [&] { return watcher.next(200).find(R"("screenLock":"UNLOCK")") != std::string::npos; }));
    EXPECT_FALSE(gw->sessions().quick_setup_started());
    EXPECT_EQ(call("Publish", b, ++s, "b", "", start).result, 0);
    EXPECT_EQ(gw->sessions().quick_setup_owner(), "b");

    // Outside the configuration state the owner's release clears it without a publication.
    gw->state = QoSystemStatus::kStateOPERATION;
    watcher.drain(100);
    ASSERT_EQ(gw->sessions().wgw_api_disconnect(b, "b", gone.body), -7);
    EXPECT_FALSE(gw->sessions().quick_setup_started());
    for (const std::string& m : watcher.drain(300)) EXPECT_EQ(m.find("UNLOCK"), std::string::npos) << m;
}

// The program's main thread ticks and takes the broker's documents while its serving threads
// answer clients: the two meet in the sessions, the quick-setup owner, the time, the state
// and the passcodes. Here two clients open, use and end sessions on threads of their own
// while this thread ticks and takes system and passcode documents in turn, as the main loop
// does. A member that takes the gateway's lock while it holds it already hangs (the watchdog
// names it); a shared field touched without the lock is a race the thread sanitizer names.
TEST_F(TreeTest, TheTickAndTheDocumentsMeetTheRequestsOnlyUnderTheLock) {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(doneLock);
        if (doneWake.wait_for(guard, std::chrono::seconds(60), [&] { return done; })) return;
        std::fprintf(stderr, "no progress in 60 s: a thread waits for a lock it holds, or for one held by a thread "
                             "that waits for it\n");
        std::fflush(stderr);
        std::_Exit(1);
    });

    std::atomic<bool> stop{false};
    std::atomic<int> rounds[2] = {{0}, {0}};
    auto client = [&](int n) {
        const std::string endpoint = "client" + std::to_string(n);
        for (uint32_t s = 2000000000u; !stop; ++rounds[n]) {
            const Answer opened = connect(endpoint);
            const std::string token = member(opened.body, "token");
            retrieve(token, endpoint);
            call("Access", token, ++s, endpoint, "1111", "Basic");
            call("Subscribe", token, ++s, endpoint, "VUM", "/system/time");
            call("Publish", token, ++s, endpoint, "", R"({"command":{"cmdID":1}})");  // the quick setup's start
            gw->sessions().release_connection_resources(endpoint);  // what a Disconnect ends with
        }
    };
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> documents[] = {
        factory.makeObj(R"({"system":{"status":{"state":"CONFIGURATION","operatingMode":"Service"},)"
                        R"("time":{"currentTime":"5000"}}})"),
        factory.makeObj(R"({"system":{"status":{"state":"OPERATION","operatingMode":"Off"}}})"),
    };
    const std::shared_ptr<qoJsonObj> passcodes = factory.makeObj(R"({"privateNode":{"basic":{"pin":"1111"}}})");
    ASSERT_TRUE(documents[0] && documents[1] && passcodes);
    std::thread one(client, 0), two(client, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300 || ((rounds[0] < 5 || rounds[1] < 5) && qotest::msSince(start) < 60000); ++i) {
        gw->timer_tick();
        if (i % 10 == 0) gw->process_data_object(documents[(i / 10) % 2].get());
        if (i % 10 == 5) gw->take_passcodes(passcodes.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    one.join();
    two.join();
    {
        std::lock_guard<std::mutex> guard(doneLock);
        done = true;
    }
    doneWake.notify_all();
    watchdog.join();
    EXPECT_GE(rounds[0], 5);
    EXPECT_GE(rounds[1], 5);
    // Every session ended by its client or by the tick: no slot, owner or queue is left.
    for (const Session& session : gw->sessions().table()) EXPECT_FALSE(session.in_use()) << session.src_id;
    EXPECT_FALSE(gw->sessions().quick_setup_started());
    for (const char* queue : {"/wgw.L.0", "/wgw.L.1"})
        EXPECT_EQ(mq_open(qo::ipcName(queue).c_str(), O_RDONLY), (mqd_t)-1) << queue;
}


// ---- The program over HTTP ----

class ApiProgramTest : public wgtest::GatewayRig {
protected:
    // The gateway in real seconds (a loaded machine must not idle a session out between two
    // requests), the controller in operation, and the local server up on 127.0.0.1.
    // `queueLength`: its queues' and its clients' queues' length.
    void startGateway(const std::vector<std::string>& options, const std::string& queueLength = "3") {
        GatewayRig::startGateway(options, "1", queueLength);
        publish(R"({"system":{"status":{"state":"OPERATION"},"time":{"currentTime":"1000"}}})");
        serve();
    }
};

// The broker killed and started again as the service manager does: a Publish while no broker
// runs answers an error the client sees, never "success". The new broker holds neither the
// interface's link nor its address until the network manager publishes them again, and the
// network did not change: the local server keeps serving and the session open before the
// kill is served again (Publish, Retrieve of what it subscribed) once the new broker serves.
// A change the network manager publishes afterwards still acts.
TEST_F(ApiProgramTest, PublishFailsWhileTheBrokerIsDownAndIsServedOnceItIsBack) {
    startGateway({"-e"});
    publishPasscodes(R"({"privateNode":{"basic":{"pin":"246810"},"expert":{"pin":"135791"}}})");
    wgtest::CurlReply r = api("POST", "Endpoints/abc123/Connect");
    ASSERT_EQ(r.status, 200) << r.body;
    token = member(r.body, "token");
    r = api("POST", "Endpoints/abc123/Access", R"({"userAccess":{"passcode":{"pin":"246810","access":"Basic"}}})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = api("POST", "Messages/abc123/Subscribe",
            R"({"SubscriberID":"abc123","PublisherID":"VUM","SubscriptionDetails":"/system/status"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto update = [](int value) {
        return R"({"SenderID":"abc123","TargetID":"VUM","Data":{"parameterUpdate":{"deviceAddress":"1","pid":1024,"value":")" +
               std::to_string(value) + R"("}}})";
    };
    r = api("POST", "Messages/abc123/Publish", update(5));
    ASSERT_EQ(r.status, 200) << r.body;
    // A controller that has run a while: the tree is saved (a crash loses what changed since
    // the last save).
    nm->request("save", "");
    ASSERT_TRUE(broker->waitForLog("Forced Save"));

    wgtest::CurlReply down, downRead;
    broker->killAndStartAgain(1000, [&] {
        down = api("POST", "Messages/abc123/Publish", update(6));
        downRead = api("POST", "Messages/abc123/RequestData",
                       R"({"SenderID":"abc123","TargetID":"VUM","AdditionalParameters":{"JSONPath":"/system/status"}})");
    });
    const auto back = std::chrono::steady_clock::now();
    EXPECT_NE(down.status, 200) << down.body;
    EXPECT_EQ(member(down.body, "message"), "Publish: failed [abc123]") << down.body;
    // A read that no broker takes is a failure too: no reply would ever come for it.
    EXPECT_NE(downRead.status, 200) << downRead.body;
    EXPECT_EQ(member(downRead.body, "message"), "RequestData: failed [abc123]") << downRead.body;
    // Kept alive (the idle limit is 10 s) while the gateway meets the new broker; a Retrieve
    // not answered in time (a loaded machine) is no end of the session either.
    auto retrieve = [&] {
        const wgtest::CurlReply got = api("GET", "Messages/abc123/Retrieve?MessageCount=3");
        if (got.status != 0) {
            EXPECT_EQ(got.status, 200) << got.body;
        }
        return got;
    };

    // The gateway asked the new broker for the interfaces and found their default: it waits
    // for the network manager, and serves on.
    ASSERT_TRUE(brokertest::waitUntil([&] {
        retrieve();
        return gateway->log().find("waiting for the network manager") != std::string::npos;
    })) << gateway->log();
    EXPECT_EQ(gateway->log().find("Ethernet is disconnected"), std::string::npos) << gateway->log();

    // The test's own components are new to this broker. The network manager publishes the
    // interface's state again (unchanged), the bus bridge the system status it holds.
    nm.reset();  // first: its queue goes with it
    nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/wgwapinm", 3, 8192);
    publish(R"({"interfaces":[{"id":0,"wifiStatus":{"status":"associated"},"info":{"status":{"ip":"127.0.0.1"}}}]})");
    publish(R"({"system":{"status":{"state":"OPERATION","screenLock":"LOCK"}}})");
    brokertest::Component probe((eQO_CMP_IDs_)1352, "/wgwapiprobe", 3, 8192);
    probe.request("subscribe", "/parameterUpdate");
    ASSERT_TRUE(probe.settle());
    bool served = false;
    std::string all;
    auto kept = std::chrono::steady_clock::now();
    for (int value = 7; !served && qotest::msSince(back) < kPatienceMs; ++value) {
        r = api("POST", "Messages/abc123/Publish", update(value));
        served = r.status == 200;
        if (!served) {
            // Not answered in time (status 0, the gateway still busy with the new broker) is
            // no acknowledgement either; an answer must be the failure (or the refusal of a
            // request in the second of the last Retrieve), never the end of the session.
            const std::string message = member(r.body, "message");
            if (r.status != 0 && message != "Publish: Timestamp Out of Sync") {
                EXPECT_EQ(message, "Publish: failed [abc123]") << r.status << r.body;
            }
            if (qotest::msSince(kept) > 3000) {
                all += retrieve().body;
                kept = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        EXPECT_EQ(member(r.body, "message"), "Publish: success [abc123]");
        const std::string seen = probe.next();
        EXPECT_NE(seen.find("\"value\":\"" + std::to_string(value) + "\""), std::string::npos) << seen << broker->log();
    }
    EXPECT_TRUE(served) << gateway->log() << broker->log();
    // The session's subscription went to the new broker with it.
    EXPECT_TRUE(brokertest::waitUntil([&] {
        all += retrieve().body;
        return all.find("LOCK") != std::string::npos;
    })) << all;
    EXPECT_EQ(qotest::countOf(gateway->log(), "the broker started anew"), 1) << gateway->log();
    EXPECT_EQ(gateway->log().find("Ethernet is disconnected"), std::string::npos) << gateway->log();

    // The network manager reports the link gone: the server stops as before.
    publish(R"({"interfaces":[{"id":0,"wifiStatus":{"status":"disassociated"},"info":{"status":{"ip":""}}}]})");
    EXPECT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1/none") == 0; }))
        << gateway->log();
}

namespace {

// A text as a JSON document writes it, for comparing two writings; a text that is none as it is.
std::string normalised(const std::string& text) {
    JSONNODE* parsed = text.empty() || text[0] != '{' ? nullptr : json_parse(text.c_str());
    if (!parsed) return text;
    json_char* written = json_write(parsed);
    std::string out = written ? written : "";
    json_free(written);
    json_delete(parsed);
    return out;
}

// The "Data" of every message of a Retrieve answer, each written as normalised() writes it.
std::vector<std::string> dataOf(const std::string& answer) {
    std::vector<std::string> out;
    JSONNODE* root = json_parse(answer.c_str());
    JSONNODE* messages = root ? json_get(root, "messages") : nullptr;
    for (json_index_t i = 0; messages && i < json_size(messages); ++i) {
        JSONNODE* data = json_get(json_at(messages, i), "Data");
        if (!data) {
            out.push_back("(no Data)");
            continue;
        }
        if (json_type(data) == JSON_STRING) {
            json_char* text = json_as_string(data);
            out.push_back(text ? text : "");
            json_free(text);
            continue;
        }
        json_char* written = json_write(data);
        out.push_back(written ? written : "");
        json_free(written);
    }
    json_delete(root);
    return out;
}

}  // namespace

// A web client reads one node below an array element, a nested array's element, a plain node
// and a node that does not exist: RequestData answers success and the client's next Retrieve
// carries what the broker's plain get of the same path answers (before, a path below an array
// element gave "Data":{}).
TEST_F(ApiProgramTest, RequestDataAnswersWhatThePlainGetAnswers) {
    brokertest::Component bus(QO_CMPID_JEKBUS, "/wgwapibus", 2, 8192);
    bus.request("publish", R"({"devices":[{"id":0,"device":{"deviceName":"Walk-in cooler 1","parameters":[)"
                           R"({"id":0,"parameter":{"pid":1024,"value":"5"}}]}}]})");
    bus.request("publish", R"({"system":{"status":{"door":"open"}}})");
    ASSERT_TRUE(bus.settle());
    startGateway({"-e"});
    wgtest::CurlReply r = api("POST", "Endpoints/abc123/Connect");
    ASSERT_EQ(r.status, 200) << r.body;
    token = member(r.body, "token");
    const std::string cases[] = {"/devices/0/device/deviceName", "/devices/0/device/parameters/0",
                                 "/interfaces/0/adapterType", "/system/status/door", "/devices/0/nothing"};
    for (const std::string& path : cases) {
        bus.request("get", path);
        const std::string plain = bus.next();
        ASSERT_FALSE(plain.empty()) << path;
        // A request in the second of the last Retrieve is refused as out of sync: asked again.
        ASSERT_TRUE(brokertest::waitUntil([&] {
            r = api("POST", "Messages/abc123/RequestData",
                    R"({"SenderID":"abc123","TargetID":"VUM","AdditionalParameters":{"JSONPath":")" + path + "\"}}");
            if (r.body.find("Timestamp Out of Sync") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        }));
        EXPECT_EQ(r.status, 200) << path << r.body;
        EXPECT_EQ(member(r.body, "message"), "RequestData: success [abc123]") << path;
        std::vector<std::string> data;
        ASSERT_TRUE(brokertest::waitUntil([&] {
            const wgtest::CurlReply got = api("GET", "Messages/abc123/Retrieve?MessageCount=64");
            const std::string at = member(got.body, "TimeStamp");
            if (!at.empty()) stamp = std::max(stamp, (uint32_t)std::stoul(at));
            for (const std::string& one : dataOf(got.body)) data.push_back(one);
            return !data.empty();
        })) << path << gateway->log();
        EXPECT_EQ(data, std::vector<std::string>{normalised(plain)}) << path;
    }
}

TEST_F(ApiProgramTest, PlainSessionGatedPublishAndNoSecretsToClients) {
    // Made first: a queue may wait for memory, which a session must not spend idle.
    brokertest::Component probe((eQO_CMP_IDs_)1352, "/wgwapiprobe", 3, 8192);
    probe.request("subscribe", "/parameterUpdate");
    ASSERT_TRUE(probe.settle());
    // Subscribed to everything, the session's queue takes the time the gateway publishes every
    // second, and a session whose queue stays full for two ticks ends: with ten places, a
    // stalled test has some ten seconds between two Retrieves, not three.
    startGateway({"-e"}, "10");
    wgtest::CurlReply r = api("POST", "Endpoints/abc123/Connect");
    ASSERT_EQ(r.status, 200) << r.body;
    token = member(r.body, "token");
    ASSERT_EQ(token.size(), 100u) << r.body;
    EXPECT_EQ(member(r.body, "EnableEncryption"), "False");
    r = api("GET", "Messages/abc123/Retrieve");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(member(r.body, "code"), "1");
    EXPECT_EQ(member(r.body, "message"), "Retrieve: No Data in the Queue");

    const std::string update =
        R"({"SenderID":"abc123","TargetID":"VUM","Data":{"parameterUpdate":{"deviceAddress":"1","pid":1024,"value":"5"}}})";
    r = api("POST", "Messages/abc123/Publish", update);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(member(r.body, "code"), "7") << r.body;
    publishPasscodes(R"({"privateNode":{"basic":{"pin":"246810"},"expert":{"pin":"135791"}}})");
    r = api("POST", "Endpoints/abc123/Access", R"({"userAccess":{"passcode":{"pin":"246810","access":"Basic"}}})");
    EXPECT_EQ(r.status, 200) << r.body;
    r = api("POST", "Messages/abc123/Publish", update);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(member(r.body, "message"), "Publish: success [abc123]");
    std::string seen = probe.next();
    EXPECT_NE(seen.find(R"("pid":1024)"), std::string::npos) << seen;

    // Subscribed to everything: a status change arrives; the PINs and passwords do not.
    r = api("POST", "Messages/abc123/Subscribe", R"({"SubscriberID":"abc123","PublisherID":"VUM","SubscriptionDetails":"/"})");
    EXPECT_EQ(r.status, 200) << r.body;
    publish(R"({"privateNode":{"basic":{"pin":"112233"}},"system":{"status":{"screenLock":"LOCK"}}})");
    publish(R"({"interfaces":[{"id":1,"info":{"apDetails":{"ssid":"shop","password":"wifisecret"}}}]})");
    std::string all;
    auto retrieveUntil = [&](const std::vector<const char*>& pieces) {
        return brokertest::waitUntil([&] {
            const wgtest::CurlReply got = api("GET", "Messages/abc123/Retrieve?MessageCount=64");
            // A Retrieve moves the session's time stamp on: the next request follows it, so
            // that it is not refused and sent again while the time notifications fill the queue.
            const std::string at = member(got.body, "TimeStamp");
            if (!at.empty()) stamp = std::max(stamp, (uint32_t)std::stoul(at));
            if (got.body.find("\"messages\"") != std::string::npos) all += got.body;
            for (const char* piece : pieces)
                if (all.find(piece) == std::string::npos) return false;
            return true;
        });
    };
    // The two notifications are read first: beside them, the time notifications would fill
    // the client's short queue before the reply comes (the broker never waits on a web
    // client: the reply would be skipped).
    // The request waits for the gateway's next second: one in the second of the last
    // Retrieve is refused as out of sync.
    ASSERT_TRUE(retrieveUntil({"LOCK", "shop"})) << all;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        r = api("POST", "Messages/abc123/RequestData",
                R"({"SenderID":"abc123","TargetID":"VUM","AdditionalParameters":{"JSONPath":"/interfaces"}})");
        if (r.body.find("Timestamp Out of Sync") == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
    }));
    EXPECT_EQ(r.status, 200) << r.body << gateway->log();
    ASSERT_TRUE(retrieveUntil({"\"id\":0"})) << all;  // the get reply of /interfaces
    EXPECT_NE(all.find("\"MessageType\":\"PropertyChange\""), std::string::npos);
    for (const char* secret : {"112233", "246810", "135791", "wifisecret", "privateNode"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;

    // Neither the program's log nor the communication log holds a PIN or the token.
    const std::string comLog = qotest::readFile(broker->path("/vum/data/logs/wg/mrs_com_local.log"));
    EXPECT_NE(comLog.find("POST /api/v1/Endpoints/abc123/Access HTTP/1.1"), std::string::npos) << comLog;
    for (const char* secret : {"112233", "246810", token.c_str()}) {
        EXPECT_EQ(gateway->log().find(secret), std::string::npos) << secret;
        EXPECT_EQ(comLog.find(secret), std::string::npos) << secret;
    }
    r = api("DELETE", "Endpoints/abc123/Disconnect");
    EXPECT_EQ(r.status, 204);
    r = api("GET", "Messages/abc123/Retrieve");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(member(r.body, "code"), "5");
}

TEST_F(ApiProgramTest, SealedBodiesWithAPythonClient) {
    startGateway({});
    publishPasscodes(R"({"privateNode":{"basic":{"pin":"424242"}}})");
    brokertest::Component probe((eQO_CMP_IDs_)1352, "/wgwapiprobe", 3, 8192);
    probe.request("subscribe", "/parameterUpdate");
    ASSERT_TRUE(probe.settle());
    int status = -1;
    const std::string out =
        wgtest::runOutput({QO_PYTHON3, SEALED_CLIENT, "http://127.0.0.1", "py", "424242", "200000"}, 15, &status);
    ASSERT_EQ(status, 0) << out << gateway->log();
    std::map<std::string, std::string> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) steps[member(line, "step")] = line;
    EXPECT_EQ(member(steps["connect"], "status"), "200");
    EXPECT_EQ(member(steps["connect"], "tokenLength"), "100");
    EXPECT_EQ(member(steps["access"], "status"), "200") << steps["access"];
    EXPECT_EQ(member(steps["access"], "message"), "Access: success - Basic [py]");
    EXPECT_EQ(member(steps["publish"], "status"), "200") << steps["publish"];
    EXPECT_NE(probe.next().find(R"("value":"7")"), std::string::npos);
    EXPECT_EQ(gateway->log().find("424242"), std::string::npos);  // the opened body is not logged
    // Under another session's token the body counts as empty: no sender.
    EXPECT_EQ(member(steps["foreign"], "status"), "400");
    EXPECT_EQ(member(steps["foreign"], "code"), "13") << steps["foreign"];
    // A sealed answer is its plain text plus 16 bytes.
    const std::string retrieve = steps["retrieve"];
    EXPECT_EQ(member(retrieve, "status"), "200");
    EXPECT_EQ(member(retrieve, "message"), "Retrieve: No Data in the Queue") << retrieve;
    const size_t plain = std::string(R"({"TimeStamp":)").size() + member(retrieve, "TimeStamp").size() +
                         std::string(R"(,"code":1,"message":"Retrieve: No Data in the Queue"})").size();
    EXPECT_EQ(member(retrieve, "length"), std::to_string(plain + 16)) << retrieve;
}

TEST_F(ApiProgramTest, AHeadlessBrowserConnects) {
    qotest::writeFile(broker->path("/vum/html/connect.html"),
                      "<html><body><p id=\"out\">waiting</p><script>\n"
                      "fetch('/api/v1/Endpoints/browser/Connect', {method: 'POST'})\n"
                      "  .then(r => r.json().then(j => {\n"
                      "    document.getElementById('out').textContent = 'status=' + r.status +\n"
                      "      ' length=' + j.token.length; }))\n"
                      "  .catch(e => { document.getElementById('out').textContent = 'error ' + e; });\n"
                      "</script></body></html>\n");
    startGateway({"-e"});
    const std::string profile = broker->path("/chromium");
    mkdir(profile.c_str(), 0700);
    int status = -1;
    // The browser's start script (a shell script on Debian) runs with -p: a shell gives root up
    // under the test's own real user id, and the browser would then find its profile closed.
    const std::string browser = qotest::realProgram("chromium");
    std::vector<std::string> command = {browser, "--headless", "--no-sandbox", "--disable-gpu",
                                        "--no-first-run", "--disable-extensions",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--user-data-dir=" + profile, "--virtual-time-budget=5000",
                                        "--dump-dom", "http://127.0.0.1/connect.html"};
    char head[2] = {};
    std::ifstream(browser).read(head, 2);
    if (head[0] == '#' && head[1] == '!') command.insert(command.begin(), {"/bin/sh", "-p"});
    // About 7 s of a quiet machine's time, many times that on a loaded one; the limit only
    // guards against a hang.
    const std::string dom = wgtest::runOutput(command, 180, &status);
    EXPECT_EQ(status, 0) << dom;
    EXPECT_NE(dom.find("status=200 length=100"), std::string::npos) << dom << gateway->log();
}

}  // namespace
