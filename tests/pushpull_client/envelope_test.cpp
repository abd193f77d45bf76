// The request envelope, byte for byte as it lands on the broker's queue, and the broker's
// reader of it.
#include "qo_pushpull_api.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qotest::RawQueue;
using qotest::StderrCapture;

// Holds the broker's end of the queue and hands out the message a request left there, so that
// tests can compare whole envelopes. The queue is a member and exists before a test builds its
// client, which can therefore open it at once.
class EnvelopeTest : public ::testing::Test {
protected:
    RawQueue broker{"/pushpull", 4, 4096};

    // The one message the request left on the broker's queue.
    std::string sent() {
        std::string bytes;
        // A value no request uses, so that the check below cannot pass on a priority that was
        // never filled in.
        unsigned priority = 99;
        EXPECT_TRUE(broker.receive(bytes, priority, 200));
        EXPECT_EQ(priority, 1u);
        // Shows that one request makes one message, and leaves the queue empty for the next case.
        EXPECT_EQ(broker.count(), 0);
        return bytes;
    }
};

TEST_F(EnvelopeTest, EveryRequestKindWritesItsEnvelope) {
    QoPushpullApi api;
    struct mq_attr full {};
    full.mq_maxmsg = 64;
    full.mq_msgsize = 262144;
    full.mq_curmsgs = 3;
    // mq_maxmsg stays 0, which the writer takes as no attributes: the "que" object is left out
    // although a message size is given.
    struct mq_attr noMax {};
    noMax.mq_msgsize = 262144;
    // Optional members appear only when they say something: "notifyOnChangeOnly" and
    // "pack_and_send" when true, "sender_id" when not empty, "dst_comp_id" when not the reserved
    // identifier, while "buffer" is written even when empty. The buffer is a JSON string, so JSON
    // inside it is escaped once more: a\"b in the published tree becomes a\\\"b on the queue.
    struct Case {
        const char* what;
        // Stored as a function so that the request is sent inside the loop, right before its
        // envelope is read. Sending them all first would overfill the queue, which holds 4
        // messages.
        std::function<QO_STATUS()> request;
        std::string envelope;
    } cases[] = {
        {"register with attributes", [&] { return api.comp_register(QO_CMPID_JEKBUS, "/jekbus", &full); },
         R"({"function":"register","arg":{"comp_id":1073741856,"buffer":"/jekbus"},)"
         R"("que":{"flags":0,"maxmsg":64,"msgsize":262144,"curmsgs":3}})"},
        {"register with maxmsg 0", [&] { return api.comp_register(QO_CMPID_JEKBUS, "/jekbus", &noMax); },
         R"({"function":"register","arg":{"comp_id":1073741856,"buffer":"/jekbus"}})"},
        {"register without attributes", [&] { return api.comp_register(QO_CMP_ID_USBMGR, "/usbmgr", nullptr); },
         R"({"function":"register","arg":{"comp_id":1073741848,"buffer":"/usbmgr"}})"},
        {"unregister", [&] { return api.comp_unregister(QO_CMP_ID_NETWORK_MANAGER); },
         R"({"function":"unregister","arg":{"comp_id":1351,"buffer":""}})"},
        {"subscribe", [&] { return api.subscribe(QO_CMP_ID_FWMGR_MNRT, "/fwm;/system/clock;", false); },
         R"({"function":"subscribe","arg":{"comp_id":1073741841,"buffer":"/fwm;/system/clock;"}})"},
        {"subscribe on change", [&] { return api.subscribe(QO_CMPID_WEBSERVER_GATEWAY_C0, "/", true); },
         R"({"function":"subscribe","arg":{"comp_id":1201,"buffer":"/","notifyOnChangeOnly":true}})"},
        {"unsubscribe", [&] { return api.un_subscribe(QO_CMPID_WEBSERVER_GATEWAY, "/devices"); },
         R"({"function":"unsubscribe","arg":{"comp_id":1200,"buffer":"/devices"}})"},
        {"publish", [&] { return api.publish(QO_CMPID_JEKBUS, R"({"system":{"name":"a\"b"}})"); },
         R"({"function":"publish","arg":{"comp_id":1073741856,"buffer":"{\"system\":{\"name\":\"a\\\"b\"}}"}})"},
        {"get plain", [&] { return api.get(QO_CMPID_REMOTE_GATEWAY_CM, "/system", "", false); },
         R"({"function":"get","arg":{"comp_id":1301,"buffer":"/system"}})"},
        {"get tagged and packed", [&] { return api.get(QO_CMPID_WEBSERVER_GATEWAY_WIFID_C9, "/a;/b", "7", true); },
         R"({"function":"get","arg":{"comp_id":1073741918,"buffer":"/a;/b","pack_and_send":true,"sender_id":"7"}})"},
        {"flush", [&] { return api.flush(QO_CMPID_DEBUG_LOGGER); },
         R"({"function":"save","arg":{"comp_id":1073741849,"buffer":""}})"},
        {"save tree", [&] { return api.save_complete_tree(QO_CMPID_DEBUG_LOGGER); },
         R"({"function":"save_debug","arg":{"comp_id":1073741849,"buffer":""}})"},
        {"clear", [&] { return api.clear(QO_CMP_ID_DLMGR_MAIN, "/dlm"); },
         R"({"function":"clear","arg":{"comp_id":1073741843,"buffer":"/dlm"}})"},
        {"init", [&] { return api.init_request(QO_CMPID_LOG_CONSUMER, "true"); },
         R"({"function":"init","arg":{"comp_id":1073741840,"buffer":"true"}})"},
        {"exit", [&] { return api.exit_request(QO_CMPID_DEBUG_LOGGER, "true"); },
         R"({"function":"exit","arg":{"comp_id":1073741849,"buffer":"true"}})"},
        {"sync", [&] { return api.comp_sync(QO_CMP_ID_NM_ETHERNET, QO_CMPID_JEKBUS, "sync text"); },
         R"({"function":"sync","arg":{"comp_id":1354,"dst_comp_id":1073741856,"buffer":"sync text"}})"},
        {"sync to 0", [&] { return api.comp_sync(QO_CMP_ID_NM_ETHERNET, QO_CMPID_RESERVED, "x"); },
         R"({"function":"sync","arg":{"comp_id":1354,"buffer":"x"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An assertion, because after a failed request there would be no message to read and the
        // next check would only add noise.
        ASSERT_EQ(c.request(), 0);
        // Exactly one terminating NUL: the message length is the text's length + 1.
        EXPECT_EQ(sent(), c.envelope + std::string(1, '\0'));
    }
}

