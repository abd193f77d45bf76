// The gateway's log download: a 61-day operation download of one board (about 88,000 lines,
// the day files as the bridge's own writer leaves them), merged, packed and read into the answer,
// next to reading the same day files and packing them with zlib at the same level in this
// process; goal: within 1.5x. Also a Publish through the dispatcher with the communication
// log on, as a ratio to the same with it off (report only).
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "WebserverGateway.h"
#include "wg_log_download.h"
#include "wg_sessions.h"
#include "wg_com_log.h"
#include "bench_ratio.h"
#include "broker_test_support.h"
#include "csv_log_files.h"
#include "operational_log.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "qo_webserver_gateway_main.h"
#include "wg_dispatcher.h"

namespace {

constexpr int64_t kFirstDay = 1710460800;  // 2024-03-15 00:00:00 UTC
int days = 61;

void fail(const std::string& why) {
    std::fprintf(stderr, "wgw_download_bench: %s\n", why.c_str());
    std::exit(1);
}

operationalLog_t row(int64_t when, int i) {
    operationalLog_t r;
    r.utcTimeStamp = (uint32_t)when;
    r.timeStamp = "03:15:2024 T 10:00";
    r.timezone = "03:15:2024 T 11:00";
    const std::string f = std::to_string(30 + i % 9) + "." + std::to_string(i % 10);
    const std::string c = std::to_string(i % 5) + ".7";
    for (std::string* t : {&r.boxTempF, &r.coilTempF, &r.sucTempF, &r.superHeatTempF, &r.auxTempF}) *t = f;
    for (std::string* t : {&r.boxTempC, &r.coilTempC, &r.sucTempC, &r.superHeatTempC, &r.auxTempC}) *t = c;
    r.operatingMode = (uint16_t)(i % 4);
    r.sucPressPsig = "5.3";
    r.sucPressInHg = "0";
    r.sucPressKpa = "137.9";
    r.sucPressBar = "1.38";
    r.evStepPosition = (uint16_t)(i % 480);
    r.lenLastDefrost = "01:02";
    r.jekBoardVoltage = "24.50";
    r.defrostCycles = (uint32_t)(i / 360);
    r.unitName = "COOLER-01";
    r.systemName = "\"Store 12\"";
    return r;
}

struct Rig {
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<QoPushpullApi> api;
    std::unique_ptr<WebserverGateway> gw;
    std::string token;
    std::vector<std::string> dayFiles;
    uint32_t stamp = 5000;
    size_t packedSize = 0, lines = 0;
};
Rig* rig = nullptr;

std::string tokenOf(const std::string& answer) {
    const size_t at = answer.find("\"token\":\"");
    return at == std::string::npos ? "" : answer.substr(at + 9, 100);
}

void startRig() {
    rig = new Rig;
    const std::map<std::string, std::string> environment = {
        {"QO_MQ_MAXMSG", std::to_string(qo::settings().mqMaxMsg)},
        {"QO_MQ_MSGSIZE", std::to_string(qo::settings().mqMsgSize)}};
    rig->broker.reset(new brokertest::BrokerProcess({}, environment));
    setenv("QO_ROOT", rig->broker->root().c_str(), 1);
    qo::reloadSettings();
    for (const char* folder : {"/vum/data", "/vum/data/logs", "/vum/data/logs/operation",
                               "/vum/data/logs/operation/jek17"})
        mkdir(rig->broker->path(folder).c_str(), 0755);
    for (int d = 0; d < days; ++d) {
        const time_t when = (time_t)(kFirstDay + 86400LL * d);
        tm parts{};
        gmtime_r(&when, &parts);
        char name[64];
        strftime(name, sizeof name, "/vum/data/logs/operation/jek17/operation.%Y.%m.%d.csv", &parts);
        rig->dayFiles.push_back(rig->broker->path(name));
    }
    // Newest day first: the writer deletes the day 60 days before the one it writes. The
    // writer makes each day file with its first minute; the other minutes follow in one
    // append of the rows it would add one by one (it syncs every row and reads the whole
    // file again for each, which made this setup take minutes).
    for (int d = days - 1; d >= 0; --d) {
        const int64_t day = kFirstDay + 86400LL * d;
        storeOperationalLog("17", row(day, 0), 300, 0);
        std::ostringstream rest;
        for (int minute = 1; minute < 1440; ++minute)
            storeOperationalLogParameters(rest, row(day + 60 * minute, minute));
        const std::string& file = rig->dayFiles[(size_t)d];
        if (access(file.c_str(), R_OK) != 0) fail("no day file " + file);
        if (!csvlog_append(file, rest.str())) fail("cannot append to " + file);
    }

    rig->api.reset(new QoPushpullApi());
    rig->gw.reset(new WebserverGateway());
    rig->gw->selectInstance("Local");
    rig->gw->enableEncryption = "False";
    rig->gw->state = QoSystemStatus::kStateOPERATION;
    rig->gw->currentTime = 1000;
    rig->gw->pushpull = rig->api.get();
    std::string reply;
    if (rig->gw->sessions().wgw_api_connect("bench", reply) != 0) fail("no Connect: " + reply);
    rig->token = tokenOf(reply);
    std::lock_guard<std::mutex> guard(rig->gw->lock);
    // The PIN step is not measured.
    rig->gw->sessions().table()[rig->gw->sessions().slot_of("bench")].endpoint_access = QO_USER_ACCESS_BASIC;
}

void stopRig() {
    std::string reply;
    rig->gw->sessions().wgw_api_disconnect(rig->token, "bench", reply);
    delete rig;
}

void Download(benchmark::State& state) {
    const int64_t end = kFirstDay + 86400LL * days - 1;
    for (auto _ : state) {
        std::string reply;
        const int result = rig->gw->logDownload().wgw_api_download(rig->token, "bench", 17, 0, (int32_t)kFirstDay,
                                                     (int32_t)end, reply);
        if (result != -8) {
            state.SkipWithError(("download answered " + std::to_string(result)).c_str());
            return;
        }
        rig->packedSize = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
}

// The day files read whole and packed as they are, one gzip stream at the default level.
void ReadAndPack(benchmark::State& state) {
    const std::string packed = rig->broker->path("/baseline.csv.gz");
    std::vector<char> buffer;
    for (auto _ : state) {
        gzFile out = gzopen(packed.c_str(), "wb");
        if (!out) {
            state.SkipWithError("cannot create the baseline file");
            return;
        }
        for (const std::string& file : rig->dayFiles) {
            std::ifstream in(file, std::ios::binary | std::ios::ate);
            buffer.resize((size_t)in.tellg());
            in.seekg(0);
            in.read(buffer.data(), (std::streamsize)buffer.size());
            gzwrite(out, buffer.data(), (unsigned)buffer.size());
        }
        gzclose(out);
    }
}

void Publish(benchmark::State& state, bool logged) {
    g_mrs_com_log_enabled = logged;
    std::string reply;
    for (auto _ : state) {
        {
            // Downloads move the session's time stamp on too; a Publish must be above it.
            std::lock_guard<std::mutex> guard(rig->gw->lock);
            WgSessions& sessions = rig->gw->sessions();
            rig->stamp = std::max(rig->stamp, sessions.table()[sessions.slot_of("bench")].session_timestamp);
        }
        const WgApiCall call{"127.0.0.1",
                             rig->token,
                             1,
                             "POST",
                             "/api/v1/Messages/bench/Publish",
                             "",
                             R"({"TimeStamp":)" + std::to_string(++rig->stamp) +
                                 R"(,"SenderID":"bench","TargetID":"VUM","Data":{"parameterUpdate":)"
                                 R"({"deviceAddress":"1","pid":1024,"value":")" +
                                 std::string(180, '7') + R"("}}})"};
        if (mrs_api_handler(&rig->gw->parts(), call, reply) != 0) {
            state.SkipWithError(("Publish refused: " + reply).c_str());
            return;
        }
    }
    g_mrs_com_log_enabled = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--days="))
        days = std::max(1, std::min(61, std::atoi(value)));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    // Small queues: the user's queue memory is shared with every other queue test running.
    setenv("QO_MQ_MAXMSG", "4", 1);
    setenv("QO_MQ_MSGSIZE", "4096", 1);
    qo::reloadSettings();
    qotest::enterOwnIpcNamespace("wgwdlbench");
    qo::openLog("wgw_download_bench", 0, LOG_USER);  // the program's log level, as it runs
    startRig();
    rig->gw->mrs_com_log_start();
    if (!rig->gw->comLog().started()) fail("no communication log");

    benchmark::RegisterBenchmark("Download/gateway", Download)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Download/zlib", ReadAndPack)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Publish/comlog_on", Publish, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("Publish/comlog_off", Publish, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);

    std::printf("operation download of %d days (%zu packed bytes)\n", days, rig->packedSize);
    const double download = reporter.ratio("Download/gateway", "Download/zlib");
    reporter.printRatio("download ratio to reading and packing the day files with zlib", "Download/gateway",
                        "Download/zlib");
    reporter.printRatio("Publish ratio, communication log on to off (report only)", "Publish/comlog_on",
                        "Publish/comlog_off");
    qobench::goal("download ratio to reading and packing the day files with zlib", download, qobench::Bound::AtMost,
                  1.5);
    benchmark::Shutdown();
    stopRig();
    return download >= 0 ? 0 : 1;
}
