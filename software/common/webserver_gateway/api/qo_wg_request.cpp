/*
 * Turns the texts of a web request into enum values by searching for known words, then looks up
 * method, object and action together in one table to get the request kind. Body fields are read
 * through WgRequestBody, query numbers by plain text search. Replies are built as JSON trees and
 * written out as text, with a TimeStamp left out when it is 0. The message-array writer drains a
 * POSIX message queue into one reply, passing each message through wg_strip_secrets before it
 * leaves. The code keeps no state between calls; the queue is the one outside thing it changes.
 */
#include "qo_wg_request.h"

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <strings.h>
#include <vector>

#include "qo_json.h"
#include "qo_log_redact.h"
#include "wg_request_body.h"
#include "wg_secret_filter.h"

namespace {

// Frees a whole JSON tree when its holder goes out of scope. A node pushed into a parent belongs
// to that parent from then on, so a held node must be given up with release() at the push, or it
// would be freed twice.
struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDeleter>;

// Folds ASCII letters only and ignores the locale; bytes of UTF-8 sequences pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The first three fields are the key and must all be equal; the fourth is the resulting kind.
struct TableRow {
    QO_MRS_Request_Method_t method;
    QO_MRS_Request_Object_t object;
    QO_MRS_Request_URI_t uri;
    QO_MRS_Request_t request;
};

// eMRS_REQ_URI_Err in a row means that no action word was found in the URI: a GET on "/User" alone
// is USER_GET, but GET "/User/Login" matches no row. Keep the size equal to the number of rows: a
// spare element would be all zeros, which reads as POST, HVAC_SYSTEM, CONNECT giving
// eMRS_REQ_CONNECT.
const TableRow kRequestTable[22] = {
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_PUBLISH, eMRS_REQ_PUBLISH},
    {eMRS_REQ_METHOD_GET, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_RETRIEVE, eMRS_REQ_RETRIEVE},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_REQUESTDATA, eMRS_REQ_REQUESTDATA},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_SUBSCRIBE, eMRS_REQ_SUBSCRIBE},
    {eMRS_REQ_METHOD_DELETE, eMRS_REQ_OBJECT_MESSAGES, eMRS_REQ_URI_UNSUBSCRIBE, eMRS_REQ_UNSUBSCRIBE},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CONNECT, eMRS_REQ_CONNECT},
    {eMRS_REQ_METHOD_DELETE, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_DISCONNECT, eMRS_REQ_DISCONNECT},
    {eMRS_REQ_METHOD_DELETE, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CONNECT_QUEUE_FLUSH, eMRS_REQ_CONNECT_QUEUE_FLUSH},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_CREATE, eMRS_REQ_USER_CREATE},
    {eMRS_REQ_METHOD_DELETE, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_REMOVE, eMRS_REQ_USER_REMOVE},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_EDIT, eMRS_REQ_USER_EDIT},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_LOGIN, eMRS_REQ_USER_LOGIN},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_LOGOUT, eMRS_REQ_USER_LOGOUT},
    {eMRS_REQ_METHOD_GET, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_Err, eMRS_REQ_USER_GET},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_FORGOT_PASSWORD, eMRS_REQ_USER_FORGOT_PASSWORD},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_USER, eMRS_REQ_URI_CHANGE_PASSWORD, eMRS_REQ_USER_CHANGE_PASSWORD},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_SAVE_LOG, eMRS_REQ_URI_Err, eMRS_REQ_SAVE_LOG},
    {eMRS_REQ_METHOD_GET, eMRS_REQ_OBJECT_REPORTS, eMRS_REQ_URI_RUNTIME_DATA, eMRS_REQ_RUNTIME_DATA},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_ACCESS, eMRS_REQ_ACCESS},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_CHANGE_PASSCODE, eMRS_REQ_CHANGE_PASSCODE},
    {eMRS_REQ_METHOD_POST, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_UPLOAD, eMRS_REQ_UPLOAD},
    {eMRS_REQ_METHOD_GET, eMRS_REQ_OBJECT_ENDPOINTS, eMRS_REQ_URI_DOWNLOAD, eMRS_REQ_DOWNLOAD},
};

// Where a word of the URI names the field: the segment behind it (the word found with case).
std::string segmentBehind(const std::string& uri, const char* word) {
    const size_t at = uri.find(word);
    if (at == std::string::npos) return "";
    // The search starts right after the word, so the slash that ends the word's own segment is the
    // one found: "/Endpoints/abc/Connect" with "/Endpoints" gives "abc".
    return wgw_extract_uri_param(uri, at + std::strlen(word));
}

}  // namespace

