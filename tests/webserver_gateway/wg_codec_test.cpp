// The request codec, the answer codes and the Range reader as pure functions; the message
// array over a real client queue.
#include <gtest/gtest.h>

#include "qo_test_support.h"
#include "qo_wg_request.h"
#include "WebserverGateway.h"
#include "wg_byte_range.h"
#include "wg_dispatcher.h"
#include "wg_publish_data.h"
#include "wg_publish_verdict.h"
#include "wg_seal.h"
#include "wg_secret_filter.h"
#include "wg_reply.h"
#include "wg_request_body.h"

namespace {

// One row of the parse table: the request line that goes in and the five parsed fields expected
// back. Version, object, action and endpoint keep their values even where the whole request is
// refused, so a row can expect a filled action next to an error kind.
struct ParseCase {
    const char* method;
    // Handed over whole, query string included: "/Retrieve?MessageCount=5" must still be
    // recognised as the Retrieve action.
    const char* uri;
    QO_MRS_Request_Version_t version;
    QO_MRS_Request_Object_t object;
    QO_MRS_Request_URI_t action;
    // The combined result of method, object and action. It is eMRS_REQ_Err when the three do not
    // belong together, as with GET on Connect or PUT on Publish.
    QO_MRS_Request_t kind;
    // The identifier without braces: "{abc}" in the address is expected as "abc". Empty where no
    // identifier is cut out.
    const char* endpoint;
};

// Each row is parsed on its own and checked field by field, so a failure shows which stage went
// wrong: a bad action with a good object points at the word search, a bad kind with good fields at
// the table of allowed combinations.
TEST(WgCodec, ParsesMethodUriAndKindByTheTable) {
    // The columns follow the member order of ParseCase. Version, object and action have different
    // enum types, so exchanging two of them does not compile, while the three text columns could
    // be mixed up unnoticed.
    const ParseCase cases[] = {
        // Words ignore letter case; the identifier is cut with the exact word only.
        {"POST", "/API/V1/endpoints/abc/connect", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CONNECT,
         eMRS_REQ_CONNECT, ""},
        {"POST", "/api/v1/Endpoints/abc/Connect", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CONNECT,
         eMRS_REQ_CONNECT, "abc"},
        // ConnectQueueFlush is not taken for its prefix Connect.
        {"DELETE", "/api/v1/Endpoints/abc/ConnectQueueFlush", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS,
         eMRS_REQ_URI_CONNECT_QUEUE_FLUSH, eMRS_REQ_CONNECT_QUEUE_FLUSH, "abc"},
        // Connect needs POST.
        {"GET", "/api/v1/Endpoints/abc/Connect", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CONNECT,
         eMRS_REQ_Err, "abc"},
        // Upload without "/Endpoints/" is the utility object, which no row takes.
        {"POST", "/api/v1/Upload", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_UTILITY, eMRS_REQ_URI_UPLOAD, eMRS_REQ_Err, ""},
        {"POST", "/api/v1/Endpoints/{abc}/Access", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_ACCESS,
         eMRS_REQ_ACCESS, "abc"},
        {"GET", "/api/v1/Messages/{abc}/Retrieve?MessageCount=5", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_MESSAGES,
         eMRS_REQ_URI_RETRIEVE, eMRS_REQ_RETRIEVE, "abc"},
        {"DELETE", "/api/v1/Messages/e1/Unsubscribe", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_MESSAGES,
         eMRS_REQ_URI_UNSUBSCRIBE, eMRS_REQ_UNSUBSCRIBE, "e1"},
        {"GET", "/api/v1/User", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_Err, eMRS_REQ_USER_GET, ""},
        {"POST", "/api/v1/Logs/x", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_SAVE_LOG, eMRS_REQ_URI_Err, eMRS_REQ_SAVE_LOG,
         ""},
        {"GET", "/api/v1/Endpoints/e2/Download", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_DOWNLOAD,
         eMRS_REQ_DOWNLOAD, "e2"},
        {"PUT", "/api/v1/Messages/e1/Publish", eMRS_REQ_VERSION_1, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_PUBLISH,
         eMRS_REQ_Err, "e1"},
        {"GET", "/index.html", eMRS_REQ_VERSION_HTML, eMRS_REQ_OBJECT_Err, eMRS_REQ_URI_Err, eMRS_REQ_Err, ""},
    };
    for (const ParseCase& c : cases) {
        // The expectations below print only the compared values; this adds the method and address,
        // so that a failing row can be found.
        SCOPED_TRACE(std::string(c.method) + " " + c.uri);
        // A new request for each row, so that no field left from the row before can satisfy an
        // expectation.
        MRS_Request request;
        qo_wgw_parse_request(c.method, c.uri, "", request);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(request.object, c.object);
        EXPECT_EQ(request.uri, c.action);
        EXPECT_EQ(request.request, c.kind);
        EXPECT_EQ(request.EndpointID, c.endpoint);
    }
    // This one object serves two parses. The second must replace the empty jek of the first with
    // "7", which also shows that a request can be parsed into again.
    MRS_Request upload;
    qo_wgw_parse_request("POST", "/api/v1/Endpoints/e3/Upload/Jek5", "", upload);
    EXPECT_EQ(upload.request, eMRS_REQ_UPLOAD);
    EXPECT_EQ(upload.jek, "");  // the segment behind "/Jek" begins at its next "/": none here
    qo_wgw_parse_request("POST", "/api/v1/Endpoints/e3/Upload/Jek/7", "", upload);
    EXPECT_EQ(upload.jek, "7");
}

// Covers two families of readers: those that look into a JSON body and return text, and those that
// scan a query string and return a number. Neither reports an error apart: the body readers answer
// with an empty string, the query readers with 0.
TEST(WgCodec, ReadsBodyAndQueryFields) {
    // Two adjacent raw literals that the compiler joins into one document. The pin and its access
    // level sit two levels down, under userAccess and then passcode.
    const std::string body =
        R"({"data":{"system":{"x":1}},"Name":"n1","num":5,)"
        R"("AdditionalParameters":{"Jek":"3"},"userAccess":{"passcode":{"pin":"1234","access":"expert"}}})";
    // The body holds "Name" while "name" is asked for: body names are matched without regard to
    // case, unlike the query names further down.
    EXPECT_EQ(wgw_get_request_body_name_value(body, "name"), "n1");
    // A JSON number comes back as text, so a caller that needs the value has to convert it.
    EXPECT_EQ(wgw_get_request_body_name_value(body, "num"), "5");
    EXPECT_EQ(wgw_get_request_body_name_value(body, "absent"), "");
    // An object comes back as compact JSON text, ready to be parsed again or passed on.
    EXPECT_EQ(wgw_get_request_body_data_value(body, "Data"), R"({"system":{"x":1}})");
    EXPECT_EQ(wgw_get_request_AdditionalParameters(body, "jek"), "3");
    EXPECT_EQ(wgw_get_request_pin(body), "1234");
    EXPECT_EQ(wgw_get_request_pin_access(body), "expert");
    // userAccess is there but passcode is not. A missing level on the way down gives the same
    // empty answer as a missing pin.
    EXPECT_EQ(wgw_get_request_pin(R"({"userAccess":{}})"), "");
    EXPECT_EQ(wgw_get_request_body_name_value("not json", "x"), "");

    EXPECT_EQ(wgw_extract_MessageCount("MessageCount=5&LongPollingTimeout=30"), 5);
    EXPECT_EQ(wgw_extract_LongPollingTimeout("MessageCount=5&LongPollingTimeout=30"), 30);
    // An absent count reads as 0, so the caller cannot tell it from an explicit 0.
    EXPECT_EQ(wgw_extract_MessageCount("LongPollingTimeout=30"), 0);
    // No digits follow "Jek=" directly, so the result is 0; the 2 of the next parameter must not
    // be picked up.
    EXPECT_EQ(wgw_extract_GetRequest_Parameter("Jek=&LogType=2", "Jek="), 0);
    // A leading minus belongs to the number, and reading stops at the first character that is no
    // digit: "-12x" gives -12.
    EXPECT_EQ(wgw_extract_GetRequest_Parameter("StartTime=-12x", "StartTime="), -12);
    EXPECT_EQ(wgw_extract_GetRequest_Parameter("jek=4", "Jek="), 0);  // names keep their case
    // The result is an offset, so 0 means found at the very start and -1 means not found. Testing
    // it as a plain true or false would turn both answers around.
    EXPECT_EQ(my_string_find("/API/v1/", "/api/V1/"), 0);
    EXPECT_EQ(my_string_find("abc", "x"), -1);
}

// The expected texts are compared character by character, so field order and spacing are part of
// the contract. The same string is used for all three answers: each call has to replace what the
// previous one wrote, not append to it.
TEST(WgCodec, WritesTheAnswerForms) {
    std::string out;
    // A time stamp of 0 leaves the TimeStamp field out altogether; the next call passes 77 and
    // gets the field in front of the code.
    wgw_generate_std_response(eMRS_RES_Ok, "Publish: done", 0, out);
    EXPECT_EQ(out, R"({"code":1,"message":"Publish: done"})");
    wgw_generate_std_response(eMRS_RES_Invalid_User_Token, "Access: x", 77, out);
    EXPECT_EQ(out, R"({"TimeStamp":77,"code":14,"message":"Access: x"})");
    wgw_generate_token_response("ep", "tok", "Remote", "False", 9, out);
    EXPECT_EQ(out, R"({"SenderID":"VUM","TargetID":"ep","TimeStamp":9,"token":"tok","ServerType":"Remote",)"
                   R"("EnableEncryption":"False"})");
    // The second argument is the length of the text: this literal has 15 characters, the one below
    // 13. The word "Messages" is recognised with a capital letter too.
    EXPECT_EQ(wgw_is_already_formatted_response(R"({"Messages":[]})", 15), 1);
    EXPECT_EQ(wgw_is_already_formatted_response(R"({"system":{}})", 13), 0);
    EXPECT_EQ(wgw_is_already_formatted_response(nullptr, 4), 0);
    // The length decides here: with 0 the two characters of the text do not count.
    EXPECT_EQ(wgw_is_already_formatted_response("{}", 0), 0);
}

// Plain messages are wrapped into one array, but a message that already is a complete "messages"
// answer cannot be nested in it. It ends the batch, returns to the queue and makes up the next
// answer alone.
TEST(WgCodec, MessageArrayPutsAFormattedMessageBack) {
    qotest::RawQueue queue("/wgwcodec", 8, 1024);
    // Each text is sent with its terminating zero as part of the message. The first three are
    // plain documents; the fourth is already formatted.
    for (const char* text : {R"({"a":1})", R"({"b":2})", R"({"c":3})", R"({"messages":[{"x":1}]})"})
        ASSERT_TRUE(queue.send(std::string(text) + '\0'));
    std::string out;
    // Four messages wait and the limit is 10, yet the result is 3: the fourth stops the
    // collection. The return value counts the messages delivered.
    EXPECT_EQ(wgw_generate_message_array_response(queue.get(), 10, "ep", 0, out), 3);
    EXPECT_EQ(out, R"({"messages":[)"
                   R"({"MessageId":0,"SenderID":"VUM","TargetID":"ep","MessageType":"PropertyChange","Data":{"a":1}},)"
                   R"({"MessageId":1,"SenderID":"VUM","TargetID":"ep","MessageType":"PropertyChange","Data":{"b":2}},)"
                   R"({"MessageId":2,"SenderID":"VUM","TargetID":"ep","MessageType":"PropertyChange","Data":{"c":3}}]})");
    // The message put back is now the first one. It passes through unchanged, without MessageId or
    // Data around it, and counts as one.
    EXPECT_EQ(wgw_generate_message_array_response(queue.get(), 10, "ep", 0, out), 1);
    EXPECT_EQ(out, R"({"messages":[{"x":1}]})");
    // Proves that the formatted message was put back once and not twice: the queue is now empty
    // and the count is 0.
    EXPECT_EQ(wgw_generate_message_array_response(queue.get(), 10, "ep", 0, out), 0);

    // The count bounds the answer; the rest waits for the next one.
    for (const char* text : {R"({"a":1})", R"({"b":2})"}) ASSERT_TRUE(queue.send(std::string(text) + '\0'));
    // Two messages wait and the limit is 1, so one is delivered and the other has to be still in
    // the queue at the end of the test.
    EXPECT_EQ(wgw_generate_message_array_response(queue.get(), 1, "ep", 5, out), 1);
    // With time stamp 5 the field appears ahead of the MessageId, whereas the calls above passed 0
    // and got none. The MessageId starts again at 0 for this answer, so it numbers a position
    // inside one answer and does not identify a message across answers.
    EXPECT_NE(out.find(R"("TimeStamp":5,"MessageId":0)"), std::string::npos) << out;
    EXPECT_EQ(queue.count(), 1);
}

// Runs the internal result codes through build_response and checks status, body and headers
// together. Small negative codes map to a fixed status, the unknown -42 falls to 500, and the
// positive 418 is used as the status itself.
TEST(WgReplies, AnswerCodesGiveStatusAndBody) {
    const struct {
        int r;
        int status;
        // Serves as both input and expected output, except in the 204 rows. The rows with 500 and
        // 418 pass an empty body, so the table does not say what becomes of a text given with
        // those codes.
        const char* body;
        const char* connection;
    } cases[] = {
        {0, 200, "0123456789", "Keep-Alive"}, {-1, 204, "", "Keep-Alive"},      {-7, 204, "", "Keep-Alive"},
        {-3, 503, "busy", "Keep-Alive"},      {-4, 400, "bad", "Keep-Alive"},   {-5, 500, "", "Keep-Alive"},
        {-10, 401, "who", "Keep-Alive"},      {-8, 200, "gz", "Keep - Alive"},  {-8, 200, "", "Keep - Alive"},
        {418, 418, "", "Keep-Alive"},         {-42, 500, "", "Keep-Alive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        // Codes -1 and -7 become 204, an answer that carries no body. These rows hand in "dropped"
        // and expect an empty body, which shows that the text is discarded and not merely absent.
        const bool bodyKept = c.r != -1 && c.r != -7;
        qo::http::Reply reply = build_response(c.r, bodyKept ? c.body : "dropped");
        EXPECT_EQ(reply.kind, qo::http::Reply::Kind::Send);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, bodyKept ? c.body : "");
        EXPECT_EQ(reply.header("Server"), "RavazAzoroDudeve-VUM");
        EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
        EXPECT_EQ(reply.header("Connection"), c.connection);
        // Code -8 has two forms. With a body it is a gzip answer with its own content type; with
        // an empty body it has neither a Content-Type nor an X-Frame-Options value, while every
        // other row has "text/plain" and "DENY".
        const bool gzipBody = c.r == -8 && *c.body;
        EXPECT_EQ(reply.header("Content-Type"),
                  gzipBody ? "application/x-gunzip" : c.r == -8 ? "" : "text/plain");
        EXPECT_EQ(reply.header("X-Frame-Options"), c.r == -8 && !gzipBody ? "" : "DENY");
    }
    // Code -11 gives no finished answer but a reply of kind Upload, whose body carries the given
    // text on unchanged. The kind therefore has to be looked at before the reply is sent.
    qo::http::Reply upload = build_response(-11, "5");
    EXPECT_EQ(upload.kind, qo::http::Reply::Kind::Upload);
    EXPECT_EQ(upload.body, "5");
}

// Reads a Range header into two optional numbers and a validity flag. The flag has to be looked at
// first: a refused header can still leave numbers behind, for example 1 and 2 from
// "bytes=1-2,4-5", where the comma spoils the whole.
TEST(WgByteRange, ReadsUnsignedNumbersOnly) {
    const struct {
        const char* header;
        // The two has-flags tell the forms apart: both set is a closed range, only the first an
        // open end as in "bytes=90-", only the last a suffix as in "bytes=-5".
        bool valid, hasFirst, hasLast;
        // Meaningful only where the matching flag is set; otherwise the 0 in the row is a filler.
        uint64_t first, last;
    } cases[] = {
        {"bytes=0-9", true, true, true, 0, 9},
        {"bytes=90-", true, true, false, 90, 0},
        {"bytes=-5", true, false, true, 0, 5},
        {"bytes=18446744073709551615-18446744073709551615", true, true, true, UINT64_MAX, UINT64_MAX},
        {"bytes=18446744073709551616-1", false, false, false, 0, 0},  // past 64 bits
        {"bytes=-1-5", false, false, true, 0, 1},                      // a sign
        {"bytes=+1-5", false, false, false, 0, 0},
        {"bytes=1-2,4-5", false, true, true, 1, 2},
        {"items=0-1", false, false, false, 0, 0},
        {"", false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // In "bytes=-1-5" the first hyphen is taken as the separator, so nothing stands before it
        // and 1 becomes the last number. The remaining "-5" then makes the header invalid, which
        // is why that row has hasLast set.
        const WgByteRange range = wg_parse_byte_range(c.header);
        EXPECT_EQ(range.valid, c.valid);
        EXPECT_EQ(range.hasFirst, c.hasFirst);
        EXPECT_EQ(range.hasLast, c.hasLast);
        // If the flag is off, both sides are the row's own number and the check passes by itself.
        // The parser is thus not tied to a value for a number it did not find.
        EXPECT_EQ(range.hasFirst ? range.first : c.first, c.first);
        EXPECT_EQ(range.hasLast ? range.last : c.last, c.last);
    }
}


// ---- What a published document needs ----

struct VerdictCase {
    // The published JSON as text, as it would stand under "Data" in a request.
    const char* document;
    // The access level of the user who publishes. The same document is often listed at two levels
    // to show on which side of the limit each falls.
    eQO_USR_Access_ level;
    QoSystemStatus::operatingModeEnum mode;
    // One result for the whole document, however many nodes it has: the strictest demand among
    // them.
    eQO_PUBLISH_ACCESS_ verdict;
};

// A server address passes below Expert when its host is the domain itself or ends in a dot and the
// domain, in any letter case. "relay.vum-cloud.invalid" qualifies; "evilvum-cloud.invalid" merely
// ends in the same letters and does not. User information before "@", another scheme, a port that
// is no number or a value that is no string also leave the document to Expert.
TEST(WgPublishVerdict, JudgesEachNodeByNameAndKeyStrictestWins) {
    const auto O = QO_USER_ACCESS_OPERATOR, B = QO_USER_ACCESS_BASIC, E = QO_USER_ACCESS_EXPERT;
    // The factory run test counts like service mode for ids that need the mode: pid 1030 passes in
    // either.
    const auto off = QoSystemStatus::kOperatingModeOff, service = QoSystemStatus::kOperatingModeService,
               factory = QoSystemStatus::kOperatingModeFactoryRunTest;
    // A missing level is reported ahead of a missing mode. Command 23 with the mode off gives
    // Expert required to a Basic user, and service mode required to an Expert, who has the level
    // already.
    const auto ok = QO_PUBLISH_PERFORM, basic = QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED,
               expert = QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED, mode = QO_PUBLISH_SERVICE_MODE_REQUIRED,
               unreadable = QO_PUBLISH_PERFORM_ERROR;
    // Ids written in unusual number forms are compared by value. The text "103e1" starts with the
    // digits 103 but means 1030, so it is unreadable at any level, while 4.0 and its leading 4
    // agree and are judged as command 4. Rows marked unreadable use Expert in service mode
    // wherever the level could otherwise be blamed, so that the document alone explains the
    // refusal.
    const VerdictCase cases[] = {
        // Basic table: Operator refused, Basic allowed, service ids need the mode.
        {R"({"parameterUpdate":{"pid":1024,"value":"1"}})", O, off, basic},
        {R"({"parameterUpdate":{"pid":1024,"value":"1"}})", B, off, ok},
        {R"({"parameterUpdate":{"pid":"1024"}})", B, off, ok},
        {R"({"parameterUpdate":{"pid":1030}})", B, off, mode},
        {R"({"parameterUpdate":{"pid":1030}})", B, service, ok},
        {R"({"parameterUpdate":{"pid":1030}})", E, factory, ok},
        // Expert table: Basic refused; service ids need the mode.
        {R"({"parameterUpdate":{"pid":1005}})", B, off, expert},
        {R"({"parameterUpdate":{"pid":1005}})", E, off, ok},
        {R"({"parameterUpdate":{"pid":1003}})", E, off, mode},
        {R"({"parameterUpdate":{"pid":2008}})", E, service, ok},
        // In neither table: Expert, never the mode.
        {R"({"parameterUpdate":{"pid":1050}})", B, off, expert},
        {R"({"parameterUpdate":{"pid":1050}})", E, off, ok},
        // Names in any case; digits then letters read as the digits.
        {R"({"parameterUpdate":{"PID":"1024abc"}})", B, off, ok},
        // Commands.
        {R"({"command":{"cmdID":4}})", B, service, expert},
        {R"({"command":{"cmdID":4}})", E, off, ok},
        {R"({"command":{"cmdID":23}})", E, off, mode},
        {R"({"command":{"cmdID":15}})", E, service, ok},
        {R"({"command":{"cmdID":2}})", O, off, basic},
        {R"({"command":{"cmdID":2}})", B, off, ok},
        {R"({"command":{"cmdID":21}})", B, off, ok},
        // The quick setup's start (defaults, passcodes among them) and the boards' way into
        // configuration: Expert's outside the configuration state.
        {R"({"command":{"cmdID":1}})", O, off, expert},
        {R"({"command":{"cmdID":1}})", B, service, expert},
        {R"({"command":{"cmdID":1}})", E, off, ok},
        {R"({"command":{"cmdID":20}})", B, off, expert},
        {R"({"command":{"cmdID":20}})", E, off, ok},
        // An id the programs read as another number than its leading digits is not judged.
        {R"({"command":{"cmdID":"0.4e1"}})", B, service, unreadable},
        {R"({"command":{"cmdID":4.0}})", B, service, expert},
        {R"({"parameterUpdate":{"pid":"103e1"}})", E, off, unreadable},
        {R"({"parameterUpdate":{"pid":" 1024 "}})", B, off, ok},
        // Listed keys inside other nodes.
        {R"({"system":{"clock":{"timeZone":"UTC"}}})", B, service, expert},
        {R"({"system":{"clock":{"timeZone":"UTC"}}})", E, off, mode},
        {R"({"system":{"clock":{"timeZone":"UTC"}}})", E, service, ok},
        {R"({"system":{"settings":{"country":"US"}}})", E, off, mode},
        {R"({"interfaces":[{"id":2,"wifiDirectConfig":{"enable":true}}]})", B, off, expert},
        {R"({"interfaces":[{"id":2,"wifiDirectConfig":{"enable":true}}]})", E, off, ok},
        // An alert clear is Basic's at the place alert clears are written, and only there.
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"clearedBy":"user","timestampClear":"9"}}]}}})", O, off,
         basic},
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"clearedBy":"user","timestampClear":"9"}}]}}})", B, off,
         ok},
        {R"({"system":{"errors":{"alertCmd":{"alert":{"clearedBy":"user"}}},)"
         R"("infoalerts":{"active":[{"id":0,"alert":{"code":2,"clearedBy":"user"}}]}}})", B, off, ok},
        {R"({"system":{"alarms":{"active":[{"id":3,"alert":{"code":5}}]}}})", B, off, expert},
        {R"({"devices":[{"id":1,"alerts":[{"id":3,"clearedBy":"USER"}]}]})", B, off, expert},
        {R"({"system":{"status":{"state":"CONFIGURATION"},"x":{"clearedBy":"user"}}})", B, off, expert},
        {R"({"system":{"status":{"operatingMode":"Service"}},"x":{"clearedBy":"user"}})", B, off, expert},
        {R"({"system":{"alarms":{"active":[{"id":1,"alert":{"clearedBy":"user"}}]},"status":{"state":"OFF"}}})", B,
         off, expert},
        {R"({"system":{"alarms":{"active":[{"id":1,"alert":{"clearedBy":"user"},"x":{"y":1}}]}}})", B, off, expert},
        {R"({"system":{"alarms":{"active":[{"id":1,"alert":{"clearedBy":"user","x":{"y":1}}}]}}})", B, off, expert},
        {R"({"system":{"alarms":{"meta":{"numActiveAlerts":0},"alertCmd":{"alert":{"clearedBy":"user"}}}}})", B, off,
         expert},
        {R"({"errorRecovery":{"resetProcess":{"componentId":1205},"x":{"clearedBy":"user"}}})", B, off, expert},
        {R"({"interfaces":[{"id":0,"config":{"ip":"10.0.0.9"},"x":{"clearedBy":"user"}}]})", B, off, expert},
        {R"({"privateNode":{"expert":{"pin":"1"},"x":{"clearedBy":"user"}}})", B, off, expert},
        // What every level may write passes at its own place only, never nested elsewhere;
        // server addresses only inside the domain of the default tree's.
        {R"({"serverAssigned":{"urlsSec":{"dataUpload":"http://services.vum-cloud.invalid:80"}}})", O, off, ok},
        {R"({"serverAssigned":{"urlsSec":{"notification":"https://relay.vum-cloud.invalid/hub?x=1"}}})", O, off, ok},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://VUM-CLOUD.invalid"}}})", B, off, ok},
        // Identity, claim state and tokens are Expert's, beside an address in the domain too.
        {R"({"serverAssigned":{"identities":{"sysId":"SYS42"},"claimStatus":"claimed"}})", O, off, expert},
        {R"({"serverAssigned":{"identities":{"sysId":"SYS42"}}})", B, off, expert},
        {R"({"serverAssigned":{"ClaimStatus":"claimed"}})", B, off, expert},
        {R"({"serverAssigned":{"security":{"userToken":{"encoded":"abc","type":"user"}}}})", O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://VUM-CLOUD.invalid"},"x":1}})", B, off, expert},
        {R"({"serverAssigned":[1]})", O, off, expert},
        {R"({"serverAssigned":{"identities":{"sysId":"SYS42"},"claimStatus":"claimed"}})", E, off, ok},
        {R"({"serverAssigned":{"security":{"moqToken":{"encoded":"abc"}}}})", E, off, ok},
        {R"({"serverAssigned":{"urlsSec":{"dataUpload":"x"}}})", O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://relay.attacker.example"}}})", B, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://relay.attacker.example"}}})", E, off, ok},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://vum-cloud.invalid.attacker.example"}}})", O, off,
         expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://evilvum-cloud.invalid"}}})", O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://services.vum-cloud.invalid@attacker.example/"}}})",
         O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://services.vum-cloud.invalid\\@attacker.example/"}}})",
         O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"ftp://services.vum-cloud.invalid/"}}})", O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":"http://services.vum-cloud.invalid:8o/"}}})", O, off, expert},
        {R"({"serverAssigned":{"urlsSec":{"notification":80}}})", O, off, expert},
        {R"({"serverAssigned":{"URLSSEC":{"notification":"http://relay.attacker.example"}}})", O, off, expert},
        {R"({"logs":{"debugloglevel":"notice"}})", O, off, ok},
        {R"({"cloud":{"serverAssigned":{"url":"x"}}})", O, off, expert},
        {R"({"debug":{"debugloglevel":"notice"}})", O, off, expert},
        {R"({"privateNode":{"expert":{"pin":"1"},"serverAssigned":{}}})", O, off, expert},
        {R"({"privateNode":{"expert":{"pin":"1"},"x":{"debugloglevel":"debug"}}})", B, off, expert},
        {R"({"errorRecovery":{"resetProcess":{"componentId":1205},"serverAssigned":1}})", O, off, expert},
        {R"({"logs":{"debugloglevel":"notice","serverAssigned":{}}})", O, off, expert},
        {R"({"devices":[{"id":1,"spareIOWrite":[{"id":0}]}]})", E, off, mode},
        {R"({"system":{"primarySpareIOWrite":[{"id":0}]}})", E, service, ok},
        {R"({"system":{"name":"x"}})", B, off, expert},
        {R"({"system":{"name":"x"}})", E, off, ok},
        // A listed word inside a value is no key: it lets nothing through.
        {R"({"system":{"name":"serverAssigned"}})", O, off, expert},
        {R"({"system":{"name":"parameterUpdate clock"}})", B, off, expert},
        // Several nodes: the strictest wins (the pid does not decide alone).
        {R"({"parameterUpdate":{"pid":1024},"system":{"clock":{"timeZone":"UTC"}}})", B, service, expert},
        {R"({"parameterUpdate":{"pid":1024},"serverAssigned":{}})", O, off, basic},
        {R"({"command":{"cmdID":23},"parameterUpdate":{"pid":1024}})", B, off, expert},
        {R"({"serverAssigned":{},"system":{"name":"x"}})", O, off, expert},
        // What cannot be judged.
        {"not json", E, service, unreadable},
        {"[1,2]", E, service, unreadable},
        {"{}", E, service, unreadable},
        {R"({"parameterUpdate":{"value":"1"}})", E, service, unreadable},
        {R"({"parameterUpdate":{"pid":"abc"}})", E, service, unreadable},
        {R"({"command":{"request":"x"}})", E, service, unreadable},
    };
    // A row proves its own level and mode and nothing about the others, so a changed rule needs
    // rows on both sides of its limit. The streamed text names the document, as the verdict values
    // alone would not identify the row.
    for (const VerdictCase& c : cases)
        EXPECT_EQ(wgw_check_parameter_edit(c.document, c.level, c.mode), c.verdict)
            << c.document << " level " << c.level << " mode " << c.mode;
}

