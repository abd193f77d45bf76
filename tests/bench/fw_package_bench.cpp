// The firmware package's two heavy steps on one package made for the run (default 150 MB,
// --size-mb=N): the zip digest next to sha256sum and to `openssl dgst -sha256` of the same zip
// (ours hashes with OpenSSL, which may use the CPU's SHA instructions where coreutils does
// not: the ratio to sha256sum is then mostly the library's, the one to openssl dgst our own
// reading), and the deciphering of the ".lpk" image next to `openssl enc -d -aes-256-cbc` of
// the same file (followed, like ours, by an fsync of its output); then the peak resident
// memory of a process that deciphers.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "fw_test_support.h"
#include "qo_fw_files.h"
#include "qo_imx_decrypt.h"
#include "qo_runner.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

long sizeMb = 150;
std::string folder, plain, lpk, zip, digest, keyHex, ivHex;

bool fsyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool makePackage() {
    plain = folder + "/image.tar.bz2";
    lpk = plain + ".lpk";
    zip = folder + "/VUM_01_04_0400.zip";
    std::ofstream out(plain, std::ios::binary);
    std::vector<char> block(1 << 20);
    unsigned seed = 12345;
    for (long i = 0; i < sizeMb; ++i) {
        for (auto& c : block) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        out.write(block.data(), std::streamsize(block.size()));
    }
    out.close();
    keyHex = fwtest::hexText(qo::settings().fwAesKey);
    ivHex = fwtest::hexText(qo::settings().fwAesIv);
    if (qo::run({"openssl", "enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", plain, "-out", lpk}).status != 0)
        return false;
    std::remove(plain.c_str());
    // Stored, not deflated: the digest reads the zip the same way whatever it holds.
    if (qo::run({"zip", "-q", "-0", "-j", zip, lpk}).status != 0) return false;
    digest = qo_fw_sha256_file(zip);
    return digest.size() == 64;
}

void BM_ZipDigest(benchmark::State& state) {
    for (auto _ : state)
        if (SHA256Sum(zip.c_str(), digest.c_str()) != 0) state.SkipWithError("digest mismatch");
}

void BM_Sha256sum(benchmark::State& state) {
    for (auto _ : state)
        if (qo::run({"sha256sum", zip}).output.compare(0, 64, digest) != 0) state.SkipWithError("sha256sum failed");
}

void BM_OpensslDgst(benchmark::State& state) {
    for (auto _ : state) {
        // "SHA2-256(<file>)= <digest>" or "SHA256(<file>)= <digest>", by version.
        const std::string out = qo::run({"openssl", "dgst", "-sha256", zip}).output;
        const size_t at = out.rfind("= ");
        if (at == std::string::npos || out.compare(at + 2, 64, digest) != 0) state.SkipWithError("openssl dgst failed");
    }
}

void BM_Decipher(benchmark::State& state) {
    std::string output;
    for (auto _ : state)
        if (decrypt_firmware(lpk, output) != 0) state.SkipWithError("deciphering failed");
}

void BM_OpensslDecipher(benchmark::State& state) {
    const std::string out = folder + "/openssl.tar.bz2";
    for (auto _ : state)
        if (qo::run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", lpk, "-out", out}).status !=
                0 ||
            !fsyncFile(out))
            state.SkipWithError("openssl failed");
}

BENCHMARK(BM_ZipDigest)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sha256sum)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslDgst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Decipher)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslDecipher)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Peak resident memory, in MB, of a child process that deciphers the image once.
double decipherPeakMb() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string output;
        ::_exit(decrypt_firmware(lpk, output) == 0 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--size-mb=")) sizeMb = std::max(1L, std::atol(value));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    qotest::TempDir dir;
    folder = dir.path();
    if (!makePackage()) {
        std::fprintf(stderr, "cannot make the package (openssl and zip are needed)\n");
        return 1;
    }
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("package of %ld MB\n", sizeMb);
    using qobench::Bound;
    reporter.printRatioGoal("zip digest ratio to sha256sum", "BM_ZipDigest", "BM_Sha256sum", Bound::AtMost, 1.2);
    reporter.printRatioGoal("zip digest ratio to openssl dgst -sha256", "BM_ZipDigest", "BM_OpensslDgst",
                            Bound::AtMost, 1.2);
    reporter.printRatioGoal("deciphering ratio to openssl enc -d", "BM_Decipher", "BM_OpensslDecipher", Bound::AtMost,
                            1.2);
    const double peak = decipherPeakMb();
    std::printf("deciphering peak resident memory: %.1f MB\n", peak);
    qobench::goal("deciphering peak resident memory in MB", peak, Bound::AtMost, 64);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
