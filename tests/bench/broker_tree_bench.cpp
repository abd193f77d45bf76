// The broker's data tree under load. In one run, on a full tree (16 units with 150
// parameters each, full alert histories):
// - the merge of a 200-byte status fragment and of a 20 KB devices element, each against
//   parsing the same fragment with the JSON layer;
// - the save of the tree (copy, trim, CRC, temporary file, check of the old file, rename)
//   against writing the same bytes with one write and fsync.
// Ends with the three ratios, ours / baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
        for (int unit = 1; unit <= 16; ++unit) publish(Device(unit, 150));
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

}  // namespace

int main(int argc, char** argv) {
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
    benchmark::Shutdown();
    fixture.dm->Terminate();
    std::error_code error;
    std::filesystem::remove_all(fixture.dir, error);
    return qobench::exitStatus();
}