TEST(WgPublishVerdict, ForwardsTheParsedFormAndRefusesANameTwice) {
    struct Case {
        const char* content;
        // Separates text that cannot be parsed from text that parses but has a name twice in one
        // object. Names differing only in letter case count as the same, since the lookups ignore
        // case and "PID" and "pid" would compete for one value.
        eQO_PUBLISH_DOCUMENT_ outcome;
        // Compared in the rows that succeed; the empty strings in the other rows are fillers.
        const char* written;
    } const cases[] = {
        {R"( {"parameterUpdate" : {"pid": 1024, "value":"3\u0035"}} )", QO_PUBLISH_DOCUMENT_OK,
         R"({"parameterUpdate":{"pid":1024,"value":"35"}})"},
        {R"({"parameterUpdate":{"PID":1024,"pid":1028,"value":"9"}})", QO_PUBLISH_DOCUMENT_NAME_TWICE, ""},
        {R"({"command":{"CMDID":2,"cmdID":4}})", QO_PUBLISH_DOCUMENT_NAME_TWICE, ""},
        {R"({"command":{"cmdID":2,"cmdID":4}})", QO_PUBLISH_DOCUMENT_NAME_TWICE, ""},
        {R"({"command":{"cmdID":2},"Command":{"cmdID":4}})", QO_PUBLISH_DOCUMENT_NAME_TWICE, ""},
        {R"({"devices":[{"id":1,"device":{"deviceName":"a","DeviceName":"b"}}]})", QO_PUBLISH_DOCUMENT_NAME_TWICE,
         ""},
        {R"({"a":[[{"x":1,"X":2}]]})", QO_PUBLISH_DOCUMENT_NAME_TWICE, ""},
        // The same name in sibling objects is no repeat.
        {R"({"devices":[{"id":1},{"id":2}]})", QO_PUBLISH_DOCUMENT_OK, R"({"devices":[{"id":1},{"id":2}]})"},
        {"{", QO_PUBLISH_DOCUMENT_UNREADABLE, ""},
    };
    for (const Case& c : cases) {
        std::string written;
        EXPECT_EQ(wgw_publish_document(c.content, written), c.outcome) << c.content;
        // After a refusal the content of the output is left open, so callers should not use it
        // without checking the outcome.
        if (c.outcome == QO_PUBLISH_DOCUMENT_OK) {
            EXPECT_EQ(written, c.written) << c.content;
        }
    }
}

