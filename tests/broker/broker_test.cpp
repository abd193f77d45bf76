// The broker as its peers see it: requests through its queue, replies and notifications in
// the components' own queues, log lines on its stderr, files under its root.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "broker_test_support.h"
#include "qo_json.h"
#include "qo_settings.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

const eQO_CMP_IDs_ kBus = QO_CMPID_JEKBUS;
const eQO_CMP_IDs_ kNetwork = QO_CMP_ID_NETWORK_MANAGER;
const eQO_CMP_IDs_ kWebClient = QO_CMPID_WEBSERVER_GATEWAY_C0;
const eQO_CMP_IDs_ kWifiDirectClient = QO_CMPID_WEBSERVER_GATEWAY_WIFID_C0;

const char kStatusChange[] = "{\"system\":{\"status\":{\"state\":\"RUNNING\"}}}";

// The document with the members of every object in name order, so that two documents compare
// equal whatever order their writers chose.
void sortMembers(JSONNODE* node) {
    std::vector<JSONNODE*> members;
    while (json_size(node) != 0) members.push_back(json_pop_back_at(node, 0));
    if (json_type(node) == JSON_NODE)
        std::stable_sort(members.begin(), members.end(),
                         [](JSONNODE* a, JSONNODE* b) { return std::string(json_name_ref(a)) < json_name_ref(b); });
    for (JSONNODE* member : members) {
        sortMembers(member);
        json_push_back(node, member);
    }
}

std::string canonical(const std::string& text) {
    JSONNODE* node = json_parse(text.c_str());
    if (!node) return "not JSON: " + text;
    sortMembers(node);
    json_char* written = json_write(node);
    const std::string result = written;
    json_free(written);
    json_delete(node);
    return result;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

TEST(Broker, SubscribersGetThePublishedTextButNotThePublisher) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component network(kNetwork, "/qo_nw_mgr");
    Component onChange(QO_CMPID_LOG_CONSUMER, "/log_consumer");
    bus.request("subscribe", "/system/status");  // the publisher's own subscription
    network.request("subscribe", "/system");
    onChange.request("subscribe", "/system/status", "", false, true);
    ASSERT_TRUE(onChange.settle());

    bus.request("publish", kStatusChange);
    EXPECT_EQ(network.next(), kStatusChange);
    EXPECT_EQ(onChange.next(), kStatusChange);
    ASSERT_TRUE(bus.settle());  // nothing before the settle reply: the publisher is left out

    // The same value again: only subscribers without notifyOnChangeOnly hear of it.
    bus.request("publish", kStatusChange);
    EXPECT_EQ(network.next(), kStatusChange);
    ASSERT_TRUE(onChange.settle());
    EXPECT_TRUE(network.drain().empty());

    // Unregistering removes the subscriptions and the queue.
    network.request("unregister", "");
    bus.request("publish", "{\"system\":{\"status\":{\"state\":\"IDLE\"}}}");
    EXPECT_EQ(onChange.next(), "{\"system\":{\"status\":{\"state\":\"IDLE\"}}}");
    EXPECT_TRUE(network.drain().empty());
}

TEST(Broker, GetReplyForms) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    struct Case {
        const char* paths;
        const char* sender;
        bool pack;
        std::vector<std::string> replies;
    };
    const std::string offset = "{\"system\":{\"clock\":{\"offset\":-21600}}}";
    const std::string name = "{\"system\":{\"config\":{\"name\":\"System\"}}}";
    const Case cases[] = {
        {"/system/clock/offset", "", false, {offset}},
        {"/system/clock/offset", "7", false, {"sender_id:7;" + offset}},
        {"/nope", "7", false, {"/nope:{}"}},
        {"/devices/size", "", false, {"/devices/size:1"}},
        {"/system/clock/offset/size", "", false, {"/system/clock/offset/size:-1"}},
        {"/devices/0/size", "", false, {"/devices/0/size:-1"}},
        {"/system/clock/offset;/system/config/name", "", false, {offset, name}},
        {"/system/clock/offset;/system/config/name", "", true,
         {"{\"system\":{\"clock\":{\"offset\":-21600},\"config\":{\"name\":\"System\"}}}"}},
        {"/system/clock/offset;/system/config/name", "9", true,
         {"sender_id:9;{\"system\":{\"clock\":{\"offset\":-21600},\"config\":{\"name\":\"System\"}}}"}},
        // A missing path is answered as its plain get answers it, packed or not.
        {"/system/clock/offset;/nope", "", true, {offset, "/nope:{}"}},
        {"/nope", "", true, {"/nope:{}"}},
        {"/nope", "7", true, {"/nope:{}"}},
        {"/devices/size", "", true, {"/devices/size:1"}},
    };
    for (const Case& c : cases) {
        bus.request("get", c.paths, c.sender, c.pack);
        bus.request("get", "/version", "end");
        std::vector<std::string> got;
        for (std::string message = bus.next(); !message.empty() && message.rfind("sender_id:end;", 0) != 0;
             message = bus.next())
            got.push_back(message);
        EXPECT_EQ(got, c.replies) << c.paths << " pack " << c.pack;
    }
}