// Returns the first match, and 0 for an empty pattern. Callers must test for >= 0, since a match
// at the very start is 0.
int my_string_find(const std::string& text, const std::string& pattern) {
    // Compared in place: every request's URI goes through some thirty of these.
    if (pattern.size() > text.size()) return -1;
    // The bound is written as a sum because text.size() - pattern.size() would wrap around for a
    // pattern longer than the text.
    for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < pattern.size() && lower(text[at + k]) == lower(pattern[k])) ++k;
        if (k == pattern.size()) return (int)at;
    }
    return -1;
}

// There is no error result here: whatever lacks "/api/v1/" counts as HTML. The version is no part
// of the table lookup, so it does not affect the request kind.
QO_MRS_Request_Version_t qo_wgw_parse_request_version(const std::string& uri) {
    return my_string_find(uri, "/api/v1/") >= 0 ? eMRS_REQ_VERSION_1 : eMRS_REQ_VERSION_HTML;
}

// Compared with case, unlike the URI words: "post" gives eMRS_REQ_METHOD_Err, which no table row
// holds.
QO_MRS_Request_Method_t qo_wgw_parse_request_method(const std::string& method) {
    if (method.find("POST") != std::string::npos) return eMRS_REQ_METHOD_POST;
    if (method.find("GET") != std::string::npos) return eMRS_REQ_METHOD_GET;
    if (method.find("DELETE") != std::string::npos) return eMRS_REQ_METHOD_DELETE;
    return eMRS_REQ_METHOD_Err;
}

QO_MRS_Request_Object_t qo_wgw_parse_request_object(const std::string& uri) {
    // The first word found anywhere in the URI wins, so the order matters. "/Endpoints/abc/Upload"
    // must give ENDPOINTS, which the table's upload row asks for; were "/Upload" listed earlier it
    // would give UTILITY, for which the table has no row.
    static const struct {
        const char* word;
        QO_MRS_Request_Object_t object;
    } kWords[] = {{"/Endpoints/", eMRS_REQ_OBJECT_ENDPOINTS}, {"/Messages/", eMRS_REQ_OBJECT_MESSAGES},
                  {"/User", eMRS_REQ_OBJECT_USER},           {"/Logs/", eMRS_REQ_OBJECT_SAVE_LOG},
                  {"/Reports", eMRS_REQ_OBJECT_REPORTS},     {"/Upload", eMRS_REQ_OBJECT_UTILITY},
                  {"/Download", eMRS_REQ_OBJECT_UTILITY}};
    for (const auto& w : kWords)
        if (my_string_find(uri, w.word) >= 0) return w.object;
    return eMRS_REQ_OBJECT_Err;
}

// Words are matched anywhere in the URI, not segment by segment, and the earliest entry in the
// list wins, not the earliest in the URI. The leading slash keeps "/Connect" from matching
// "/Disconnect" and "/Subscribe" from matching "/Unsubscribe". A new word that begins with a
// listed one has to stand before it.
QO_MRS_Request_URI_t qo_wgw_parse_request_uri(const std::string& uri) {
    // "/ConnectQueueFlush" before "/Connect", which is its prefix.
    static const struct {
        const char* word;
        QO_MRS_Request_URI_t action;
    } kWords[] = {{"/ConnectQueueFlush", eMRS_REQ_URI_CONNECT_QUEUE_FLUSH},
                  {"/Connect", eMRS_REQ_URI_CONNECT},
                  {"/Disconnect", eMRS_REQ_URI_DISCONNECT},
                  {"/Subscribe", eMRS_REQ_URI_SUBSCRIBE},
                  {"/Unsubscribe", eMRS_REQ_URI_UNSUBSCRIBE},
                  {"/Publish", eMRS_REQ_URI_PUBLISH},
                  {"/Retrieve", eMRS_REQ_URI_RETRIEVE},
                  {"/RequestData", eMRS_REQ_URI_REQUESTDATA},
                  {"/Edit", eMRS_REQ_URI_EDIT},
                  {"/Login", eMRS_REQ_URI_LOGIN},
                  {"/Logout", eMRS_REQ_URI_LOGOUT},
                  {"/ForgotPassword", eMRS_REQ_URI_FORGOT_PASSWORD},
                  {"/ChangePassword", eMRS_REQ_URI_CHANGE_PASSWORD},
                  {"/GeneratePIN", eMRS_REQ_URI_GENERATE_PIN},
                  {"/Unregister", eMRS_REQ_URI_UNREGISTER},
                  {"/RuntimeData", eMRS_REQ_URI_RUNTIME_DATA},
                  {"/Access", eMRS_REQ_URI_ACCESS},
                  {"/ChangePasscode", eMRS_REQ_URI_CHANGE_PASSCODE},
                  {"/Upload", eMRS_REQ_URI_UPLOAD},
                  {"/Download", eMRS_REQ_URI_DOWNLOAD}};
    for (const auto& w : kWords)
        if (my_string_find(uri, w.word) >= 0) return w.action;
    return eMRS_REQ_URI_Err;
}

