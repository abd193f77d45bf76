// The relay requests: envelopes byte for byte, what counts as success, the PIN and the server
// time read from the reply, behaviour while the connection backs off, and the exchange log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MessageObj.h"
#include "UtilityObj.h"
#include "qo_log_file_manager.h"
#include "rgw_test_support.h"

namespace {

using rgwtest::kPatienceMs;
using rgwtest::RelayRig;
using rgwtest::relayParams;
using rgwtest::requestsOf;

// The body of a recorded request.
std::string bodyOf(const rgwtest::Recorded& r) { return r.raw.substr(r.raw.find("\r\n\r\n") + 4); }

// Builds one script line that answers every path. The body goes in as raw JSON text, so the caller
// supplies its quotes and escapes: reply(404, "\"{}\"") ends in "body": "{}".
std::string reply(int status, const std::string& body, const std::string& version = "HTTP/1.1") {
    return R"({"path": "*", "status": )" + std::to_string(status) + R"(, "version": ")" + version +
           R"(", "reason": "OK", "body": )" + body + "}";
}

TEST(RelayRequests, EnvelopesByteForByte) {
    RelayRig rig(rgwtest::relayScript());
    std::string list;
    long first = 0;
    {
        MessageObj message(&rig.connection(), "SN1");
        // Read between construction and sending: at this point the counter holds the ID this
        // message's envelope will carry.
        first = MessageObj::msgId.load();
        EXPECT_TRUE(message.SendPublishAPI("T", R"({"system":{"alarms":{"a":[1,2]}}})"));
    }
    {
        MessageObj message(&rig.connection(), "SN1");
        // A payload that does not parse is still sent and still succeeds; its envelope simply has
        // no Data member, as the second comparison below shows.
        EXPECT_TRUE(message.SendPublishAPI("", "not json"));
    }
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.RequestFirmwareFileList("fwm", list));
    }
    {
        UtilityObj utility(&rig.connection(), "SN1");
        int32_t time = 0;
        EXPECT_TRUE(utility.GetTimeFromServer(time));
        EXPECT_EQ(time, 1765700000);
    }
    const auto requests = requestsOf(rig.stub());
    // Fatal on a mismatch, because the lines below index the vector up to 3.
    ASSERT_EQ(requests.size(), 4u);
    const std::string n = std::to_string(first);
    EXPECT_EQ(requests[0].path, "/v1/Messages/Publish");
    EXPECT_EQ(bodyOf(requests[0]), R"({"MessageID":)" + n +
                                       R"(,"SenderID":"SN1","TargetID":"T","MessageType":"PropertyChange",)"
                                       R"("Data":{"system":{"alarms":{"a":[1,2]}}}})");
    EXPECT_EQ(bodyOf(requests[1]), R"({"MessageID":)" + std::to_string(first + 1) +
                                       R"(,"SenderID":"SN1","TargetID":"","MessageType":"PropertyChange"})");
    EXPECT_EQ(requests[2].path, "/v1/Messages/RequestData");
    EXPECT_EQ(bodyOf(requests[2]), R"({"MessageID":)" + std::to_string(first + 2) +
                                       R"(,"SenderID":"SN1","TargetID":"fwm","MessageType":"RequestData",)"
                                       R"("AdditionalParameters":{"ReadFileList":""}})");
    // Only the first eight characters are compared, enough to show that the list itself arrived
    // and not the reply around it.
    EXPECT_EQ(list.substr(0, 8), R"([{"id":1)");
    EXPECT_EQ(requests[3].path, "/v1/Utility");
    // The utility request has no MessageID, and its key is SenderId with a small d, unlike
    // SenderID in the message envelopes.
    EXPECT_EQ(bodyOf(requests[3]), R"({"SenderId":"SN1","InfoType":"ReadDateTime"})");
}