namespace {

// What a set of get replies tells, as "pointer=value" lines: array elements named by their
// "id" where they carry one (packing places them by it and fills the positions in front with
// elements holding only their id), by their position where not; meta keys, which packing
// leaves out, and id-only elements left out. A reply that is no document (not found, size) is
// kept as it is, in its order.
void flatten(JSONNODE* node, const std::string& at, std::vector<std::string>& lines, bool byId = false) {
    const bool array = json_type(node) == JSON_ARRAY;
    for (json_index_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        const std::string name = json_name_ref(member);
        if (name == "writeAccess" || name == "doNotPersist" || name == "maxItems") continue;
        std::string step = name;
        bool stepById = false;
        if (array) {
            JSONNODE* id = json_type(member) == JSON_NODE ? json_get(member, "id") : nullptr;
            if (id && json_size(member) == 1) continue;
            step = id ? "id" + std::to_string((long)json_as_int(id)) : "#" + std::to_string(i);
            stepById = id != nullptr;
        } else if (byId && name == "id") {
            continue;  // the element's name already
        }
        const int kind = json_type(member);
        if (kind == JSON_NODE || kind == JSON_ARRAY) {
            flatten(member, at + "/" + step, lines, stepById);
            continue;
        }
        json_char* text = json_as_string(member);
        lines.push_back(at + "/" + step + "=" + std::to_string(kind) + ":" + (text ? text : ""));
        json_free(text);
    }
}

std::vector<std::string> told(const std::vector<std::string>& replies) {
    std::vector<std::string> lines, others;
    for (const std::string& reply : replies) {
        JSONNODE* document = reply.empty() || reply[0] != '{' ? nullptr : json_parse(reply.c_str());
        if (!document) {
            others.push_back("reply " + reply);
            continue;
        }
        flatten(document, "", lines);
        json_delete(document);
    }
    std::sort(lines.begin(), lines.end());
    lines.insert(lines.end(), others.begin(), others.end());
    return lines;
}

}  // namespace

// A packed get answers what the plain get of the same paths answers: paths into array
// elements (whose results carry no "id" and cannot be merged), nested arrays, several paths
// at once, missing paths, size requests. Nothing is lost and no reply is an empty document.
TEST(Broker, PackedGetAnswersWhatThePlainGetAnswers) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    bus.request("publish",
                R"({"devices":[{"id":0,"device":{"deviceName":"Walk-in cooler 1","parameters":[)"
                R"({"id":0,"parameter":{"pid":1024,"value":"5"}},{"id":1,"parameter":{"pid":1025,"value":"6"}}]}},)"
                R"({"id":1,"device":{"deviceName":"Walk-in cooler 2"}}]})");
    ASSERT_TRUE(bus.settle());
    auto replies = [&](const std::string& paths, bool pack) {
        bus.request("get", paths, "", pack);
        bus.request("get", "/version", "end");
        std::vector<std::string> got;
        for (std::string message = bus.next(); !message.empty() && message.rfind("sender_id:end;", 0) != 0;
             message = bus.next())
            got.push_back(message);
        return got;
    };
    const char* const cases[] = {
        "/devices/0/device/deviceName",
        "/devices/1/device/deviceName",
        "/devices/0/device/parameters/1",
        "/devices/0/device/parameters/1/parameter/value",
        "/devices/0/device/parameters",
        "/interfaces/0/adapterType",
        "/system/status/door",
        "/devices/1",
        "/devices",
        "/devices/0/device/deviceName;/devices/1/device/deviceName",
        "/system/clock/offset;/devices/1/device/deviceName;/system/config/name",
        "/devices/1;/devices/0/device/parameters/0;/system/status/door",
        "/nope",
        "/devices/0/device/deviceName;/nope",
        "/nope;/system/status/door",
        "/devices/7/device",
        "/devices/size;/devices/0/device/parameters/size;/system/status/door",
    };
    for (const char* paths : cases) {
        const std::vector<std::string> plain = replies(paths, false);
        const std::vector<std::string> packed = replies(paths, true);
        ASSERT_FALSE(plain.empty()) << paths;
        EXPECT_EQ(told(packed), told(plain)) << paths;
        EXPECT_LE(packed.size(), plain.size()) << paths;
        for (const std::string& reply : packed) EXPECT_NE(reply, "{}") << paths;
    }
    // As the plain get writes them, byte for byte.
    EXPECT_EQ(replies("/devices/1/device/deviceName", true),
              std::vector<std::string>{R"({"devices":[{"device":{"deviceName":"Walk-in cooler 2"}}]})"});
    EXPECT_EQ(replies("/devices/0/device/parameters/1/parameter/value;/nope", true),
              (std::vector<std::string>{R"({"devices":[{"device":{"parameters":[{"parameter":{"value":"6"}}]}}]})",
                                        "/nope:{}"}));
    // Results that merge still go as one reply.
    EXPECT_EQ(replies("/system/clock/offset;/system/config/name;/devices/1", true).size(), 1u);
    EXPECT_EQ(broker.log().find("id indicating array index not found"), std::string::npos) << broker.log();
}