// Reads only method, object and uri, so those three must be filled in before the call.
QO_MRS_Request_t qo_wgw_validate_request(const MRS_Request& request) {
    for (const TableRow& row : kRequestTable) {
        if (row.method == request.method && row.object == request.object && row.uri == request.uri) {
            syslog(LOG_DEBUG, "RequestType = %d", (int)row.request);
            return row.request;
        }
    }
    return eMRS_REQ_Err;
}

// Fills in only what the request line tells; body, token, address and the numeric fields stay as
// the caller left them. For POST "/api/v1/Endpoints/abc/Connect" the result is version 1, object
// ENDPOINTS, action CONNECT, kind eMRS_REQ_CONNECT and EndpointID "abc".
void qo_wgw_parse_request(const std::string& method, const std::string& uri, const std::string& query,
                          MRS_Request& request) {
    request.uri_str = uri;
    request.query = query;
    request.query_str = query;
    request.version = qo_wgw_parse_request_version(uri);
    request.method = qo_wgw_parse_request_method(method);
    request.object = qo_wgw_parse_request_object(uri);
    request.uri = qo_wgw_parse_request_uri(uri);
    // Has to follow the three assignments above, whose results are the lookup key.
    request.request = qo_wgw_validate_request(request);
    switch (request.object) {
        case eMRS_REQ_OBJECT_ENDPOINTS: request.EndpointID = segmentBehind(uri, "/Endpoints"); break;
        case eMRS_REQ_OBJECT_MESSAGES: request.EndpointID = segmentBehind(uri, "/Messages"); break;
        // The object UTILITY comes from "/Upload" or "/Download" in the URI, while the identifier
        // is taken from behind "/Utility": "/Utility/abc/Upload" gives "abc", and a URI without
        // that word gives "".
        case eMRS_REQ_OBJECT_UTILITY: request.EndpointID = segmentBehind(uri, "/Utility"); break;
        default: request.EndpointID.clear(); break;
    }
    // Set for the upload action alone; otherwise jek keeps the value it had.
    if (request.uri == eMRS_REQ_URI_UPLOAD) request.jek = segmentBehind(uri, "/Jek");
}

std::string wgw_extract_uri_param(const std::string& text, size_t start) {
    const size_t slash = start <= text.size() ? text.find('/', start) : std::string::npos;
    if (slash == std::string::npos) return "";
    const size_t begin = slash + 1;
    // The end marks are tried in turn, not together: '?' is looked for only when no further slash
    // follows, and '&' only when there is no '?' either. "/abc?x=1&y=2" therefore gives "abc".
    size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.find('?', begin);
    if (end == std::string::npos) end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    std::string segment = text.substr(begin, end - begin);
    // For a segment written as "{abc}" the first and last characters are cut off, which leaves
    // "abc".
    const size_t open = segment.find('{');
    if (open != std::string::npos && segment.find('}', open) != std::string::npos && segment.size() >= 2)
        segment = segment.substr(1, segment.size() - 2);
    return segment;
}

// Gives a string member's bare value, without quotes. Each of these body readers parses the whole
// body again, so a caller that needs several members does better to keep one WgRequestBody.
std::string wgw_get_request_body_name_value(const std::string& body, const std::string& name) {
    return WgRequestBody(body).text({name.c_str()});
}

// Gives the member's JSON text instead, so a string keeps its quotes and the result can be parsed
// again.
std::string wgw_get_request_body_data_value(const std::string& body, const std::string& name) {
    return WgRequestBody(body).json(name.c_str());
}

