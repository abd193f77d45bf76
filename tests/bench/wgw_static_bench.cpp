// The gateway's static pages: a 1 KB file over one keep-alive connection, next to a bare
// libmicrohttpd responder of the same bytes from memory with the same threading (one
// internal thread that polls with poll()), read by the same client in the same run. Prints
// requests per second and p50 latency of both, the time ratio and the goal (within 1.5x).
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

const std::string kPage(1024, 'p');

// One keep-alive connection: sends a GET and reads the whole reply.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    bool ok() const { return ok_; }
    // The body length read, -1 on failure.
    long get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) return -1;
        buffer_.clear();
        size_t headEnd = std::string::npos;
        long length = -1;
        char chunk[8192];
        for (;;) {
            if (headEnd != std::string::npos && buffer_.size() >= headEnd + 4 + (size_t)length) return length;
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return -1;
            buffer_.append(chunk, (size_t)n);
            if (headEnd == std::string::npos && (headEnd = buffer_.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = buffer_.find("Content-Length: ");
                if (at == std::string::npos || at > headEnd) return -1;
                length = std::atol(buffer_.c_str() + at + 16);
            }
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

MHD_Result bareAnswer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                      size_t*, void** context) {
    if (*context == nullptr) {  // the headers: wait for the end of the request
        *context = connection;
        return MHD_YES;
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(kPage.size(), (void*)kPage.data(), MHD_RESPMEM_PERSISTENT);
    const MHD_Result result = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return result;
}

std::vector<double> gatewayLatencies, bareLatencies;

void run(benchmark::State& state, uint16_t port, const std::string& path, std::vector<double>& latencies) {
    Client client(port);
    if (!client.ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (client.get(path) != (long)kPage.size()) {
            state.SkipWithError("short reply");
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
}

uint16_t gatewayPort = 0, barePort = 0;

void BM_Gateway(benchmark::State& state) { run(state, gatewayPort, "/page.html", gatewayLatencies); }
void BM_Bare(benchmark::State& state) { run(state, barePort, "/page.html", bareLatencies); }
BENCHMARK(BM_Gateway)->UseRealTime();
BENCHMARK(BM_Bare)->UseRealTime();

double p50(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qotest::TempDir root;
    setenv("QO_ROOT", root.path().c_str(), 1);
    qo::reloadSettings();
    mkdir((root.path() + "/vum").c_str(), 0755);
    mkdir((root.path() + "/vum/html").c_str(), 0755);
    qotest::writeFile(root.path() + "/vum/html/page.html", kPage);

    // Ephemeral ports on the loopback: the benchmark needs no namespace of its own.
    auto gateway = std::make_shared<wg_server>();
    gateway->ip = "127.0.0.1";
    gateway->port = "0";
    if (!gateway->start()) return 1;
    gatewayPort = gateway->boundPort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    MHD_Daemon* bare =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, 0, nullptr, nullptr,
                         bareAnswer, nullptr, MHD_OPTION_SOCK_ADDR, (sockaddr*)&address, MHD_OPTION_END);
    if (!bare) return 1;
    barePort = MHD_get_daemon_info(bare, MHD_DAEMON_INFO_BIND_PORT)->port;

    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double g = p50(gatewayLatencies), b = p50(bareLatencies);
    std::printf("1 KB static page over keep-alive: gateway p50 %.0f us (%.0f requests/s), bare responder p50 %.0f us "
                "(%.0f requests/s)\n",
                g, g > 0 ? 1e6 / g : 0.0, b, b > 0 ? 1e6 / b : 0.0);
    reporter.printRatio("time ratio to the bare responder", "BM_Gateway", "BM_Bare");
    qobench::goal("time ratio to the bare responder", reporter.ratio("BM_Gateway", "BM_Bare"), qobench::Bound::AtMost,
                  1.5);
    gateway->stop();
    MHD_stop_daemon(bare);
    return qobench::exitStatus();
}