// A node larger than a message of the requester's queue cannot be sent: the get is answered
// at once as for a node that cannot be read, packed or not, with a log line naming the node
// and its size; what fits is still sent.
TEST(Broker, NodeLargerThanTheRequestersMessageIsAnsweredAsNotReadable) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component reader(kNetwork, "/qo_nw_mgr", 4, 1024);
    for (const char* member : {"a", "b", "c"})
        bus.request("publish", "{\"version\":{\"" + std::string(member) + "\":\"" + std::string(900, 'x') + "\"}}");
    ASSERT_TRUE(bus.settle());
    const std::string offset = "{\"system\":{\"clock\":{\"offset\":-21600}}}";
    struct Case {
        const char* paths;
        const char* sender;
        bool pack;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"/version", "", false, {"/version:{}"}},
        {"/version", "7", false, {"/version:{}"}},
        {"/version;/system/clock/offset", "", false, {"/version:{}", offset}},
        {"/version", "7", true, {"/version:{}"}},
        {"/version;/system/clock/offset", "", true, {"/version:{}", offset}},
        {"/system/clock/offset;/version", "", true, {offset, "/version:{}"}},
    };
    for (const Case& c : cases) {
        reader.request("get", c.paths, c.sender, c.pack);
        reader.request("get", "/system/clock/offset", "end");
        std::vector<std::string> got;
        // Each reply comes at once: the answer to the next request follows them.
        for (std::string message = reader.next(); !message.empty() && message.rfind("sender_id:end;", 0) != 0;
             message = reader.next())
            got.push_back(message);
        EXPECT_EQ(got, c.replies) << c.paths << " pack " << c.pack;
    }
    EXPECT_TRUE(broker.waitForLog("the reply to /version is "));
    EXPECT_TRUE(broker.waitForLog(" bytes, more than a message of the queue of component 1351 holds (1024)"));
    // A web client is told the node is there but too big, packed or not, and with its size.
    Component web(kWebClient, "/wgwtoobig", 4, 1024);
    for (const bool pack : {false, true}) {
        web.request("get", "/version;/nope", "", pack);
        const std::string tooBig = web.next();
        EXPECT_EQ(tooBig.rfind("/version:{\"tooBig\":", 0), 0u) << tooBig;
        EXPECT_GT(std::atoi(tooBig.c_str() + std::string("/version:{\"tooBig\":").size()), 1024) << tooBig;
        EXPECT_EQ(web.next(), "/nope:{}");
    }
}

TEST(Broker, RequestsOfUnregisteredComponentsAreRefused) {
    BrokerProcess broker;
    Component stranger(kBus, "/jekbus", 4, 4096, false);
    stranger.request("get", "/system/clock/offset");
    stranger.request("subscribe", "/system");
    stranger.request("publish", kStatusChange);
    ASSERT_TRUE(broker.waitForLog("Component not Registered, ncomp_id=1073741856 , pub_data"));
    EXPECT_NE(broker.log().find("comp_get: Component not Registered: ncomp_id=1073741856"), std::string::npos);
    EXPECT_EQ(stranger.next(300), "");
}

