// The gateway program's HTTP layer under load: the real qo_webserver_gateway (Remote instance,
// with the real broker) next to a minimal libmicrohttpd responder of the same bytes in the
// same threading mode, in one run. A static page, a data-tree read (RequestData of /version)
// and a full data-tree read (the same RequestData, then the Retrieve that brings its answer),
// each at 1, 16 and 128 keep-alive connections, and from one address as many as the server
// keeps from one (QO_HTTP_PER_ADDRESS, 64), as the relay's clients all arrive at the Remote
// instance; each connection sends its next request when the last answer is in. The page comes
// to sixteen client addresses; the reads come from four, each with a session of its own, since
// the gateway honours a session's token only from the address that connected it. Prints
// requests/s, p50/p99, processor time per request of the serving process and the ratios; then
// the share of the communication log and the debug lines (masked, the program's
// QO_LOG_LEVEL=info) in a request, measured in process.
// Goals, one line each, every ratio against the responder, which runs none of the gateway's
// code: no failed request; the static page at least 0.5 of the responder, either data-tree
// read at least 0.25, at every concurrency and from one address; the log and the debug lines
// at most 20% of a request. 128 connections to 16 is printed for the record.
// Before those, while every session is fresh, the API read pair a page makes per poll
// (RequestData of /version, then the Retrieve of its answer, on a kept-alive connection of a
// session without a passcode) at one client and at one client per session, against lighttpd
// serving the same two replies as files (GETs: it closes a connection after a POST to a file),
// in interleaved rounds: the median rate ratio at least 0.5 of lighttpd's, with each side's
// processor time a pair (the gateway's, the broker's, lighttpd's) naming what stands between.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WebserverGateway.h"
#include "wg_sessions.h"
#include "bench_http_load.h"
#include "bench_lighttpd.h"
#include "bench_ratio.h"
#include "bench_responder.h"
#include "broker_test_support.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "qo_webserver_gateway_main.h"
#include "wg_dispatcher.h"

namespace {

using qobench::drive;
using qobench::Load;

constexpr uint16_t kGatewayPort = 8080;
// Client addresses that read, a session each: fewer than the gateway's sessions, and few
// enough that their queues fit the queue memory of the benchmark's user.
constexpr int kReadAddresses = 4;

// The endpoint of the session of client address 127.0.0.<from>.
std::string endpointOf(int from) {
    return "bench" + std::to_string(from);
}

void fail(const std::string& why) {
    std::fprintf(stderr, "wgw_http_bench: %s\n", why.c_str());
    std::exit(1);
}

// A rate against the rate it is compared with, at least `least` of it; a window in which the
// compared side answered nothing gives no ratio.
void rateGoal(const std::string& what, double rate, double against, double least, const char* whenNone) {
    if (against > 0)
        qobench::goal(what, rate / against, qobench::Bound::AtLeast, least);
    else
        qobench::goalNotMeasured(what, whenNone);
}

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One request on a connection of its own, from 127.0.0.<from>.
Answer ask(uint16_t port, const std::string& request, int from = 1) {
    Answer answer;
    const std::string reply = qobench::askOnce(port, request, 5000, from);
    if (reply.empty()) return answer;
    answer.status = std::atoi(reply.c_str() + 9);
    const size_t headEnd = reply.find("\r\n\r\n");
    for (size_t line = reply.find("\r\n") + 2; line < headEnd;) {
        const size_t end = reply.find("\r\n", line);
        const std::string text = reply.substr(line, end - line);
        const size_t colon = text.find(':');
        if (colon != std::string::npos)
            answer.headers.emplace_back(text.substr(0, colon), text.substr(text.find_first_not_of(' ', colon + 1)));
        line = end + 2;
    }
    answer.body = reply.substr(headEnd + 4);
    return answer;
}

// ---- The minimal responder: the same reply bytes, the same threading, nothing else ----

using qobench::canned;  // by path; set before the responder is forked

// The responder in a process of its own, so its processor time is its own: its pid and port.
std::pair<pid_t, uint16_t> startResponder(unsigned threads) {
    int report[2];
    if (pipe(report) != 0) fail("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The gateway server's own pool size.
        uint16_t port = qobench::responderPort(qobench::startResponder(threads));
        if (write(report[1], &port, sizeof port) != sizeof port) _exit(1);
        for (;;) pause();
    }
    close(report[1]);
    uint16_t port = 0;
    if (read(report[0], &port, sizeof port) != sizeof port || port == 0) fail("the responder did not start");
    close(report[0]);
    return {child, port};
}

// ---- The log's share, in process: the dispatcher with and without log and debug lines ----

// Processor time of this thread per call of `work`, microseconds (the fastest of five rounds).
template <typename Work>
double cpuPerCall(int calls, Work work) {
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        for (int i = 0; i < calls; ++i) work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / calls);
    }
    return best;
}

