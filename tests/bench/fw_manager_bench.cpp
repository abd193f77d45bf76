// The firmware manager's local update of one controller package (default 150 MB,
// --size-mb=N), from the announcement in fwm.fwmusbupdate to the image posted in
// fwm.fwmdevimages: zip digest, unpacking, key file, signature and binary digest, with the
// real broker taking the posts. Next to it, on the same files, the standard tools doing the
// same reading: sha256sum of the zip, unzip, sha256sum of the binary; and the same with
// `openssl dgst -sha256` for sha256sum (ours hashes with OpenSSL, which may use the CPU's SHA
// instructions where coreutils does not, so the first ratio is partly the library's).
// QO_TIME_SCALE (1000 here) shortens the fixed pause after unpacking.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FWMgrCore.h"
#include "bench_ratio.h"
#include "broker_test_support.h"
#include "fw_test_support.h"
#include "qo_runner.h"
#include "qo_test_support.h"

namespace {

long sizeMb = 150;
std::unique_ptr<fwtest::PackageRig> rig;
std::string zip, binaryName = "rootfs.tar.bz2";
const char kAnnouncement[] =
    "{\"fwm\":{\"fwmusbupdate\":{\"source\":{\"source\":\"USB\"},\"packagedetails\":[{\"id\":0,"
    "\"path\":\"/vum/fw/VUM_01_04_0400.zip\",\"size\":1,\"deviceAddress\":\"\"}]}}}";

bool makePackage() {
    const std::string image = rig->root() + "/image.bin";
    std::ofstream out(image, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned seed = 4711;
    for (long i = 0; i < sizeMb; ++i) {
        for (auto& c : block) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        out.write(block.data(), std::streamsize(block.size()));
    }
    out.close();
    zip = rig->pack({"--type", "vum", "--version", "01_04_0400", "--bin-file", binaryName + "=" + image},
                    rig->root() + "/vum/fw");
    std::remove(image.c_str());
    return !zip.empty();
}

void BM_LocalUpdate(benchmark::State& state) {
    FWMgrCore core;
    core.FWMCore_init("", "");
    QoJsonObjFactory factory;
    const auto doc = std::dynamic_pointer_cast<QoFwm>(factory.makeObj(kAnnouncement));
    for (auto _ : state) {
        state.PauseTiming();
        core.FWMReset();
        core.core().UsbIn = true;
        state.ResumeTiming();
        core.stepUntilStop(*doc);
        if (core.core().IP_MOQPath.empty() || core.core().MainState != FWM_FWUPD_IP)
            state.SkipWithError("no image posted");
    }
}

void BM_StandardTools(benchmark::State& state) {
    const std::string folder = rig->root() + "/tools";
    for (auto _ : state) {
        const bool ok = qo::run({"sha256sum", zip}).status == 0 &&
                        qo::run({"unzip", "-o", "-q", zip, "-d", folder}).status == 0 &&
                        qo::run({"sha256sum", folder + "/VUM_01_04_0400/" + binaryName}).status == 0;
        if (!ok) state.SkipWithError("standard tools failed");
    }
}

void BM_StandardToolsOpenssl(benchmark::State& state) {
    const std::string folder = rig->root() + "/tools";
    for (auto _ : state) {
        const bool ok = qo::run({"openssl", "dgst", "-sha256", zip}).status == 0 &&
                        qo::run({"unzip", "-o", "-q", zip, "-d", folder}).status == 0 &&
                        qo::run({"openssl", "dgst", "-sha256", folder + "/VUM_01_04_0400/" + binaryName}).status == 0;
        if (!ok) state.SkipWithError("openssl or unzip failed");
    }
}

BENCHMARK(BM_LocalUpdate)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StandardTools)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StandardToolsOpenssl)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--size-mb=")) sizeMb = std::max(1L, std::atol(value));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    qotest::enterOwnIpcNamespace("fwmb");
    rig = std::make_unique<fwtest::PackageRig>(std::vector<std::string>{"zip", "unzip", "sha256sum", "openssl"});
    if (!makePackage()) {
        std::fprintf(stderr, "cannot make the package (zip and unzip are needed)\n");
        return 1;
    }
    {
        brokertest::BrokerProcess broker;
        // The posts are taken from the firmware manager's registered id only.
        brokertest::Component main(QO_CMP_ID_FWMGR_MNRT, "/fwmb_main");
        qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("package of %ld MB\n", sizeMb);
        reporter.printRatioGoal("local update ratio to sha256sum + unzip + sha256sum", "BM_LocalUpdate",
                                "BM_StandardTools", qobench::Bound::AtMost, 1.3);
        reporter.printRatioGoal("local update ratio to openssl dgst -sha256 + unzip + openssl dgst -sha256",
                                "BM_LocalUpdate", "BM_StandardToolsOpenssl", qobench::Bound::AtMost, 1.3);
    }
    rig.reset();
    benchmark::Shutdown();
    return qobench::exitStatus();
}