// Subscribers get what the tree got: a member the checker drops reaches nobody.
TEST(Broker, CheckedPublisherIsStoredAndNotifiedAsRewritten) {
    BrokerProcess broker;
    Component web(kWebClient, "/wgw_c0");
    Component bus(kBus, "/jekbus");
    bus.request("subscribe", "/parameterUpdate;/version");
    ASSERT_TRUE(bus.settle());

    const std::string published = "{\"parameterUpdate\":{\"pid\":12,\"value\":\"5\",\"bogus\":1}}";
    web.request("publish", published);
    const std::string notified = bus.next();
    EXPECT_NE(notified.find("\"pid\":12"), std::string::npos) << notified;
    EXPECT_NE(notified.find("\"value\":\"5\""), std::string::npos) << notified;
    EXPECT_EQ(notified.find("bogus"), std::string::npos) << notified;
    EXPECT_EQ(notified, "{\"parameterUpdate\":{\"pid\":12,\"value\":\"5\"}}");
    bus.request("get", "/parameterUpdate");
    const std::string stored = bus.next();
    EXPECT_NE(stored.find("\"pid\":12"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("bogus"), std::string::npos) << stored;

    // A kind web clients may not publish is refused whole; nobody hears of it.
    web.request("publish", "{\"version\":{\"schemaVersion\":\"9.9\"}}");
    ASSERT_TRUE(broker.waitForLog("JSON object checker returned unacceptable"));
    EXPECT_TRUE(bus.drain().empty());

    // A Wi-Fi Direct client is a web client like the others: refused the same way.
    Component direct(kWifiDirectClient, "/wgwWIfID_c0");
    const int refusedBefore = qotest::countOf(broker.log(), "JSON object checker returned unacceptable");
    direct.request("publish", "{\"version\":{\"schemaVersion\":\"9.9\"}}");
    ASSERT_TRUE(brokertest::waitUntil(
        [&] { return qotest::countOf(broker.log(), "JSON object checker returned unacceptable") > refusedBefore; }));
    EXPECT_TRUE(bus.drain().empty());
}

// A subscriber hears of what the tree took from a publish, as the publisher sent it: nothing
// the merge refused under write access, nothing the checker took out, none of the defaults
// the checker's document adds; and nothing at all when nothing was taken.
TEST(Broker, SubscribersHearOnlyWhatTheTreeTook) {
    BrokerProcess broker;
    Component relay(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ");
    Component relayStrict(QO_CMPID_REMOTE_GATEWAY_RM, "/rgw_DQ2");
    Component web(kWebClient, "/wgw_c0");
    Component bus(kBus, "/jekbus");
    Component network(kNetwork, "/qo_nw_mgr");
    network.request("subscribe", "/");
    ASSERT_TRUE(network.settle());
    struct Case {
        const char* what;
        Component* publisher;
        const char* published;
        const char* notified;  // "" for no notice at all
    };
    const Case cases[] = {
        {"a relay id on a local node", &relay, R"({"system":{"status":{"state":"CONFIGURATION"}}})", ""},
        {"the strict relay id on a local node", &relayStrict, R"({"system":{"status":{"operatingMode":"Service"}}})",
         ""},
        {"a relay id on a node without access", &relay, R"({"errorRecovery":{"resetProcess":{"componentId":1200}}})",
         ""},
        {"a relay id, refused and taken parts", &relay,
         R"({"system":{"config":{"name":"Kitchen"},"status":{"state":"CONFIGURATION"}}})",
         R"({"system":{"config":{"name":"Kitchen"}}})"},
        {"a web client on a node without access", &web, R"({"centerButton":{"status":"singleClick"}})", ""},
        {"a web client, refused and taken parts", &web,
         R"({"errorRecovery":{"resetProcess":{"componentId":1200},"errorDetails":[{"id":1,"errorCode":3}]}})",
         R"({"errorRecovery":{"errorDetails":[{"id":1,"errorCode":3}]}})"},
        {"a new element of an array the client may not grow", &web,
         R"({"system":{"parameters":[{"id":2,"parameter":{"pid":1030,"value":"5"}}],"config":{"name":"Bar"}}})",
         R"({"system":{"config":{"name":"Bar"}}})"},
        {"the checker strips all", &relayStrict, R"({"system":{"clock":{"setRtcTime":"123","localSetRtcTime":"5"}}})",
         ""},
        {"an alert command without the defaults", &web,
         R"({"system":{"alarms":{"alertCmd":{"alert":{"code":7,"action":"set"}}}}})",
         R"({"system":{"alarms":{"alertCmd":{"alert":{"code":7,"action":"set"}}}}})"},
        {"a firmware entry without the defaults", &relay, R"({"fwm":{"fwmFiles":[{"id":1,"path":"/vum/fw/a.pkg"}]}})",
         R"({"fwm":{"fwmFiles":[{"id":1,"path":"/vum/fw/a.pkg"}]}})"},
        {"an internal publisher's meta key", &bus, R"({"system":{"config":{"writeAccess":"internal","name":"Cafe"}}})",
         R"({"system":{"config":{"name":"Cafe"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.publisher->request("publish", c.published);
        ASSERT_TRUE(c.publisher->settle());  // the broker has sent whatever it sends for the publish
        if (c.notified[0] == '\0') {
            EXPECT_EQ(network.waiting(), 0) << network.next();
            continue;
        }
        ASSERT_EQ(network.waiting(), 1);
        EXPECT_EQ(canonical(network.next()), canonical(c.notified));
    }
    // The refused values are not in the tree either.
    bus.request("get", "/system/status/state;/system/status/operatingMode;/errorRecovery/resetProcess");
    EXPECT_EQ(bus.next(), R"({"system":{"status":{"state":"POWER_DOWN"}}})");
    EXPECT_EQ(bus.next(), R"({"system":{"status":{"operatingMode":"undefined"}}})");
    EXPECT_NE(bus.next().find(R"("componentId":0)"), std::string::npos);
}

TEST(Broker, RemoteRelayMayNotSetTheClock) {
    BrokerProcess broker;
    Component relay(QO_CMPID_REMOTE_GATEWAY_RM, "/rgw_DQ");
    Component data(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ2");
    Component bus(kBus, "/jekbus");
    relay.request("publish", "{\"system\":{\"clock\":{\"setRtcTime\":\"123\",\"dstOffset\":3600}}}");
    ASSERT_TRUE(broker.waitForLog("JSON object checker returned modified"));
    EXPECT_TRUE(broker.waitForLog("New node = {\"system\":{\"clock\":{\"dstOffset\":3600}}}")) << broker.log();
    data.request("publish", "{\"system\":{\"clock\":{\"localSetRtcTime\":\"456\"}}}");
    ASSERT_TRUE(data.settle());
    bus.request("get", "/system/clock");
    const std::string clock = bus.next();
    EXPECT_NE(clock.find("\"setRtcTime\":\"\""), std::string::npos) << clock;
    EXPECT_NE(clock.find("\"dstOffset\":3600"), std::string::npos) << clock;
    EXPECT_NE(clock.find("\"localSetRtcTime\":\"456\""), std::string::npos) << clock;
    // Out of range: refused, the tree keeps its value.
    data.request("publish", "{\"system\":{\"clock\":{\"offset\":86401}}}");
    ASSERT_TRUE(broker.waitForLog("Invalid time offset 86401"));

    // What the checker took out reaches no subscriber either.
    bus.request("subscribe", "/system/clock");
    ASSERT_TRUE(bus.settle());
    relay.request("publish", "{\"system\":{\"clock\":{\"localSetRtcTime\":\"1893456000\",\"dstOffset\":0}}}");
    const std::string notified = bus.next();
    const bool kept = notified.find("\"dstOffset\":0") != std::string::npos;
    const bool stripped = notified.find("RtcTime") == std::string::npos;
    EXPECT_TRUE(kept && stripped) << notified;
}

// A refused document is logged by its size, where it starts and why; its text only at debug,
// and cut there.
TEST(Broker, ARefusedDocumentIsLoggedBySizePathAndReason) {
    for (const char* level : {"info", "debug"}) {
        SCOPED_TRACE(level);
        BrokerProcess broker({}, {{"QO_LOG_LEVEL", level}});
        Component bus(kBus, "/jekbus");
        const std::string name(3000, 'n');
        const std::string document = "{\"devices\":[{\"id\":17,\"device\":{\"deviceName\":\"" + name + "\"}}]}";
        bus.request("publish", document);
        ASSERT_TRUE(broker.waitForLog("UpdateNode Failed : Published String : " + std::to_string(document.size()) +
                                      " bytes at /devices/17/device/deviceName, Array id 17 exceeded max items 16 , "
                                      "ERR_CODE = 50007"))
            << broker.log();
        ASSERT_TRUE(bus.settle());
        const std::string log = broker.log();
        const size_t text = log.find("UpdateNode Failed : the text begins {\"devices\":[{\"id\":17,");
        if (std::string(level) == "debug") {
            ASSERT_NE(text, std::string::npos) << log;
            const std::string line = log.substr(text, log.find('\n', text) - text);
            EXPECT_EQ(line.find(std::string(300, 'n')), std::string::npos) << line;
        } else {
            EXPECT_EQ(text, std::string::npos) << log;
            EXPECT_EQ(log.find(std::string(100, 'n')), std::string::npos) << log;
        }
    }
}

TEST(Broker, DeleteAndClearNotifyTheSubscribersButNotTheRequester) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component network(kNetwork, "/qo_nw_mgr");
    network.request("subscribe", "/system/config");
    bus.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());

    bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Store 7\",\"language\":\"german\"}}}");
    EXPECT_NE(network.next().find("Store 7"), std::string::npos);

    bus.request("delete", "/system/config/language");
    EXPECT_EQ(network.next(), "NODE DELETED: /system/config/language");

    bus.request("clear", "/system/config");
    const std::string restored = network.next();
    EXPECT_NE(restored.find("\"language\":\"english\""), std::string::npos) << restored;
    EXPECT_NE(restored.find("\"name\":\"System\""), std::string::npos) << restored;
    ASSERT_TRUE(bus.settle());  // the requester got neither
}

TEST(Broker, DeleteAndClearObeyWriteAccess) {
    BrokerProcess broker;
    Component web(kWebClient, "/wgw_c0");
    Component relay(QO_CMPID_REMOTE_GATEWAY_DM, "/rgw_DQ");
    Component bus(kBus, "/jekbus");
    bus.request("publish", "{\"privateNode\":{\"basic\":{\"pin\":\"1234\"}},\"system\":{\"config\":{\"name\":\"X\"}}}");
    ASSERT_TRUE(bus.settle());

    struct Case {
        Component* requester;
        const char* kind;
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {&web, "clear", "/privateNode", false},              // internal only
        {&web, "delete", "/privateNode/basic/pin", false},   // a leaf goes by its container
        {&relay, "clear", "/system/status", false},          // local only
        {&web, "clear", "/system/config", true},             // open to all
        {&relay, "delete", "/parameterUpdate/value", true},  // remote and local
    };
    for (const Case& c : cases) {
        c.requester->request(c.kind, c.path);
        ASSERT_TRUE(c.requester->settle());
        const bool refused =
            broker.log().find(std::string("Component not authorized to change this node, ncomp_id=") +
                              std::to_string((int)c.requester->id()) + " , del_data = " + c.path) != std::string::npos;
        EXPECT_EQ(!refused, c.allowed) << c.kind << " " << c.path;
    }
    bus.request("get", "/privateNode/basic/pin");
    EXPECT_EQ(bus.next(), "{\"privateNode\":{\"basic\":{\"pin\":\"1234\"}}}");
}

TEST(Broker, SyncGoesToItsDestination) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component stranger(QO_CMP_ID_USBMGR, "/usbmgr", 4, 4096, false);
    stranger.request("sync", "hello", "", false, false, kBus);
    EXPECT_EQ(bus.next(), "sync:1073741848:hello");
    bus.request("sync", "nobody");  // no destination: refused
    ASSERT_TRUE(broker.waitForLog("Component comp_sync failed = -1"));
}

