// The download manager's ranged download of a 16 MiB package and its digest (or --size-kb=N),
// plain HTTP on port 80 and TLS on port 8443, from the firmware manager's request to the
// worker's stop, next to the HTTP kit's own ranged fetch of the same two files in ranges of
// 10240 bytes with one fsync per range, from the same httpstub. Runs in IPC and network
// namespaces of its own (as root).
//
//   dlmgr_bench [--size-kb=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "broker_test_support.h"
#include "http_client.h"
#include "http_stub.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

constexpr int kPlainPort = 80;
constexpr int kTlsPort = 8443;
constexpr size_t kRange = 10240;
// The closing newline is part of the file: strlen counts it in the announced size and in the kit's
// fetch. The text is shorter than kRange, so one range request covers it.
const char* const kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n";

long sizeKb = 16 * 1024;
// These pointers refer to objects local to a block in main. They are valid only while that block
// runs, which is why the benchmarks are run inside it.
brokertest::BrokerProcess* broker = nullptr;
brokertest::Component* fwm = nullptr;
brokertest::Component* watcher = nullptr;
std::string certFolder;

size_t zipSize() { return size_t(sizeKb) * 1024; }

// Builds the message that orders both files at once, package and digest, with their full sizes.
// The destination names carry "plain" or "tls", so the two kinds of download do not overwrite each
// other's files.
std::string request(int port) {
    const std::string server = port == kPlainPort ? "plain" : "tls";
    return "{\"fwm\":{\"fwmdownloadinfo\":["
           "{\"id\":0,\"src\":\"/fw/pkg.zip\",\"dst\":\"/vum/fw/" + server + ".zip\",\"totalbytes\":" +
           std::to_string(zipSize()) + ",\"currentbytes\":0},"
           "{\"id\":1,\"src\":\"/fw/pkg.hash\",\"dst\":\"/vum/fw/" + server + ".hash\",\"totalbytes\":" +
           std::to_string(std::strlen(kHash)) + ",\"currentbytes\":0}]}}";
}

// One download through the program: the override file names the server; done when the main
// component stops the worker.
bool programDownload(int port) {
    const std::string fw = broker->root() + "/vum/fw/";
    const std::string server = port == kPlainPort ? "plain" : "tls";
    // The results of the previous iteration are deleted first; otherwise the size check at the end
    // could be met by an old package even if nothing was downloaded now.
    unlink((fw + server + ".zip").c_str());
    unlink((fw + server + ".hash").c_str());
    // Written before the request, as it tells the program which server to use. The doubled slash
    // in the path counts as one.
    qotest::writeFile(broker->root() + "//moq/data/fw/ConnUrl.txt",
                      "URL=\"" + std::string(port == kPlainPort ? "http" : "https") + "://127.0.0.1:" +
                          std::to_string(port) + "\"\n");
    fwm->request("publish", request(port));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string message = watcher->next(1000);
        // The stop message ends the wait but does not prove success, so the package must also
        // exist with its full size. The digest file is not checked here. Without a stop message
        // the loop gives up after five minutes.
        if (message.find("\"init_dl\":false") != std::string::npos) {
            struct stat st;
            return stat((fw + server + ".zip").c_str(), &st) == 0 && size_t(st.st_size) == zipSize();
        }
    }
    return false;
}

