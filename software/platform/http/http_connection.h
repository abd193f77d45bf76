// One outgoing connection of an HttpClient. The client owns it from connect until its close
// event; the handler uses it during its events on the poll thread, other threads only compare
// its address.
#pragma once

#include "http_message.h"
#include "http_parser.h"

#include <chrono>
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;

namespace qo {
namespace http {

class HttpClient;

class HttpConnection {
public:
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // The caller's tag given at connect (the handler tells its connections apart by it).
    void* tag() const { return tag_; }
    void setTag(void* tag) { tag_ = tag; }

    // Queue bytes to send; they leave during the poll. Return the number of bytes taken.
    size_t write(const void* bytes, size_t length);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The reply of the current reply event: status word in uri, reason in version.
    const HttpMessage& reply() const { return reply_; }
    // A header of the current reply (case ignored), or nullptr.
    const char* header(const char* name) const { return reply_.header(name); }

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool usesTls() const { return useTls_; }
    // The local TCP port once connected, else 0.
    int localPort() const { return localPort_; }

private:
    friend class HttpClient;
    enum class State { Connecting, Handshake, Connected };

    HttpConnection(int fd, const std::string& host, int port, bool useTls, void* tag);

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string host_;
    int port_ = 0;
    bool useTls_ = false;
    void* tag_ = nullptr;
    State state_ = State::Connecting;
    bool closing_ = false;
    int connectError_ = 0;     // a connect that failed at once: reported as a close
    bool tlsWantsWrite_ = false;
    int localPort_ = 0;
    // Bytes queued to send; those before sendOffset_ have left. Skipping by offset keeps a
    // large request's partial sends linear (erasing the front each time is quadratic).
    std::string sendBuffer_;
    size_t sendOffset_ = 0;
    bool sendPending() const { return sendOffset_ < sendBuffer_.size(); }
    HttpParser parser_;
    HttpMessage reply_;
    std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace http
}  // namespace qo