TEST(Broker, InitAndExitOnlyForRegisteredInternalComponents) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component web(kWebClient, "/wgw_c0");
    Component stranger(kNetwork, "/qo_nw_mgr", 4, 4096, false);
    bus.request("save", "");
    ASSERT_TRUE(brokertest::waitUntil([&] { return fileExists(broker.path("/vum/data/saved_tree.json")); }));

    stranger.request("init", "true");
    stranger.request("exit", "true");
    web.request("init", "true");
    web.request("exit", "true");
    bus.request("init", "True");
    bus.request("exit", "");
    ASSERT_TRUE(bus.settle());
    EXPECT_TRUE(broker.running());
    EXPECT_TRUE(fileExists(broker.path("/vum/data/saved_tree.json")));
    EXPECT_NE(broker.log().find("comp_init : Component 1201 is no internal component"), std::string::npos);

    bus.request("init", "true");
    EXPECT_EQ(bus.next(), "pushpull init success");
    // Rebuilt from the defaults alone once the tree is built a second time.
    brokertest::waitUntil([&] { return qotest::countOf(broker.log(), "using default tree as data tree") >= 2; });
    EXPECT_EQ(qotest::countOf(broker.log(), "using default tree as data tree"), 2);
    EXPECT_FALSE(fileExists(broker.path("/vum/data/saved_tree.json")));
    // Afresh: nobody is registered until it registers again.
    bus.request("get", "/version");
    EXPECT_EQ(bus.next(500), "");
    bus.registerQueue();
    web.registerQueue();
    ASSERT_TRUE(bus.settle());

    bus.request("exit", "true");
    EXPECT_EQ(bus.next(), "pushpull exiting");
    EXPECT_EQ(bus.next(), "exit");
    EXPECT_EQ(web.next(), "exit");
    EXPECT_EQ(broker.waitExit(brokertest::kPatienceMs), 0);
}

TEST(Broker, OddMessagesAreSkipped) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    qotest::RawQueue requests("/pushpull", 4, 4096, false);
    for (const char* text : {"{}", "[1,2]", "not json {\"password\":\"pw-secret\"", "{\"function\":\"fly\"}"})
        requests.send(std::string(text) + '\0');
    requests.send("");
    ASSERT_TRUE(bus.settle());
    EXPECT_NE(broker.log().find("parseJSON failed in pushpull recv retval= 0"), std::string::npos);
    EXPECT_EQ(broker.log().find("pw-secret"), std::string::npos);
}

