// The gateway's static pages: a 1 KB file over one keep-alive connection, next to a bare
// libmicrohttpd responder of the same bytes from memory with the same threading (one
// internal thread that polls with poll()), read by the same client in the same run. Prints
// requests per second and p50 latency of both, the time ratio and the goal (within 1.5x).
// Then the same page at 16 and 128 keep-alive connections from sixteen client addresses: the
// gateway's server as the program runs it (its gateway object, communication log on, the
// controller's log level) in a process of its own, next to lighttpd serving the same folder,
// in interleaved rounds; the goal is the median rate ratio, at least 0.5 of lighttpd's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "WebserverGateway.h"
#include "bench_http_load.h"
#include "bench_lighttpd.h"
#include "bench_ratio.h"
#include "bench_responder.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using qobench::startLighttpd;
using qobench::stopChild;

const std::string kPage(1024, 'p');

std::vector<double> gatewayLatencies, bareLatencies;

void run(benchmark::State& state, uint16_t port, const std::string& path, std::vector<double>& latencies) {
    qobench::KeepAliveClient client(port);
    if (!client.ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string body;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (client.exchange(request, body) < 0 || body.size() != kPage.size()) {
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

// ---- Many connections: the gateway's server and lighttpd, each a process of its own ----

// The gateway's HTTP server as the program serves pages, in a child: its pid and port.
std::pair<pid_t, uint16_t> startGatewayServer() {
    int report[2];
    if (pipe(report) != 0) return {-1, 0};
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        static WebserverGateway gateway;
        gateway.selectInstance("Local");
        qo::openLog(gateway.syslogIdentity(), LOG_ODELAY, LOG_USER);
        setlogmask(LOG_UPTO(LOG_NOTICE));  // the controller's level
        gateway.mrs_com_log_start();
        static auto server = std::make_shared<wg_server>(&gateway.parts());
        server->ip = "127.0.0.1";
        server->port = "0";
        uint16_t port = server->start() ? server->boundPort() : 0;
        if (write(report[1], &port, sizeof port) != sizeof port) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    uint16_t port = 0;
    if (read(report[0], &port, sizeof port) != sizeof port) port = 0;
    close(report[0]);
    return {child, port};
}

// Whether the server answers the page whole.
bool serves(uint16_t port, const std::string& request) {
    const std::string reply = qobench::askOnce(port, request, 2000);
    return reply.compare(0, 12, "HTTP/1.1 200") == 0 && reply.size() >= kPage.size() &&
           reply.compare(reply.size() - kPage.size(), kPage.size(), kPage) == 0;
}

using qobench::median;

struct ManyOptions {
    double seconds = 1.0;
    int rounds = 5;
    std::vector<int> connections = {16, 128};
};

// The rounds at each concurrency, gateway then lighttpd in each, and the goals.
void compareWithLighttpd(const ManyOptions& options, std::pair<pid_t, uint16_t> gateway,
                         std::pair<pid_t, uint16_t> lighttpd) {
    const std::string request = "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const bool gatewayServes = gateway.first > 0 && serves(gateway.second, request);
    bool lighttpdServes = false;
    for (int i = 0; i < 100 && lighttpd.first > 0 && !(lighttpdServes = serves(lighttpd.second, request)); ++i)
        usleep(20000);  // lighttpd binds a moment after its start
    for (int c : options.connections) {
        const std::string what =
            "1 KB static page, " + std::to_string(c) + " connections, rate ratio to lighttpd (median of rounds)";
        if (!gatewayServes || !lighttpdServes) {
            qobench::goalNotMeasured(what, !gatewayServes ? "the gateway's server does not serve the page"
                                                          : "lighttpd is not installed or does not serve the page");
            continue;
        }
        std::vector<double> ratios, gatewayRates, lighttpdRates, gatewayCpu, lighttpdCpu;
        long failures = 0;
        for (int round = 0; round < options.rounds; ++round) {
            const qobench::Load g = qobench::drive(gateway.second, gateway.first, {request}, c, options.seconds);
            const qobench::Load l = qobench::drive(lighttpd.second, lighttpd.first, {request}, c, options.seconds);
            const double gRate = g.requests / g.seconds, lRate = l.requests / l.seconds;
            failures += g.failures;
            gatewayRates.push_back(gRate);
            lighttpdRates.push_back(lRate);
            gatewayCpu.push_back(g.requests ? g.serverCpuUs / g.requests : 0);
            lighttpdCpu.push_back(l.requests ? l.serverCpuUs / l.requests : 0);
            if (lRate > 0) ratios.push_back(gRate / lRate);
            std::printf("%d connections, round %d: gateway %.0f requests/s, CPU %.1f us/request%s; lighttpd %.0f "
                        "requests/s, CPU %.1f us/request%s; ratio %.2f\n",
                        c, round + 1, gRate, gatewayCpu.back(),
                        g.failures ? (" (" + std::to_string(g.failures) + " failed)").c_str() : "", lRate,
                        lighttpdCpu.back(),
                        l.failures ? (" (" + std::to_string(l.failures) + " failed)").c_str() : "",
                        lRate > 0 ? gRate / lRate : 0.0);
            std::fflush(stdout);
        }
        if (ratios.empty()) {
            qobench::goalNotMeasured(what, "lighttpd answered nothing in its windows");
            continue;
        }
        const auto spread = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("1 KB static page, %d connections: gateway %.0f requests/s, CPU %.1f us/request; lighttpd %.0f "
                    "requests/s, CPU %.1f us/request (medians); rate ratio to lighttpd: %.2f (rounds %.2f-%.2f)\n",
                    c, median(gatewayRates), median(gatewayCpu), median(lighttpdRates), median(lighttpdCpu),
                    median(ratios), *spread.first, *spread.second);
        qobench::goal("1 KB static page, " + std::to_string(c) + " connections, failed requests", (double)failures,
                      qobench::Bound::AtMost, 0);
        qobench::goal(what, median(ratios), qobench::Bound::AtLeast, 0.5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ManyOptions many;
    if (const char* v = qobench::takeFlag(argc, argv, "--seconds=")) many.seconds = std::max(0.05, std::atof(v));
    if (const char* v = qobench::takeFlag(argc, argv, "--rounds=")) many.rounds = std::max(1, std::atoi(v));
    if (const char* v = qobench::takeFlag(argc, argv, "--connections=")) many.connections = qobench::parseList(v);
    qotest::TempDir root;
    setenv("QO_ROOT", root.path().c_str(), 1);
    // The server's own speed from a few addresses, not a client's bound.
    setenv("QO_HTTP_CLIENT_RATE", "0", 1);
    qo::reloadSettings();
    for (const char* folder : {"/vum", "/vum/html", "/vum/data", "/vum/data/logs"})
        mkdir((root.path() + folder).c_str(), 0755);
    qotest::writeFile(root.path() + "/vum/html/page.html", kPage);
    // Forked before this process starts any thread.
    const std::pair<pid_t, uint16_t> gatewayServer = startGatewayServer();
    const std::pair<pid_t, uint16_t> lighttpd = startLighttpd(root.path(), root.path() + "/vum/html");

    // Ephemeral ports on the loopback: the benchmark needs no namespace of its own.
    auto gateway = std::make_shared<wg_server>();
    gateway->ip = "127.0.0.1";
    gateway->port = "0";
    if (!gateway->start()) return 1;
    gatewayPort = gateway->boundPort();
    qobench::canned["/page.html"].body = kPage;
    MHD_Daemon* bare = qobench::startResponder();
    if (!bare) return 1;
    barePort = qobench::responderPort(bare);

    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double g = qobench::percentile(gatewayLatencies, 50), b = qobench::percentile(bareLatencies, 50);
    std::printf("1 KB static page over keep-alive: gateway p50 %.0f us (%.0f requests/s), bare responder p50 %.0f us "
                "(%.0f requests/s)\n",
                g, g > 0 ? 1e6 / g : 0.0, b, b > 0 ? 1e6 / b : 0.0);
    reporter.printRatio("time ratio to the bare responder", "BM_Gateway", "BM_Bare");
    qobench::goal("time ratio to the bare responder", reporter.ratio("BM_Gateway", "BM_Bare"), qobench::Bound::AtMost,
                  1.5);
    gateway->stop();
    MHD_stop_daemon(bare);

    compareWithLighttpd(many, gatewayServer, lighttpd);
    stopChild(gatewayServer.first);
    stopChild(lighttpd.first);
    return qobench::exitStatus();
}