// A PIN request has no envelope of its own: it sends whatever body the connection sent last. The
// same request is therefore made twice, once with nothing before it and once after a publish, on a
// single rig so that the connection keeps its state between them.
TEST(RelayRequests, PinRequestCarriesThePreviousBody) {
    RelayRig rig(rgwtest::relayScript());
    std::string pin;
    {
        // The first request of a connection: nothing before it, an empty body.
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.RequestRegistrationPin(pin));
        EXPECT_EQ(pin, "482915");
    }
    std::string envelope;
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.SendPublishAPI("T", R"({"a":1})"));
        // Copied while the message still exists; the PIN request below comes from another object.
        envelope = message.Envelope();
    }
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.RequestRegistrationPin(pin));
    }
    const auto requests = requestsOf(rig.stub());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/getRegistrationPin");
    EXPECT_EQ(bodyOf(requests[0]), "");
    EXPECT_EQ(bodyOf(requests[2]), envelope);
    // The length header must match the carried-over body too, not the empty one of the first PIN
    // request.
    EXPECT_NE(requests[2].raw.find("Content-Length: " + std::to_string(envelope.size()) + "\r\n"), std::string::npos);
}

// Success hangs on the code being exactly 200, not on its class or its leading digits: 201 fails
// but is still reported as 201, while 2000 fails and is reported as 0. The protocol name in the
// status line does not matter, so EVENT/1.0 with 200 passes.
TEST(RelayRequests, OnlyCodeText200IsSuccess) {
    struct Case {
        int status;
        std::string version;
        bool success;
        int code;
    } cases[] = {
        {200, "HTTP/1.1", true, 200}, {201, "HTTP/1.1", false, 201}, {2000, "HTTP/1.1", false, 0},
        {404, "HTTP/1.1", false, 404}, {200, "EVENT/1.0", true, 200},
    };
    for (const Case& c : cases) {
        RelayRig rig(reply(c.status, "\"{}\"", c.version));
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_EQ(message.SendPublishAPI("", "{}"), c.success) << c.status << " " << c.version;
        EXPECT_EQ(message.GetResponseCode(), c.code) << c.status;
    }
}

// A PIN counts as found only when the reply is JSON with a non-empty pin member. In the other
// cases the call returns false and leaves the caller's string as it was, which the "unchanged"
// start value makes visible.
TEST(RelayRequests, RegistrationPinFromTheReply) {
    struct Case {
        std::string body;
        bool found;
        std::string pin;
    } cases[] = {
        {R"({"pin":"123456"})", true, "123456"},
        {R"({"pin":""})", false, "unchanged"},
        {R"({"other":"1"})", false, "unchanged"},
        {"pin=1", false, "unchanged"},
    };
    for (const Case& c : cases) {
        // The body is a JSON text inside the script's JSON: its quotes escaped.
        std::string escaped;
        // Only quotes are escaped, so {"pin":""} becomes {\"pin\":\"\"}. A case body with a
        // backslash of its own would need more than this.
        for (char ch : c.body) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        RelayRig rig(reply(200, "\"" + escaped + "\""));
        MessageObj message(&rig.connection(), "SN1");
        std::string pin = "unchanged";
        EXPECT_EQ(message.RequestRegistrationPin(pin), c.found) << c.body;
        EXPECT_EQ(pin, c.pin) << c.body;
    }
}

// The reply's decimal text may exceed 32 bits and is cut down, not refused: 4294967297 is 2^32 + 1
// and gives 1, 4294967295 is 2^32 - 1 and gives -1. An empty value, an empty body or a 404 returns
// false, the last even though its body holds a usable time. The bodies here are written already
// escaped for the script.
TEST(RelayRequests, ServerTimeKeepsItsLow32Bits) {
    struct Case {
        int status;
        std::string body;
        bool found;
        int32_t time;
    } cases[] = {
        {200, R"({\"ReadDateTime\":\"1765700000\"})", true, 1765700000},
        {200, R"({\"ReadDateTime\":\"4294967297\"})", true, 1},
        {200, R"({\"ReadDateTime\":\"4294967295\"})", true, -1},
        {200, R"({\"ReadDateTime\":\"\"})", false, 7},
        {200, "", false, 7},
        {404, R"({\"ReadDateTime\":\"5\"})", false, 7},
    };
    for (const Case& c : cases) {
        RelayRig rig(reply(c.status, "\"" + c.body + "\""));
        UtilityObj utility(&rig.connection(), "SN1");
        // No case yields 7 as a time, so a 7 afterwards shows that a failed call left the variable
        // alone.
        int32_t time = 7;
        EXPECT_EQ(utility.GetTimeFromServer(time), c.found) << c.body;
        EXPECT_EQ(time, c.time) << c.body;
    }
}

