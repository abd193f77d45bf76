// What the HTTP layer hands to a program and what it takes back: one request as received
// and one reply to send. Plain data, so the program's answers are pure functions of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qo {
namespace http {

struct Request {
    uint64_t connectionId = 0;  // unique among the open connections
    std::string method;
    std::string path;     // the raw path as sent, undecoded, without the query
    std::string query;    // the query text, %XX and "+" decoded; empty when none
    bool queryValid = true;  // false when a "%" is not followed by two hexadecimal digits
    std::string version;  // "HTTP/1.1"
    std::string peer;     // the client's address, without port
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;     // the whole body (empty for a multipart upload, whose parts stream)
    bool multipart = false;
    bool bodyTooLarge = false;  // the body passed the server's cap and was dropped

    // The first header of that name (any letter case), or "".
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct Reply {
    enum class Kind {
        Send,    // send status, headers and the body or the file range
        Upload,  // take the multipart parts of this request; the reply follows at its end
        Later,   // the reply follows from another thread through Server::answer; the serving
                 // thread goes on with other connections meanwhile
    };
    Kind kind = Kind::Send;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // the layer adds Content-Length
    std::string body;
    // A file range in place of the body: the layer owns and closes the descriptor.
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool close = false;  // close the connection once the reply is sent

    void add(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    // The first header of that name (any letter case), or "".
    std::string header(const std::string& name) const;
};

// What a program gives the layer: called on the layer's serving threads. The calls of one
// connection come one at a time, on one thread; with several threads, calls of different
// connections may run at once.
class Handler {
public:
    virtual ~Handler() = default;
    virtual Reply onRequest(const Request& request) = 0;
    // A multipart upload that onRequest accepted (Reply::Kind::Upload): each part begins
    // with its file name, brings its data in order and ends; onUploadEnd gives the reply.
    virtual void onPartBegin(uint64_t /*connectionId*/, const std::string& /*fileName*/) {}
    virtual bool onPartData(uint64_t /*connectionId*/, const char* /*data*/, size_t /*size*/) { return true; }
    virtual void onPartEnd(uint64_t /*connectionId*/) {}
    virtual Reply onUploadEnd(uint64_t connectionId) = 0;
    // The connection is gone (closed by either side or by the stop).
    virtual void onClose(uint64_t /*connectionId*/) {}
};

}  // namespace http
}  // namespace qo