struct LogShare {
    double withUs = 0, withoutUs = 0;
};

LogShare logShare(const std::string& root, const WgApiCall& call, int calls) {
    setenv("QO_ROOT", root.c_str(), 1);
    qo::reloadSettings();
    // Remote, as the program runs; the session as Connect leaves it, without the broker, so
    // RequestData answers without its get (the same on both sides).
    static WebserverGateway* gw = nullptr;
    if (!gw) {
        gw = new WebserverGateway();
        gw->selectInstance("Remote");
        gw->mrs_com_log_start();
        std::lock_guard<std::mutex> guard(gw->lock);
        gw->sessions().table()[0].src_id = endpointOf(1);
        gw->sessions().table()[0].sessionToken = call.token.empty() ? std::string(100, 't') : call.token;
        gw->sessions().table()[0].c_q = 1;
    }
    std::string reply;
    qo::openLog("qo_webserver_gateway", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_INFO));
    LogShare share;
    g_mrs_com_log_enabled = true;
    share.withUs = cpuPerCall(calls, [&] { mrs_api_handler(&gw->parts(), call, reply); });
    g_mrs_com_log_enabled = false;
    share.withoutUs = cpuPerCall(calls, [&] { mrs_api_handler(&gw->parts(), call, reply); });
    g_mrs_com_log_enabled = true;
    return share;
}

using qobench::median;

