// The broker's data tree under load. In one run, on a full tree (16 units with 330
// parameters each, full alert histories: a saved file of about 1.7 MB):
// - the merge of a 200-byte status fragment and of a 20 KB devices element, each against
//   parsing the same fragment with the JSON layer;
// - the save of the tree (snapshot text, CRC, temporary file, check of the old file, rename)
//   against writing the same bytes with one write and fsync;
// - the p90 latency of 200-byte status publishes while saves run back to back on a thread
//   of their own (as the save timer runs them), against the p90 with no save running (the
//   p99 for the record).
//   Publishes fall due at a steady pace (--publish-interval-us=N, default 250) and each
//   one's latency runs from when it fell due, so a publish held behind the tree lock counts
//   with every one queued behind it, as in the broker's request queue. --publishes=N per
//   phase (default 4000); three rounds of both phases, interleaved; the goal takes the
//   median round.
// Ends with the ratios, ours / baseline, and the latency goal: at most 2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataMgr.h"
#include "bench_ratio.h"
#include "qo_json.h"
#include "qo_settings.h"

namespace {

struct JsonDelete {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Json = std::unique_ptr<JSONNODE, JsonDelete>;

std::string Alert(int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"alert":{"timestampClear":null,"code":)" + std::to_string(100 + id % 40) +
           R"(,"equipmentId":3,"timestampLast":"2024-03-01T10:00:00Z","timestampFirst":"2024-03-01T09:00:00Z",)"
           R"("optionalfieldData":"","isStillActive":false,"priority":"minor","notifyUser":true,)"
           R"("optionalfieldType":"null","userMessageID":12,"userMessage":"Door open too long",)"
           R"("equipmentAddress":3,"update":false,"clearableByUser":true,"count":2,"notifyDealer":false,)"
           R"("equipmentType":1,"clearableByDealer":true,"clearedBy":"device","action":"clear"}})";
}

std::string Parameters(int first, int count) {
    std::string out;
    for (int p = first; p < first + count; ++p) {
        if (!out.empty()) out += ',';
        out += R"({"id":)" + std::to_string(p) + R"(,"parameter":{"name":"Parameter number )" + std::to_string(p) +
               R"(","pid":)" + std::to_string(5000 + p) +
               R"(,"defaultValue":"4.0","enabled":true,"value":"3.5","range":{"max":"20.0","min":"-40.0","inc":"0.5"},)"
               R"("radio":{"max":"","texts":[]},"deviceAddress":"3","unit":"C","string":{"max":""}}})";
    }
    return out;
}

std::string Device(int id, int parameters) {
    return R"({"devices":[{"id":)" + std::to_string(id) + R"(,"device":{"deviceName":"Walk-in cooler )" +
           std::to_string(id) + R"(","deviceAddress":")" + std::to_string(id) +
           R"(","swRevision":"2.14","szParameters":)" + std::to_string(parameters) + R"(,"parameters":[)" +
           Parameters(0, parameters) + "]}}]}";
}

// A 200-byte status publish, as the bus bridge sends it every few seconds.
std::string StatusFragment() {
    return R"({"system":{"status":{"numberOfDevices":16,"productLoadTimer":12,"subState":"RUN","state":"OPERATION",)"
           R"("systemTemperatureC":3.5,"door":"closed","systemTemperature":38,"defrostCycles":4,"screenLock":"LOCK"}}})";
}

// One unit's element of about 20 KB.
std::string DeviceElement() {
    int count = 1;
    while (Device(5, count + 1).size() <= 20000) ++count;
    return Device(5, count);
}

struct Fixture {
    std::string dir;
    std::unique_ptr<DataMgr> dm;
};