std::string wgw_get_request_AdditionalParameters(const std::string& body, const std::string& name) {
    return WgRequestBody(body).text({"AdditionalParameters", name.c_str()});
}

// Follows the nested path userAccess, passcode, pin; a missing step anywhere on it gives "".
std::string wgw_get_request_pin(const std::string& body) {
    return WgRequestBody(body).text({"userAccess", "passcode", "pin"});
}

std::string wgw_get_request_pin_access(const std::string& body) {
    return WgRequestBody(body).text({"userAccess", "passcode", "access"});
}

// The name is searched for as plain text with case, and the first hit counts. An absent name, an
// empty value and a value without leading digits all give 0, so a caller cannot tell them from a
// real 0.
int32_t wgw_extract_GetRequest_Parameter(const std::string& query, const std::string& nameWithEquals) {
    const size_t at = query.find(nameWithEquals);
    if (at == std::string::npos) return 0;
    const size_t begin = at + nameWithEquals.size();
    const size_t end = query.find('&', begin);
    const std::string value = query.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (value.empty()) return 0;
    errno = 0;
    // Stops at the first character that is no digit, so "30abc" gives 30. Out of range input
    // saturates in strtoll and is then clamped below: "9999999999" becomes 2147483647 instead of
    // wrapping to another number.
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return (int32_t)number;
}

int32_t wgw_extract_LongPollingTimeout(const std::string& query) {
    return wgw_extract_GetRequest_Parameter(query, "LongPollingTimeout=");
}

int32_t wgw_extract_MessageCount(const std::string& query) {
    return wgw_extract_GetRequest_Parameter(query, "MessageCount=");
}

// The code goes out as its enum number, so the values of QO_MRS_Response_t are part of the web
// API.
void wgw_generate_std_response(QO_MRS_Response_t code, const std::string& message, uint32_t timeStamp,
                               std::string& out) {
    Node answer(json_new(JSON_NODE));
    if (timeStamp != 0) json_push_back(answer.get(), json_new_i("TimeStamp", timeStamp));
    json_push_back(answer.get(), json_new_i("code", code));
    json_push_back(answer.get(), json_new_a("message", message.c_str()));
    out = wg_json_taken(json_write(answer.get()));
}

// Every value except TimeStamp is written as a JSON string, the encryption setting included.
void wgw_generate_token_response(const std::string& endpoint, const std::string& token, const std::string& serverType,
                                 const std::string& encryption, uint32_t timeStamp, std::string& out) {
    Node answer(json_new(JSON_NODE));
    json_push_back(answer.get(), json_new_a("SenderID", "VUM"));
    json_push_back(answer.get(), json_new_a("TargetID", endpoint.c_str()));
    if (timeStamp != 0) json_push_back(answer.get(), json_new_i("TimeStamp", timeStamp));
    json_push_back(answer.get(), json_new_a("token", token.c_str()));
    json_push_back(answer.get(), json_new_a("ServerType", serverType.c_str()));
    json_push_back(answer.get(), json_new_a("EnableEncryption", encryption.c_str()));
    out = wg_json_taken(json_write(answer.get()));
}

namespace {

// An answer formatted already: its own top-level "messages" member (any case).
bool formattedAnswer(JSONNODE* root) { return wg_member_no_case(root, "messages") != nullptr; }

}  // namespace

int wgw_is_already_formatted_response(const char* message, long length) {
    if (!message || length < 1) return 0;
    // Parses up to the first zero byte or `length`, whichever comes first. The strlen means that
    // the message must be zero-terminated even though a length is given.
    Node root(json_parse_n(message, std::strlen(message) < (size_t)length ? std::strlen(message) : (size_t)length));
    return formattedAnswer(root.get()) ? 1 : 0;
}