TEST(Broker, SecretsStayOutOfTheLog) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    Component web(kWebClient, "/wgw_c0");
    Component stranger(kNetwork, "/qo_nw_mgr", 4, 4096, false);
    bus.request("publish", "{\"privateNode\":{\"basic\":{\"pin\":\"pin-secret-1\"}}}");
    bus.request("publish", "{\"rgw\":{\"regPin\":{\"pin\":\"pin-secret-2\"}}}");
    bus.request("publish",
                "{\"interfaces\":[{\"id\":1,\"config\":{\"apDetails\":{\"password\":\"pw-secret-3\",\"ssid\":\"x\"}}}]}");
    bus.request("publish", "{\"userAccess\":{\"passcode\":{\"pin\":\"pin-secret-4\"}}}");
    bus.request("publish", "{\"serverAssigned\":{\"security\":{\"userToken\":{\"token\":\"tok-secret-5\"}}}}");
    stranger.request("publish", "{\"privateNode\":{\"wifi\":{\"pin\":\"pin-secret-6\"}}}");
    bus.request("publish", "{\"privateNode\":{\"basic\":{\"pin\":\"pin-secret-7\"}}");  // no JSON
    bus.request("publish", "{\"privateNode\":{\"basic\":{\"\\u0070in\":\"pin-secret-8\"}}}");
    ASSERT_TRUE(bus.settle());
    const std::string log = broker.log();
    EXPECT_NE(log.find("mq_receive: retval"), std::string::npos);
    EXPECT_EQ(log.find("-secret-"), std::string::npos) << log;
}

TEST(Broker, ComponentTableHolds128) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    QoPushpullApi api;
    struct mq_attr small {};
    small.mq_maxmsg = 1;
    small.mq_msgsize = 64;
    auto id = [](int i) { return (eQO_CMP_IDs_)(0x50000000 + i); };
    auto queue = [](int i) { return "/many" + std::to_string(i); };
    // Made by their owner, as every component's queue is.
    std::vector<std::unique_ptr<qotest::RawQueue>> owned;
    for (int i = 0; i < 128; ++i) owned.push_back(std::make_unique<qotest::RawQueue>(queue(i), 1, 64));
    for (int i = 0; i < 128; ++i) api.comp_register(id(i), queue(i), &small);  // the last one is one too many
    ASSERT_TRUE(broker.waitForLog("Res Mgr Table Full , ERR_CODE:50013"));
    EXPECT_EQ(qotest::countOf(broker.log(), "Res Mgr Table Full"), 1);

    // Registering again under the same queue changes nothing; under another, a warning.
    bus.registerQueue();
    api.comp_register(kBus, "/other", nullptr);
    ASSERT_TRUE(broker.waitForLog("already registered but with different queue /other"));
    ASSERT_TRUE(bus.settle());

    // A removal fills its place with the last entry; every other entry stays reachable.
    api.comp_unregister(id(0));
    api.comp_register(id(127), queue(127), &small);
    ASSERT_TRUE(broker.waitForLog("Adding queue /many127"));
    api.comp_unregister(id(127));  // the last place
    api.comp_unregister(id(5));
    for (int i : {0, 5, 127}) {
        Component gone(id(i), "/gone", 4, 4096, false);
        gone.request("get", "/version");
        EXPECT_TRUE(broker.waitForLog("comp_get: Component not Registered: ncomp_id=" + std::to_string((int)id(i))));
    }
    for (int i : {1, 6, 126}) {
        qotest::RawQueue kept(queue(i), 1, 64, false);
        api.get(id(i), "/version");
        std::string reply;
        unsigned priority = 0;
        EXPECT_TRUE(kept.receive(reply, priority, brokertest::kPatienceMs)) << i;
    }
    ASSERT_TRUE(bus.settle());
    for (int i = 0; i < 128; ++i) mq_unlink(qo::ipcName(queue(i)).c_str());
}

TEST(Broker, InstanceNameAndOptionErrors) {
    {
        BrokerProcess broker({"-m", "test", "-v"});
        QoPushpullApi api("test");
        EXPECT_EQ(api.descriptor() == (mqd_t)-1, false);
        EXPECT_EQ(broker.stop(), 0);
        EXPECT_NE(broker.log().find("pushpull_data version 0.1"), std::string::npos);
        EXPECT_EQ(broker.output(), "Pushpull About to Exit \n");
    }
    struct Case {
        std::vector<std::string> options;
        const char* line;
    };
    const Case cases[] = {
        {{"-x"}, "Unknown option '-x'."},
        {{"-m"}, "Option -m requires an argument (instance name)."},
        {{"-d"}, "Unknown option '-d'."},
        {{"-\x01"}, "Unknown option character '\\x1'."},
        // A queue that cannot be made: no readiness, an exit the service manager sees.
        {{"-m", "a/b"}, "Message queue failed to open"},
    };
    for (const Case& c : cases) {
        BrokerProcess broker(c.options, {}, false);
        EXPECT_EQ(broker.waitExit(brokertest::kPatienceMs), 1) << c.line;
        EXPECT_NE(broker.log().find(c.line), std::string::npos) << broker.log();
    }
}

