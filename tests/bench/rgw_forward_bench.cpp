// Alarm changes published through the broker and forwarded by the remote gateway (its data
// queue, data-message thread and relay connection) to the relay stand-in on port 80, next to
// SendPublishAPI alone in a loop on the same connection and stand-in in the same run: documents
// per second reaching the stand-in, in one burst and paced at 5 a second, with the latency
// from publish to the stand-in (p50, p99) and the data queue's highest depth.
//
//   rgw_forward_bench [--count=N]   (default 200 changes; the paced run takes N / 5 seconds)
#include "MessageObj.h"
#include "RemoteGateway.h"
#include "RgwWorkerThreads.h"
#include "bench_ratio.h"
#include "broker_test_support.h"
#include "http_stub.h"
#include "qo_json.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <fcntl.h>
#include <mqueue.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

std::string alarmChange(int n) {
    return "{\"system\":{\"alarms\":{\"meta\":{\"numClearedAlerts\":" + std::to_string(n) + "}}}}";
}

// The "t" of every request the stand-in recorded, in order.
std::vector<double> requestTimes(const qotest::HttpStub& stub) {
    std::vector<double> times;
    const std::string record = stub.record();
    size_t at = 0;
    while ((at = record.find("\"event\": \"request\"", at)) != std::string::npos) {
        const size_t end = record.find('\n', at);
        const size_t t = record.rfind("\"t\": ", end);
        if (t != std::string::npos && t > at) times.push_back(std::strtod(record.c_str() + t + 5, nullptr));
        at = end == std::string::npos ? record.size() : end;
    }
    return times;
}

struct Outcome {
    double perSecond = 0;
    double p50Ms = 0, p99Ms = 0;
    long highestDepth = 0;
    bool complete = false;
};

