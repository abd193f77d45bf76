// The unit-data handlers on the bridge in process: a configuration map of eight units (their
// log folders made before the run) and a whole global record, each from the injected frame to
// the documents it publishes, next to parsing and writing those same documents with the JSON
// layer, the JSON work the handler cannot avoid. Also each as a share of its frame's time on
// the wire at 38400 baud.
#include <benchmark/benchmark.h>

#include <syslog.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bridge_fixture.h"
#include "qo_json.h"

namespace {

constexpr double kBaud = 38400, kBitsPerByte = 11;

std::string systemDocument() {
    std::string parameters;
    int id = 0;
    for (int pid = 1001; pid <= 1054; ++pid) {
        if (!parameters.empty()) parameters += ",";
        parameters += "{\"id\":" + std::to_string(id++) + ",\"parameter\":{\"name\":\"p" + std::to_string(pid) +
                      "\",\"pid\":" + std::to_string(pid) + ",\"value\":\"0\",\"enabled\":true}}";
    }
    return "{\"system\":{\"parameters\":[" + parameters + "],\"time\":{\"currentTime\":\"1700000000\"}}}";
}

// A map of eight units at addresses 1 to 8, static addressing.
std::vector<uint8_t> mapPayload() {
    std::vector<uint8_t> p(64 + 12 * 8 - 4, 0);
    auto set = [&p](int frameByte, uint8_t value) { p[(size_t)(frameByte - 4)] = value; };
    set(4, 0x6C), set(5, 1), set(6, 13), set(7, (uint8_t)(p.size() - 4));
    set(10, 1), set(13, 1), set(20, 96), set(40, 1), set(42, 8);
    const uint8_t ip[] = {10, 0, 168, 192}, mask[] = {0, 255, 255, 255};
    for (int i = 0; i < 4; ++i) set(24 + i, ip[i]), set(28 + i, mask[i]), set(32 + i, i ? ip[i] : 1), set(36 + i, i ? ip[i] : 1);
    for (int i = 0; i < 8; ++i) {
        const int at = 64 + 12 * i;
        set(at, 1), set(at + 4, (uint8_t)(i + 1)), set(at + 8, 'U'), set(at + 9, (uint8_t)('1' + i));
    }
    return p;
}

std::vector<uint8_t> globalPayload() {
    std::vector<uint8_t> p(100, 0);
    p[0] = 0x6C, p[1] = 1, p[2] = 14, p[3] = 96;
    for (int offset = 4; offset < 48; ++offset) p[(size_t)(4 + 2 * offset)] = (uint8_t)offset;
    return p;
}

struct Rig {
    bridgetest::BridgeFixture fixture;
    std::vector<std::string> mapDocuments, globalDocuments;
    int sequence = 0;

    Rig() {
        fixture.document(systemDocument());
        mapDocuments = run(13, mapPayload());  // also makes the eight units' folders
        globalDocuments = run(14, globalPayload());
    }
    std::vector<std::string> run(int type, const std::vector<uint8_t>& payload) {
        fixture.broker().calls.clear();
        fixture.inject(type, (sequence++) & 3, payload);
        fixture.bridge().periodic_poll_recv_data();
        return fixture.broker().publishes();
    }
};

std::unique_ptr<Rig> shared;  // ended in main, so its temporary root goes

Rig& rig() {
    if (!shared) shared.reset(new Rig());
    return *shared;
}

void handle(benchmark::State& state, int type, const std::vector<uint8_t>& payload) {
    Rig& r = rig();
    for (auto _ : state) benchmark::DoNotOptimize(r.run(type, payload).size());
}

void jsonWork(benchmark::State& state, const std::vector<std::string>& documents) {
    for (auto _ : state) {
        for (const std::string& text : documents) {
            JSONNODE* tree = json_parse(text.c_str());
            json_char* out = json_write(tree);
            benchmark::DoNotOptimize(out);
            json_free(out);
            json_delete(tree);
        }
    }
}

void MapFrame(benchmark::State& state) { handle(state, 13, mapPayload()); }
void MapJson(benchmark::State& state) { jsonWork(state, rig().mapDocuments); }
void GlobalFrame(benchmark::State& state) { handle(state, 14, globalPayload()); }
void GlobalJson(benchmark::State& state) { jsonWork(state, rig().globalDocuments); }
BENCHMARK(MapFrame);
BENCHMARK(MapJson);
BENCHMARK(GlobalFrame);
BENCHMARK(GlobalJson);

// Mean time per iteration of a benchmark, in seconds, as the reporter kept it.
class ShareReporter : public qobench::RatioReporter {
public:
    using RatioReporter::RatioReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                Sum& s = seconds_[r.run_name.function_name];
                s.total += r.GetAdjustedRealTime() * 1e-9;  // reported in ns
                ++s.count;
            }
        RatioReporter::ReportRuns(runs);
    }
    void printShare(const char* label, const char* name, size_t frameBytes) const {
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.count == 0) return;
        // COBS adds one byte and the delimiter another.
        const double wire = (double)(frameBytes + 2) * kBitsPerByte / kBaud;
        std::printf("%s: %.2f %% of its %.1f ms on the wire at 38400 baud (expected below 5 %%)\n", label,
                    100.0 * it->second.total / it->second.count / wire, wire * 1000);
    }

private:
    struct Sum {
        double total = 0;
        int count = 0;
    };
    std::map<std::string, Sum> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // The handlers' debug lines are not the subject here.
    setlogmask(LOG_UPTO(LOG_NOTICE));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    rig();
    ShareReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioGoal("type-13 map of 8 units, ratio to its JSON work", "MapFrame", "MapJson",
                            qobench::Bound::AtMost, 3);
    reporter.printRatioGoal("type-14 global record, ratio to its JSON work", "GlobalFrame", "GlobalJson",
                            qobench::Bound::AtMost, 3);
    reporter.printShare("type-13 map of 8 units", "MapFrame", 64 + 12 * 8);
    reporter.printShare("type-14 global record", "GlobalFrame", 104);
    shared.reset();
    benchmark::Shutdown();
    return qobench::exitStatus();
}
