// One web client without a passcode sending as fast as one kept-alive connection goes: the
// real qo_webserver_gateway (Remote instance, which takes no time stamps) with the real broker.
// Each storm runs for a window of its own; the processor time the gateway and the broker spent
// in it is printed as the share of one core, next to the requests a second. The storms: the
// reads a page makes (Retrieve, RequestData of /version), a write the client may make
// (serverAssigned.urlsSec, which the gateway paces) and one it may not (refused).
// Goal, one line a storm: the gateway and the broker together at most 5 % of a core. The
// other programs that follow the written node are not running here; the paced writes reach
// them as they reach the broker (counted in the broker's share). The two programs' lines at
// notice and above in a storm, as bytes an hour, at most 100 KB: a storm's lines are summed
// per minute, so a short storm's figure is an upper bound (a minute's first line counts whole).
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_http_load.h"
#include "bench_ratio.h"
#include "broker_test_support.h"
#include "qo_settings.h"
#include "qo_syslog_socket.h"
#include "qo_test_support.h"

namespace {

constexpr uint16_t kGatewayPort = 8080;

void fail(const std::string& why) {
    std::fprintf(stderr, "wgw_storm_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string post(const std::string& path, const std::string& token, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + token +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    if (const char* v = qobench::takeFlag(argc, argv, "--seconds=")) seconds = std::max(0.05, std::atof(v));
    if (argc > 1) fail(std::string("unknown option ") + argv[1]);
    setenv("QO_MQ_MAXMSG", "10", 0);
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    qo::reloadSettings();
    if (!qotest::enterOwnIpcNamespace("wgwstormbench") || !qotest::enterOwnNetNamespace())
        fail("cannot enter namespaces of its own (run as root)");

    std::map<std::string, std::string> environment = {{"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
                                                      {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)},
                                                      {"QO_LOG_LEVEL", "info"}};
    brokertest::BrokerProcess broker({}, environment);
    for (const char* folder : {"/vum/html", "/vum/data", "/vum/data/logs"}) mkdir(broker.path(folder).c_str(), 0755);
    qotest::SyslogSocket syslog(broker.root(), true);
    if (!syslog.ok()) fail("no system log socket of its own");
    qotest::ProgramProcess gateway(
        "gateway", broker.root(),
        {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p" + std::to_string(kGatewayPort)}, environment);

    // A session of its own for each storm: a storm of reads that are never collected ends its
    // session (the queue stays full), and what follows it is answered "no active connection".
    auto connect = [&](const std::string& endpoint) {
        std::string connected;
        qotest::waitUntil(
            [&] {
                connected = qobench::askOnce(kGatewayPort, "POST /api/v1/Endpoints/" + endpoint +
                                                               "/Connect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                               "Content-Length: 0\r\n\r\n");
                return connected.find("\"token\":\"") != std::string::npos;
            },
            brokertest::kPatienceMs);
        const size_t at = connected.find("\"token\":\"");
        if (at == std::string::npos) fail("no session: " + connected + "\n" + gateway.log());
        return connected.substr(at + 9, connected.find('"', at + 9) - at - 9);
    };

    struct Storm {
        const char* name;
        // The request of round n of the session's endpoint.
        std::string (*request)(const std::string& endpoint, const std::string& token, long n);
        int expected;  // the status every answer has
    };
    const Storm storms[] = {
        {"Retrieve",
         [](const std::string& e, const std::string& t, long) {
             return "GET /api/v1/Messages/" + e + "/Retrieve HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + t +
                    "\r\n\r\n";
         },
         200},
        {"RequestData of /version",
         [](const std::string& e, const std::string& t, long) {
             return post("/api/v1/Messages/" + e + "/RequestData", t,
                         R"({"SenderID":")" + e + R"(","TargetID":"VUM","AdditionalParameters":{"JSONPath":"/version"}})");
         },
         200},
        {"Publish of serverAssigned.urlsSec",
         [](const std::string& e, const std::string& t, long n) {
             return post("/api/v1/Messages/" + e + "/Publish", t,
                         R"({"SenderID":")" + e + R"(","TargetID":"VUM","Data":{"serverAssigned":{"urlsSec":)"
                         R"({"notification":"http://services.vum-cloud.invalid:80/?n=)" +
                             std::to_string(n) + "\"}}}}");
         },
         200},
        {"refused Publish",
         [](const std::string& e, const std::string& t, long) {
             return post("/api/v1/Messages/" + e + "/Publish", t,
                         R"({"SenderID":")" + e + R"(","TargetID":"VUM","Data":{"system":{"name":"x"}}})");
         },
         400},
    };
    int round = 0;
    for (const Storm& storm : storms) {
        const std::string endpoint = "stranger" + std::to_string(++round);
        const std::string token = connect(endpoint);
        qobench::KeepAliveClient client(kGatewayPort);
        if (!client.ok()) fail("no connection");
        std::string body;
        const int first = client.exchange(storm.request(endpoint, token, 0), body);
        if (first != storm.expected)
            fail(std::string(storm.name) + " answered " + std::to_string(first) + ": " + body + "\n" + gateway.log());
        const size_t linesFrom = syslog.kept();
        const double cpu0 = qobench::cpuUs(gateway.pid()) + qobench::cpuUs(broker.pid());
        const double start = qobench::nowUs();
        long requests = 0, other = 0;
        while (qobench::nowUs() - start < seconds * 1e6) {
            const int status = client.exchange(storm.request(endpoint, token, ++requests), body);
            if (status < 0) fail(std::string(storm.name) + ": the connection failed");
            if (status != storm.expected) ++other;
        }
        const double wall = qobench::nowUs() - start;
        const double share = (qobench::cpuUs(gateway.pid()) + qobench::cpuUs(broker.pid()) - cpu0) / wall;
        size_t logBytes = 0;
        const std::vector<std::string> lines = syslog.atOrAbove(LOG_NOTICE, linesFrom);
        for (const std::string& line : lines) logBytes += line.size();
        const double kbAnHour = logBytes / 1024.0 * 3600e6 / wall;
        std::printf("%s storm: %.0f requests/s (%ld answered otherwise), gateway and broker %.1f %% of a core, "
                    "%zu lines (%zu bytes) at notice and above: %.1f KB an hour\n",
                    storm.name, (double)requests * 1e6 / wall, other, share * 100, lines.size(), logBytes, kbAnHour);
        qobench::goal(std::string(storm.name) + " storm of one session without a passcode, gateway and broker's share "
                                                "of a core",
                      share, qobench::Bound::AtMost, 0.05);
        qobench::goal(std::string(storm.name) + " storm's lines at notice and above, KB an hour", kbAnHour,
                      qobench::Bound::AtMost, 100);
    }
    return qobench::exitStatus();
}