// A Publish is read once at the door: the verdict judges the body's own "Data" nodes, the broker
// gets the text written from them. What the programs read of that text must be what was judged.
TEST(WgPublishVerdict, TheNodesJudgedAreTheTextForwarded) {
    // Chosen for spellings that could shift when written anew: exponents, fractions, a number of
    // twenty digits, escaped names. The last four are no usable publish documents, yet they are
    // valid JSON, so they have to get through the parsing step and be judged alike afterwards.
    const char* const data[] = {
        R"({"parameterUpdate":{"pid":1024,"value":"3"}})",
        R"({"parameterUpdate":{"pid":"0.4e1"}})",
        R"({"parameterUpdate":{"pid":1.003e3}})",
        R"({"parameterUpdate":{"pid":-1.0E+3}})",
        R"({"parameterUpdate":{"pid":99999999999999999999}})",
        R"({"command":{"cmdID":"12x"}})",
        R"({"command":{"cmdID":4.0}})",
        R"({"\u0063ommand":{"cmd\u0049D":1}})",
        R"({"system":{"alarms":{"active":[{"id":1,"alert":{"clearedBy":"me"}}]}}})",
        R"({"serverAssigned":{"urlsSec":{"notification":"http://relay.attacker.example"}}})",
        R"({"logs":{"debugloglevel":"notice"}})",
        R"({"system":{"clock":{"timeZone":"UTC"}}})",
        R"("text")",
        R"([1,2])",
        R"({})",
        R"(null)",
    };
    const eQO_USR_Access_ levels[] = {QO_USER_ACCESS_OPERATOR, QO_USER_ACCESS_BASIC, QO_USER_ACCESS_EXPERT};
    for (const char* d : data) {
        // Puts the sample under "Data" of a complete request, the way it arrives. The body is a
        // named object declared ahead of the document, so it is still alive while the document
        // taken from its nodes is judged.
        const WgRequestBody body(std::string(R"({"SenderID":"web","Data":)") + d + "}");
        WgPublishDocument document;
        // An assertion that ends the test, as without a parsed document the comparisons below
        // would have nothing to compare.
        ASSERT_EQ(wgw_publish_document(body.member({"Data"}), document), QO_PUBLISH_DOCUMENT_OK) << d;
        std::string written;
        // The second route: the same sample parsed as a text of its own, without the request
        // around it. Both routes have to arrive at the same written form.
        ASSERT_EQ(wgw_publish_document(d, written), QO_PUBLISH_DOCUMENT_OK) << d;
        EXPECT_EQ(document.text, written) << d;
        for (const eQO_USR_Access_ level : levels) {
            for (const auto mode : {QoSystemStatus::kOperatingModeService, QoSystemStatus::kOperatingModeOff}) {
                // Judges the nodes on one side and the written text, parsed afresh, on the other.
                // Agreement alone is checked here, over 16 samples, 3 levels and 2 modes, so 96
                // times; which verdict is right is settled by the table of verdicts above.
                EXPECT_EQ(wgw_check_parameter_edit(document, level, mode),
                          wgw_check_parameter_edit(document.text, level, mode))
                    << d << " level " << level;
            }
            // This check takes no operating mode and therefore stands outside the mode loop.
            EXPECT_EQ(wgw_server_assigned_allowed(document, level),
                      wgw_server_assigned_allowed(document.text, level))
                << d << " level " << level;
        }
    }
    // No "Data": nothing to judge; "Data" that is no JSON text was never parsed.
    WgPublishDocument none;
    // An absent "Data" is unreadable, whereas a "Data" that holds a literal null is a document in
    // the samples above.
    EXPECT_EQ(wgw_publish_document(WgRequestBody(R"({"SenderID":"web"})").member({"Data"}), none),
              QO_PUBLISH_DOCUMENT_UNREADABLE);
    // Two questions kept apart: given() tells whether there was text at all, root() whether it
    // could be parsed. A lone "{" is given but has no root, so the pointer needs its own check
    // before use.
    EXPECT_FALSE(WgPublishData(std::string()).given());
    EXPECT_TRUE(WgPublishData(std::string("{")).given());
    EXPECT_EQ(WgPublishData(std::string("{")).root(), nullptr);
}

