// The HTTP layer of the programs: one server over libmicrohttpd on internal threads that
// poll() their connections (epoll stalls at about 128 connections in this library). With one
// thread every request, upload event and close notice runs one at a time on it; with a pool a
// connection stays on one thread, while different connections run side by side. A connection
// idle past the time-out is closed, and the connections of one client address and of all
// together are bounded, so a client that opens many and never finishes them cannot lock the
// others out. Plain HTTP, or TLS from two PEM files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "qo_http_message.h"

struct MHD_Daemon;

namespace qo {
namespace http {

class Server {
public:
    struct Options {
        std::string ip;    // address to bind (IPv4 text); empty binds every address
        std::string port;  // decimal port text
        std::string certFile, keyFile;  // both set: TLS with these PEM files
        size_t maxBody = 262144 + 16;   // a longer body is not dispatched (Request::bodyTooLarge)
        unsigned threads = 1;            // polling threads (at least 1)
        unsigned timeoutSeconds = 0;     // a connection idle this long is closed; 0 never
        unsigned perAddressLimit = 0;    // connections open at once from one address; 0 any
        unsigned connectionLimit = 0;    // connections open at once in all; 0 the library's
    };

    explicit Server(Handler& handler) : handler_(handler) {}
    ~Server();  // stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts the serving thread; false (logged) when the address, the port, the
    // TLS files or the bind fail. A running server is stopped first.
    bool start(const Options& options);
    // Closes every connection and the listener and joins the serving threads; the address can
    // be bound again at once. Safe when not running; never call it from a serving thread.
    void stop();
    bool running() const;
    // The port bound (useful when the port text was "0").
    uint16_t boundPort() const;
    // Connections open now.
    size_t openConnections() const { return open_.load(); }

    // Internals for the library's callbacks.
    struct Call;
    Handler& handler() { return handler_; }
    uint64_t nextConnectionId() { return ++lastConnection_; }
    void connectionOpened() { ++open_; }
    void connectionClosed() { --open_; }
    size_t maxBody() const { return maxBody_; }

private:
    Handler& handler_;
    mutable std::mutex lock_;  // guards daemon_ between the owner's calls
    MHD_Daemon* daemon_ = nullptr;
    std::string cert_, key_;  // PEM texts the library reads while it runs
    size_t maxBody_ = 0;
    std::atomic<uint64_t> lastConnection_{0};
    std::atomic<size_t> open_{0};
};

// "%XX" and "+" decoded; false when a "%" is not followed by two hexadecimal digits.
bool urlDecode(const std::string& text, std::string& out);

}  // namespace http
}  // namespace qo
