// Frames per second through the board link, each way, against jek_sim modelling the wire
// (38400 baud, 11 bits a byte), as a ratio to the same frames written one way under the same
// model with nothing waiting for answers (the line's limit). Also the link's processor time
// per frame, with debug logging off and on.
//   link_bench [--frames=N] [benchmark options]
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "bench_ratio.h"
#include "link_rig.h"
#include "p2p_codec.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "p2p_link_threads.h"

namespace {

// Times batches of this many frames in both directions, once through the full link and once as raw
// writes or reads on the simulator's port. Each pass starts its own LinkRig and reports its time
// by hand, so starting the simulator and priming the link are not counted. The link runs to the
// boards also add up the processor time of the other threads in linkCpu. After the runs, main
// divides the line's time by the link's for each direction and size, and prints the processor time
// per frame.
int frames = 20;  // per run

struct CpuTotal {
    double seconds = 0;
    long frames = 0;
};
std::map<bool, CpuTotal> linkCpu;  // by debug logging

double cpuSeconds(clockid_t clock) {
    struct timespec t {};
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Produces as hex text the same bytes that frameOf puts in a payload, starting 01080f. Byte 73 is
// 73 * 7 + 1 = 512, masked to 0, so both frame sizes contain a zero that the encoding has to
// remove.
std::string payloadHex(int size) {
    std::string hex;
    char byte[3];
    for (int i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", (i * 7 + 1) & 0xFF);
        hex += byte;
    }
    return hex;
}

p2p_frame_ptr frameOf(int size) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = 0x22;
    for (int i = 0; i < size; ++i) frame->payload[i] = (uint8_t)((i * 7 + 1) & 0xFF);
    return frame;
}

// Fine polling: a frame takes some 30 ms on the modelled wire.
bool waitUntil(const std::function<bool()>& done) {
    return qotest::waitUntil(done, 60000, std::chrono::microseconds(500));
}

int statusCount(linktest::LinkRig& rig, const char* key) {
    const std::string status = rig.ctl("status");
    // The value starts after the key plus four characters: two quotes, a colon and a space. For
    // rx_data that is 7 + 4 = 11 past the match. A missing key returns -1, which is below any
    // frame count, so the waits simply go on.
    const size_t at = status.find(std::string("\"") + key + "\": ");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + std::strlen(key) + 4);
}

// The argument is the address of OpenLink's received counter, which is atomic so that it can be
// raised on one thread while the benchmark reads it on another.
void counted(void* argument) { ++*static_cast<std::atomic<int>*>(argument); }

// The link on the simulator's port, primed: the simulator has seen the link's first frame.
struct OpenLink {
    explicit OpenLink(linktest::LinkRig& rig) : tx(rig.port()), rx(&tx, rig.port()), threads(&tx, &rx) {
        rx.Register(counted, &received);
        tx.txData(4, frameOf(4));
        waitUntil([&] { return tx.pending() == 0; });
    }
    // Members are built in this order and destroyed in reverse: the counter outlives the receiver
    // that reports to it, and threads, which points at tx and rx, is built last and goes first.
    std::atomic<int> received{0};
    p2p_if_tx tx;
    p2p_if_rx rx;
    p2p_link_threads threads;
};

void linkToBoard(benchmark::State& state, int size, bool debug) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        // Keeps debug lines out of the link's setup; the requested level is set only after
        // priming.
        setlogmask(LOG_UPTO(LOG_INFO));
        OpenLink link(rig);
        setlogmask(debug ? LOG_UPTO(LOG_DEBUG) : LOG_UPTO(LOG_INFO));
        // Process time minus this thread's own leaves the other threads' time. If that is 0.40 s
        // here and 0.60 s at the end, the link used 0.20 s.
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        // The frames are all queued without waiting in between, so the link sets its own pace; the
        // clock stops once none is pending.
        for (int k = 0; k < frames; ++k) link.tx.txData(size, frameOf(size));
        if (!waitUntil([&] { return link.tx.pending() == 0; })) state.SkipWithError("frames not acknowledged");
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The link's threads and its timer's, without this thread's waiting.
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        setlogmask(LOG_UPTO(LOG_INFO));
        linkCpu[debug].seconds += cpu;
        linkCpu[debug].frames += frames;
        state.SetIterationTime(elapsed);
    }
}

