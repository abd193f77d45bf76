// The HTTP layer of the programs: one server over libmicrohttpd on internal threads that
// poll() their connections (epoll stalls at about 128 connections in this library). With one
// thread every request, upload event and close notice runs one at a time on it; with a pool a
// connection stays on one thread, while different connections run side by side. A reply that
// takes long to make is made on another thread (Reply::Kind::Later, then answer()) while the
// serving thread goes on. A connection idle past the time-out is closed, and the connections
// of one client address and of all together are bounded, so a client that opens many and
// never finishes them cannot lock the others out. Each request, head and body, must arrive
// whole within a bound of its own however slowly it trickles in (an accepted upload within a
// longer one), and each reply must be taken whole within another; the time the program takes
// to make a reply counts against neither. When the server is full a new connection takes the
// place of the oldest connection of the address holding most, whatever it is doing. Plain
// HTTP, or TLS from two PEM files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "qo_http_message.h"

struct MHD_Daemon;
struct MHD_Connection;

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
        // A request, head and body, not whole this long after the connection opened or its
        // last reply was sent closes the connection; 0 never.
        unsigned requestTimeoutMs = 0;
        // The same for a multipart upload the handler accepted, counted from its head.
        unsigned uploadTimeoutMs = 0;
        // A reply not taken whole by the client this long after it was queued closes the
        // connection; 0 never.
        unsigned replyTimeoutMs = 0;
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
    // The reply of a request answered Reply::Kind::Later; from any thread. False when the
    // connection is gone (the reply is dropped).
    bool answer(uint64_t connectionId, Reply reply);
    // Whether the client of a connection waiting for a Later reply has gone (it closed its
    // end, or the connection is shut or closed): the library does not watch a waiting one.
    bool peerGone(uint64_t connectionId);

    // Internals for the library's callbacks.
    struct Call;
    Handler& handler() { return handler_; }
    // A new connection: its id; when the server is full, the oldest connection of the address
    // holding most is shut, whatever it is doing.
    uint64_t connectionOpened(int fd, const std::string& peer);
    enum class Phase { Request, Upload, Working, Reply };
    void enter(uint64_t id, Phase phase);  // the connection's time bound from now on
    void requestDone(uint64_t id);         // the reply is sent: the next request is awaited
    void connectionClosed(uint64_t id);
    // A Later reply: true when the connection was suspended until answer(); false with the
    // reply in `ready` when it is there already (or the connection cannot wait).
    bool defer(uint64_t id, struct MHD_Connection* connection, Reply& ready);
    // The reply answer() left for a resumed connection; false when none is there yet.
    bool takeAnswer(uint64_t id, Reply& ready);
    size_t maxBody() const { return maxBody_; }

private:
    Handler& handler_;
    mutable std::mutex lock_;  // guards daemon_ between the owner's calls
    MHD_Daemon* daemon_ = nullptr;
    std::string cert_, key_;  // PEM texts the library reads while it runs
    size_t maxBody_ = 0;
    std::atomic<uint64_t> lastConnection_{0};
    std::atomic<size_t> open_{0};

    using Clock = std::chrono::steady_clock;
    struct Tracked {
        int fd = -1;
        std::string peer;
        Clock::time_point opened;
        Phase phase = Phase::Request;
        Clock::time_point since;  // the phase's start
        bool shut = false;  // shut by the server, the library's close notice still to come
        struct MHD_Connection* suspended = nullptr;  // waiting for answer()
        bool answered = false;  // `reply` holds the Later reply
        Reply reply;
    };
    void sweep();                  // the time bounds' thread
    // A connection's phase ends at `due`: the sweeper is woken when it sleeps past it.
    void deadlineAt(Clock::time_point due);
    uint64_t trackOpened(int fd, const std::string& peer);  // connectionOpened's table work
    void shutLocked(Tracked& t);   // tableLock_ held
    std::chrono::milliseconds boundOf(Phase phase) const;
    std::mutex tableLock_;         // guards table_, live_ and stopping_; held while a socket is
                                   // shut or a connection resumed, so the library cannot close
                                   // and reuse that descriptor or connection meanwhile
    std::map<uint64_t, Tracked> table_;
    size_t live_ = 0;  // connections in table_ not shut
    bool stopping_ = false;
    size_t limit_ = 0;
    std::chrono::milliseconds requestTimeout_{0}, uploadTimeout_{0}, replyTimeout_{0};
    std::thread sweeper_;
    std::mutex sweepLock_;
    std::condition_variable sweepWake_;
    bool sweepStop_ = false;  // guarded by sweepLock_
    bool sweepRecheck_ = false;  // a nearer deadline came; guarded by sweepLock_
    Clock::time_point sweepNext_ = Clock::time_point::max();  // the sweeper's wake; guarded by sweepLock_
};

// "%XX" and "+" decoded; false when a "%" is not followed by two hexadecimal digits.
bool urlDecode(const std::string& text, std::string& out);

}  // namespace http
}  // namespace qo