// Checks the narrower question of whether a level may write the serverAssigned node, apart from
// the full verdict.
TEST(WgPublishVerdict, ServerAssignedOfTheQuickSetupOwner) {
    // An address outside the accepted domain; the identity below is the other kind of content kept
    // for Expert. Both have to be refused at the two lower levels.
    const std::string outside = R"({"serverAssigned":{"urlsSec":{"firmwareDownload":"http://10.9.8.7/fw"}}})";
    const std::string identity = R"({"serverAssigned":{"identities":{"sysId":"SYS42"}}})";
    for (const std::string& document : {outside, identity}) {
        EXPECT_FALSE(wgw_server_assigned_allowed(document, QO_USER_ACCESS_OPERATOR)) << document;
        EXPECT_FALSE(wgw_server_assigned_allowed(document, QO_USER_ACCESS_BASIC)) << document;
        EXPECT_TRUE(wgw_server_assigned_allowed(document, QO_USER_ACCESS_EXPERT)) << document;
    }
    // Without a serverAssigned node there is nothing for this check to refuse. The verdict table
    // demands Expert for the same command 1, so a true result here does not stand in for the full
    // verdict.
    EXPECT_TRUE(wgw_server_assigned_allowed(R"({"command":{"cmdID":1}})", QO_USER_ACCESS_OPERATOR));
}

