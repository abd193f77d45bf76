// The HTTP client kit fetching a file in 10240-byte ranges over one kept-alive connection from
// a loopback server, plain and over TLS, next to a minimal blocking socket client (for TLS a
// blocking OpenSSL client) making the same exchanges with the same server in the same run.
//
//   http_client_bench [--size=BYTES] [benchmark options]     (default 16 MiB)
#include "bench_ratio.h"
#include "http_client.h"
#include "http_stub.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The last range is usually shorter: the default 16777216 bytes make 1638 ranges of 10240 and a
// final one of 4096, so 1639 requests for each fetch.
constexpr size_t kRange = 10240;
size_t fileSize = 16u << 20;
std::string file;  // the served content

// One blocking stream, plain or TLS, for the server and the baseline client alike.
struct Stream {
    int fd = -1;
    SSL* ssl = nullptr;
    // A result of zero or less means end of stream or error, on either path; callers treat both as
    // the end.
    ssize_t read(char* buf, size_t len) { return ssl ? SSL_read(ssl, buf, static_cast<int>(len)) : ::recv(fd, buf, len, 0); }
    // One send or SSL_write may take only part of the buffer, so the loop advances until nothing
    // is left. MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a
    // SIGPIPE that would end the process.
    bool writeAll(const char* buf, size_t len) {
        while (len > 0) {
            const ssize_t n = ssl ? SSL_write(ssl, buf, static_cast<int>(len)) : ::send(fd, buf, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            buf += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    // SSL_shutdown still has to send its close notice, so it comes before the descriptor is
    // closed. SSL_set_fd does not hand over the descriptor, which is why it is closed separately.
    // Resetting both fields makes a second call harmless.
    void close() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
    }
};

// Reads one header block; leaves what followed it in `rest`. False at the end of the stream.
bool readHead(Stream& s, std::string& rest, std::string& head) {
    size_t end;
    char buf[16384];
    // The search comes before the read because `rest` may already hold a complete header block
    // from an earlier read; reading first could then block for bytes the peer has no reason to
    // send.
    while ((end = rest.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = s.read(buf, sizeof buf);
        if (n <= 0) return false;
        rest.append(buf, static_cast<size_t>(n));
    }
    head = rest.substr(0, end + 4);
    rest.erase(0, end + 4);
    return true;
}

// Gives 0 when the key is missing. The number ends at the first non-digit, so "bytes=10240-20479"
// yields 10240. The match is case-sensitive.
size_t numberAfter(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// The loopback server: answers "Range: bytes=a-b" requests with 206 and the slice.
class RangeServer {
public:
    // The port is left at 0 so that the kernel picks a free one, and getsockname reads it back.
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns.
    explicit RangeServer(SSL_CTX* tls) : tls_(tls) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The flag is set first, then the shutdown wakes the thread out of accept4, so its loop sees
    // the flag and ends. The listener is closed only after the join, while no thread can still use
    // the descriptor. A connection still being served holds up the join until its client closes.
    ~RangeServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Connections are served one after another on this thread: a second client waits in the
    // backlog until the first has closed.
    void run() {
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            // Without this, Nagle's algorithm could hold back the tail of a reply until the
            // client's delayed ACK, and the timings would measure that wait.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Stream s;
            s.fd = fd;
            if (tls_) {
                s.ssl = SSL_new(tls_);
                SSL_set_fd(s.ssl, fd);
                if (SSL_accept(s.ssl) != 1) {
                    s.close();
                    continue;
                }
            }
            serve(s);
            s.close();
        }
    }
    void serve(Stream& s) {
        std::string rest, head;
        while (readHead(s, rest, head)) {
            const size_t first = numberAfter(head, "bytes=");
            // The search for the dash starts at "bytes=" because earlier headers contain dashes
            // too, such as "Keep-Alive".
            const size_t dash = head.find('-', head.find("bytes="));
            size_t last = std::strtoull(head.c_str() + dash + 1, nullptr, 10);
            // Both ends of a range are inclusive, so the last valid index is size - 1 and the
            // length is last - first + 1: 0-10239 is 10240 bytes.
            if (last >= file.size()) last = file.size() - 1;
            char reply[256];
            const int n = std::snprintf(reply, sizeof reply,
                                        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %zu-%zu/%zu\r\n"
                                        "Content-Length: %zu\r\n\r\n",
                                        first, last, file.size(), last - first + 1);
            // Header and slice go out from one buffer, so a reply normally starts with a single
            // write.
            std::string out(reply, static_cast<size_t>(n));
            out.append(file, first, last - first + 1);
            if (!s.writeAll(out.data(), out.size())) return;
        }
    }

    SSL_CTX* tls_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The end is clamped to the file: with the default size, first = 16773120 gives last = 16777215.
// Callers ask only while `first` is below fileSize.
std::string rangeRequest(size_t first) {
    const size_t last = std::min(first + kRange - 1, fileSize - 1);
    char text[256];
    std::snprintf(text, sizeof text,
                  "GET /fw.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\nRange: bytes=%zu-%zu\r\n\r\n", first, last);
    return text;
}

// The kit as the download worker drives it: the next range leaves on the poll event after the
// previous reply was stored.
size_t fetchWithKit(int port, bool tls) {
    size_t received = 0;
    // `awaiting` keeps one request outstanding at a time: set when a range is requested, cleared
    // when its reply has been counted.
    bool awaiting = false, failed = false;
    qo::http::HttpClient client([&](qo::http::HttpConnection& c, qo::http::Event e) {
        using qo::http::Event;
        if (e == Event::Poll && !awaiting && received < fileSize && c.localPort() != 0) {
            const std::string r = rangeRequest(received);
            c.write(r.data(), r.size());
            awaiting = true;
        } else if (e == Event::Reply) {
            const char* range = c.header("Content-Range");
            // Skips the six characters of "bytes ": "bytes 10240-20479/16777216" gives 10240,
            // which must equal the count received so far. A missing header or a range out of step
            // fails the fetch.
            if (!range || std::strtoull(range + 6, nullptr, 10) != received) failed = true;
            received += c.reply().contentLength;
            awaiting = false;
        } else if (e == Event::Close && received < fileSize) {
            failed = true;
        }
        return e == Event::Poll ? (received >= fileSize ? 1 : 0) : 1;
    });
    // Zero is a safe failure value because fileSize is at least 1, so check() reports it.
    if (!client.connect("127.0.0.1", port, tls)) return 0;
    while (!failed && client.poll(500) > 0) {
    }
    return failed ? 0 : received;
}

// Returns the bytes received up to the first failure, so a broken exchange shows as a short count.
size_t fetchBlocking(int port, SSL_CTX* tls) {
    Stream s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t received = 0;
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (tls) {
            s.ssl = SSL_new(tls);
            SSL_set_fd(s.ssl, s.fd);
            // The expected peer identity has to be set before SSL_connect, since the handshake
            // checks the certificate against it.
            SSL_set1_host(s.ssl, "127.0.0.1");
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), "127.0.0.1");
        }
        if (!tls || SSL_connect(s.ssl) == 1) {
            std::string rest, head;
            char buf[16384];
            while (received < fileSize) {
                const std::string r = rangeRequest(received);
                if (!s.writeAll(r.data(), r.size()) || !readHead(s, rest, head)) break;
                const size_t length = numberAfter(head, "Content-Length: ");
                // Part of the body may have arrived with the header, so only the remainder is
                // read.
                while (rest.size() < length) {
                    const ssize_t n = s.read(buf, sizeof buf);
                    if (n <= 0) break;
                    rest.append(buf, static_cast<size_t>(n));
                }
                // The break above leaves only the inner loop; this one ends the fetch when the
                // body was cut short.
                if (rest.size() < length) break;
                rest.erase(0, length);
                received += length;
            }
        }
    }
    s.close();
    return received;
}

// The benchmark functions receive only their State, so main publishes the contexts and servers
// here before running them.
SSL_CTX* serverTls = nullptr;
SSL_CTX* clientTls = nullptr;
RangeServer* plainServer = nullptr;
RangeServer* tlsServer = nullptr;

void check(benchmark::State& state, size_t received) {
    if (received != fileSize) state.SkipWithError("the file did not arrive whole");
}

// Each iteration opens its own connection, so connecting, and for TLS the handshake, is part of
// the measured time on both sides.
void kitPlain(benchmark::State& state) {
    for (auto _ : state) check(state, fetchWithKit(plainServer->port(), false));
}
void blockingPlain(benchmark::State& state) {
    for (auto _ : state) check(state, fetchBlocking(plainServer->port(), nullptr));
}
void kitTls(benchmark::State& state) {
    for (auto _ : state) check(state, fetchWithKit(tlsServer->port(), true));
}
void blockingTls(benchmark::State& state) {
    for (auto _ : state) check(state, fetchBlocking(tlsServer->port(), clientTls));
}

}  // namespace