TEST_F(EnvelopeTest, DeleteIsRefusedForEveryComponentAndSendsNothing) {
    QoPushpullApi api;
    for (eQO_CMP_IDs_ id : {QO_CMPID_PUSHPULL, QO_CMPID_JEKBUS, QO_CMPID_WEBSERVER_GATEWAY_C3}) {
        // A new capture for each identifier, so that a line logged for an earlier one cannot
        // satisfy the search.
        StderrCapture log;
        EXPECT_EQ(api.delete_node(id, "/devices/1"), -1);
        EXPECT_NE(log.text().find("QoPushpullApi: delete_node : Component " + std::to_string((int)id) +
                                  " does not have permission to delete this node."),
                  std::string::npos);
    }
    // The refusal happens in the client: the broker sees nothing of the request.
    EXPECT_EQ(broker.count(), 0);
}

// Sends one record through the writer and back through the reader, so that a member name spelled
// differently on the two sides shows up. Values that differ from the defaults are used for the
// members compared, since a default would also come back if the member were lost.
TEST(ProcessApiRead, ReadsBackWhatTheWriterWrote) {
    QoProcessApi written;
    written.setfunction("get");
    written.setBuff("/system;/devices/size");
    written.setsenderId("12");
    written.setcomp_id(QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C9);
    written.setdstcomp_id(QO_CMPID_JEKBUS);
    written.setque_flags(0);
    written.setque_maxmsg(64);
    written.setque_msgsize(262144);
    written.setque_curmsgs(5);
    written.set_notify_on_change_only(true);
    written.set_pack_and_send(true);
    // Builds the text that getJsonString returns, so it has to come after the setters.
    ASSERT_TRUE(written.toJSON());
    // The size is that of the text alone; the terminating NUL seen on the queue is not counted in
    // it.
    EXPECT_EQ(written.getJsonStringSize(), written.getJsonString().size());

    QoProcessApi read;
    // The reader answers 0 for success and -1 for failure, unlike toJSON, which answers with true.
    ASSERT_EQ(read.parseJSON(written.getJsonString()), 0);
    EXPECT_EQ(read.getfunction(), "get");
    EXPECT_EQ(read.getBuff(), "/system;/devices/size");
    EXPECT_EQ(read.getsenderId(), "12");
    EXPECT_EQ(read.getcomp_id(), QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C9);
    EXPECT_EQ(read.getdstcomp_id(), QO_CMPID_JEKBUS);
    EXPECT_EQ(read.getque_maxmsg(), 64);
    EXPECT_EQ(read.getque_msgsize(), 262144);
    EXPECT_EQ(read.getque_curmsgs(), 5);
    EXPECT_TRUE(read.get_notify_on_change_only());
    EXPECT_TRUE(read.get_pack_and_send());
}

