// The remote gateway's own cost of a Publish exchange through its relay connection
// (WebConnection and MessageObj on the HTTP kit, with its poll thread), next to a minimal
// blocking keep-alive client sending the same bytes to the same stand-in in the same run. The
// stand-in answers at once, and what is compared is the CPU time of this process per document
// (every thread of it; the stand-in is a process of its own): a wait for the server would fall
// on both sides alike and hide the gateway's cost. The relay is reached on port 80, so the
// benchmark runs in a network namespace of its own (as root).
//
//   rgw_relay_bench [benchmark options]
#include "MessageObj.h"
#include "RelayClientLoop.h"
#include "WebConnection.h"
#include "bench_ratio.h"
#include "http_stub.h"
#include "qo_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kData = R"({"system":{"alarms":{"active":[{"id":1,"code":17,"priority":"major"}]}}})";
const char* const kOurs = "WebConnection and MessageObj, Publish";
const char* const kBaseline = "minimal keep-alive client, same bytes";

WebConnection* relay = nullptr;
std::string requestText;  // what the relay connection sent, for the baseline

void relayPublish(benchmark::State& state) {
    for (auto _ : state) {
        MessageObj message(relay, "SN1");
        if (!message.SendPublishAPI("", kData)) {
            state.SkipWithError("publish failed");
            return;
        }
    }
    requestText = relay->LastRequest();
}

// One blocking connection to 127.0.0.1:80 that sends the request and reads the reply's head
// and its Content-Length bytes.
struct KeepAlive {
    int fd = -1;
    std::string buffered;
    bool open() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool exchange(const std::string& request) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) return false;
        char chunk[4096];
        size_t end;
        while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffered.append(chunk, (size_t)n);
        }
        size_t length = 0;
        const size_t at = buffered.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(buffered.c_str() + at + 16, nullptr, 10);
        while (buffered.size() < end + 4 + length) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffered.append(chunk, (size_t)n);
        }
        buffered.erase(0, end + 4 + length);
        return true;
    }
    ~KeepAlive() {
        if (fd >= 0) close(fd);
    }
};

void minimalClient(benchmark::State& state) {
    if (requestText.empty()) {
        MessageObj message(relay, "SN1");
        message.SendPublishAPI("", kData);
        requestText = relay->LastRequest();
    }
    KeepAlive client;
    if (!client.open()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (!client.exchange(requestText)) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!qotest::enterOwnNetNamespace()) {
        std::fprintf(stderr, "rgw_relay_bench: needs root for a network namespace with port 80\n");
        return 1;
    }
    // The connection's per-exchange info lines are not what is measured.
    setlogmask(LOG_UPTO(LOG_NOTICE));
    qotest::HttpStub::Options options;
    options.port = 80;
    qotest::HttpStub stub(R"({"path": "*", "body": "{}"})", options);
    if (!stub.running()) {
        std::fprintf(stderr, "rgw_relay_bench: the stand-in did not start\n");
        return 1;
    }
    CONN_PARAM_S params;
    params.host = "127.0.0.1";
    params.port = 80;
    params.connectTimeout = 5000;
    params.respTimeout = 24000;
    params.backOffTime = 60000;
    params.connectRetryPeriod = 5000;
    RelayClientLoop loop;
    WebConnection connection(loop.Client(), params);
    loop.Add(&connection);
    loop.Start(true);
    relay = &connection;

    benchmark::RegisterBenchmark(kOurs, relayPublish)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kBaseline, minimalClient)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestCpuTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The goal of half the exchanges a minimal client manages is, in CPU per document, at most
    // twice its time.
    reporter.printRatioGoal("Publish CPU per document, ratio to a minimal keep-alive client", kOurs, kBaseline,
                            qobench::Bound::AtMost, 2.0);
    loop.Stop();
    loop.Remove(&connection);
    return qobench::exitStatus();
}
