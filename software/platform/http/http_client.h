// The HTTP kit's client: outgoing connections over non-blocking sockets (TLS on request),
// driven by poll() on the caller's thread, each connection's events handed to one handler.
//
// Events and what the handler's result does:
//   Poll    every connection at every poll, before the wait   nonzero closes the connection
//   Connect the connect (and TLS handshake) succeeded          0 closes the connection
//   Reply   a whole reply arrived: the header block and, with   0 closes the connection
//           "Content-Length", that many content bytes; without
//           it, what has arrived
//   Close   the connection is gone; a failed connect, a peer's  ignored
//           close, a handler's result, the 60-second idle limit
// Input that is no HTTP arrives as a reply whose status word is "/qo_homekit" and whose
// content is the raw bytes (see HttpParser).
//
// connect() and wakeUp() are safe from any thread; everything else belongs to the thread that
// polls. A thread that polls (or destroys) a client with TLS connections keeps SIGPIPE blocked
// from then on: OpenSSL's writes to a peer that has gone must not end the program.
#pragma once

#include "http_connection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qo {
namespace http {

class TlsContext;

enum class Event { Poll = 100, Connect = 101, Auth = 102, Request = 103, Reply = 104, Close = 105 };

class HttpClient {
public:
    using Handler = std::function<int(HttpConnection& connection, Event event)>;

    // A connection without traffic for longer than this (divided by QO_TIME_SCALE) is closed.
    static constexpr long kIdleMs = 60000;

    explicit HttpClient(Handler handler);
    // Closes every connection; the handler sees each one's close event.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a connection to an IPv4 host name or dotted address and returns it at once; its
    // Connect or Close event follows during a poll. nullptr when the host is no bare name or
    // address (blanks, control bytes, a scheme or a path), does not resolve, or no socket or
    // TLS session can be made. With useTls the server is verified against QO_CA_FILE.
    HttpConnection* connect(const std::string& host, int port, bool useTls, void* tag = nullptr);

    // Delivers the poll events, waits up to waitMs for network work and does it. Returns the
    // number of connections; 0 at once when there are none.
    int poll(int waitMs);

    // Ends the wait of a poll under way (or the next one) at once.
    void wakeUp();

    // Starts a thread with a name (at most 15 characters are kept); its owner joins it.
    static std::thread startThread(const std::string& name, std::function<void()> body);

private:
    void adoptPending();
    bool anyTls() const;
    void startTls(HttpConnection& c);
    void stepHandshake(HttpConnection& c);
    void connected(HttpConnection& c);
    void receive(HttpConnection& c);
    void deliverReplies(HttpConnection& c);
    void flush(HttpConnection& c);
    void closeMarked();

    Handler handler_;
    int wakeFd_ = -1;
    std::vector<std::unique_ptr<HttpConnection>> connections_;  // poll thread only
    std::mutex pendingLock_;
    std::vector<std::unique_ptr<HttpConnection>> pending_;  // guarded by pendingLock_
    std::unique_ptr<TlsContext> tls_;                       // made once, under pendingLock_
};

}  // namespace http
}  // namespace qo
