// The debug logger's hourly turn on a syslog.txt of --size_mb megabytes (100 by default):
// the hour's text appended to the current DEBG file, the next file started and the previous
// one packed, next to the shell doing the same work with `cat >>` and `gzip -c`. Prints the
// ratio of the two mean times; goal: within 1.5x. The turn's one-second pause runs scaled
// down (QO_TIME_SCALE 1000): it is a wait, not work. Its syncs stay, as the program makes them.
#include <benchmark/benchmark.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "DebugLogRing.h"
#include "bench_ratio.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

long sizeMb = 100;
qotest::TempDir* workDir = nullptr;

std::string source() { return workDir->path() + "/source.txt"; }

// Syslog-like lines, varied enough that gzip has real work.
void makeSource() {
    std::ofstream out(source(), std::ios::binary);
    const long bytes = sizeMb * 1024 * 1024;
    long written = 0;
    char line[200];
    for (long k = 0; written < bytes; ++k) {
        const int n = snprintf(line, sizeof line,
                               "Dec 14 13:%02ld:%02ld controller qo_JEKBUS[%ld]: board %ld frame %ld seq %ld crc %08lx ok\n",
                               (k / 60) % 60, k % 60, 1000 + k % 7, k % 8, k * 7919 % 100003, k % 256,
                               (unsigned long)(k * 2654435761UL) & 0xffffffffUL);
        out.write(line, n);
        written += n;
    }
}

void placeSyslog(const std::string& folder) {
    std::filesystem::copy_file(source(), folder + "/syslog.txt", std::filesystem::copy_options::overwrite_existing);
}

void BM_HourlyTurn(benchmark::State& state) {
    const std::string folder = workDir->path() + "/turn";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    DebugLogRing ring(folder);
    placeSyslog(folder);
    if (ring.start() != 0) {
        state.SkipWithError("the ring did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        placeSyslog(folder);
        state.ResumeTiming();
        ring.turn();
    }
}

void BM_CatGzip(benchmark::State& state) {
    const std::string folder = workDir->path() + "/shell";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string command = "cd " + folder +
                                " && cat syslog.txt >> DEBG0000.LOG && gzip -c DEBG0000.LOG > DEBG0000.LOG.gz"
                                " && rm DEBG0000.LOG syslog.txt";
    for (auto _ : state) {
        state.PauseTiming();
        placeSyslog(folder);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the shell baseline failed");
    }
}

BENCHMARK(BM_HourlyTurn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatGzip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Our own option first: --size_mb=N.
    if (const char* value = qobench::takeFlag(argc, argv, "--size_mb=")) sizeMb = std::atol(value);
    setenv("QO_TIME_SCALE", "1000", 1);
    qo::reloadSettings();
    openlog("debug_logger_bench", 0, LOG_USER);
    setlogmask(LOG_UPTO(LOG_WARNING));
    qotest::TempDir dir;
    workDir = &dir;
    makeSource();
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The turn is an append and a compression: within one and a half times the tools doing them.
    reporter.printRatioGoal("hourly turn of a " + std::to_string(sizeMb) + " MB syslog.txt, ratio to cat >> plus gzip -c",
                            "BM_HourlyTurn", "BM_CatGzip", qobench::Bound::AtMost, 1.5);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