// The kit's own ranged fetch of one file over one kept-alive connection, each range appended
// and fsync'd before the next request.
bool kitFetch(int port, const std::string& src, size_t total,
              const std::string& dst) {
    // Opened with truncation, so a file left by an earlier iteration does not add to the new one.
    FILE* file = std::fopen(dst.c_str(), "wb");
    if (!file) return false;
    size_t have = 0;
    bool failed = false, done = false;
    auto send = [&](qo::http::HttpConnection& c) {
        // HTTP ranges include their last byte, hence the two - 1. For the default package of
        // 16777216 bytes the first request is 0-10239; after 1638 full ranges the last one is
        // 16773120-16777215, which is 4096 bytes.
        const size_t end = std::min(have + kRange - 1, total - 1);
        c.printf("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\nRange: bytes=%zu-%zu\r\n\r\n",
                 src.c_str(), have, end);
    };
    // Drives the whole transfer: Connect sends the first request, and a Reply stores its body and
    // sends the next one. The results leave through done and failed, which the poll loop below
    // watches.
    qo::http::HttpClient client([&](qo::http::HttpConnection& c, qo::http::Event e) {
        switch (e) {
            case qo::http::Event::Connect:
                send(c);
                return 1;
            case qo::http::Event::Reply: {
                const std::string& body = c.reply().content;
                // An empty body counts as a failure, because have would not advance and the same
                // range would be asked for again without end. fflush has to come before fsync:
                // fsync covers what the kernel holds, not what is still in the stdio buffer.
                if (body.empty() || fwrite(body.data(), 1, body.size(), file) != body.size() || fflush(file) != 0 ||
                    fsync(fileno(file)) != 0) {
                    failed = true;
                    return 0;
                }
                // Advances by the bytes received, not by kRange, so after a shorter reply the next
                // request starts exactly where the data stops.
                have += body.size();
                if (have >= total) {
                    done = true;
                    return 0;
                }
                send(c);
                return 1;
            }
            case qo::http::Event::Close:
                // A connection that closes after the last range is normal; closing earlier sets
                // failed, which also ends the poll loop.
                if (!done) failed = true;
                return 0;
            default:
                return 0;
        }
    });
    // Any port but the plain one is opened with TLS. A refused connect sets failed, so the loop
    // below is not entered.
    if (!client.connect("127.0.0.1", port, port != kPlainPort)) failed = true;
    while (!done && !failed) client.poll(500);
    std::fclose(file);
    return done;
}

// The kit_ prefix keeps these files apart from the program's. The digest is fetched after the
// package and only if that succeeded, over a second connection, as kitFetch makes a client per
// file.
bool kitDownload(int port) {
    const std::string fw = broker->root() + "/vum/fw/kit_";
    return kitFetch(port, "/fw/pkg.zip", zipSize(), fw + "pkg.zip") &&
           kitFetch(port, "/fw/pkg.hash", std::strlen(kHash), fw + "pkg.hash");
}

