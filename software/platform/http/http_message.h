// One parsed HTTP message as the client kit hands it to its event handler: a request, a reply,
// or raw input wrapped into a request for "/qo_homekit".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qo {
namespace http {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpMessage {
    // A request: its method ("GET" ... "MKCOL"), URI without the query, version without
    // "HTTP/" ("1.1"). A reply: method holds the first word ("HTTP/1.1", "EVENT/1.0"), uri the
    // status word ("200") and version the reason ("OK").
    std::string method;
    std::string uri;
    std::string version;
    std::string query;  // after the first "?" of a request's URI, without it
    bool isReply = false;
    std::vector<HttpHeader> headers;
    std::string content;
    size_t contentLength = 0;

    // The value of the first header of that name (case ignored), or nullptr.
    const char* header(const char* name) const;
};

}  // namespace http
}  // namespace qo