// The return value tells whether an id was read. The variable is shared by all calls and is
// compared after successful ones only, so its content after a failure is left open.
TEST(WgPublishVerdict, ReadsPidAndCmdId) {
    int value = 0;
    // Node and key are found in another letter case, and the blank before the digits is skipped.
    EXPECT_TRUE(wgw_get_parameterUpdate_pid(R"({"parameterupdate":{"Pid":" 1024"}})", value));
    EXPECT_EQ(value, 1024);
    EXPECT_TRUE(wgw_get_CommandId(R"({"command":{"cmdID":"12x"}})", value));
    EXPECT_EQ(value, 12);
    // A boolean is no id; it is refused and not read as 1.
    EXPECT_FALSE(wgw_get_CommandId(R"({"command":{"cmdID":true}})", value));
    // By value this is 5, but the leading digit is 0. As the two readings differ, no id is
    // returned, while 5.0 below agrees with its leading 5.
    EXPECT_FALSE(wgw_get_CommandId(R"({"command":{"cmdID":"0.5e1"}})", value));
    EXPECT_TRUE(wgw_get_CommandId(R"({"command":{"cmdID":5.0}})", value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(wgw_get_parameterUpdate_pid("{", value));
}

// ---- The request's time stamp ----

TEST(WgDispatcher, TimeStampRule) {
    // One row: a body, the kind of instance and the time stamp expected from them.
    struct Case {
        const char* body;
        // True for the Remote instance, whose result is 0 even when the body holds a readable
        // stamp.
        bool remote;
        // The value 900 in this column is the fallback handed in by the loop, so it means that the
        // stamp in the body was not accepted. The limit is that of 32 bits: 4294967295 is taken,
        // one more falls back.
        uint32_t expected;
    } const cases[] = {
        {R"({"TimeStamp":1500})", false, 1500},
        {R"({"timestamp":"1500"})", false, 1500},
        {R"({"TimeStamp":"1500abc"})", false, 1500},
        {R"({"TimeStamp":" 77"})", false, 77},
        {R"({})", false, 900},                      // absent
        {R"({"TimeStamp":null})", false, 900},      // null
        {R"({"TimeStamp":"null"})", false, 900},
        {R"({"TimeStamp":0})", false, 900},
        {R"({"TimeStamp":"abc"})", false, 900},     // unreadable
        {R"({"TimeStamp":"4294967296"})", false, 900},  // past 32 bits
        {R"({"TimeStamp":"-5"})", false, 900},
        {R"({"TimeStamp":4294967295})", false, 4294967295u},
        {"not json", false, 900},
        {R"({"TimeStamp":1500})", true, 0},         // the Remote instance keeps none
    };
    // The fallback 900 appears in no body, so it cannot be mistaken for a stamp that was read.
    for (const auto& c : cases) EXPECT_EQ(wg_request_timestamp(WgRequestBody(c.body), c.remote, 900), c.expected) << c.body;
}

// ---- Sealed bodies ----

std::string sessionToken(char fill = 'a') {
    // One hundred characters is the shortest length these tests show to be accepted; 99 is
    // refused. The fill is overwritten at once by the next line.
    std::string token(100, fill);
    // Spreads letters over the token in steps of 7. With 'a' (97) the first is 97 % 26 = 19, a
    // 'T', then 'A' and 'H'; with 'b' every position moves on by one letter, so the two tokens
    // differ throughout. The pattern repeats after 26 characters and 32 is no multiple of that, so
    // a nonce cut at the wrong place, such as the start, would show.
    for (size_t i = 0; i < token.size(); ++i) token[i] = (char)('A' + (i * 7 + (size_t)fill) % 26);
    return token;
}

// Key and nonce come straight from the token, without a derivation step: characters 0 to 31 are
// the key, 32 to 43 the nonce. Both ends of a session can therefore work them out from the token
// alone, and the offsets are part of the format.
TEST(WgSeal, KeyAndNonceAreFixedCharactersOfTheToken) {
    const std::string token = sessionToken();
    // Plain byte buffers without a terminating zero, which is why the comparisons below give the
    // lengths.
    unsigned char key[32], nonce[12];
    ASSERT_TRUE(qo_wgw_key_encryption(token, key, nonce));
    EXPECT_EQ(std::string((const char*)key, 32), token.substr(0, 32));
    EXPECT_EQ(std::string((const char*)nonce, 12), token.substr(32, 12));
    // Only 44 characters are used, yet 99 are too few: the length of the whole token is checked,
    // not just the part needed.
    EXPECT_FALSE(qo_wgw_key_encryption(token.substr(0, 99), key, nonce));
}

// Sealing works in place and appends a tag that opening verifies. Whatever fails on opening ends
// in an empty body, so the caller needs no separate error path but has to treat an empty body as a
// refusal.
TEST(WgSeal, SealsOpensAndRefusesOtherKeys) {
    const std::string token = sessionToken('a'), other = sessionToken('b');
    std::string answer(50, 'x');
    qo_wgw_encrypt_payload(token, answer);
    // 50 characters of text and 16 of tag.
    EXPECT_EQ(answer.size(), 66u);  // the tag rides behind

    const std::string plain = R"({"SenderID":"abc","Data":{"x":1}})";
    // A copy, since sealing overwrites its argument and the plain text is needed for the
    // comparison.
    std::string sealed = plain;
    qo_wgw_encrypt_payload(token, sealed);
    // Filled beforehand to show that the opened text replaces the old content; the input is the
    // third argument.
    std::string body = "ignored";
    qo_wgw_decrypt_payload(token, body, sealed);
    EXPECT_EQ(body, plain);

    // Another session's token, an altered byte, a short body, a short token: an empty body.
    std::string altered = sealed;
    // One flipped bit is enough for the tag not to match.
    altered[3] = (char)(altered[3] ^ 1);
    // Fifteen bytes are one fewer than the tag, so there cannot be a sealed text in them. The last
    // row is unsealed text of 33 bytes: long enough, but its final 16 bytes are no matching tag.
    const struct {
        std::string token, raw;
    } refused[] = {{other, sealed}, {token, altered}, {token, sealed.substr(0, 15)}, {token.substr(0, 99), sealed},
                   {token, plain}};
    for (const auto& r : refused) {
        // Set anew for each row, as an untouched body would otherwise still be empty from the row
        // before and pass.
        body = "left";
        qo_wgw_decrypt_payload(r.token, body, r.raw);
        EXPECT_EQ(body, "");
    }
    // Nothing to seal stays nothing; a short token cannot seal.
    std::string none;
    // An empty answer does not turn into a lone tag of 16 bytes.
    qo_wgw_encrypt_payload(token, none);
    EXPECT_TRUE(none.empty());
    // This is the text to be sealed; the short token is the cut of 50 characters in the next line.
    // That would cover the 44 characters for key and nonce, but the length is refused and the text
    // is emptied, so it does not go out unsealed.
    std::string shortToken = "abc";
    qo_wgw_encrypt_payload(token.substr(0, 50), shortToken);
    EXPECT_TRUE(shortToken.empty());
}

// ---- What a client may read ----

TEST(WgSecretFilter, TakesPinsPasswordsAndTokensOut) {
    // A message before and after filtering. Whole texts are compared, so a stray comma or a lost
    // neighbour counts as a failure.
    struct Case {
        const char* in;
        // Objects that lose all their members stay as "{}", as with apDetails, while privateNode
        // goes as a whole. Names decide, not values: the note that reads "privateNode apDetails"
        // is kept.
        const char* out;
    } const cases[] = {
        {R"({"privateNode":{"basic":{"pin":"1234"}}})", "{}"},
        {R"({"privateNode":{"basic":{"pin":"1234"}},"system":{"name":"x"}})", R"({"system":{"name":"x"}})"},
        {R"({"interfaces":[{"id":1,"info":{"apDetails":{"ssid":"s","password":"pw"}},)"
         R"("backupDetails":{"apDetails":{"password":"old","ssid":"t"}}}]})",
         R"({"interfaces":[{"id":1,"info":{"apDetails":{"ssid":"s"}},"backupDetails":{"apDetails":{"ssid":"t"}}}]})"},
        // A get reply in its envelope is filtered all the same.
        {R"({"messages":[{"Data":{"privateNode":{"expert":{"pin":"9"}}}}]})", R"({"messages":[{"Data":{}}]})"},
        // Escaped names are names too.
        {R"({"priv\u0061teNode":{"wifi":{"pin":"5"}}})", "{}"},
        {R"({"rgw":{"reg\u0050in":{"pin":"77"},"aapState":"registered"}})", R"({"rgw":{"aapState":"registered"}})"},
        // Every secret of the log lines, at any depth: the registration PIN, the relay's
        // tokens and the identity PIN; what sits beside them stays.
        {R"({"rgw":{"regPin":{"pin":"8642"},"aapState":"registered"}})", R"({"rgw":{"aapState":"registered"}})"},
        {R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"S1","pin":{"encoded":"e1"}},)"
         R"("security":{"moqToken":{"encoded":"e2"},"userToken":{"encoded":"e3"},"certificateToken":{"encoded":"e4"}}}})",
         R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"S1"},"security":{}}})"},
        {R"({"user":{"password":"p","passphrase":"q","token":"t","note":"privateNode apDetails"}})",
         R"({"user":{"note":"privateNode apDetails"}})"},
        // The Wi-Fi Direct pass phrase's transaction entry keeps its id, not its values.
        {R"({"logs":[{"paramId":"fe14","oldValue":"a1","newValue":"b2","user":"x"}]})",
         R"({"logs":[{"paramId":"fe14","user":"x"}]})"},
        // privateNode and other secrets in one message, as a get of "/" answers: both go.
        {R"({"privateNode":{"basic":{"pin":"1234"}},"rgw":{"regPin":{"pin":"8642"},"aapState":"registered"},)"
         R"("serverAssigned":{"security":{"userToken":{"encoded":"e3"}}}})",
         R"({"rgw":{"aapState":"registered"},"serverAssigned":{"security":{}}})"},
        {R"({"messages":[{"Data":{"system":{"name":"x"},"privateNode":{"wifi":{"pin":"5"}},)"
         R"("interfaces":[{"info":{"apDetails":{"password":"pw"}}}]}}]})",
         R"({"messages":[{"Data":{"system":{"name":"x"},"interfaces":[{"info":{"apDetails":{}}}]}}]})"},
        // Text that is no JSON ends before the first secret's name.
        {"NODE DELETED: /system", "NODE DELETED: /system"},
        {"junk {\"regPin\":\"8642\"", "junk {\""},
        {"{}", "{}"},
    };
    for (const Case& c : cases) {
        // A copy, since the filter edits the string it is given.
        std::string message = c.in;
        // Text that does not parse is cut instead of edited: in the junk row everything from the
        // name regPin on is dropped and the quote before it remains, while text without such a
        // name stays whole.
        wg_strip_secrets(message);
        EXPECT_EQ(message, c.out) << c.in;
    }
}

}  // namespace