// SIGTERM while a request is being handled: "save" and then "exit" go to the broker's own
// queue, and the process ends at once without handling them.
TEST(Broker, TermSendsSaveAndExitToTheRequestQueue) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    // Ten subscribers whose queues are full: the broker keeps the second publish for them and
    // watches their queues for room while the stop comes.
    std::vector<std::unique_ptr<Component>> stuck;
    for (int i = 0; i < 10; ++i) {
        stuck.emplace_back(new Component((eQO_CMP_IDs_)(0x50000000 + i), "/stuck" + std::to_string(i), 1, 256));
        stuck.back()->request("subscribe", "/system/status");
    }
    ASSERT_TRUE(bus.settle());
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"open\"}}}");
    ASSERT_TRUE(brokertest::waitUntil([&] {
        for (const auto& component : stuck)
            if (component->waiting() != 1) return false;
        return true;
    }));
    qotest::RawQueue requests("/pushpull", 4, 4096, false);
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"closed\"}}}");
    ASSERT_TRUE(brokertest::waitUntil([&] { return requests.count() == 0; }));  // being handled

    EXPECT_EQ(broker.stop(), 0);
    std::string save, exit;
    unsigned priority = 0;
    ASSERT_TRUE(requests.receive(save, priority, 0));
    ASSERT_TRUE(requests.receive(exit, priority, 0));
    const std::string debugLogger = "\"comp_id\":" + std::to_string((int)QO_CMPID_DEBUG_LOGGER);
    EXPECT_NE(save.find("\"function\":\"save\""), std::string::npos) << save;
    EXPECT_NE(save.find(debugLogger), std::string::npos) << save;
    EXPECT_NE(exit.find("\"function\":\"exit\""), std::string::npos) << exit;
    EXPECT_NE(exit.find("\"buffer\":\"true\""), std::string::npos) << exit;
    EXPECT_NE(exit.find(debugLogger), std::string::npos) << exit;
    EXPECT_EQ(requests.count(), 0);
}

TEST(Broker, ReadinessReachesTheNotifySocket) {
    qotest::TempDir folder;
    const std::string socketPath = folder.path() + "/notify";
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(listener, (struct sockaddr*)&address, sizeof address), 0);
    struct timeval patience {};
    patience.tv_sec = brokertest::kPatienceMs / 1000;
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    BrokerProcess broker({}, {{"NOTIFY_SOCKET", socketPath}});
    char text[256] = {};
    const ssize_t got = recv(listener, text, sizeof text, 0);
    close(listener);
    ASSERT_GT(got, 0) << "no readiness reported:\n" << broker.log();
    EXPECT_EQ(std::string(text, (size_t)got), "READY=1");
    Component bus(kBus, "/jekbus");
    EXPECT_TRUE(bus.settle());
}

// Every kind of request by its exact name, each seen by what it does.
TEST(Broker, EveryRequestKindByItsName) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");  // register
    Component network(kNetwork, "/qo_nw_mgr");
    Component stranger(QO_CMP_ID_USBMGR, "/usbmgr", 4, 4096, false);
    network.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());  // get
    bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Store 9\"}}}");
    EXPECT_EQ(network.next(), "{\"system\":{\"config\":{\"name\":\"Store 9\"}}}");
    bus.request("delete", "/system/config/language");
    EXPECT_EQ(network.next(), "NODE DELETED: /system/config/language");
    bus.request("clear", "/system/config");
    EXPECT_NE(network.next().find("\"language\":\"english\""), std::string::npos);
    bus.request("save", "");
    bus.request("save_debug", "");
    ASSERT_TRUE(bus.settle());
    EXPECT_TRUE(brokertest::waitUntil([&] { return fileExists(broker.path("/vum/data/saved_tree.json")); }));
    EXPECT_TRUE(fileExists(broker.path("/vum/data/active_tree.json")));
    stranger.request("sync", "hello", "", false, false, kBus);
    EXPECT_EQ(bus.next(), "sync:" + std::to_string((int)QO_CMP_ID_USBMGR) + ":hello");

    network.request("unsubscribe", "/system/config");
    ASSERT_TRUE(network.settle());
    bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Store 10\"}}}");
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(network.waiting(), 0);  // the notification would have come before the bus's reply

    network.request("unregister", "");
    network.request("get", "/version");
    ASSERT_TRUE(broker.waitForLog("comp_get: Component not Registered: ncomp_id=1351"));
    EXPECT_EQ(network.waiting(), 0);

    bus.request("init", "true");
    EXPECT_EQ(bus.next(), "pushpull init success");
    ASSERT_TRUE(brokertest::waitUntil(
        [&] { return qotest::countOf(broker.log(), "using default tree as data tree") >= 2; }));
    bus.registerQueue();
    bus.request("exit", "true");
    EXPECT_EQ(bus.next(), "pushpull exiting");
    EXPECT_EQ(broker.waitExit(brokertest::kPatienceMs), 0);
}

// The class of a publisher by its identifier, at both ends of every range and just outside:
// only internal components may publish a "version" document (the checker refuses that kind),
// and /system/status ("local") takes internal and local publishers only.
TEST(Broker, ComponentClassAtTheEdgesOfEveryRange) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    enum Class { kInternal, kLocal, kRemote };
    const std::pair<unsigned, Class> cases[] = {
        {1200, kInternal},       {1201, kLocal},       {1250, kLocal},       {1251, kInternal},
        {0x40000021, kInternal}, {0x40000022, kLocal}, {0x40000053, kLocal}, {0x40000054, kInternal},
        {1301, kInternal},       {1302, kRemote},      {1303, kRemote},      {1304, kInternal},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string mark = std::to_string(++n);
        Component publisher((eQO_CMP_IDs_)c.first, "/class" + mark, 1, 128);
        publisher.request("publish", "{\"version\":{\"schemaVersion\":\"" + mark + "\"}}");
        publisher.request("publish", "{\"system\":{\"status\":{\"defrostCycles\":" + mark + "}}}");
        publisher.request("unregister", "");
        ASSERT_TRUE(bus.settle());
        bus.request("get", "/version/schemaVersion");
        const bool versionTaken = bus.next() == "{\"version\":{\"schemaVersion\":\"" + mark + "\"}}";
        bus.request("get", "/system/status/defrostCycles");
        const bool statusTaken = bus.next() == "{\"system\":{\"status\":{\"defrostCycles\":" + mark + "}}}";
        EXPECT_EQ(versionTaken, c.second == kInternal) << "identifier " << c.first;
        EXPECT_EQ(statusTaken, c.second != kRemote) << "identifier " << c.first;
    }
}