TEST(ProcessApiRead, MembersInAnyOrderOthersSkippedAbsentOnesAtDefault) {
    QoProcessApi record;
    // "arg" stands before "function" here and its own members are in another order than the
    // writer's. The unknown "x" is passed over without an error.
    ASSERT_EQ(record.parseJSON(R"({"x":1,"arg":{"sender_id":"s","buffer":"b","comp_id":1200},"function":"get"})"), 0);
    EXPECT_EQ(record.getfunction(), "get");
    EXPECT_EQ(record.getBuff(), "b");
    EXPECT_EQ(record.getsenderId(), "s");
    EXPECT_EQ(record.getcomp_id(), QO_CMPID_WEBSERVER_GATEWAY);

    // The next request carries no sender tag, no flags, no queue: nothing of the last stays.
    ASSERT_EQ(record.parseJSON(R"({"function":"get","arg":{"comp_id":1201,"buffer":"/a"}})"), 0);
    EXPECT_EQ(record.getsenderId(), "");
    EXPECT_EQ(record.getdstcomp_id(), QO_CMPID_RESERVED);
    EXPECT_FALSE(record.get_pack_and_send());
    EXPECT_EQ(record.getque_maxmsg(), 0);

    // Valid JSON that is not a request is no parse error: the result is 0 with an empty function
    // name. A caller must therefore look at the function as well as at the return value. The
    // record held "get" before, so the empty name also proves the reset.
    for (const char* text : {"[1,2]", "{}", R"({"arg":{"comp_id":5}})"}) {
        ASSERT_EQ(record.parseJSON(text), 0) << text;
        EXPECT_EQ(record.getfunction(), "") << text;
    }
}

TEST(ProcessApiRead, RefusesTextThatIsNotJson) {
    QoProcessApi record;
    // Empty text, an object left open, a bare word and a comma before the closing brace. The last
    // would pass a lenient parser.
    for (const char* text : {"", "{", "function", R"({"function":"get",})"}) {
        StderrCapture log;
        EXPECT_EQ(record.parseJSON(text), -1) << text;
        EXPECT_NE(log.text().find("Invalid JSON Node , "), std::string::npos);
    }
}

TEST(ProcessApiRead, IdentifiersOutsideTheirRangeCannotAliasAnother) {
    QoProcessApi record;
    // 2^32 + 1200 would wrap to the local web gateway's identifier.
    ASSERT_EQ(record.parseJSON(R"({"function":"publish","arg":{"comp_id":4294968496,"dst_comp_id":-4294966096,)"
                               R"("buffer":""},"que":{"maxmsg":4294967360,"msgsize":8192}})"),
              0);
    // An identifier out of range becomes the reserved one while the parse still succeeds, so the
    // request cannot pass as coming from another component.
    EXPECT_EQ(record.getcomp_id(), QO_CMPID_RESERVED);
    EXPECT_EQ(record.getdstcomp_id(), QO_CMPID_RESERVED);
    EXPECT_EQ(record.getque_maxmsg(), 0);
    // One number out of range does not spoil its neighbour: the message size in the same object is
    // kept.
    EXPECT_EQ(record.getque_msgsize(), 8192);
}

}  // namespace
