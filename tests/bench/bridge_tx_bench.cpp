// The bus bridge's transmit path: from a command (cmdID 14, relay 1 of board 2) published by a
// client to its type-26 frame at jek_sim (wire model off), through the real broker and
// qo_JEKBUS. Next to it, in the same run, a trivial relay on the same link library: a client
// subscribed to /command that queues the same frame on its own link to a second jek_sim. Both
// sides pay the broker, the pty and the simulator's frame log; what differs is the bridge's own
// handling. Both answer every command in both measurements, so each is measured with the
// other at work.
//   bridge_tx_bench [--commands=N] [benchmark options]
// Prints p50 and p99 of both and the p50 ratio to the relay (for the record: on two shared
// cores the relay slows with the bridge's CPU and a p50 is mostly scheduling), and the
// processor time per command of the bridge program (every thread) against that of the relay's
// threads, both over every command of the run. Goal: CPU per command within 3x of the relay.
//
// Runs in an IPC namespace of its own, with small queues (4 x 12288 unless set).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_cpu.h"
#include "bench_ratio.h"
#include "broker_test_support.h"
#include "link_rig.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "p2p_link_threads.h"
#include "qo_settings.h"

namespace {

int commands = 1000;  // per side

using Clock = std::chrono::steady_clock;

const char kCommand[] = "{\"command\":{\"cmdID\":14,\"deviceAddress\":\"2\"}}";
const char kFrameSeen[] = "rx data type=26 ";

// New lines of a simulator's frame log, read as they are appended.
class FrameLogTail {
public:
    explicit FrameLogTail(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) lseek(fd_, 0, SEEK_END);
    }
    ~FrameLogTail() {
        if (fd_ >= 0) close(fd_);
    }
    // Passes over what the log holds now.
    void skipToEnd() {
        if (fd_ >= 0) lseek(fd_, 0, SEEK_END);
        pending_.clear();
    }
    // Waits up to ms for a new line holding `text`.
    bool waitFor(const char* text, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        char chunk[4096];
        while (Clock::now() < end) {
            const ssize_t n = fd_ >= 0 ? read(fd_, chunk, sizeof chunk) : -1;
            if (n > 0) {
                pending_.append(chunk, (size_t)n);
                const size_t at = pending_.find(text);
                const size_t cut = pending_.rfind('\n');
                if (at != std::string::npos) {
                    pending_.erase(0, pending_.find('\n', at) == std::string::npos ? at : pending_.find('\n', at) + 1);
                    return true;
                }
                if (cut != std::string::npos) pending_.erase(0, cut + 1);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

private:
    int fd_;
    std::string pending_;
};

// The relay: subscribed to /command; per notification, the same frame on its own link.
class Relay {
public:
    explicit Relay(const std::string& port)
        : subscriber_((eQO_CMP_IDs_)0x50000102, "/txbench_relay", 4, qo::settings().mqMsgSize),
          tx_(port),
          rx_(&tx_, port) {
        subscriber_.request("subscribe", "/command");
        threads_.reset(new p2p_link_threads(&tx_, &rx_));
        worker_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        worker_.join();
        threads_.reset();
    }

private:
    void run() {
        while (!stop_) {
            const std::string message = subscriber_.next(200);
            if (message.find("\"cmdID\":14") == std::string::npos) continue;
            p2p_frame_ptr frame = p2p_new_frame();
            frame->type = 26;
            const uint8_t payload[] = {2, 0x6C, 26, 3, 1, 1};
            std::memcpy(frame->payload, payload, sizeof payload);
            tx_.txData(sizeof payload, std::move(frame));
        }
    }
    brokertest::Component subscriber_;
    p2p_if_tx tx_;
    p2p_if_rx rx_;
    std::unique_ptr<p2p_link_threads> threads_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

struct Rig {
    std::map<std::string, std::string> environment;
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<linktest::LinkRig> bridgeSim, relaySim;
    std::unique_ptr<FrameLogTail> bridgeFrames, relayFrames;
    std::unique_ptr<qotest::ProgramProcess> bridge;
    std::unique_ptr<Relay> relay;
    qobench::NewThreads relayThreads;  // taken once the relay is up
    std::unique_ptr<brokertest::Component> client;
    std::vector<double> latencies[2];  // bridge, relay
};
Rig* rig = nullptr;

void fail(const std::string& what) {
    std::fprintf(stderr, "bridge_tx_bench: %s\n", what.c_str());
    std::exit(1);
}

// One command from the client to its frame at the simulator: microseconds, or -1.
double oneCommand(FrameLogTail& frames) {
    const auto start = Clock::now();
    rig->client->request("publish", kCommand);
    if (!frames.waitFor(kFrameSeen, brokertest::kPatienceMs)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Latency(benchmark::State& state, bool viaBridge) {
    FrameLogTail& frames = viaBridge ? *rig->bridgeFrames : *rig->relayFrames;
    std::vector<double>& latencies = rig->latencies[viaBridge ? 0 : 1];
    // Both sides answer every command; the frames this side got while the other was
    // measured are passed over once the last of them is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    frames.skipToEnd();
    for (auto _ : state) {
        const double us = oneCommand(frames);
        if (us < 0) {
            state.SkipWithError("no frame at the simulator for a command");
            break;
        }
        latencies.push_back(us);
    }
}

void startRig() {
    rig = new Rig;
    rig->environment = {{"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
                        {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)},
                        {"QO_TIME_SCALE", std::to_string(qo::settings().timeScale)}};
    rig->broker.reset(new brokertest::BrokerProcess({}, rig->environment));
    rig->client.reset(new brokertest::Component((eQO_CMP_IDs_)0x50000100, "/txbench_client", 4,
                                                qo::settings().mqMsgSize));
    if (!rig->client->settle()) fail("the broker did not answer");
    // The bridge's board answers the whole bring-up; no port is published, so none is polled.
    rig->bridgeSim.reset(new linktest::LinkRig({"--scenario", JEK_SIM_SCENARIO}, rig->environment, false, {},
                                               rig->broker->root()));
    rig->bridge.reset(new qotest::ProgramProcess("bridge", rig->broker->root(), {JEKBUS_PROGRAM}, rig->environment));
    if (!rig->bridge->waitForLog("Received sys protected", brokertest::kPatienceMs))
        fail("the bridge did not come up:\n" + rig->bridge->log());
    rig->relaySim.reset(new linktest::LinkRig({}, rig->environment, false));
    rig->relayThreads = qobench::NewThreads();
    rig->relay.reset(new Relay(rig->relaySim->port()));
    rig->relayThreads.take();
    rig->bridgeFrames.reset(new FrameLogTail(rig->bridgeSim->root() + "/frames.log"));
    rig->relayFrames.reset(new FrameLogTail(rig->relaySim->root() + "/frames.log"));
    // One command each way first: the relay's first frame meets the simulator's lone 0x00.
    if (oneCommand(*rig->bridgeFrames) < 0) fail("the bridge sent no frame for a command:\n" + rig->bridge->log());
    if (oneCommand(*rig->relayFrames) < 0) fail("the relay sent no frame for a command");
}

void stopRig() {
    rig->relay.reset();
    rig->bridge->stop();
    delete rig;
}


}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--commands=")) commands = std::max(1, std::atoi(value));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setenv("QO_MQ_MAXMSG", "4", 0);
    setenv("QO_MQ_MSGSIZE", "12288", 0);
    // The relay's link runs in this process: it gets the bridge's time scale (the link's
    // pause between frames among what it divides).
    setenv("QO_TIME_SCALE", "10", 1);
    qo::reloadSettings();
    qotest::enterOwnIpcNamespace("txbench");
    startRig();

    for (bool viaBridge : {true, false})
        benchmark::RegisterBenchmark(viaBridge ? "Latency/bridge" : "Latency/relay", Latency, viaBridge)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Iterations(commands);
    benchmark::ConsoleReporter reporter(qobench::plainUnlessTerminal());
    rig->relayThreads.take();  // any the link started late
    const double bridgeCpu0 = qobench::processCpuUs(rig->bridge->pid()), relayCpu0 = rig->relayThreads.cpuUs();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both answer every command of both rounds.
    const double sent = (double)(rig->latencies[0].size() + rig->latencies[1].size());
    const double bridgeCpu = (qobench::processCpuUs(rig->bridge->pid()) - bridgeCpu0) / sent,
                 relayCpu = (rig->relayThreads.cpuUs() - relayCpu0) / sent;
    std::fflush(stdout);

    const double bridge50 = qobench::percentile(rig->latencies[0], 50), bridge99 = qobench::percentile(rig->latencies[0], 99);
    const double relay50 = qobench::percentile(rig->latencies[1], 50), relay99 = qobench::percentile(rig->latencies[1], 99);
    std::printf("command to type-26 frame at the board, %zu commands: bridge p50 %.0f us, p99 %.0f us; "
                "relay p50 %.0f us, p99 %.0f us\n",
                rig->latencies[0].size(), bridge50, bridge99, relay50, relay99);
    const bool measured = !rig->latencies[0].empty() && !rig->latencies[1].empty();
    if (measured) std::printf("p50 ratio to the relay: %.2f\n", bridge50 / relay50);
    if (measured) qobench::noGoal("p50 ratio to the relay");
    const bool cpuMeasured = measured && relayCpu > 0 && rig->relayThreads.count() > 0;
    if (cpuMeasured)
        std::printf("CPU per command over %.0f commands: bridge %.1f us, relay %.1f us (%zu threads)\n"
                    "CPU per command, ratio to the relay: %.2f\n",
                    sent, bridgeCpu, relayCpu, rig->relayThreads.count(), bridgeCpu / relayCpu);
    qobench::goal("CPU per command, ratio to the relay", cpuMeasured ? bridgeCpu / relayCpu : -1,
                  qobench::Bound::AtMost, 3);
    benchmark::Shutdown();
    stopRig();
    return measured ? 0 : 1;
}
