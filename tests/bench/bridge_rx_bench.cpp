// The bus bridge's receive path: from a protected-data frame (type 15) written by jek_sim
// (wire model off) to the privateNode notification at a subscribed client, through the real
// broker and qo_JEKBUS. Next to it, in the same run, a trivial relay on the same link library
// takes frames from a second jek_sim and publishes one fixed document per frame to the same
// broker, where the same client is subscribed. Both sides pay the simulator's control socket,
// the pty and the broker; what differs is the bridge's own handling.
//   bridge_rx_bench [--frames=N] [benchmark options]
// Prints p50 and p99 of both and the p50 ratio to the relay (for the record: on two shared
// cores the relay slows with the bridge's CPU and a p50 is mostly scheduling), and the
// processor time per frame of the bridge program (every thread) while its frames are sent,
// against that of the relay's threads while theirs are. Goal: CPU per frame within 3x of the
// relay.
//
// Runs in an IPC namespace of its own, with small queues (4 x 12288 unless set).
#include <fcntl.h>
#include <poll.h>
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
#include "sysPROT_data.h"

namespace {

int frames = 1000;  // per side

using Clock = std::chrono::steady_clock;

// The bring-up scenario's protected block: basic PIN 1234, selector 68, two board records;
// enciphered from byte 4 on, as the boards send it.
const char kProtectedClear[] =
    "6c010f48313233340000353637380000000000000000343332310000535953303031020001514f2d42524400000000000000000002514f"
    "2d42524400000000000000000044000000fa000000";

std::string encipheredHex() {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; kProtectedClear[i] && kProtectedClear[i + 1]; i += 2)
        bytes.push_back((uint8_t)std::strtol(std::string(kProtectedClear + i, 2).c_str(), nullptr, 16));
    const std::string& keyText = qo::settings().boardTeaKey;
    uint32_t key[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&key[i], keyText.data() + 4 * i, 4);
    std::vector<uint32_t> words((bytes.size() - 4) / 4);
    std::memcpy(words.data(), bytes.data() + 4, words.size() * 4);
    sysPROT_data::encrypt((int)words.size(), words.data(), key);
    std::memcpy(bytes.data() + 4, words.data(), words.size() * 4);
    std::string hex;
    char byte[3];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// The relay: the link on the second simulator's port; per frame received, one fixed publish.
class Relay {
public:
    explicit Relay(const std::string& port)
        : publisher_((eQO_CMP_IDs_)0x50000101, "/rxbench_relay"), tx_(port), rx_(&tx_, port) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::exit(1);
        rx_.Register(onFrame, this);
        threads_.reset(new p2p_link_threads(&tx_, &rx_));
        worker_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        onFrame(this);
        worker_.join();
        threads_.reset();
        close(wake_[0]);
        close(wake_[1]);
    }

private:
    static void onFrame(void* self) {
        const char byte = 'f';
        if (write(static_cast<Relay*>(self)->wake_[1], &byte, 1) < 0) {
            // The pipe is full: the worker drains every frame anyway.
        }
    }
    void run() {
        const std::string document = "{\"privateNode\":{\"relay\":{\"basicPin\":\"1234\",\"systemId\":\"SYS001\"}}}";
        while (!stop_) {
            struct pollfd fd = {wake_[0], POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) continue;
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
            while (std::unique_ptr<p2p_if_msg> message = rx_.getData()) publisher_.request("publish", document);
        }
    }
    brokertest::Component publisher_;
    p2p_if_tx tx_;
    p2p_if_rx rx_;
    std::unique_ptr<p2p_link_threads> threads_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

struct Rig {
    std::map<std::string, std::string> environment;
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<linktest::LinkRig> bridgeSim, relaySim;
    std::unique_ptr<qotest::ProgramProcess> bridge;
    std::unique_ptr<Relay> relay;
    qobench::NewThreads relayThreads;  // taken once the relay is up
    std::unique_ptr<brokertest::Component> client;
    std::string frameHex;
    std::vector<double> latencies[2];  // bridge, relay
    double cpuUs[2] = {0, 0};          // each side's own, while its frames were sent
};
Rig* rig = nullptr;

void fail(const std::string& what) {
    std::fprintf(stderr, "bridge_rx_bench: %s\n", what.c_str());
    std::exit(1);
}

double oneFrame(linktest::LinkRig& sim) {
    const auto start = Clock::now();
    if (sim.ctl("send 0f " + rig->frameHex).rfind("ok", 0) != 0) return -1;
    if (rig->client->next(brokertest::kPatienceMs).find("privateNode") == std::string::npos) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Latency(benchmark::State& state, bool viaBridge) {
    linktest::LinkRig& sim = viaBridge ? *rig->bridgeSim : *rig->relaySim;
    std::vector<double>& latencies = rig->latencies[viaBridge ? 0 : 1];
    auto cpu = [viaBridge] {
        return viaBridge ? qobench::processCpuUs(rig->bridge->pid()) : rig->relayThreads.cpuUs();
    };
    const double cpu0 = cpu();
    for (auto _ : state) {
        const double us = oneFrame(sim);
        if (us < 0) {
            state.SkipWithError("no privateNode notification for a frame");
            break;
        }
        latencies.push_back(us);
    }
    rig->cpuUs[viaBridge ? 0 : 1] += cpu() - cpu0;
}

void startRig() {
    rig = new Rig;
    rig->environment = {{"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
                        {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)},
                        {"QO_TIME_SCALE", "10"}};
    rig->frameHex = encipheredHex();
    rig->broker.reset(new brokertest::BrokerProcess({}, rig->environment));
    rig->client.reset(new brokertest::Component((eQO_CMP_IDs_)0x50000100, "/rxbench_client", 4,
                                                qo::settings().mqMsgSize));
    rig->client->request("subscribe", "/privateNode");
    if (!rig->client->settle()) fail("the broker did not answer");
    // The bridge's board answers the whole bring-up; no port is published, so none is polled.
    rig->bridgeSim.reset(new linktest::LinkRig({"--scenario", JEK_SIM_SCENARIO}, rig->environment, false, {},
                                               rig->broker->root()));
    rig->bridge.reset(new qotest::ProgramProcess("bridge", rig->broker->root(), {JEKBUS_PROGRAM}, rig->environment));
    // Brought up once the protected data asked at start-up has reached the client.
    if (rig->client->next().find("privateNode") == std::string::npos)
        fail(std::string("no privateNode from the bridge (") +
             (rig->bridge->running() ? "running" : "ended, status " + std::to_string(rig->bridge->waitExit(0))) +
             "):\n" + rig->bridge->log() + "\nbroker:\n" + rig->broker->log());
    rig->client->drain(300);
    rig->relaySim.reset(new linktest::LinkRig({}, rig->environment, false));
    rig->relayThreads = qobench::NewThreads();
    rig->relay.reset(new Relay(rig->relaySim->port()));
    rig->relayThreads.take();
    // One frame each way first: the simulator's lone 0x00 after the first frame and the
    // link's resynchronisation on it are start-up, not the path measured.
    if (oneFrame(*rig->bridgeSim) < 0 || oneFrame(*rig->relaySim) < 0) fail("a first frame went unanswered");
    rig->client->drain(100);
}

void stopRig() {
    rig->relay.reset();
    rig->bridge->stop();
    delete rig;
}


}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--frames=")) frames = std::max(1, std::atoi(value));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setenv("QO_MQ_MAXMSG", "4", 0);
    setenv("QO_MQ_MSGSIZE", "12288", 0);
    qotest::enterOwnIpcNamespace("rxbench");
    startRig();