int main(int argc, char** argv) {
    // The minimum of 1 also covers an unparsable value, which reads as 0, and keeps fileSize - 1
    // from wrapping around.
    if (const char* value = qobench::takeFlag(argc, argv, "--size=")) fileSize = std::max<size_t>(1, std::strtoull(value, nullptr, 10));
    file.resize(fileSize);
    // Filled before the servers start, because their threads read it without a lock.
    for (size_t i = 0; i < fileSize; ++i) file[i] = static_cast<char>((i * 7 + 3) & 0xFF);

    qotest::TempDir certs;
    if (!qotest::HttpStub::makeCertificates(certs.path())) {
        std::fprintf(stderr, "cannot make the test certificates\n");
        return 1;
    }
    // The variable must be set before the settings are reloaded for the new value to be picked up.
    setenv("QO_CA_FILE", (certs.path() + "/ca.pem").c_str(), 1);
    qo::reloadSettings();
    serverTls = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(serverTls, (certs.path() + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(serverTls, (certs.path() + "/server.key").c_str(), SSL_FILETYPE_PEM);
    clientTls = SSL_CTX_new(TLS_client_method());
    // The baseline verifies the server certificate as well, so its handshake includes that cost.
    SSL_CTX_set_verify(clientTls, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(clientTls, (certs.path() + "/ca.pem").c_str(), nullptr);
    RangeServer plain(nullptr), secure(serverTls);
    plainServer = &plain;
    tlsServer = &secure;

    // Real time is used because the server works on another thread and the client spends time
    // waiting. The names given here must match those passed to printRatioGoal below.
    benchmark::RegisterBenchmark("kit, plain", kitPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("blocking socket client, plain", blockingPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("kit, TLS", kitTls)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("blocking OpenSSL client, TLS", blockingTls)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("%zu bytes in ranges of %zu over one kept-alive loopback connection; time as a ratio:\n", fileSize, kRange);
    // The first named benchmark is divided by the second: 26 ms for the kit against 20 ms for the
    // baseline is exactly the 1.3 limit.
    reporter.printRatioGoal("plain, ratio to a blocking socket client", "kit, plain", "blocking socket client, plain",
                            qobench::Bound::AtMost, 1.3);
    reporter.printRatioGoal("TLS, ratio to a blocking OpenSSL client", "kit, TLS", "blocking OpenSSL client, TLS",
                            qobench::Bound::AtMost, 1.3);
    SSL_CTX_free(serverTls);
    SSL_CTX_free(clientTls);
    return qobench::exitStatus();
}