TEST(RelayRequests, WhileBackingOffPublishFailsAtOnceAndPinWaits) {
    // A 503 starts the back-off: 60 s configured, 60 ticks of 50 ms, of which the first may
    // come at once.
    constexpr long kBackOffMs = 60000 / rgwtest::kScale;
    // With a scale of 20 the back-off is 3000 ms and one tick 50 ms, so the earliest end is 2950
    // ms.
    constexpr long kEarliestEndMs = kBackOffMs - 1000 / rgwtest::kScale;
    RelayRig rig(
        R"({"path": "/v1/Messages/Publish", "times": 1, "status": 503, "reason": "Busy"}
{"path": "/v1/getRegistrationPin", "body": "{\"pin\":\"9\"}"}
{"path": "*", "body": "{}"})",
        relayParams(60000));
    // Taken before the refused request goes out, so the back-off starts later than this moment and
    // the lower bound checked at the end cannot fail through a slow exchange.
    const auto refused = std::chrono::steady_clock::now();
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_FALSE(message.SendPublishAPI("", "{}"));
        EXPECT_EQ(message.GetResponseCode(), 503);
    }
    ASSERT_TRUE(rig.connection().IsBackingOff());
    {
        const auto start = std::chrono::steady_clock::now();
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_FALSE(message.SendPublishAPI("", "{}"));
        // No reply was received for this message, so its code is 0 and not the 503 of the one
        // before.
        EXPECT_EQ(message.GetResponseCode(), 0);
        // At once: it ended before the back-off could have, or (the test stalled past that
        // end) took well under the back-off it would have waited.
        EXPECT_TRUE(qotest::msSince(refused) < kEarliestEndMs || qotest::msSince(start) < kBackOffMs / 2)
            << qotest::msSince(start) << " ms";
    }
    {
        MessageObj message(&rig.connection(), "SN1");
        std::string pin;
        EXPECT_TRUE(message.RequestRegistrationPin(pin));
        EXPECT_EQ(pin, "9");
        // It waited for the back-off to end.
        EXPECT_GE(qotest::msSince(refused), kEarliestEndMs);
    }
    const auto requests = requestsOf(rig.stub());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v1/getRegistrationPin");
}

TEST(RelayRequests, ExchangeLogEntryWithThePinMasked) {
    qotest::TempDir root;
    // Set before the log is made, so that it lands under the temporary directory. The rig's own
    // settings leave QO_ROOT alone because it is given no root.
    rgwtest::ScopedSettings withRoot(rgwtest::kScale, root.path());
    RelayRig rig(rgwtest::relayScript());
    rig.connection().SetExchangeLog(true, WebConnection::MakeExchangeLog());
    std::string pin;
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.SendPublishAPI("T", R"({"a":1})"));
    }
    {
        MessageObj message(&rig.connection(), "SN1");
        EXPECT_TRUE(message.RequestRegistrationPin(pin));
        EXPECT_EQ(pin, "482915");
    }
    // Read while the connection is still up, so an entry has to be in the file by the time its
    // request returns.
    const std::string log = qotest::readFile(root.path() + "/vum/data/logs/rg/rgw.log");
    EXPECT_EQ(log.find("482915"), std::string::npos) << log;
    // The PIN is replaced by stars inside the body, with the rest of the reply kept as received.
    EXPECT_NE(log.find("\r\n200OK{\"pin\":\"******\"}\n=====================\n"), std::string::npos) << log;
    // An entry: time, line feed, the request text, CR LF, code text, reason and body.
    const std::string publish = "\nPOST /v1/Messages/Publish HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    EXPECT_NE(log.find(publish), std::string::npos) << log;
    EXPECT_NE(log.find("\"Data\":{\"a\":1}}\r\n200OK{}\n=====================\n"), std::string::npos) << log;
    // One separator line closes each entry, so two requests give two.
    EXPECT_EQ(qotest::countOf(log, "====================="), 2);
}

}  // namespace