// Returns the number of messages answered; on 0 `out` is left untouched. A formatted message is
// answered alone and plain ones are gathered in an array, because a formatted one already carries
// its own "messages" member and cannot be an element.
int wgw_generate_message_array_response(mqd_t queue, uint32_t largestCount, const std::string& endpoint,
                                        uint32_t timeStamp, std::string& out) {
    constexpr size_t kAnswerBytes = 102400;
    mq_attr attributes{};
    if (mq_getattr(queue, &attributes) != 0 || attributes.mq_curmsgs == 0) {
        syslog(LOG_DEBUG, "[%s] queue is empty", endpoint.c_str());
        return 0;
    }
    const size_t size = (size_t)attributes.mq_msgsize;
    // mq_timedreceive refuses a buffer smaller than the queue's message size; the extra byte holds
    // the terminating zero that the text functions below depend on.
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    // Never waits: a deadline already past makes an empty queue answer at once. At most the
    // messages counted above are read, so the last one needs no read that finds the queue
    // empty; one that came since is the next Retrieve's.
    const struct timespec past {};
    long left = attributes.mq_curmsgs;
    auto receive = [&]() -> ssize_t {
        if (left-- <= 0) return -1;
        const ssize_t got = mq_timedreceive(queue, buffer.get(), size, nullptr, &past);
        if (got >= 0) buffer[(size_t)got] = '\0';
        return got;
    };
    // Each message is read once: whether it is an answer formatted already, and its Data.
    Node current;
    // Leaves the parsed message in `current`, which the loop below takes over as Data. It must
    // therefore run after each receive and before the message is added.
    auto formatted = [&](ssize_t got) {
        current.reset(got < 1 ? nullptr : json_parse_n(buffer.get(), std::strlen(buffer.get())));
        return formattedAnswer(current.get());
    };
    ssize_t got = receive();
    if (got < 0) return 0;
    if (formatted(got)) {
        syslog(LOG_DEBUG, "Formatted Message");
        // Goes out as it came, apart from the secrets: neither endpoint nor timeStamp is added to
        // it.
        out = buffer.get();
        wg_strip_secrets(out);
        return 1;
    }
    Node messages(json_new(JSON_ARRAY));
    // With this name the finished answer has the same top-level member that formattedAnswer looks
    // for.
    json_set_name(messages.get(), "messages");
    int count = 0;
    size_t total = 0;
    // The buffer already holds a plain message on entry, so each round first adds the message at
    // hand and only then fetches the next. Even a largestCount of 0 thus yields one message, which
    // is needed because it has already left the queue.
    for (;;) {
        Node element(json_new(JSON_NODE));
        if (timeStamp != 0) json_push_back(element.get(), json_new_i("TimeStamp", timeStamp));
        // Numbers the messages from 0 within this answer; the count starts again with the next
        // one.
        json_push_back(element.get(), json_new_i("MessageId", count));
        json_push_back(element.get(), json_new_a("SenderID", "VUM"));
        json_push_back(element.get(), json_new_a("TargetID", endpoint.c_str()));
        json_push_back(element.get(), json_new_a("MessageType", "PropertyChange"));
        std::string text = buffer.get();
        // A message that held a secret is read again as it leaves; any other as it was read.
        JSONNODE* data = wg_strip_secrets(text) ? json_parse(text.c_str()) : current.release();
        if (!data) data = json_new_a("", text.c_str());  // no JSON: carried as text
        json_set_name(data, "Data");
        json_push_back(element.get(), data);
        // Released to the array, which frees it from now on; the same holds for `data` in the line
        // above.
        json_push_back(messages.get(), element.release());
        ++count;
        total += std::strlen(buffer.get());
        // Checked after adding, so the limit may be passed by one message: with messages of 40000
        // bytes the total runs 40000, 80000, 120000, and three go out. The total counts the bytes
        // as received, without the wrapping around each message. Stopping before the next receive
        // leaves the remaining messages in the queue.
        if (total > kAnswerBytes || (uint32_t)count >= largestCount) break;
        got = receive();
        if (got < 0) break;
        if (formatted(got)) {
            // Answered on its own by the next Retrieve: back to the end of the queue.
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            // mq_timedsend takes an absolute CLOCK_REALTIME time, so this waits at most one second
            // for room in a full queue.
            deadline.tv_sec += 1;
            // The raw bytes go back with their secrets still in them; those are stripped when the
            // message is taken out again for an answer. The loop has to end here, or it could
            // receive the same message again.
            mq_timedsend(queue, buffer.get(), (size_t)got, 0, &deadline);
            syslog(LOG_DEBUG, "Formatted Message, put it back");
            syslog(LOG_DEBUG, "%s", qo_redact::forLog(LOG_DEBUG, buffer.get()).c_str());
            break;
        }
    }
    syslog(LOG_DEBUG, "Unformatted Messages: count = %d, size = %d", count, (int)total);
    Node answer(json_new(JSON_NODE));
    json_push_back(answer.get(), messages.release());
    out = wg_json_taken(json_write(answer.get()));
    return count;
}