    for (bool viaBridge : {true, false})
        benchmark::RegisterBenchmark(viaBridge ? "Latency/bridge" : "Latency/relay", Latency, viaBridge)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Iterations(frames);
    benchmark::ConsoleReporter reporter(qobench::plainUnlessTerminal());
    rig->relayThreads.take();  // any the link started late
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);

    const double bridge50 = qobench::percentile(rig->latencies[0], 50), bridge99 = qobench::percentile(rig->latencies[0], 99);
    const double relay50 = qobench::percentile(rig->latencies[1], 50), relay99 = qobench::percentile(rig->latencies[1], 99);
    std::printf("type-15 frame to privateNode notification, %zu frames: bridge p50 %.0f us, p99 %.0f us; "
                "relay p50 %.0f us, p99 %.0f us\n",
                rig->latencies[0].size(), bridge50, bridge99, relay50, relay99);
    const bool measured = !rig->latencies[0].empty() && !rig->latencies[1].empty();
    if (measured) std::printf("p50 ratio to the relay: %.2f\n", bridge50 / relay50);
    if (measured) qobench::noGoal("p50 ratio to the relay");
    const double bridgeCpu = measured ? rig->cpuUs[0] / (double)rig->latencies[0].size() : 0,
                 relayCpu = measured ? rig->cpuUs[1] / (double)rig->latencies[1].size() : 0;
    const bool cpuMeasured = measured && relayCpu > 0 && rig->relayThreads.count() > 0;
    if (cpuMeasured)
        std::printf("CPU per frame: bridge %.1f us, relay %.1f us (%zu threads)\n"
                    "CPU per frame, ratio to the relay: %.2f\n",
                    bridgeCpu, relayCpu, rig->relayThreads.count(), bridgeCpu / relayCpu);
    qobench::goal("CPU per frame, ratio to the relay", cpuMeasured ? bridgeCpu / relayCpu : -1,
                  qobench::Bound::AtMost, 3);
    benchmark::Shutdown();
    stopRig();
    return measured ? 0 : 1;
}