// Publishes `count` changes, `gapMs` apart, and waits until the stand-in has them all.
Outcome forward(brokertest::Component& publisher, const qotest::HttpStub& stub, int count, int gapMs, int first) {
    Outcome out;
    const size_t before = requestTimes(stub).size();
    std::atomic<bool> sampling{true};
    std::atomic<long> depth{0};
    std::thread sampler([&] {
        mqd_t q = mq_open(qo::ipcName("/rgw_DQ").c_str(), O_RDONLY | O_NONBLOCK);
        while (sampling && q != (mqd_t)-1) {
            struct mq_attr a {};
            if (mq_getattr(q, &a) == 0 && a.mq_curmsgs > depth) depth = a.mq_curmsgs;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (q != (mqd_t)-1) mq_close(q);
    });
    std::vector<double> sent;
    const double start = now();
    for (int i = 0; i < count; ++i) {
        sent.push_back(now());
        publisher.request("publish", alarmChange(first + i));
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    std::vector<double> arrived;
    const double deadline = now() + 15 + count / 5.0;
    while (now() < deadline) {
        arrived = requestTimes(stub);
        if (arrived.size() >= before + (size_t)count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sampling = false;
    sampler.join();
    out.highestDepth = depth;
    if (arrived.size() < before + (size_t)count) return out;
    out.complete = true;
    out.perSecond = count / (arrived[before + count - 1] - start);
    std::vector<double> latency;
    for (int i = 0; i < count; ++i) latency.push_back((arrived[before + i] - sent[i]) * 1000);
    out.p50Ms = qobench::percentile(latency, 50);
    out.p99Ms = qobench::percentile(latency, 99);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 200;
    if (const char* value = qobench::takeFlag(argc, argv, "--count=")) count = std::max(2, std::atoi(value));
    if (!qotest::enterOwnIpcNamespace("rgwfb") || !qotest::enterOwnNetNamespace()) {
        std::fprintf(stderr, "rgw_forward_bench: needs root for a network namespace with port 80\n");
        return 1;
    }
    setlogmask(LOG_UPTO(LOG_NOTICE));
    qotest::TempDir root;
    setenv("QO_ROOT", root.path().c_str(), 1);
    setenv("QO_TIME_SCALE", "20", 1);
    setenv("QO_MQ_MAXMSG", "16", 1);
    setenv("QO_MQ_MSGSIZE", "4096", 1);
    qo::reloadSettings();
    brokertest::BrokerProcess broker({}, {{"QO_MQ_MAXMSG", "16"}, {"QO_MQ_MSGSIZE", "4096"}});
    qotest::HttpStub::Options options;
    options.port = 80;
    qotest::HttpStub stub(R"({"path": "*", "body": "{}"})", options);
    if (!stub.running()) {
        std::fprintf(stderr, "rgw_forward_bench: the stand-in did not start\n");
        return 1;
    }

    RemoteGateway gateway(std::make_shared<RgwWorkerThreads>());
    static char name[] = "qo_remote_gateway", e[] = "-e", sn[] = "SN1", s[] = "-s", host[] = "127.0.0.1";
    char* gatewayArgv[] = {name, e, sn, s, host, nullptr};
    optind = 0;
    gateway.RGInit(5, gatewayArgv);
    std::thread run([&] { gateway.RGExecute(); });
    qotest::waitUntil([] {
        mqd_t q = mq_open(qo::ipcName("/rgw_DQ").c_str(), O_WRONLY);
        if (q == (mqd_t)-1) return false;
        mq_close(q);
        return true;
    }, 20000);
    // The start-up answers settle; then forwarding is allowed as after the tunnel, the account
    // state and serverAssigned.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    gateway.SetFlag(RGW_AAP_STATE_KNOWN | RGW_TUNNEL_CONNECTED | RGW_READY_FOR_PUBLISH);

    // The bus bridge is the component that writes the alarms.
    brokertest::Component publisher(QO_CMPID_JEKBUS, "/rgwBenchPublisher");
    // Warm-up: the connection is open before anything is timed.
    const Outcome warm = forward(publisher, stub, 2, 0, 1);
    if (!warm.complete) std::fprintf(stderr, "rgw_forward_bench: nothing forwarded; the broker's log:\n%s\n", broker.log().c_str());

    // The baseline: SendPublishAPI alone, on the same connection and stand-in.
    const size_t before = requestTimes(stub).size();
    const double start = now();
    for (int i = 0; i < count; ++i) {
        MessageObj message(gateway.RelayConnection(), "SN1");
        message.SendPublishAPI("", alarmChange(100000 + i));
    }
    const std::vector<double> baseTimes = requestTimes(stub);
    const double baseline = baseTimes.size() >= before + (size_t)count
                                ? count / (baseTimes[before + count - 1] - start)
                                : 0;

    const Outcome burst = forward(publisher, stub, count, 0, 1000);
    const Outcome paced = forward(publisher, stub, count, 200, 5000);

    std::printf("SendPublishAPI alone: %.0f documents/s\n", baseline);
    for (const auto& [label, o] : {std::make_pair("burst", burst), std::make_pair("5 per second", paced)}) {
        std::printf("%s: %s %.0f documents/s, publish-to-relay p50 %.1f ms, p99 %.1f ms, data queue highest depth %ld of %ld\n",
                    label, o.complete ? "" : "INCOMPLETE", o.perSecond, o.p50Ms, o.p99Ms, o.highestDepth,
                    qo::settings().mqMaxMsg);
    }
    const double ratio = baseline > 0 && burst.complete ? burst.perSecond / baseline : 0;
    std::printf("Forwarded documents per second, ratio to SendPublishAPI alone: %.2f\n", ratio);
    const bool neverFull = burst.highestDepth < qo::settings().mqMaxMsg && paced.highestDepth < qo::settings().mqMaxMsg;
    std::printf("data queue never full: %s\n", neverFull ? "yes" : "no");
    // A forward that did not complete is a side that did not run. Never full: the highest depth
    // stays below the queue's size.
    const bool complete = baseline > 0 && burst.complete && warm.complete && paced.complete;
    qobench::goal("forwarded documents per second, ratio to SendPublishAPI alone", complete ? ratio : -1,
                  qobench::Bound::AtLeast, 0.8);
    const long size = qo::settings().mqMaxMsg;
    qobench::goal("data queue highest depth, of " + std::to_string(size) + " messages",
                  complete ? (double)std::max(burst.highestDepth, paced.highestDepth) : -1, qobench::Bound::AtMost,
                  (double)(size - 1));

    mqd_t q = mq_open(qo::ipcName("/rgw_CQ").c_str(), O_WRONLY);
    if (q != (mqd_t)-1) {
        mq_send(q, "exit", 5, 0);
        mq_close(q);
    }
    run.join();
    return qobench::exitStatus();
}
