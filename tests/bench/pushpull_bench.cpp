// Round trips of a 1 KB request between a program and a broker-like peer process: the
// program sends with QoPushpullApi::publish and takes the answer from its
// QoPushpullReceiveQueue; the peer reads "/pushpull" and answers into the program's queue
// with plain mq_receive/mq_send, as the broker does. Next to it, in the same run, the same
// bytes go both ways with raw mq_send/mq_receive on both sides. Rounds of both are
// interleaved and repeated (five unless --benchmark_repetitions says otherwise), so load that
// comes and goes falls on both; ends with the ratio of the mean round trips, ours / raw, and
// how far the rounds spread.
//
// As root it runs in an IPC namespace of its own with the queue limits raised there. The
// queue geometry comes from the settings; unless QO_MQ_MAXMSG / QO_MQ_MSGSIZE say otherwise
// it is 8 x 8192 here, since queue memory is capped per user (800 KB on the build machines)
// and a 1 KB message needs no more.
#include "bench_ratio.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kWaitMs = 5000;

long maxMsg() {
    return qo::settings().mqMaxMsg;
}
long msgSize() {
    return qo::settings().mqMsgSize;
}

// A publish of about 1 KB as a program would send it.
std::string document() {
    std::string doc = "{\"devices\":[{\"id\":1,\"status\":{";
    for (int k = 0; doc.size() < 900; ++k) doc += (k ? "," : "") + ("\"sensor" + std::to_string(k) + "\":-18.5");
    return doc + "}}]}";
}

void createQueue(const std::string& name) {
    struct mq_attr attr {};
    attr.mq_maxmsg = maxMsg();
    attr.mq_msgsize = msgSize();
    std::string full = qo::ipcName(name);
    mq_unlink(full.c_str());
    mqd_t queue = mq_open(full.c_str(), O_RDWR | O_CREAT, 0600, &attr);
    if (queue == (mqd_t)-1) {
        perror(("mq_open " + full).c_str());
        exit(1);
    }
    mq_close(queue);
}

// ---- Through the library ----

struct LibraryPair {
    pid_t echo = -1;
    std::unique_ptr<QoPushpullApi> api;
    std::unique_ptr<QoPushpullReceiveQueue> replies;
};
LibraryPair library;

// The broker side of both pairs: every message on `from` goes back unchanged on `to`.
[[noreturn]] void echo(const char* from, const char* to) {
    // An echo left behind by a failed run would hold its queues' share of the user's queue
    // memory for ever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    mqd_t in = mq_open(qo::ipcName(from).c_str(), O_RDONLY);
    mqd_t out = mq_open(qo::ipcName(to).c_str(), O_WRONLY);
    if (in == (mqd_t)-1 || out == (mqd_t)-1) _exit(1);
    std::vector<char> buffer((size_t)msgSize());
    for (;;) {
        ssize_t length = mq_receive(in, buffer.data(), buffer.size(), nullptr);
        if (length < 0) _exit(2);
        if (mq_send(out, buffer.data(), (size_t)length, 1) != 0) _exit(3);
    }
}

void startLibraryPair() {
    createQueue("/pushpull");
    library.replies = QoPushpullApi::create_receive_queue("/bench_client", (int)maxMsg(), (int)msgSize());
    library.api.reset(new QoPushpullApi());
    if (!library.replies || library.api->descriptor() == (mqd_t)-1) {
        fprintf(stderr, "queues could not be made\n");
        exit(1);
    }
    library.echo = fork();
    if (library.echo == 0) echo("/pushpull", "/bench_client");
}

void ThroughLibrary(benchmark::State& state) {
    const std::string doc = document();
    for (auto _ : state) {
        if (library.api->publish(QO_CMPID_JEKBUS, doc) != 0 || library.replies->timed_receive(kWaitMs) <= 0) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 2 * (int64_t)library.api->build_json_post_msg(
        QO_CMPID_JEKBUS, doc, "publish", nullptr, false, "", QO_CMPID_RESERVED, false).size());
}

// ---- Raw queues ----

struct RawPair {
    pid_t echo = -1;
    mqd_t ping = (mqd_t)-1;
    mqd_t pong = (mqd_t)-1;
};
RawPair raw;

void startRawPair() {
    createQueue("/raw_ping");
    createQueue("/raw_pong");
    raw.echo = fork();
    if (raw.echo == 0) echo("/raw_ping", "/raw_pong");
    raw.ping = mq_open(qo::ipcName("/raw_ping").c_str(), O_WRONLY);
    raw.pong = mq_open(qo::ipcName("/raw_pong").c_str(), O_RDONLY);
}

void RawQueues(benchmark::State& state) {
    // The very bytes the library puts on the queue.
    QoPushpullApi builder;
    const std::string envelope =
        builder.build_json_post_msg(QO_CMPID_JEKBUS, document(), "publish", nullptr, false, "", QO_CMPID_RESERVED, false);
    std::vector<char> buffer((size_t)msgSize());
    for (auto _ : state) {
        if (mq_send(raw.ping, envelope.c_str(), envelope.size() + 1, 1) != 0 ||
            mq_receive(raw.pong, buffer.data(), buffer.size(), nullptr) <= 0) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 2 * (int64_t)envelope.size());
}

BENCHMARK(ThroughLibrary)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawQueues)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    setenv("QO_MQ_MAXMSG", "8", 0);
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    qotest::enterOwnIpcNamespace("bench");
    qo_set_mqueue_limits();
    startLibraryPair();
    startRawPair();
    std::printf("message: %zu bytes, queues %ld x %ld\n", document().size(), maxMsg(), msgSize());

    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    const char* label = "round-trip ratio to raw mq_send/mq_receive";
    reporter.printRatio(label, "ThroughLibrary", "RawQueues");
    reporter.printSpread(label, "ThroughLibrary", "RawQueues", "us");
    if (reporter.ratio("ThroughLibrary", "RawQueues") < 0)
        qobench::goalNotMeasured(label, "a side did not run");
    else
        qobench::noGoal(label);
    benchmark::Shutdown();

    library.replies.reset();
    library.api.reset();
    for (pid_t echo : {library.echo, raw.echo}) {
        kill(echo, SIGKILL);
        waitpid(echo, nullptr, 0);
    }
    for (const char* name : {"/pushpull", "/bench_client", "/raw_ping", "/raw_pong"}) mq_unlink(qo::ipcName(name).c_str());
    return qobench::exitStatus();
}