// A queue is made by the component that reads it: a registration naming a queue that does not
// exist is refused and makes none (a web session's register that arrives after the session
// ended would otherwise leave one behind for good). A component whose queue was made anew
// under its name and that registers again is answered in the new queue.
TEST(Broker, AQueueIsMadeByItsOwnerOnly) {
    BrokerProcess broker;
    Component bus(kBus, "/jekbus");
    QoPushpullApi api;
    api.comp_register(kWebClient, "/neverMade", nullptr);
    ASSERT_TRUE(bus.settle());
    const std::string log = broker.log();
    EXPECT_NE(log.find("ResourceMgr MessageQueue: mq_open:/neverMade no device found"), std::string::npos) << log;
    EXPECT_NE(log.find("comp_register fail: ncomp_id=1201 , pqueue_name = /neverMade , ret_val = 50001"),
              std::string::npos)
        << log;
    EXPECT_EQ(mq_open(qo::ipcName("/neverMade").c_str(), O_RDONLY), (mqd_t)-1);

    Component network(kNetwork, "/qo_nw_mgr");
    network.request("subscribe", "/system/status");
    ASSERT_TRUE(network.settle());
    qotest::RawQueue fresh("/qo_nw_mgr", 4, 4096);  // removed and made anew
    network.registerQueue();
    network.request("get", "/version", "fresh");
    std::string bytes;
    unsigned priority = 0;
    ASSERT_TRUE(fresh.receive(bytes, priority, brokertest::kPatienceMs)) << broker.log();
    EXPECT_EQ(bytes.rfind("sender_id:fresh;", 0), 0u) << bytes;
    EXPECT_TRUE(broker.waitForLog("component 1351 registers again, its earlier queue was removed"));
    // Registered afresh: the earlier subscriptions went with the earlier queue.
    bus.request("publish", kStatusChange);
    ASSERT_TRUE(bus.settle());
    EXPECT_FALSE(fresh.receive(bytes, priority, 300)) << bytes;
}

// "save" requests among publishes: the file work runs beside the request loop, so publishes
// and gets go on being answered; requests made while a save runs join the next one. The last
// save holds the last publish, in a file that a new broker takes whole (its CRC holds).
TEST(Broker, SaveRequestsDuringPublishes) {
    // Messages large enough for a tree of some size: eight units of sixty parameters.
    BrokerProcess broker({}, {{"QO_MQ_MSGSIZE", "65536"}});
    Component bus(kBus, "/jekbus");
    std::string devices;
    for (int device = 1; device <= 8; ++device) {
        std::string parameters;
        for (int p = 0; p < 60; ++p)
            parameters += std::string(p ? "," : "") + "{\"id\":" + std::to_string(p) +
                          ",\"parameter\":{\"name\":\"Parameter " + std::to_string(p) + "\",\"pid\":" +
                          std::to_string(5000 + p) + ",\"value\":\"12.5\",\"unit\":\"C\"}}";
        devices += std::string(device > 1 ? "," : "") + "{\"id\":" + std::to_string(device) +
                   ",\"device\":{\"deviceName\":\"Unit\",\"parameters\":[" + parameters + "]}}";
    }
    bus.request("publish", "{\"devices\":[" + devices + "]}");
    Component network(kNetwork, "/qo_nw_mgr");
    Component saver(QO_CMPID_DEBUG_LOGGER, "/debug_logger");
    network.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());
    auto name = [](int n) { return "{\"system\":{\"config\":{\"name\":\"Store " + std::to_string(n) + "\"}}}"; };
    // From the publish to its notification, without and with saves asked for meanwhile.
    std::vector<long> quiet, saving;
    const int kRounds = 150;
    for (int n = 1; n <= 2 * kRounds; ++n) {
        const bool withSaves = n > kRounds;
        if (withSaves) saver.request("save", "");
        const auto sent = std::chrono::steady_clock::now();
        bus.request("publish", name(n));
        ASSERT_EQ(network.next(), name(n)) << "publish " << n << " not answered\n" << broker.log();
        (withSaves ? saving : quiet).push_back(qotest::msSince(sent));
        if (n % 25 == 0) {
            ASSERT_TRUE(bus.settle()) << broker.log();
        }
    }
    saver.request("save", "");
    ASSERT_TRUE(saver.settle());
    // The last request's save has the last publish: wait for it, then a new broker reads it.
    ASSERT_TRUE(brokertest::waitUntil([&] {
        std::ifstream file(broker.path("/vum/data/saved_tree.json"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("Store " + std::to_string(2 * kRounds) + "\"") != std::string::npos;
    })) << broker.log();
    // Its line follows the file.
    ASSERT_TRUE(broker.waitForLog("Forced Save"));
    const int saves = qotest::countOf(broker.log(), "Forced Save");
    EXPECT_LE(saves, kRounds + 1);
    auto p99 = [](std::vector<long> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() * 99 / 100];
    };
    struct stat saved {};
    stat(broker.path("/vum/data/saved_tree.json").c_str(), &saved);
    std::printf("publish to notification, p99: %ld ms alone, %ld ms with a save asked before each (%d saves of "
                "%ld bytes for %d requests)\n",
                p99(quiet), p99(saving), saves, (long)saved.st_size, kRounds + 1);
    broker.killAndStartAgain(0);
    const std::string log = broker.log();
    EXPECT_NE(log.find("Saved configuration found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Discarding saved configuration"), std::string::npos) << log;
    Component reader(QO_CMPID_LOG_CONSUMER, "/log_consumer");
    reader.request("get", "/system/config/name");
    EXPECT_EQ(reader.next(), "{\"system\":{\"config\":{\"name\":\"Store " + std::to_string(2 * kRounds) + "\"}}}");
}
