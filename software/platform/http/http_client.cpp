/*
 * Drives non-blocking HTTP and HTTPS connections from one poll loop and reports to a single
 * handler through poll, connect, reply and close events. connect puts new connections in pending_
 * under a lock and wakes the loop; poll adopts them, moves them through connecting, TLS handshake
 * and connected, and then sends and receives. Code that wants a connection ended only sets
 * closing_. closeMarked, at the end of the round, removes it and sends the close event, so the
 * list does not shrink while it is being walked.
 */
#include "http_client.h"

#include "qo_settings.h"
#include "tls_context.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qo {
namespace http {
namespace {

// A reply that grows beyond this without completing ends its connection: no download range
// or upload answer comes near it.
constexpr size_t kMaxReceive = 16u << 20;
// For plain sockets, a read shorter than this is also the sign that the socket is empty.
constexpr size_t kReadChunk = 65536;

// A bare host name or dotted address: letters, digits, '-' and '.'. Anything else (a blank,
// a control byte, a scheme, a port or a path) would end up in a "Host" header.
bool isBareHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Looks up IPv4 only and takes the first address found. getaddrinfo blocks, so the thread that
// calls connect waits for the name lookup.
bool resolve(const std::string& host, int port, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

// OpenSSL writes with write(), which raises SIGPIPE when the peer has gone: a thread that
// serves TLS connections keeps the signal blocked from then on, so a closed connection never
// ends the program (its writes fail with EPIPE instead).
void holdBackSigpipe() {
    // The signal mask belongs to a thread, so the flag is kept per thread too.
    thread_local bool held = false;
    if (held) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    held = true;
}

int localPortOf(int fd) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

}  // namespace

HttpClient::HttpClient(Handler handler) : handler_(std::move(handler)) {
    // Non-blocking, so neither a wake-up nor the read that clears it can stall. Without the
    // descriptor the loop still works, but notices new connections only after its wait.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) syslog(LOG_ERR, "HTTP: no wake-up descriptor: %s", std::strerror(errno));
}

// Connections never adopted by a poll are taken in first, so they get their close event too. The
// handler therefore has to be usable until this destructor ends.
HttpClient::~HttpClient() {
    adoptPending();
    if (anyTls()) holdBackSigpipe();
    for (auto& c : connections_) c->closing_ = true;
    closeMarked();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Returns null when the connection could not be set up. Otherwise the client keeps ownership, and
// the pointer is valid until the handler returns from the close event. A non-null result does not
// mean connected: success and later failures arrive as events from poll.
HttpConnection* HttpClient::connect(const std::string& host, int port, bool useTls, void* tag) {
    if (!isBareHost(host) || port < 1 || port > 65535) {
        syslog(LOG_WARNING, "HTTP: refused to connect to a host that is no bare name or address");
        return nullptr;
    }
    sockaddr_in address{};
    if (!resolve(host, port, address)) {
        syslog(LOG_WARNING, "HTTP: cannot resolve %s", host.c_str());
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        syslog(LOG_ERR, "HTTP: no socket: %s", std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<HttpConnection> c(new HttpConnection(fd, host, port, useTls, tag));
    const int one = 1;
    // Sends small requests at once instead of holding them back to be joined with later bytes.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (useTls) {
        // The first TLS connection creates the context shared by all later ones, and the lock
        // keeps two threads from both creating it. The guard must end with this block, because the
        // same lock is taken again below.
        std::lock_guard<std::mutex> guard(pendingLock_);
        if (!tls_) tls_.reset(new TlsContext(settings().caFile));
        c->ssl_ = tls_->newSession(fd, host);
        if (!c->ssl_) return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        c->connectError_ = errno;  // reported as a close at the next poll, like a later failure
    HttpConnection* result = c.get();
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pending_.push_back(std::move(c));
    }
    // Without this a loop already waiting would leave the new connection unadopted until its
    // timeout.
    wakeUp();
    return result;
}

void HttpClient::wakeUp() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    // The result can be ignored: a counter too full to take another write is already readable and
    // wakes the loop.
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

std::thread HttpClient::startThread(const std::string& name, std::function<void()> body) {
    return std::thread([name, body]() {
        // Linux allows 15 characters plus the terminator and rejects a longer name altogether.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
    });
}

void HttpClient::adoptPending() {
    std::lock_guard<std::mutex> guard(pendingLock_);
    for (auto& c : pending_) connections_.push_back(std::move(c));
    pending_.clear();
}

bool HttpClient::anyTls() const {
    for (const auto& c : connections_)
        if (c->ssl_) return true;
    return false;
}

// Does one round: poll events, a wait of up to waitMs, socket work, then closing. Returns the
// number of connections left. With none it returns 0 at once without waiting, so a caller that
// loops has to pace itself.
int HttpClient::poll(int waitMs) {
    adoptPending();
    if (connections_.empty()) return 0;
    if (anyTls()) holdBackSigpipe();

    // The poll events may queue bytes; they go out at once where the socket takes them.
    for (size_t i = 0; i < connections_.size(); ++i) {
        HttpConnection& c = *connections_[i];
        if (c.closing_) continue;
        // The return values differ by event: non-zero closes here, while for connect and reply it
        // is zero that closes.
        if (handler_(c, Event::Poll) != 0) c.closing_ = true;
        if (!c.closing_ && c.state_ == HttpConnection::State::Connected && c.sendPending()) flush(c);
    }

    std::vector<pollfd> fds;
    fds.reserve(connections_.size() + 1);
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    // A negative wait becomes 0, since poll() would take it as waiting without limit.
    int timeout = waitMs < 0 ? 0 : waitMs;
    for (auto& owned : connections_) {
        HttpConnection& c = *owned;
        short events = 0;
        if (c.closing_ || c.connectError_) {
            // Something is already due to be closed, so the round must not sleep first.
            timeout = 0;
        } else if (c.state_ == HttpConnection::State::Connecting) {
            events = POLLOUT;
        } else if (c.state_ == HttpConnection::State::Handshake) {
            // Waits only for the direction OpenSSL asked for. A socket is nearly always writable,
            // so asking for POLLOUT without need would make the loop spin.
            events = c.tlsWantsWrite_ ? POLLOUT : POLLIN;
        } else {
            events = POLLIN;
            if (c.sendPending() || c.tlsWantsWrite_) events |= POLLOUT;
        }
        // poll() skips a negative descriptor. The entry is still added so that fds[i + 1] belongs
        // to connections_[i].
        fds.push_back(pollfd{events ? c.fd_ : -1, events, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
        syslog(LOG_ERR, "HTTP: poll failed: %s", std::strerror(errno));
    if (fds[0].revents & POLLIN) {
        // One read resets the counter, however many wake-ups were added up in it.
        uint64_t count;
        ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
        (void)ignored;
    }

    // A handler's connect during this round waits in pending_: fds and connections_ match.
    const size_t polled = fds.size() - 1;
    const auto now = std::chrono::steady_clock::now();
    const auto idleLimit = std::chrono::milliseconds(scaled(kIdleMs));
    for (size_t i = 0; i < polled && i < connections_.size(); ++i) {
        HttpConnection& c = *connections_[i];
        const short revents = fds[i + 1].revents;
        if (c.closing_) continue;
        if (c.connectError_) {
            c.closing_ = true;
            continue;
        }
        if (revents) {
            if (c.state_ == HttpConnection::State::Connecting) {
                int error = 0;
                socklen_t len = sizeof error;
                // Writability only says that the connect attempt is over; SO_ERROR says how it
                // ended.
                if (getsockopt(c.fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                    c.closing_ = true;
                    continue;
                }
                c.lastActivity_ = now;
                c.localPort_ = localPortOf(c.fd_);
                if (c.useTls_) {
                    c.state_ = HttpConnection::State::Handshake;
                    stepHandshake(c);
                } else {
                    connected(c);
                }
            } else if (c.state_ == HttpConnection::State::Handshake) {
                stepHandshake(c);
            } else {
                // A TLS read that had to write first goes on once the socket takes bytes.
                const bool readWaitsForWrite = c.tlsWantsWrite_ && !c.sendPending();
                if (revents & POLLOUT) flush(c);
                // Hang-ups and errors go through receive as well, so bytes that arrived before the
                // close are still delivered.
                if (!c.closing_ && ((revents & (POLLIN | POLLHUP | POLLERR)) || (readWaitsForWrite && (revents & POLLOUT))))
                    receive(c);
            }
        }
        // A handler may have set lastActivity_ later than now; the difference is then negative and
        // does not count as idle. Handshake steps do not renew the time, so the whole handshake
        // has to fit within the limit.
        if (!c.closing_ && now - c.lastActivity_ > idleLimit) c.closing_ = true;
    }
    closeMarked();
    return static_cast<int>(connections_.size());
}

void HttpClient::stepHandshake(HttpConnection& c) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
    // would be taken for a failure of this one. The same clearing precedes each read and write.
    ERR_clear_error();
    const int rc = SSL_do_handshake(c.ssl_);
    if (rc == 1) {
        c.tlsWantsWrite_ = false;
        connected(c);
        return;
    }
    const int error = SSL_get_error(c.ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        c.tlsWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        return;
    }
    // A certificate problem is logged by its own reason, which says more than the general
    // handshake error.
    const long verify = SSL_get_verify_result(c.ssl_);
    syslog(LOG_WARNING, "HTTP: TLS handshake with %s:%d failed: %s", c.host_.c_str(), c.port_,
           verify != X509_V_OK ? X509_verify_cert_error_string(verify) : TlsContext::lastError().c_str());
    c.closing_ = true;
}

// Reached straight after the TCP connect or after the handshake. The state changes before the
// handler runs, and bytes the handler queues are sent at once instead of in the next round.
void HttpClient::connected(HttpConnection& c) {
    c.state_ = HttpConnection::State::Connected;
    c.lastActivity_ = std::chrono::steady_clock::now();
    if (handler_(c, Event::Connect) == 0) c.closing_ = true;
    if (!c.closing_ && c.sendPending()) flush(c);
}

// Sends until the buffer is empty or the socket takes no more. sendOffset_ marks how far it got,
// so after an early return the next call continues there.
void HttpClient::flush(HttpConnection& c) {
    while (c.sendPending()) {
        const char* from = c.sendBuffer_.data() + c.sendOffset_;
        const size_t left = c.sendBuffer_.size() - c.sendOffset_;
        ssize_t n;
        if (c.ssl_) {
            ERR_clear_error();
            // SSL_write takes an int length, so one call is limited to 1 << 30 bytes and the loop
            // sends the rest.
            const int rc = SSL_write(c.ssl_, from, static_cast<int>(std::min<size_t>(left, 1 << 30)));
            if (rc <= 0) {
                const int error = SSL_get_error(c.ssl_, rc);
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                    c.tlsWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
                    return;
                }
                c.closing_ = true;
                return;
            }
            n = rc;
        } else {
            n = ::send(c.fd_, from, left, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                c.closing_ = true;
                return;
            }
        }
        c.tlsWantsWrite_ = false;
        c.sendOffset_ += static_cast<size_t>(n);
        c.lastActivity_ = std::chrono::steady_clock::now();
    }
    c.sendBuffer_.clear();
    c.sendOffset_ = 0;
}

// Reads until the socket is drained, then delivers complete replies, and only then marks a closed
// connection. A last reply sent just before the peer closed therefore still reaches the handler.
void HttpClient::receive(HttpConnection& c) {
    bool peerClosed = false;
    bool gotBytes = false;
    for (;;) {
        char* room = c.parser_.reserve(kReadChunk);
        ssize_t n;
        if (c.ssl_) {
            ERR_clear_error();
            const int rc = SSL_read(c.ssl_, room, static_cast<int>(kReadChunk));
            n = rc > 0 ? rc : 0;
            c.parser_.commit(static_cast<size_t>(n));
            if (rc <= 0) {
                const int error = SSL_get_error(c.ssl_, rc);
                if (error == SSL_ERROR_WANT_READ) break;
                if (error == SSL_ERROR_WANT_WRITE) {
                    // OpenSSL has to write before it can read on. The flag makes poll wait for
                    // POLLOUT and then call receive again.
                    c.tlsWantsWrite_ = true;
                    break;
                }
                peerClosed = true;  // a clean close_notify or a broken session alike
                break;
            }
        } else {
            n = ::recv(c.fd_, room, kReadChunk, 0);
            c.parser_.commit(n > 0 ? static_cast<size_t>(n) : 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                peerClosed = true;
                break;
            }
            if (n == 0) {
                peerClosed = true;
                break;
            }
        }
        gotBytes = true;
        c.tlsWantsWrite_ = false;
        // Checked after every chunk, so a fast sender cannot keep this loop filling memory. The
        // limit is 16777216 bytes not yet taken out as replies.
        if (c.parser_.buffered() > kMaxReceive) {
            syslog(LOG_WARNING, "HTTP: reply from %s:%d exceeds %zu bytes, closing", c.host_.c_str(), c.port_, kMaxReceive);
            c.closing_ = true;
            return;
        }
        // A short read emptied the socket (and OpenSSL holds nothing more): what follows, a
        // close among it, shows at the next poll.
        const bool drained = c.ssl_ ? SSL_has_pending(c.ssl_) == 0 : static_cast<size_t>(n) < kReadChunk;
        if (drained) break;
    }
    if (gotBytes) {
        c.lastActivity_ = std::chrono::steady_clock::now();
        deliverReplies(c);
    }
    if (peerClosed) c.closing_ = true;
}

// One read may bring several replies, so it goes on until the buffer is empty, the next reply is
// incomplete or the handler ends the connection.
void HttpClient::deliverReplies(HttpConnection& c) {
    while (!c.closing_) {
        const long length = c.parser_.tryParse();
        if (length == 0 || !c.parser_.complete()) return;
        if (length < 0) {
            c.closing_ = true;
            return;
        }
        c.reply_ = c.parser_.take();
        if (handler_(c, Event::Reply) == 0) c.closing_ = true;
        // The reply is there only during the handler's call; whatever has to last longer must be
        // copied or moved out by then.
        c.reply_ = HttpMessage();
        if (c.parser_.buffered() == 0) return;
    }
}

void HttpClient::closeMarked() {
    for (size_t i = 0; i < connections_.size();) {
        if (!connections_[i]->closing_) {
            ++i;
            continue;
        }
        std::unique_ptr<HttpConnection> c = std::move(connections_[i]);
        // The next connection moves into this index, so i is not advanced.
        connections_.erase(connections_.begin() + static_cast<long>(i));
        if (c->ssl_ && c->state_ == HttpConnection::State::Connected) SSL_shutdown(c->ssl_);
        // The connection has already left the list but still exists, so the handler can read its
        // fields. It is destroyed at the end of this pass.
        handler_(*c, Event::Close);
        // A connect made by the close handler waits in pending_ for the next poll.
    }
}

}  // namespace http
}  // namespace qo
