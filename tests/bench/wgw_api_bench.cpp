// The web API's two busiest requests over one keep-alive connection, each next to the same
// exchange with a bare libmicrohttpd responder (one internal polling thread, as in
// wgw_static_bench) in the same run: a sealed Publish of about 300 bytes, which the responder
// reads and answers with the gateway's answer's bytes, and a sealed Retrieve of ten 1 KB
// notifications, answered with bytes as long as the gateway's answer. None of the gateway's
// code runs on the responder's side. Prints p50 and p99 of each and their ratios to the
// responder; goals: p50 within 3x (the gateway's static page within 1.5x of the responder, as
// wgw_static_bench asks, and an API call within 2x of that); the p99 ratios for the record.
#include <fcntl.h>
#include <microhttpd.h>
#include <mqueue.h>
#include <sodium.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebserverGateway.h"
#include "wg_sessions.h"
#include "wg_seal.h"
#include "bench_http_load.h"
#include "bench_ratio.h"
#include "bench_responder.h"
#include "broker_test_support.h"
#include "qo_pushpull_api.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

int requests = 200;

void fail(const std::string& why) {
    std::fprintf(stderr, "wgw_api_bench: %s\n", why.c_str());
    std::exit(1);
}

// One keep-alive connection: sends a request and reads the whole reply.
class Client {
public:
    explicit Client(uint16_t port) : connection_(port) {
        if (!connection_.ok()) fail("cannot connect");
    }
    // The status; the body in `reply`.
    int call(const std::string& method, const std::string& path, const std::string& token, const std::string& body,
             std::string& reply) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.empty()) request += "User-Token: " + token + "\r\n";
        if (!body.empty())
            request += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n";
        request += "\r\n" + body;
        return connection_.exchange(request, reply);
    }

private:
    qobench::KeepAliveClient connection_;
};

std::string seal(const std::string& token, const std::string& text) {
    std::string sealed = text;
    qo_wgw_encrypt_payload(token, sealed);
    return sealed;
}

std::string tokenOf(const std::string& answer) {
    const size_t at = answer.find("\"token\":\"");
    return at == std::string::npos ? "" : answer.substr(at + 9, 100);
}

struct Rig {
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<QoPushpullApi> api;
    std::unique_ptr<WebserverGateway> gw;
    std::shared_ptr<wg_server> server;
    std::unique_ptr<Client> client;
    std::string token;
    uint32_t stamp = 5000;
    std::string publishPage, retrievePage;
    MHD_Daemon* bare = nullptr;
    std::unique_ptr<Client> bareClient;
    // [0] Publish, [1] the same at the responder, [2] Retrieve, [3] the same at the responder: microseconds
    std::vector<double> latencies[4];
};
Rig* rig = nullptr;

std::string publishBody() {
    const std::string value(180, '7');
    return R"({"TimeStamp":)" + std::to_string(rig->stamp += 1000) +
           R"(,"SenderID":"bench","TargetID":"VUM","Data":{"parameterUpdate":{"deviceAddress":"1","pid":1024,"value":")" +
           value + R"("}}})";
}

void fillQueue() {
    const std::string queue = rig->gw->sessions().wgw_get_queue_name("bench");
    const mqd_t q = mq_open(qo::ipcName(queue).c_str(), O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1) fail("no client queue");
    for (int i = 0; i < 10; ++i) {
        const std::string message = R"({"system":{"note":")" + std::string(1000, 'a' + i) + R"("}})";
        if (mq_send(q, message.c_str(), message.size() + 1, 0) != 0) fail("client queue full");
    }
    mq_close(q);
}

// The responder's answers, by path: the gateway's answers' bytes.
using qobench::canned;

double sinceUs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void Measure(benchmark::State& state, int which) {
    std::string reply;
    for (auto _ : state) {
        std::string body;
        if (which <= 1) body = seal(rig->token, publishBody());
        if (which == 2) fillQueue();
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        switch (which) {
            case 0: status = rig->client->call("POST", "/api/v1/Messages/bench/Publish", rig->token, body, reply); break;
            case 1: status = rig->bareClient->call("POST", "/publish", rig->token, body, reply); break;
            case 2:
                status = rig->client->call("GET", "/api/v1/Messages/bench/Retrieve?MessageCount=10", rig->token, "",
                                           reply);
                break;
            default: status = rig->bareClient->call("GET", "/retrieve", rig->token, "", reply); break;
        }
        const double us = sinceUs(start);
        if (status != 200) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            return;
        }
        rig->latencies[which].push_back(us);
    }
}