void BM_DownloadManagerPlain(benchmark::State& state) {
    for (auto _ : state)
        if (!programDownload(kPlainPort)) state.SkipWithError("download failed");
}
void BM_KitFetchPlain(benchmark::State& state) {
    for (auto _ : state)
        if (!kitDownload(kPlainPort)) state.SkipWithError("fetch failed");
}
void BM_DownloadManagerTls(benchmark::State& state) {
    for (auto _ : state)
        if (!programDownload(kTlsPort)) state.SkipWithError("download failed");
}
void BM_KitFetchTls(benchmark::State& state) {
    for (auto _ : state)
        if (!kitDownload(kTlsPort)) state.SkipWithError("fetch failed");
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atol return 0, which is raised to 1 KiB, so zipSize() is
    // never zero. The option is taken out here, before the benchmark library parses the remaining
    // arguments.
    if (const char* value = qobench::takeFlag(argc, argv, "--size-kb=")) sizeKb = std::max(1L, std::atol(value));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    // Both namespaces are entered before the stubs, the broker and the program are started, so
    // that they all live inside them and port 80 there is free.
    qotest::enterOwnIpcNamespace("dlmb");
    if (!qotest::enterOwnNetNamespace()) {
        std::fprintf(stderr, "dlmgr_bench: needs root for a network namespace with port 80\n");
        return 1;
    }
    qotest::TempDir certs;
    if (!qotest::HttpStub::makeCertificates(certs.path())) {
        std::fprintf(stderr, "dlmgr_bench: cannot make the test certificates (openssl)\n");
        return 1;
    }
    // Lets the kit's client in this process accept the stub's certificate; the download manager
    // gets the same file through its own environment further down.
    setenv("QO_CA_FILE", (certs.path() + "/ca.pem").c_str(), 1);
    qo::reloadSettings();
    // The per-range notices are not what is measured, on either side.
    setlogmask(LOG_UPTO(LOG_WARNING));
    // One rule per line, each a JSON object. The digest's real newline is cut off and put back as
    // the escape \n, since a raw line break would split the rule and is not allowed inside a JSON
    // string.
    const std::string rules = "{\"path\": \"/fw/pkg.zip\", \"ranges\": true, \"body_size\": " +
                              std::to_string(zipSize()) + "}\n{\"path\": \"/fw/pkg.hash\", \"ranges\": true, \"body\": \"" +
                              std::string(kHash, std::strlen(kHash) - 1) + "\\n\"}\n";
    qotest::HttpStub::Options plain, tls;
    plain.port = kPlainPort;
    tls.port = kTlsPort;
    tls.tlsCert = certs.path() + "/server.pem";
    tls.tlsKey = certs.path() + "/server.key";
    qotest::HttpStub plainStub(rules, plain);
    qotest::HttpStub tlsStub(rules, tls);
    if (!plainStub.running() || !tlsStub.running()) {
        std::fprintf(stderr, "dlmgr_bench: the stand-in did not start\n");
        return 1;
    }
    int result = 0;
    {
        // Objects in this block are destroyed in reverse order, so the program and the two
        // components go before the broker they are connected to.
        brokertest::BrokerProcess theBroker;
        broker = &theBroker;
        std::filesystem::create_directories(theBroker.root() + "/vum/fw");
        std::filesystem::create_directories(theBroker.root() + "/moq/data/fw");
        brokertest::Component theFwm(QO_CMP_ID_FWMGR_MNRT, "/dlmb_fwm", 4, 4096);
        brokertest::Component theWatcher(QO_CMP_ID_IMX_FWMGR, "/dlmb_watch", 8, 4096);
        // Subscribed before the program starts, so that its getUrls message at start-up can be
        // seen here, and later the init_dl message that ends a download.
        theWatcher.request("subscribe", "/dlm;/rgw");
        fwm = &theFwm;
        watcher = &theWatcher;
        // Start-up pauses and the one-second pause before each transfer shortened by 100.
        qotest::ProgramProcess program(
            "download_manager", theBroker.root(), {DOWNLOAD_MANAGER_PROGRAM},
            {{"QO_TIME_SCALE", "100"}, {"QO_MQ_MAXMSG", "6"}, {"QO_MQ_MSGSIZE", "4096"}, {"QO_LOG_LEVEL", "warning"},
             {"QO_CA_FILE", certs.path() + "/ca.pem"}});
        // The main component asks for the server addresses once it is registered and subscribed.
        bool up = false;
        // Gives up after 20 calls to next, and a message other than getUrls uses up one of them
        // too.
        for (int k = 0; k < 20 && !up; ++k) up = theWatcher.next(1000).find("getUrls") != std::string::npos;
        if (!up) {
            std::fprintf(stderr, "dlmgr_bench: the program did not start\n%s", program.log().c_str());
            return 1;
        }
        // Reports the network link as associated once, ahead of all downloads. The drain then
        // clears what has queued up, so the first programDownload does not begin with messages
        // from start-up.
        fwm->request("publish", "{\"interfaces\":[{\"id\":1,\"wifiStatus\":{\"status\":\"associated\"}}]}");
        theWatcher.drain(300);
        // Wall-clock time is needed here: the download runs in another process, and the CPU time
        // of this one would leave that work out.
        benchmark::RegisterBenchmark("BM_DownloadManagerPlain", BM_DownloadManagerPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_KitFetchPlain", BM_KitFetchPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DownloadManagerTls", BM_DownloadManagerTls)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_KitFetchTls", BM_KitFetchTls)->UseRealTime()->Unit(benchmark::kMillisecond);
        qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("package of %ld KiB\n", sizeKb);
        reporter.printRatioGoal("plain download ratio to the kit's ranged fetch", "BM_DownloadManagerPlain",
                                "BM_KitFetchPlain", qobench::Bound::AtMost, 1.5);
        reporter.printRatioGoal("TLS download ratio to the kit's ranged fetch", "BM_DownloadManagerTls",
                                "BM_KitFetchTls", qobench::Bound::AtMost, 1.5);
        if (result == 0) result = qobench::exitStatus();
        // Stopped explicitly while the broker and the components still exist.
        program.stop();
    }
    benchmark::Shutdown();
    return result;
}
