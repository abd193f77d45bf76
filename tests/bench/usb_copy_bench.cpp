// The USB package thread's copy of one package from the stick into a new folder of /vum/fw
// (default 150 MB, --size-mb=N), next to `cp` of the same two files. Both sides work in a
// folder of /dev/shm when there is one, so neither measures the disk; the ratio takes each
// side's fastest round, the one a busy machine disturbed least.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "qo_runner.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "usbFw.h"

namespace fs = std::filesystem;

namespace {

long sizeMb = 150;
std::string root;
const char kZip[] = "VUM_01_04_0400.zip";
const char kHash[] = "VUM_01_04_0400.hash";

std::string stick() { return root + "/media/usbstorage"; }

void makePackage() {
    fs::create_directories(stick());
    std::ofstream out(stick() + "/" + kZip, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned seed = 4711;
    for (long i = 0; i < sizeMb; ++i) {
        for (auto& c : block) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        out.write(block.data(), std::streamsize(block.size()));
    }
    std::ofstream(stick() + "/" + kHash) << std::string(64, 'a') << "\n";
}

// A fresh, empty target folder.
std::string freshFolder(const std::string& name) {
    const std::string folder = root + "/vum/fw/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void BM_UsbThreadCopy(benchmark::State& state) {
    usbFw thread;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string target = freshFolder("usb");
        state.ResumeTiming();
        if (thread.qo_usb_fw_copyImage(kZip, kHash, target) != 0) state.SkipWithError("copy failed");
    }
}

void BM_Cp(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string target = freshFolder("cp");
        state.ResumeTiming();
        if (qo::run({"cp", stick() + "/" + kZip, stick() + "/" + kHash, target + "/"}).status != 0)
            state.SkipWithError("cp failed");
    }
}

BENCHMARK(BM_UsbThreadCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Cp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--size-mb=")) sizeMb = std::max(1L, std::atol(value));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    // Its own queue prefix: the LED publications find no broker and are dropped at once.
    qotest::enterOwnIpcNamespace("usbb");
    char shm[] = "/dev/shm/qo_usbb_XXXXXX";
    std::unique_ptr<qotest::TempDir> fallback;
    if (::mkdtemp(shm)) {
        root = shm;
    } else {
        fallback = std::make_unique<qotest::TempDir>();
        root = fallback->path();
    }
    ::setenv("QO_ROOT", root.c_str(), 1);
    ::unsetenv("QO_RUNNER_DIR");  // the real cp
    qo::reloadSettings();
    makePackage();
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("package of %ld MB\n", sizeMb);
    reporter.printRatioGoal("USB copy ratio to cp", "BM_UsbThreadCopy", "BM_Cp", qobench::Bound::AtMost, 1.2);
    if (!fallback) fs::remove_all(root);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
