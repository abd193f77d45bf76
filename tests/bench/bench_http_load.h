// Keep-alive HTTP load for the web benchmarks: connections spread over a few client threads,
// each connection sending its next request when the last answer is in, counted over a window;
// with the processor time the serving process (and a peer behind it) spent meanwhile.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qobench {

// "1,16,128": each at least 1.
inline std::vector<int> parseList(const char* text) {
    std::vector<int> values;
    for (const char* p = text; p && *p;) {
        values.push_back(std::max(1, std::atoi(p)));
        p = std::strchr(p, ',');
        if (p) ++p;
    }
    return values;
}

inline double nowUs() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of a process in microseconds (/proc, clock ticks).
inline double cpuUs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoul(field);
        if (k == 15) stime = std::stoul(field);
    }
    return (double)(utime + stime) * 1e6 / (double)sysconf(_SC_CLK_TCK);
}

// From 127.0.0.<from>: many clients, as the server's limit per client address expects.
inline int connectTo(uint16_t port, bool blocking, int from = 1) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (uint32_t)from);
    if (from != 1 && bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// The length of a whole reply at the front of `buffer`, 0 while it is not all there.
inline size_t replyLength(const std::string& buffer) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    size_t length = 0;
    for (size_t line = buffer.find("\r\n") + 2; line < headEnd; line = buffer.find("\r\n", line) + 2)
        if (strncasecmp(buffer.c_str() + line, "Content-Length:", 15) == 0)
            length = (size_t)std::strtoul(buffer.c_str() + line + 15, nullptr, 10);
    return buffer.size() >= headEnd + 4 + length ? headEnd + 4 + length : 0;
}

// Whether the whole reply of `length` bytes at the front of `buffer` says "Connection: close".
inline bool closes(const std::string& buffer, size_t length) {
    const size_t headEnd = std::min(buffer.find("\r\n\r\n"), length);
    for (size_t line = buffer.find("\r\n") + 2; line < headEnd; line = buffer.find("\r\n", line) + 2)
        if (strncasecmp(buffer.c_str() + line, "Connection:", 11) == 0) {
            size_t at = line + 11;
            while (buffer[at] == ' ') ++at;
            return strncasecmp(buffer.c_str() + at, "close", 5) == 0;
        }
    return false;
}

// One request on a connection of its own: the whole reply (head and body), "" when none
// came whole within `waitMs` of silence.
inline std::string askOnce(uint16_t port, const std::string& request, int waitMs = 5000, int from = 1) {
    const int fd = connectTo(port, true, from);
    if (fd < 0) return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buffer;
    char chunk[16384];
    size_t length = 0;
    pollfd p{fd, POLLIN, 0};
    while ((length = replyLength(buffer)) == 0 && poll(&p, 1, waitMs) > 0) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, (size_t)n);
    }
    close(fd);
    return length == 0 ? std::string() : buffer.substr(0, length);
}

// One keep-alive connection: sends a request and reads its whole reply.
class KeepAliveClient {
public:
    explicit KeepAliveClient(uint16_t port) : fd_(connectTo(port, true)) {}
    ~KeepAliveClient() {
        if (fd_ >= 0) close(fd_);
    }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The reply's status, its body in `body`; -1 when the connection failed.
    int exchange(const std::string& request, std::string& body) {
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) return -1;
        buffer_.clear();
        char chunk[16384];
        size_t length = 0;
        while ((length = replyLength(buffer_)) == 0) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return -1;
            buffer_.append(chunk, (size_t)n);
        }
        const size_t bodyAt = buffer_.find("\r\n\r\n") + 4;
        body.assign(buffer_, bodyAt, length - bodyAt);
        return std::atoi(buffer_.c_str() + 9);
    }

private:
    int fd_;
    std::string buffer_;
};

// ---- The load: connections spread over a few client threads, each polling its own ----

struct Load {
    double seconds = 0;
    long requests = 0;
    long failures = 0;
    std::vector<double> latencies;  // microseconds
    double serverCpuUs = 0;
    double peerCpuUs = 0;  // the broker's, behind the gateway's reads
    double lastReplyBytes = 0;  // the whole replies of the rounds' last steps, head and body
};

using Steps = std::vector<std::string>;