// The API read pair against lighttpd: `gatewaySteps` and `lighttpdSteps` by client address,
// the gateway (with the broker behind it) then lighttpd in each round; at each count of
// clients the median rate ratio and its goal.
void comparePairWithLighttpd(uint16_t gatewayPort, pid_t gatewayPid, pid_t brokerPid,
                             const std::vector<qobench::Steps>& gatewaySteps, std::pair<pid_t, uint16_t> lighttpd,
                             const std::vector<qobench::Steps>& lighttpdSteps, const std::vector<int>& clients,
                             int rounds, double seconds) {
    for (int c : clients) {
        const std::string at = "API read pair, " + std::to_string(c) + " client(s)";
        const std::string what = at + ", rate ratio to lighttpd serving the replies as files (median of rounds)";
        if (lighttpd.first <= 0) {
            qobench::goalNotMeasured(what, "lighttpd is not installed or does not serve the replies");
            continue;
        }
        std::vector<double> ratios, gatewayRates, lighttpdRates, gatewayCpu, brokerCpu, lighttpdCpu, gatewayRetrieve,
            lighttpdRetrieve;
        long failures = 0;
        for (int round = 0; round < rounds; ++round) {
            const Load g = drive(gatewayPort, gatewayPid, gatewaySteps, c, seconds, brokerPid);
            const Load l = drive(lighttpd.second, lighttpd.first, lighttpdSteps, c, seconds);
            const double gRate = g.requests / g.seconds, lRate = l.requests / l.seconds;
            failures += g.failures;
            gatewayRates.push_back(gRate);
            lighttpdRates.push_back(lRate);
            gatewayCpu.push_back(g.requests ? g.serverCpuUs / g.requests : 0);
            brokerCpu.push_back(g.requests ? g.peerCpuUs / g.requests : 0);
            lighttpdCpu.push_back(l.requests ? l.serverCpuUs / l.requests : 0);
            gatewayRetrieve.push_back(g.requests ? g.lastReplyBytes / g.requests : 0);
            lighttpdRetrieve.push_back(l.requests ? l.lastReplyBytes / l.requests : 0);
            // A round with a failed request measures nothing: refusals come back fast.
            if (g.requests > 0 && !g.failures && l.requests > 0 && !l.failures) ratios.push_back(gRate / lRate);
            std::printf("%s, round %d: gateway %.0f pairs/s, p50 %.0f us, CPU gateway %.1f + broker %.1f us/pair%s; "
                        "lighttpd %.0f pairs/s, p50 %.0f us, CPU %.1f us/pair%s; ratio %.2f\n",
                        at.c_str(), round + 1, gRate, qobench::percentile(g.latencies, 50), gatewayCpu.back(),
                        brokerCpu.back(),
                        g.failures ? (" (" + std::to_string(g.failures) + " failed)").c_str() : "", lRate,
                        qobench::percentile(l.latencies, 50), lighttpdCpu.back(),
                        l.failures ? (" (" + std::to_string(l.failures) + " failed)").c_str() : "",
                        lRate > 0 ? gRate / lRate : 0.0);
            std::fflush(stdout);
        }
        if (ratios.empty()) {
            qobench::goalNotMeasured(what, "no round in which both sides answered every request whole");
            continue;
        }
        const auto spread = std::minmax_element(ratios.begin(), ratios.end());
        const double g = median(gatewayCpu), b = median(brokerCpu), l = median(lighttpdCpu);
        std::printf("%s: gateway %.0f pairs/s, lighttpd %.0f pairs/s (medians); rate ratio to lighttpd: %.2f (rounds "
                    "%.2f-%.2f)\n",
                    at.c_str(), median(gatewayRates), median(lighttpdRates), median(ratios), *spread.first,
                    *spread.second);
        // A Retrieve asked before the broker's answer is in brings "No Data": shorter, and less
        // work than lighttpd's reply of the whole answer.
        std::printf("%s, a Retrieve's reply: gateway %.0f bytes, lighttpd %.0f bytes (head and body, medians)\n",
                    at.c_str(), median(gatewayRetrieve), median(lighttpdRetrieve));
        // What stands between: the processor time of a pair on each side.
        std::printf("%s, CPU a pair: gateway %.1f us, broker %.1f us (together %.1f), lighttpd %.1f us: the gateway "
                    "alone %.2f of lighttpd's, with the broker %.2f\n",
                    at.c_str(), g, b, g + b, l, l > 0 ? g / l : 0.0, l > 0 ? (g + b) / l : 0.0);
        qobench::goal(at + ", failed requests", (double)failures, qobench::Bound::AtMost, 0);
        qobench::goal(what, median(ratios), qobench::Bound::AtLeast, 0.5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    std::vector<int> concurrencies = {1, 16, 128};
    if (const char* v = qobench::takeFlag(argc, argv, "--seconds=")) seconds = std::max(0.05, std::atof(v));
    if (const char* v = qobench::takeFlag(argc, argv, "--connections=")) concurrencies = qobench::parseList(v);
    // The read pair against lighttpd: its rounds, and the pair alone (for a profile of it).
    int pairRounds = 5;
    bool pairOnly = false;
    if (const char* v = qobench::takeFlag(argc, argv, "--pair-rounds=")) pairRounds = std::max(1, std::atoi(v));
    if (const char* v = qobench::takeFlag(argc, argv, "--pair-only=")) pairOnly = std::atoi(v) != 0;
    if (argc > 1) fail(std::string("unknown option ") + argv[1]);
    setenv("QO_MQ_MAXMSG", "10", 0);
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    qo::reloadSettings();
    if (!qotest::enterOwnIpcNamespace("wgwhttpbench") || !qotest::enterOwnNetNamespace())
        fail("cannot enter namespaces of its own (run as root)");
    const unsigned threads = (unsigned)qo::settings().httpThreads;

    std::map<std::string, std::string> environment = {{"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
                                                      {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)},
                                                      {"QO_LOG_LEVEL", "info"},
                                                      // Throughput, not a bound on a client's rate.
                                                      {"QO_HTTP_CLIENT_RATE", "0"}};
    brokertest::BrokerProcess broker({}, environment);
    mkdir(broker.path("/vum/html").c_str(), 0755);
    qotest::writeFile(broker.path("/vum/html/page.html"), std::string(1024, 'p'));
    qotest::ProgramProcess gateway(
        "gateway", broker.root(),
        {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p" + std::to_string(kGatewayPort)}, environment);

    const std::string pageRequest = "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!qotest::waitUntil([&] { return ask(kGatewayPort, pageRequest).status == 200; }, brokertest::kPatienceMs))
        fail("the gateway does not serve: " + gateway.log());
    // A session for each reading address, its endpoint named after it; the first one is
    // checked end to end before the load.
    struct Reader {
        std::string token, readPath, readRequest, retrievePath, retrieveRequest;
    };
    std::vector<Reader> readers;
    std::string readBody;
    for (int from = 1; from <= kReadAddresses; ++from) {
        const std::string endpoint = endpointOf(from);
        const Answer connected =
            ask(kGatewayPort,
                "POST /api/v1/Endpoints/" + endpoint + "/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
                from);
        const size_t at = connected.body.find("\"token\":\"");
        if (connected.status != 200 || at == std::string::npos)
            fail("no Connect from 127.0.0." + std::to_string(from) + ": " + connected.body);
        Reader r;
        r.token = connected.body.substr(at + 9, 100);
        const std::string body =
            R"({"SenderID":")" + endpoint + R"(","TargetID":"VUM","AdditionalParameters":{"JSONPath":"/version"}})";
        if (from == 1) readBody = body;
        r.readPath = "/api/v1/Messages/" + endpoint + "/RequestData";
        r.readRequest = "POST " + r.readPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + r.token +
                        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
        r.retrievePath = "/api/v1/Messages/" + endpoint + "/Retrieve";
        r.retrieveRequest = "GET " + r.retrievePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + r.token + "\r\n\r\n";
        readers.push_back(r);
    }
    const Reader& first = readers[0];
    const std::string& token = first.token;
    const std::string& readPath = first.readPath;
    const Answer page = ask(kGatewayPort, pageRequest), read = ask(kGatewayPort, first.readRequest);
    if (page.status != 200 || read.status != 200) fail("the requests are not answered: " + read.body);
    // The answer must come back through the session's queue, or nothing is measured.
    ask(kGatewayPort, first.retrieveRequest);  // the first read's answer
    const Answer full = ask(kGatewayPort, first.readRequest);
    Answer tree;
    for (int i = 0; i < 20 && tree.body.find("version") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tree = ask(kGatewayPort, first.retrieveRequest);
    }
    if (full.status != 200 || tree.status != 200 || tree.body.find("version") == std::string::npos)
        fail("the full data-tree read brings no answer: " + full.body + " / " + tree.body + "\n" +
             broker.log().substr(broker.log().size() > 2000 ? broker.log().size() - 2000 : 0));
    std::printf("full data-tree read: %zu bytes a Retrieve\n", tree.body.size());
    canned["/page.html"] = {page.status, page.headers, page.body};
    for (const Reader& r : readers) {
        canned[r.readPath] = {read.status, read.headers, read.body};
        canned[r.retrievePath] = {tree.status, tree.headers, tree.body};
    }
    for (auto& c : canned)
        c.second.headers.erase(std::remove_if(c.second.headers.begin(), c.second.headers.end(),
                                              [](const std::pair<std::string, std::string>& h) {
                                                  return strcasecmp(h.first.c_str(), "Content-Length") == 0 ||
                                                         strcasecmp(h.first.c_str(), "Date") == 0;
                                              }),
                               c.second.headers.end());
    const std::pair<pid_t, uint16_t> responder = startResponder(threads);
    // lighttpd with the read pair's two replies as files, at the same paths.
    const std::string files = broker.root() + "/lighttpd";
    std::vector<qobench::Steps> lighttpdPair;
    for (int from = 1; from <= kReadAddresses; ++from) {
        const std::string folder = files + "/api/v1/Messages/" + endpointOf(from);
        for (const std::string& f : {files, files + "/api", files + "/api/v1", files + "/api/v1/Messages", folder})
            mkdir(f.c_str(), 0755);
        qotest::writeFile(folder + "/RequestData", read.body);
        qotest::writeFile(folder + "/Retrieve", tree.body);
        const std::string get = "GET /api/v1/Messages/" + endpointOf(from) + "/";
        lighttpdPair.push_back({get + "RequestData HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                get + "Retrieve HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    }
    std::pair<pid_t, uint16_t> lighttpd = qobench::startLighttpd(broker.root(), files);
    const bool lighttpdServes = lighttpd.first > 0 && qotest::waitUntil(
                                                          [&] {
                                                              const Answer a = ask(lighttpd.second, lighttpdPair[0][1]);
                                                              return a.status == 200 && a.body == tree.body;
                                                          },
                                                          brokertest::kPatienceMs);
    if (!lighttpdServes) {
        std::fprintf(stderr, "wgw_http_bench: lighttpd does not serve the pair's files: %s%s\n",
                     qotest::readFile(broker.root() + "/lighttpd.out").c_str(),
                     qotest::readFile(broker.root() + "/lighttpd.err").c_str());
        qobench::stopChild(lighttpd.first);
        lighttpd.first = -1;
    }

    // The answers of the reads pile up in the sessions' queues: emptied as they come.
    std::atomic<bool> draining{true}, drainPaused{false};
    std::thread drain([&] {
        // Ahead of the load's threads: a queue left full would hold the broker, and the
        // gateway's reads behind it, back.
        setpriority(PRIO_PROCESS, (id_t)gettid(), -10);
        WebserverGateway names;
        names.selectInstance("Remote");
        // The readers' sessions hold the first slots, in the order they connected.
        std::vector<pollfd> queues;
        for (int slot = 0; slot < kReadAddresses; ++slot) {
            const std::string queue = names.sessions().client_queue_name(slot);
            const mqd_t q = mq_open(qo::ipcName(queue).c_str(), O_RDONLY | O_NONBLOCK);
            if (q != (mqd_t)-1) queues.push_back({q, POLLIN, 0});
        }
        std::vector<char> message((size_t)qo::settings().mqMsgSize);
        while (draining) {
            if (poll(queues.data(), queues.size(), 100) <= 0) continue;
            bool took = false;
            for (const pollfd& q : queues) {
                if (!(q.revents & POLLIN)) continue;
                // While the Retrieves read, a queue is only kept from filling: a full one would
                // hold the broker, and the gateway's next read behind it.
                mq_attr attributes{};
                if (drainPaused && mq_getattr(q.fd, &attributes) == 0 &&
                    attributes.mq_curmsgs < attributes.mq_maxmsg / 2)
                    continue;
                took = mq_receive(q.fd, message.data(), message.size(), nullptr) >= 0 || took;
            }
            if (!took) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const pollfd& q : queues) mq_close(q.fd);
    });

    std::printf("%u polling thread(s) in both servers; %.1f s a case; gateway QO_LOG_LEVEL=info\n", threads, seconds);
    struct Kind {
        const char* name;
        std::vector<qobench::Steps> steps;  // by client address
        double goal;
    } kinds[] = {{"static page", std::vector<qobench::Steps>(16, {pageRequest}), 0.5},
                 {"data-tree read", {}, 0.25},
                 {"full data-tree read", {}, 0.25}};
    for (const Reader& r : readers) {
        kinds[1].steps.push_back({r.readRequest});
        kinds[2].steps.push_back({r.readRequest, r.retrieveRequest});
    }
    // The read pair against lighttpd first, while every session is fresh (a loaded machine
    // can let a reading session's queue stay full until the gateway ends it): one client,
    // then one on each session, the Retrieves taking the answers themselves.
    drainPaused = true;
    comparePairWithLighttpd(kGatewayPort, gateway.pid(), broker.pid(), kinds[2].steps, lighttpd, lighttpdPair,
                            {1, kReadAddresses}, pairRounds, seconds);
    qobench::stopChild(lighttpd.first);
    drainPaused = false;

    constexpr int kKinds = 3;
    std::map<std::string, double> gatewayRate;
    double oneConnectionCpu[kKinds] = {0, 0, 0};
    for (int k = 0; k < (pairOnly ? 0 : kKinds); ++k) {
        // The full read's Retrieve takes the answers itself, once the reads before have settled.
        if (k == 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        drainPaused = k == 2;
        for (int c : concurrencies) {
            const Load g = drive(kGatewayPort, gateway.pid(), kinds[k].steps, c, seconds,
                                 k >= 1 ? broker.pid() : -1);
            if (!gateway.running()) {
                const std::string log = gateway.log();
                fail("the gateway ended (status " + std::to_string(gateway.waitExit(0)) + "):\n" +
                     log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
            }
            const Load r = drive(responder.second, responder.first, kinds[k].steps, c, seconds);
            const double gRate = g.requests / g.seconds, rRate = r.requests / r.seconds;
            const double gCpu = g.requests ? g.serverCpuUs / g.requests : 0,
                         rCpu = r.requests ? r.serverCpuUs / r.requests : 0;
            const double ratio = rRate > 0 ? gRate / rRate : 0;
            std::printf("%s, %d connection(s): gateway %.0f requests/s, p50 %.0f us, p99 %.0f us, CPU %.1f us/request"
                        "%s; responder %.0f requests/s, p50 %.0f us, p99 %.0f us, CPU %.1f us/request; ratio %.2f\n",
                        kinds[k].name, c, gRate, qobench::percentile(g.latencies, 50),
                        qobench::percentile(g.latencies, 99), gCpu,
                        (g.failures ? " (" + std::to_string(g.failures) + " failed)"
                                    : k >= 1 && g.requests
                                        ? " (broker " + std::to_string((int)(g.peerCpuUs / g.requests)) + " us)"
                                        : std::string())
                            .c_str(),
                        rRate,
                        qobench::percentile(r.latencies, 50), qobench::percentile(r.latencies, 99), rCpu, ratio);
            std::fflush(stdout);
            const std::string at = std::string(kinds[k].name) + ", " + std::to_string(c) + " connection(s)";
            qobench::goal(at + ", failed requests", g.failures, qobench::Bound::AtMost, 0);
            rateGoal(at + ", rate ratio to the responder", gRate, rRate, kinds[k].goal,
                     "the responder answered nothing in its window");
            gatewayRate[std::string(kinds[k].name) + std::to_string(c)] = gRate;
            if (c == 1) oneConnectionCpu[k] = gCpu;
        }
        const auto r16 = gatewayRate.find(std::string(kinds[k].name) + "16"),
                   r128 = gatewayRate.find(std::string(kinds[k].name) + "128");
        // For the record: a gateway slower per request can scale the better for it; the goal
        // at 128 connections is the rate ratio to the responder above.
        if (r16 != gatewayRate.end() && r128 != gatewayRate.end()) {
            std::printf("%s: 128 connections to 16: %.2f\n", kinds[k].name, r128->second / r16->second);
            qobench::noGoal(std::string(kinds[k].name) + ", rate at 128 connections to 16");
        }
        // Connections from one address, as the relay's clients reach the Remote instance: as
        // many as the server keeps from one address (QO_HTTP_PER_ADDRESS); it closes any more.
        if (r16 != gatewayRate.end()) {
            const int fromOne = (int)std::min(128L, qo::settings().httpPerAddress);
            const Load one = drive(kGatewayPort, gateway.pid(), kinds[k].steps[0], fromOne, seconds, -1, 1);
            const Load bare = drive(responder.second, responder.first, kinds[k].steps[0], fromOne, seconds, -1, 1);
            const double rate = one.requests / one.seconds, bareRate = bare.requests / bare.seconds;
            std::printf("%s, %d connections from one address: gateway %.0f requests/s%s; responder %.0f requests/s; "
                        "ratio %.2f; gateway to 16: %.2f\n",
                        kinds[k].name, fromOne, rate,
                        one.failures ? (" (" + std::to_string(one.failures) + " failed)").c_str() : "", bareRate,
                        bareRate > 0 ? rate / bareRate : 0.0, rate / r16->second);
            std::fflush(stdout);
            const std::string oneAddress =
                std::string(kinds[k].name) + ", " + std::to_string(fromOne) + " connections from one address";
            qobench::goal(oneAddress + ", failed requests", one.failures, qobench::Bound::AtMost, 0);
            rateGoal(oneAddress + ", rate ratio to the responder", rate, bareRate, kinds[k].goal,
                     "the responder answered nothing in its window");
        }
    }
    drainPaused = false;
    draining = false;
    drain.join();
    kill(responder.first, SIGKILL);
    waitpid(responder.first, nullptr, 0);
    if (pairOnly) {
        gateway.stop();
        return qobench::exitStatus();
    }

    // The log's share against the program's processor time of a request at one connection.
    qotest::TempDir logRoot;
    const int calls = std::max(200, (int)(seconds * 2000));
    const WgApiCall calls_[] = {{"127.0.0.1", "", 1, "GET", "/page.html", "", ""},
                                {"127.0.0.1", token, 1, "POST", readPath, "", readBody}};
    for (int k = 0; k < 2; ++k) {
        const std::string what =
            std::string(kinds[k].name) + ", communication log and debug lines' share of a request's CPU";
        if (oneConnectionCpu[k] <= 0) {
            qobench::goalNotMeasured(what, "no request answered at one connection in its window");
            continue;
        }
        const LogShare s = logShare(logRoot.path(), calls_[k], calls);
        const double share = (s.withUs - s.withoutUs) / oneConnectionCpu[k];
        std::printf("%s: communication log and debug lines %.1f us of %.1f us a request: %.0f%%\n", kinds[k].name,
                    s.withUs - s.withoutUs, oneConnectionCpu[k], share * 100);
        qobench::goal(what, share, qobench::Bound::AtMost, 0.2);
    }
    gateway.stop();
    return qobench::exitStatus();
}