Fixture& Tree() {
    static Fixture f = [] {
        Fixture fx;
        char pattern[] = "/tmp/qo_tree_bench_XXXXXX";
        fx.dir = mkdtemp(pattern);
        for (const char* sub : {"/vum", "/vum/data", "/vum/others"}) std::filesystem::create_directory(fx.dir + sub);
        setenv("QO_ROOT", fx.dir.c_str(), 1);
        qo::reloadSettings();
        fx.dm = std::make_unique<DataMgr>();
        if (fx.dm->Init(nullptr) != 0) std::abort();
        fx.dm->SetSaveDelay(std::chrono::hours(1));
        auto publish = [&](const std::string& text) {
            Json node(json_parse(text.c_str()));
            bool save = false;
            if (!node || fx.dm->UpdateNode(node.get(), save, QO_INTERNAL) != 0) std::abort();
        };
        for (int unit = 1; unit <= 16; ++unit) publish(Device(unit, 330));
        for (const char* list : {"errors", "infoalerts", "alarms"}) {
            std::string history;
            for (int id = 1; id <= 256; ++id) history += (id > 1 ? "," : "") + Alert(id);
            publish(std::string(R"({"system":{")") + list + R"(":{"history":[)" + history + "]}}}");
        }
        return fx;
    }();
    return f;
}

void Merge(benchmark::State& state, const std::string& text) {
    DataMgr& dm = *Tree().dm;
    Json node(json_parse(text.c_str()));
    for (auto _ : state) {
        bool save = false;
        if (dm.UpdateNode(node.get(), save, QO_LOCAL_CLIENT) != 0) state.SkipWithError("merge failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        Json node(json_parse(text.c_str()));
        benchmark::DoNotOptimize(node.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void MergeStatus(benchmark::State& state) { Merge(state, StatusFragment()); }
void ParseStatus(benchmark::State& state) { Parse(state, StatusFragment()); }
void MergeDevice(benchmark::State& state) { Merge(state, DeviceElement()); }
void ParseDevice(benchmark::State& state) { Parse(state, DeviceElement()); }

void SaveTree(benchmark::State& state) {
    DataMgr& dm = *Tree().dm;
    for (auto _ : state) {
        if (dm.SaveDataTree(false) != 0) state.SkipWithError("save failed");
    }
}

void WriteAndFsync(benchmark::State& state) {
    std::ifstream in(Tree().dir + "/vum/data/saved_tree.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    const std::string path = Tree().dir + "/vum/data/plain.json";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        if (fd >= 0) close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(MergeStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(MergeDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(SaveTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

long gPublishes = 4000;
long gIntervalUs = 250;

// One phase: gPublishes status publishes, one due every gIntervalUs, merged on this thread
// (the request thread). With `saving`, a thread saves the tree back to back meanwhile.
// The latencies in us, from each publish's due time to the end of its merge; only those of
// publishes due while a save was running count when saving. Empty when a side failed.
// Time of the saves of a phase, and of their part under the tree lock (from the start of a
// save to its snapshot), in ms.
struct SaveTimes {
    double whole = 0;
    double locked = 0;
};

std::vector<double> PublishPhase(bool saving, int& saves, SaveTimes& times) {
    using Clock = std::chrono::steady_clock;
    DataMgr& dm = *Tree().dm;
    Json status(json_parse(StatusFragment().c_str()));
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<int> done{0};
    std::atomic<int> running{0};
    std::thread saver;
    Clock::time_point started;
    Clock::time_point snapshot;
    dm.SetAfterSnapshotHook([&] { snapshot = Clock::now(); });
    if (saving) {
        saver = std::thread([&] {
            while (!stop) {
                running = 1;
                started = Clock::now();
                if (dm.SaveDataTree(false) != 0) failed = true;
                const Clock::time_point end = Clock::now();
                running = 0;
                times.whole += std::chrono::duration<double, std::milli>(end - started).count();
                times.locked += std::chrono::duration<double, std::milli>(snapshot - started).count();
                ++done;
            }
        });
        while (done == 0 && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(gPublishes));
    const auto interval = std::chrono::microseconds(gIntervalUs);
    Clock::time_point due = Clock::now() + interval;
    for (long k = 0; k < gPublishes && !failed; ++k, due += interval) {
        std::this_thread::sleep_until(due);
        const bool during = !saving || running;
        bool save = false;
        if (dm.UpdateNode(status.get(), save, QO_LOCAL_CLIENT) != 0) failed = true;
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - due).count();
        if (during) latencies.push_back(us);
    }
    stop = true;
    if (saver.joinable()) saver.join();
    dm.SetAfterSnapshotHook(nullptr);
    saves = done;
    if (failed) latencies.clear();
    return latencies;
}

// The latency goal: p90 of publishes during saves over p90 without saves, median of three
// interleaved rounds; -1 when a side could not be measured. The p99 ratio is printed for the
// record: on shared cores the p99 without saves is itself the scheduler's (3-50 ms under
// load), so a save that holds the tree lock longer can even lower it, while the p90 rises
// with every publish held behind the lock.
double PublishLatencyDuringSaves() {
    std::vector<double> ratios, tails;
    for (int round = 0; round < 3; ++round) {
        int saves = 0;
        SaveTimes times;
        const std::vector<double> quiet = PublishPhase(false, saves, times);
        const std::vector<double> busy = PublishPhase(true, saves, times);
        if (quiet.empty() || busy.empty()) return -1;
        const double p99q = qobench::percentile(quiet, 99);
        const double p99b = qobench::percentile(busy, 99);
        const double p90q = qobench::percentile(quiet, 90), p90b = qobench::percentile(busy, 90);
        std::printf("round %d: publish every %ld us, p50 / p90 / p99 without saves %.0f / %.0f / %.0f us, during %d "
                    "saves %.0f / %.0f / %.0f us (%zu publishes during saves); p90 ratio %.2f, p99 ratio %.2f; a save "
                    "%.1f ms, %.1f ms of it under the tree lock\n",
                    round + 1, gIntervalUs, qobench::percentile(quiet, 50), p90q, p99q, saves,
                    qobench::percentile(busy, 50), p90b, p99b, busy.size(), p90b / std::max(p90q, 1.0),
                    p99b / std::max(p99q, 1.0), saves ? times.whole / saves : 0.0, saves ? times.locked / saves : 0.0);
        ratios.push_back(p90b / std::max(p90q, 1.0));
        tails.push_back(p99b / std::max(p99q, 1.0));
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(tails.begin(), tails.end());
    std::printf("publish p99 during saves, ratio to the p99 without saves: %.2f (rounds %.2f-%.2f)\n", tails[1],
                tails.front(), tails.back());
    qobench::noGoal("publish p99 during saves, ratio to the p99 without saves");
    std::printf("publish p90 during saves, ratio to the p90 without saves: %.2f (rounds %.2f-%.2f)\n", ratios[1],
                ratios.front(), ratios.back());
    std::fflush(stdout);
    return ratios[1];
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--publishes="))
        gPublishes = std::max(1L, std::strtol(value, nullptr, 10));
    if (const char* value = qobench::takeFlag(argc, argv, "--publish-interval-us="))
        gIntervalUs = std::max(1L, std::strtol(value, nullptr, 10));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Only warnings and worse: a log line per save would measure the log daemon.
    qo::openLog("PushPull", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_WARNING));
    Fixture& fixture = Tree();
    if (fixture.dm->SaveDataTree(false) != 0) return 1;
    std::printf("status fragment: %zu bytes, devices element: %zu bytes, saved tree: %ju bytes\n",
                StatusFragment().size(), DeviceElement().size(),
                static_cast<uintmax_t>(std::filesystem::file_size(fixture.dir + "/vum/data/saved_tree.json")));
    qobench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioNoGoal("status merge ratio to parsing the fragment", "MergeStatus", "ParseStatus");
    reporter.printRatioNoGoal("devices merge ratio to parsing the fragment", "MergeDevice", "ParseDevice");
    reporter.printRatioNoGoal("save ratio to one write and fsync", "SaveTree", "WriteAndFsync");
    qobench::goal("publish p90 during saves, ratio to the p90 without saves", PublishLatencyDuringSaves(),
                  qobench::Bound::AtMost, 2.0);
    benchmark::Shutdown();
    fixture.dm->Terminate();
    std::error_code error;
    std::filesystem::remove_all(fixture.dir, error);
    return qobench::exitStatus();
}