// `stepsByAddress[a]`: the requests of one round of a connection from client address a + 1 (the
// connections spread over as many addresses), each sent when the last one's answer is in; a
// round is counted once its last answer is in. Requests that carry a session's token come from
// the address that opened the session, as the server honours a token from there only.
inline Load drive(uint16_t port, pid_t server, const std::vector<Steps>& stepsByAddress, int connections,
                  double seconds, pid_t peer = -1) {
    const size_t addresses = stepsByAddress.size();
    const int threads = std::min(connections, 4);
    std::atomic<bool> measuring{false}, stopping{false};
    std::vector<Load> parts((size_t)threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        const int mine = connections / threads + (t < connections % threads ? 1 : 0);
        workers.emplace_back([&, t, mine] {
            struct Connection {
                int fd = -1;
                int from = 1;  // the client address
                const Steps* steps = nullptr;  // this address's round
                size_t step = 0;
                std::string in;
                size_t sent = 0;
                double start = 0;
            };
            std::vector<Connection> cs((size_t)mine);
            std::vector<pollfd> fds((size_t)mine);
            Load& load = parts[(size_t)t];
            auto open = [&](Connection& c) {
                if (c.fd >= 0) close(c.fd);
                c.fd = connectTo(port, false, c.from);
                c.in.clear();
                c.sent = 0;
                c.step = 0;
                c.start = nowUs();
            };
            // A new connection for the rest of the round, its time kept.
            auto reconnect = [&](Connection& c) {
                close(c.fd);
                c.fd = connectTo(port, false, c.from);
                c.in.clear();
            };
            for (size_t k = 0; k < cs.size(); ++k) {
                cs[k].from = 1 + (int)((k * (size_t)threads + (size_t)t) % addresses);
                cs[k].steps = &stepsByAddress[(size_t)cs[k].from - 1];
                open(cs[k]);
            }
            char chunk[65536];
            while (!stopping) {
                for (size_t k = 0; k < cs.size(); ++k)
                    fds[k] = {cs[k].fd, (short)(cs[k].sent < (*cs[k].steps)[cs[k].step].size() ? POLLOUT : POLLIN), 0};
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (size_t k = 0; k < cs.size(); ++k) {
                    Connection& c = cs[k];
                    if (!fds[k].revents) continue;
                    const Steps& steps = *c.steps;
                    const std::string& request = steps[c.step];
                    if (c.sent < request.size()) {
                        const ssize_t n = send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
                        if (n > 0) c.sent += (size_t)n;
                        else if (errno != EAGAIN) { ++load.failures; open(c); }
                        continue;
                    }
                    const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
                    if (n <= 0) {
                        if (n < 0 && errno == EAGAIN) continue;
                        ++load.failures;
                        open(c);
                        continue;
                    }
                    c.in.append(chunk, (size_t)n);
                    const size_t length = replyLength(c.in);
                    if (length == 0) continue;
                    const bool refused = std::strncmp(c.in.c_str(), "HTTP/1.1 200", 12) != 0;
                    // A server may end a kept-alive connection after a whole reply: the round
                    // goes on on a new one.
                    const bool closing = closes(c.in, length);
                    if (c.step + 1 < steps.size() && !refused) {
                        c.in.erase(0, length);
                        c.sent = 0;
                        ++c.step;
                        if (closing) reconnect(c);
                        continue;
                    }
                    const double end = nowUs();
                    if (measuring) {
                        ++load.requests;
                        load.lastReplyBytes += (double)length;
                        load.latencies.push_back(end - c.start);
                        if (std::strncmp(c.in.c_str(), "HTTP/1.1 200", 12) != 0) ++load.failures;
                    }
                    c.in.erase(0, length);
                    c.sent = 0;
                    c.step = 0;
                    c.start = end;
                    if (closing) reconnect(c);
                }
            }
            for (Connection& c : cs) close(c.fd);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // connected and warm
    const double cpu0 = cpuUs(server), peer0 = peer > 0 ? cpuUs(peer) : 0, start = nowUs();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::microseconds((long)(seconds * 1e6)));
    measuring = false;
    const double cpu1 = cpuUs(server), peer1 = peer > 0 ? cpuUs(peer) : 0, end = nowUs();
    stopping = true;
    for (std::thread& w : workers) w.join();
    Load total;
    total.seconds = (end - start) / 1e6;
    total.serverCpuUs = cpu1 - cpu0;
    total.peerCpuUs = peer1 - peer0;
    for (const Load& p : parts) {
        total.requests += p.requests;
        total.failures += p.failures;
        total.lastReplyBytes += p.lastReplyBytes;
        total.latencies.insert(total.latencies.end(), p.latencies.begin(), p.latencies.end());
    }
    return total;
}

// The same round from every one of `addresses` client addresses.
inline Load drive(uint16_t port, pid_t server, const Steps& steps, int connections, double seconds, pid_t peer = -1,
                  int addresses = 16) {
    return drive(port, server, std::vector<Steps>((size_t)addresses, steps), connections, seconds, peer);
}

}  // namespace qobench
