// The log consumer's upload of one .gz file (sendFile alone: the request read from the file,
// handed to the data-upload client object and its wait woken by the reply) to httpstub in
// upload mode, next to a raw blocking socket client sending the same prebuilt request to the
// same stand-in over a kept-alive connection and reading its reply. Also reports the peak
// resident memory one upload adds (the file is held twice: the request and the send buffer).
//
//   log_consumer_upload_bench [--size=BYTES] [benchmark options]     (default 20 MiB)
#include "HttpLogUploader.h"
#include "LogConsumerShared.h"
#include "LogUploadRequest.h"
#include "bench_ratio.h"
#include "http_stub.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

size_t fileSize = 20u << 20;
std::string filePath;
int stubPort = 0;
HttpLogUploader* uploader = nullptr;

long peakKb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void sendWithUploader(benchmark::State& state) {
    for (auto _ : state)
        if (uploader->sendFile(filePath, "Debug", kDataUploadSrv, "DEBG0000.LOG.gz") != 0) {
            state.SkipWithError("the upload failed");
            break;
        }
}

// The same request, prebuilt, over one blocking connection kept for the whole run (as the
// kit's is, so both see a warmed-up window): send it whole, read the reply.
int rawFd = -1;
LogUploadRequest* prebuilt = nullptr;

bool connectRaw() {
    rawFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(stubPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(rawFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void sendWithRawSocket(benchmark::State& state) {
    const std::string& bytes = prebuilt->bytes();
    char reply[4096];
    for (auto _ : state) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(rawFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(rawFd, reply, sizeof reply, 0);
            if (n <= 0) break;
            got.append(reply, static_cast<size_t>(n));
        }
        if (sent != bytes.size() || got.compare(0, 12, "HTTP/1.1 200") != 0) {
            state.SkipWithError("the raw exchange failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--size=")) fileSize = std::max<size_t>(1, std::strtoull(value, nullptr, 10));
    qotest::TempDir root;
    setenv("QO_ROOT", root.path().c_str(), 1);
    qo::reloadSettings();
    filePath = root.path() + "/DEBG0000.LOG.gz";
    {
        // Written in pieces, so that the peak memory before the first upload holds no copy.
        std::ofstream out(filePath, std::ios::binary);
        std::string piece;
        unsigned x = 12345;
        for (size_t done = 0; done < fileSize; done += piece.size()) {
            piece.resize(std::min<size_t>(fileSize - done, 1u << 16));
            for (char& c : piece) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }

    qotest::HttpStub::Options options;
    options.upload = true;
    options.keepRequests = false;
    qotest::HttpStub stub(qotest::HttpStub::uploadScript(), options);
    if (!stub.running()) {
        std::fprintf(stderr, "httpstub did not start\n");
        return 1;
    }
    stubPort = stub.port();
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.sysId = "VUM-0042";
        logConsumerShared.dataUploadServerAddr = "127.0.0.1";
        logConsumerShared.dataUploadServerPort = stubPort;
    }
    HttpLogUploader kit;
    uploader = &kit;
    kit.start();
    kit.connect(kDataUploadSrv, "127.0.0.1", stubPort);
    if (!qotest::waitUntil(
            [] {
                std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
                return logConsumerShared.dataUploadConnectDone;
            },
            10000)) {
        std::fprintf(stderr, "no connection to httpstub\n");
        return 1;
    }
    // The memory one upload adds, before anything else holds the file.
    const long before = peakKb();
    if (kit.sendFile(filePath, "Debug", kDataUploadSrv, "DEBG0000.LOG.gz") != 0) {
        std::fprintf(stderr, "the first upload failed\n");
        return 1;
    }
    const long added = peakKb() - before;
    LogUploadRequest request;
    if (!request.build(kDataUploadSrv, filePath, "VUM-0042", "127.0.0.1", "Debug", time(nullptr), "DEBG0000.LOG.gz") ||
        !connectRaw()) {
        std::fprintf(stderr, "cannot prepare the raw client\n");
        return 1;
    }
    prebuilt = &request;

    benchmark::RegisterBenchmark("sendFile", sendWithUploader)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("raw socket client", sendWithRawSocket)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (!qobench::initializeInterleaved(argc, argv)) return 2;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kit.stop();
    ::close(rawFd);

    std::printf("upload of a %zu-byte file to httpstub, fastest real time:\n", fileSize);
    reporter.printRatio("upload ratio to a raw socket client", "sendFile", "raw socket client");
    std::printf("peak resident memory added by one upload: %.1f MB\n", added / 1024.0);
    qobench::goal("upload ratio to a raw socket client", reporter.ratio("sendFile", "raw socket client"),
                  qobench::Bound::AtMost, 1.5);
    return qobench::exitStatus();
}
