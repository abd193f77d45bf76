// The web gateway's own request readers, without its HTTP server: the input is a method, a
// URI, a query, a body and a member name, split at NUL bytes. The request is read and
// classified, the URI's fields, the query's numbers and the body's members taken out, and
// the answers written. Whatever comes in: a request of a kind has a method and an object,
// every field taken from the URI is a piece of it, a number the query does not name reads
// 0, a body that is no JSON gives no member, and the answers are JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qo_json.h"
#include "qo_wg_request.h"
#include "wg_secret_filter.h"

namespace {

// The line of a broken expectation goes to stderr before the abort, for the crash report.
void checkAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_wg_request.cpp:%d: expectation broken\n", line);
    std::abort();
}
#define check(ok) checkAt((ok), __LINE__)

bool isJson(const std::string& text) {
    JSONNODE* node = json_parse_n(text.data(), text.size());
    if (!node) return false;
    json_delete(node);
    return true;
}

bool pieceOf(const std::string& field, const std::string& whole) {
    return field.empty() || whole.find(field) != std::string::npos ||
           // braces around a field are dropped
           whole.find("{" + field + "}") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(5);
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part + 1 < parts.size())
            ++part;
        else
            parts[part] += (char)data[i];
    }
    const std::string& method = parts[0];
    const std::string& uri = parts[1];
    const std::string& query = parts[2];
    const std::string& body = parts[3];
    const std::string& name = parts[4];

    MRS_Request request;
    qo_wgw_parse_request(method, uri, query, request);
    // A kind comes from a method and an object (the user get and the log save have no action).
    if (request.request != eMRS_REQ_Err)
        check(request.method != eMRS_REQ_METHOD_Err && request.object != eMRS_REQ_OBJECT_Err &&
              (request.uri != eMRS_REQ_URI_Err || request.request == eMRS_REQ_USER_GET ||
               request.request == eMRS_REQ_SAVE_LOG));
    check(request.version == (my_string_find(uri, "/api/v1/") >= 0 ? eMRS_REQ_VERSION_1 : eMRS_REQ_VERSION_HTML));
    check(pieceOf(request.EndpointID, uri));
    check(pieceOf(request.jek, uri));
    check(request.uri_str == uri && request.query == query);
    for (size_t start : {size_t(0), name.size(), uri.size(), uri.size() + 1})
        check(pieceOf(wgw_extract_uri_param(uri, start), uri));

    // A number the query does not name reads 0.
    const std::string key = name + "=";
    if (query.find(key) == std::string::npos) check(wgw_extract_GetRequest_Parameter(query, key) == 0);
    if (query.find("LongPollingTimeout=") == std::string::npos) check(wgw_extract_LongPollingTimeout(query) == 0);
    if (query.find("MessageCount=") == std::string::npos) check(wgw_extract_MessageCount(query) == 0);

    // Body readers: nothing out of a body that is no JSON.
    const bool json = isJson(body);
    const std::vector<std::string> values = {
        wgw_get_request_body_name_value(body, name), wgw_get_request_body_data_value(body, name),
        wgw_get_request_AdditionalParameters(body, name), wgw_get_request_pin(body),
        wgw_get_request_pin_access(body)};
    if (!json)
        for (const std::string& value : values) check(value.empty());
    const int formatted = wgw_is_already_formatted_response(body.c_str(), (long)body.size());
    check(formatted == 0 || formatted == 1);
    std::string stripped = body;
    if (!wg_strip_secrets(stripped)) check(stripped == body);

    // The answers carry any text and stay JSON.
    std::string answer;
    wgw_generate_std_response(eMRS_RES_Validation_Failure, body, (uint32_t)size, answer);
    check(isJson(answer));
    wgw_generate_token_response(request.EndpointID, name, query, method, 0, answer);
    check(isJson(answer));
    return 0;
}
