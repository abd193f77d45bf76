// Board firmware blocks per second: the bridge in process on the real link, jek_sim modelling
// the wire (38400 baud, 11 bits a byte) and answering each block at once, for an image of
// 256 KiB; as a ratio to the same block frames written one way under the same model (the
// line's limit). Each block also costs the board's ACK, its answer and the bridge's ACK of
// that. Also checks that no block went out twice (no expiry, no resend request here).
//   fw_bench [--kib=N] [--long] [benchmark options]
// By default an image of 32 KiB and three rounds (about a minute and a half); --long takes the
// board's real size, 256 KiB, and five rounds (about fifteen minutes).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JEKBUS.h"
#include "bench_ratio.h"
#include "jekbus_task.h"
#include "link_rig.h"
#include "p2p_codec.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "p2p_link_threads.h"
#include "qo_program.h"
#include "qo_settings.h"

namespace {

int kib = 32;
int blocksExpected = 0;
int blocksTwice = 0;  // blocks the board saw beyond one each, over every run

struct NullBroker : JekbusBroker {
    std::string last;
    int publish(const std::string& document) override {
        last = document;
        return 0;
    }
    int get(const std::string&) override { return 0; }
    int getTagged(const std::string&, const std::string&) override { return 0; }
    int subscribe(const std::string&, bool) override { return 0; }
    bool fits(const std::string&) override { return true; }
};

int statusCount(linktest::LinkRig& rig, const char* key) {
    const std::string status = rig.ctl("status");
    const size_t at = status.find(std::string("\"") + key + "\": ");
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + std::strlen(key) + 4);
}

// The image under the simulator's root; its block count.
int writeImage(linktest::LinkRig& rig) {
    const int chunks = kib * 1024 / 128;
    qotest::ProgramProcess run("image", rig.root(),
                               {QO_PYTHON3, JEK_SIM_PROGRAM, "image", rig.root() + "/vum/fw/JK01020100.bin", "--length",
                                std::to_string(40 + 128 * chunks)});
    if (run.waitExit(60000) != 0) return -1;
    return chunks + 6;
}

// The block frames of the image as the bridge builds them, for the one-way baseline.
std::vector<std::vector<uint8_t>> blockFrames(const std::string& path) {
    const std::string text = qotest::readFile(path);
    std::vector<std::vector<uint8_t>> frames;
    const int total = (int)(text.size() - 8 - 40) / 128 + 6;
    size_t at = 0, pending = 0;
    for (int block = 0; block < total; ++block) {
        const size_t size = block == 0 || pending == 0 ? 8 : 128;
        if (block > 0 && pending == 0) {
            const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data() + at);
            pending = 2 * (size_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
        } else if (block > 0) {
            --pending;
        }
        std::vector<uint8_t> payload = {1, 0x6C, 21, (uint8_t)(6 + size), 1, (uint8_t)(block & 0xFF),
                                        (uint8_t)(block >> 8), (uint8_t)(total & 0xFF), (uint8_t)(total >> 8)};
        payload.insert(payload.end(), text.begin() + (long)at, text.begin() + (long)(at + size));
        frames.push_back(payload);
        at += size;
    }
    return frames;
}