void lineToBoard(benchmark::State& state, int size) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        rig.ctl("withhold on");
        const int line = open(rig.port().c_str(), O_WRONLY | O_NOCTTY);
        uint8_t stuffed[P2P_MAX_FRAME + 2];
        p2p_frame_ptr frame = frameOf(size);
        // The CRC covers the payload only and is stored low byte first: 0x1234 goes out as 34, 12.
        // It can be computed once, since the loop changes nothing but the control byte.
        const uint16_t crc = calc_CRC16(frame->payload, (size_t)size);
        frame->crc[0] = (uint8_t)crc;
        frame->crc[1] = (uint8_t)(crc >> 8);
        frame->control = P2P_CTRL_WRITTEN;
        // Encoded once before the clock starts to learn the length, which every write in the loop
        // then uses.
        const int count = p2p_cobs_encode(frame->bytes(), size + P2P_HEADER, stuffed);
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < frames; ++k) {
            // Puts k % 4 in the top two bits, so consecutive frames differ; k = 5 gives 0x40
            // combined with the written flag.
            frame->control = (uint8_t)(((k % 4) << 6) | P2P_CTRL_WRITTEN);
            p2p_cobs_encode(frame->bytes(), size + P2P_HEADER, stuffed);
            if (write(line, stuffed, (size_t)count) != count) state.SkipWithError("write");
        }
        // write returns once the system has taken the bytes, not when they have crossed the wire,
        // so the clock runs until the simulator has counted all the frames.
        if (!waitUntil([&] { return statusCount(rig, "rx_data") >= frames; })) state.SkipWithError("frames lost");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        close(line);
    }
}

void linkFromBoard(benchmark::State& state, int size) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        setlogmask(LOG_UPTO(LOG_INFO));
        OpenLink link(rig);
        const auto start = std::chrono::steady_clock::now();
        rig.ctl("send 22 " + payloadHex(size) + " " + std::to_string(frames));
        // Both ends must finish: the frames delivered here and their acknowledgements counted by
        // the simulator. The status is queried only once all frames have arrived, since the first
        // test cuts the second short.
        if (!waitUntil([&] { return link.received >= frames && statusCount(rig, "acked") >= frames; }))
            state.SkipWithError("frames not received");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void lineFromBoard(benchmark::State& state, int size) {
    for (auto _ : state) {
        linktest::LinkRig rig({"--wire-time"}, {}, false);
        // Opened before the flood is ordered, so the reader is in place when the first bytes
        // arrive.
        const int line = open(rig.port().c_str(), O_RDONLY | O_NOCTTY);
        const auto start = std::chrono::steady_clock::now();
        rig.ctl("flood " + std::to_string(frames) + " 22 " + payloadHex(size));
        int delimiters = 0;
        uint8_t buffer[4096];
        while (delimiters < frames) {
            const ssize_t n = read(line, buffer, sizeof buffer);
            if (n <= 0) {
                state.SkipWithError("read");
                break;
            }
            // A read can end in the middle of a frame, so frames are counted by their zero
            // delimiters; the encoding leaves no other zeros.
            for (ssize_t i = 0; i < n; ++i) delimiters += buffer[i] == 0;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        close(line);
    }
}

// Builds names such as "link to the boards, 100 bytes" for both registration and lookup; the two
// have to match exactly for a ratio to be found.
std::string name(const char* what, int size) { return std::string(what) + ", " + std::to_string(size) + " bytes"; }

}  // namespace

int main(int argc, char** argv) {
    // Taken out before the library sees the arguments. Zero, a negative number or text that is not
    // a number ends up as 1 frame.
    if (const char* value = qobench::takeFlag(argc, argv, "--frames=")) frames = std::max(1, std::atoi(value));
    openlog("link_bench", 0, LOG_USER);  // the link's log lines to syslog only
    for (int size : {100, 250}) {
        // One iteration per run, as each pass already sends a whole batch; UseManualTime makes the
        // time set in the pass the reported real time.
        benchmark::RegisterBenchmark(name("link to the boards", size).c_str(), linkToBoard, size, false)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("line to the boards", size).c_str(), lineToBoard, size)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("link from the boards", size).c_str(), linkFromBoard, size)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("line from the boards", size).c_str(), lineFromBoard, size)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    // Its separate name keeps the debug run out of the ratios; it serves the processor time
    // figures.
    benchmark::RegisterBenchmark("link to the boards, 100 bytes, debug on", linkToBoard, 100, true)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("%d frames a run; frames per second as a ratio to the line's limit:\n", frames);
    for (int size : {100, 250}) {
        // The line's time comes first because a ratio of rates is the inverse of the ratio of
        // times: 600 ms for the line and 660 ms for the link give 0.91 of the limit.
        reporter.printRatio(name("to the boards", size), name("line to the boards", size).c_str(),
                            name("link to the boards", size).c_str());
        reporter.printRatio(name("from the boards", size), name("line from the boards", size).c_str(),
                            name("link from the boards", size).c_str());
    }
    // The goal is named for 100-byte frames; 250 bytes is for the record.
    for (const std::string way : {"to the boards", "from the boards"})
        qobench::goal(name(way.c_str(), 100) + ", frames per second as a ratio to the line's limit",
                      reporter.ratio(name(("line " + way).c_str(), 100).c_str(), name(("link " + way).c_str(), 100).c_str()),
                      qobench::Bound::AtLeast, 0.85);
    for (bool debug : {false, true}) {
        const CpuTotal& total = linkCpu[debug];
        // A mode whose benchmark was filtered out has no frames and is left out, which also avoids
        // dividing by zero. For example, 0.004 s over 20 frames prints as 200.0 us.
        if (total.frames)
            std::printf("link processor time per frame to the boards, debug logging %s: %.1f us\n",
                        debug ? "on" : "off", 1e6 * total.seconds / (double)total.frames);
    }
    return qobench::exitStatus();
}