void startRig() {
    rig = new Rig;
    const std::map<std::string, std::string> environment = {
        {"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
        {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)}};
    rig->broker.reset(new brokertest::BrokerProcess({}, environment));
    setenv("QO_ROOT", rig->broker->root().c_str(), 1);
    // The gateway's own speed: one session stormed as fast as it goes, not a client's bound.
    setenv("QO_HTTP_CLIENT_RATE", "0", 1);
    qo::reloadSettings();
    mkdir(rig->broker->path("/vum/html").c_str(), 0755);
    rig->api.reset(new QoPushpullApi());
    rig->gw.reset(new WebserverGateway());
    rig->gw->selectInstance("Local");
    rig->gw->state = QoSystemStatus::kStateOPERATION;
    rig->gw->currentTime = 1000;
    rig->gw->pushpull = rig->api.get();
    rig->server = std::make_shared<wg_server>(&rig->gw->parts());
    rig->server->ip = "127.0.0.1";
    rig->server->port = "0";
    if (!rig->server->start()) fail("the server did not start");
    rig->client.reset(new Client(rig->server->boundPort()));

    std::string reply;
    if (rig->client->call("POST", "/api/v1/Endpoints/bench/Connect", "", "", reply) != 200) fail("no Connect");
    rig->token = tokenOf(reply);
    {
        std::lock_guard<std::mutex> guard(rig->gw->lock);
        const int slot = rig->gw->sessions().slot_of("bench");
        rig->gw->sessions().table()[slot].endpoint_access = QO_USER_ACCESS_BASIC;  // the PIN step is not measured
    }
    // The responder's answers: the gateway's to the same requests.
    const std::string body = seal(rig->token, publishBody());
    if (rig->client->call("POST", "/api/v1/Messages/bench/Publish", rig->token, body, reply) != 200)
        fail("the first Publish was refused");
    canned["/publish"].body = reply;
    fillQueue();
    if (rig->client->call("GET", "/api/v1/Messages/bench/Retrieve?MessageCount=10", rig->token, "", reply) != 200)
        fail("the first Retrieve failed");
    canned["/retrieve"].body = reply;
    rig->publishPage = std::to_string(body.size());
    rig->retrievePage = std::to_string(reply.size());
    rig->bare = qobench::startResponder();
    if (!rig->bare) fail("the bare responder did not start");
    rig->bareClient.reset(new Client(qobench::responderPort(rig->bare)));
}

void stopRig() {
    rig->client.reset();
    rig->bareClient.reset();
    MHD_stop_daemon(rig->bare);
    rig->server->stop();
    delete rig;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--requests=")) requests = std::max(1, std::atoi(value));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setenv("QO_MQ_MAXMSG", "10", 0);
    setenv("QO_MQ_MSGSIZE", "4096", 0);
    qo::reloadSettings();
    qotest::enterOwnIpcNamespace("wgwapibench");
    qo::openLog("wgw_api_bench", 0, LOG_USER);  // the program's log level, as it runs
    startRig();

    const char* names[] = {"Publish/sealed", "Publish/bare", "Retrieve/sealed", "Retrieve/bare"};
    for (int which = 0; which < 4; ++which)
        benchmark::RegisterBenchmark(names[which], Measure, which)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Iterations(requests);
    benchmark::ConsoleReporter reporter(qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);

    bool measured = true;
    const char* labels[] = {"sealed Publish", "sealed Retrieve of ten 1 KB notifications"};
    const std::string* sizes[] = {&rig->publishPage, &rig->retrievePage};
    for (int k = 0; k < 2; ++k) {
        const auto& api = rig->latencies[2 * k];
        const auto& page = rig->latencies[2 * k + 1];
        if (api.empty() || page.empty()) {
            measured = false;
            continue;
        }
        const double a50 = qobench::percentile(api, 50), a99 = qobench::percentile(api, 99);
        const double s50 = qobench::percentile(page, 50), s99 = qobench::percentile(page, 99);
        std::printf("%s (%s B): p50 %.0f us, p99 %.0f us; bare responder, the same exchange, p50 %.0f us, p99 %.0f us; "
                    "ratio p50 %.2f, p99 %.2f\n",
                    labels[k], sizes[k]->c_str(), a50, a99, s50, s99, a50 / s50, a99 / s99);
        qobench::goal(std::string(labels[k]) + ", p50 ratio to the bare responder", a50 / s50, qobench::Bound::AtMost, 3);
        // For the record: on shared cores a p99 is the scheduler's, on either side.
        qobench::noGoal(std::string(labels[k]) + ", p99 ratio to the bare responder");
    }
    if (!measured) qobench::goalNotMeasured("ratios to the bare responder", "a side did not run");
    benchmark::Shutdown();
    stopRig();
    return measured ? 0 : 1;
}