void transfer(benchmark::State& state) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        blocksExpected = writeImage(rig);
        if (blocksExpected < 0) {
            state.SkipWithError("no image");
            break;
        }
        setenv("QO_ROOT", rig.root().c_str(), 1);
        qo::reloadSettings();
        setlogmask(LOG_UPTO(LOG_INFO));
        NullBroker broker;
        p2p_if_tx tx(rig.port());
        p2p_if_rx rx(&tx, rig.port());
        p2p_link_threads threads(&tx, &rx);
        JEKBUS bridge(&broker, &tx, &rx);
        const std::string request =
            "{\"fwm\":{\"fwmdevimages\":{\"binary\":[{\"id\":1,\"path\":\"/vum/fw/JK01020100.bin\","
            "\"deviceAddress\":\"1\",\"source\":{\"source\":\"VUM\"}}]}}}";
        const auto start = std::chrono::steady_clock::now();
        qo_jekbus_handle_message(&bridge, request.c_str(), (long)request.size() + 1);
        // The main loop's part: received frames handled as they come, the due ticks run.
        const bool done = qotest::waitUntil(
            [&] {
                bridge.periodic_poll_recv_data();
                bridge.loopTimers().runDue();
                return bridge.firmwareTransfer().getState() == firmware_::kIdle;
            },
            600000, std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!done || broker.last.find("FIRMWARE_UPDATE_COMPLETE") == std::string::npos)
            state.SkipWithError("transfer not complete");
        blocksTwice += statusCount(rig, "fw_blocks") - blocksExpected;
        state.counters["blocks"] = blocksExpected;
    }
}

void line(benchmark::State& state) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        rig.ctl("withhold on");
        if (writeImage(rig) < 0) {
            state.SkipWithError("no image");
            break;
        }
        const std::vector<std::vector<uint8_t>> frames = blockFrames(rig.root() + "/vum/fw/JK01020100.bin");
        const int port = open(rig.port().c_str(), O_WRONLY | O_NOCTTY);
        uint8_t stuffed[P2P_MAX_FRAME + 2];
        p2p_frame_ptr frame = p2p_new_frame();
        frame->type = 21;
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < frames.size(); ++k) {
            const std::vector<uint8_t>& payload = frames[k];
            std::memcpy(frame->payload, payload.data(), payload.size());
            const uint16_t crc = calc_CRC16(frame->payload, payload.size());
            frame->crc[0] = (uint8_t)crc;
            frame->crc[1] = (uint8_t)(crc >> 8);
            frame->control = (uint8_t)(((k % 4) << 6) | P2P_CTRL_WRITTEN);
            const int count = p2p_cobs_encode(frame->bytes(), (int)payload.size() + P2P_HEADER, stuffed);
            if (write(port, stuffed, (size_t)count) != count) state.SkipWithError("write");
        }
        if (!qotest::waitUntil([&] { return statusCount(rig, "rx_data") >= (int)frames.size(); }, 600000,
                               std::chrono::milliseconds(5)))
            state.SkipWithError("frames lost");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        close(port);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // takeFlag matches the front of an argument: "--long" takes only itself.
    const char* longForm = qobench::takeFlag(argc, argv, "--long");
    if (longForm && *longForm) {
        std::fprintf(stderr, "fw_bench: unknown option --long%s\n", longForm);
        return 2;
    }
    if (longForm) kib = 256;
    if (const char* value = qobench::takeFlag(argc, argv, "--kib=")) kib = std::max(1, std::atoi(value));
    // Three rounds unless told otherwise or the long form.
    std::vector<char*> args(argv, argv + argc);
    static char threeRounds[] = "--benchmark_repetitions=3";
    bool roundsGiven = false;
    for (int k = 1; k < argc; ++k) roundsGiven |= std::strncmp(argv[k], "--benchmark_repetitions", 23) == 0;
    if (!longForm && !roundsGiven) args.push_back(threeRounds);
    argc = (int)args.size();
    args.push_back(nullptr);
    argv = args.data();
    openlog("fw_bench", 0, LOG_USER);  // the bridge's log lines to syslog only
    benchmark::RegisterBenchmark("firmware transfer", transfer)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("block frames one way", line)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("%d KiB image, %d blocks a run; blocks per second as a ratio to the line's limit:\n", kib,
                blocksExpected);
    reporter.printRatioGoal("firmware blocks", "block frames one way", "firmware transfer", qobench::Bound::AtLeast, 0.7);
    std::printf("blocks sent twice: %d\n", blocksTwice);
    return blocksTwice == 0 ? qobench::exitStatus() : 1;
}
