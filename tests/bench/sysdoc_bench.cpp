// The bridge's system handler on a large document: a system fragment holding 256 active
// entries in each of the three alert lists (every alarm cleared by the user, so each is looked
// up in the copy and sent), read with makeObj and handled by pdo_SystemObj against a full
// system copy, next to makeObj alone on the same text, the reading the handler cannot avoid.
#include <benchmark/benchmark.h>

#include <syslog.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_ratio.h"
#include "bridge_fixture.h"
#include "qo_json_obj.h"
#include "qo_system.h"

namespace {

constexpr int kEntries = 256;

std::string alertList(const char* name, int base, const char* clearedBy) {
    std::string entries;
    for (int id = 1; id <= kEntries; ++id) {
        if (!entries.empty()) entries += ",";
        entries += "{\"id\":" + std::to_string(id) + ",\"alert\":{\"code\":" + std::to_string((base + id) % 50 + 1) +
                   ",\"equipmentAddress\":" + std::to_string(id % 8 + 1) + ",\"equipmentId\":" +
                   std::to_string(id % 8 + 1) + ",\"clearedBy\":\"" + clearedBy +
                   "\",\"timestampClear\":\"1700000000\",\"userMessage\":\"alert " + std::to_string(id) +
                   "\",\"priority\":\"critical\",\"isStillActive\":false}}";
    }
    return std::string("\"") + name + "\":{\"active\":[" + entries + "]}";
}

std::string alertDocument() {
    return "{\"system\":{" + alertList("alarms", 0, "user") + "," + alertList("errors", 17, "device") + "," +
           alertList("infoalerts", 33, "device") + "}}";
}

// A full system copy: name, clock, eight ports, the 54 system parameters, the status.
std::string fullSystem() {
    std::string ports, parameters;
    for (int i = 0; i < 8; ++i) {
        if (i) ports += ",";
        ports += "{\"id\":" + std::to_string(i) + ",\"port\":{\"name\":\"COOLER-0" + std::to_string(i + 1) +
                 "\",\"address\":\"" + std::to_string(i + 1) + "\",\"valid\":true,\"enabled\":true}}";
    }
    int id = 0;
    for (int pid = 1001; pid <= 1054; ++pid) {
        if (!parameters.empty()) parameters += ",";
        parameters += "{\"id\":" + std::to_string(id++) + ",\"parameter\":{\"name\":\"p" + std::to_string(pid) +
                      "\",\"pid\":" + std::to_string(pid) + ",\"value\":\"0\",\"enabled\":true}}";
    }
    return "{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"info\":{\"name\":\"Store 12\"},"
           "\"clock\":{\"offset\":-18000,\"dstOffset\":3600,\"enableDst\":true},"
           "\"time\":{\"currentTime\":\"1700000000\"},\"ports\":[" +
           ports + "],\"parameters\":[" + parameters + "]}}";
}

struct Rig {
    bridgetest::BridgeFixture fixture;
    std::string text = alertDocument();
    size_t clearFrames = 0;  // one per user-cleared alarm
    Rig() {
        fixture.document(fullSystem());  // the first document: the copy
        fixture.document(text);          // the copy holds the entries from now on
        clearFrames = fixture.sent().size();
        fixture.sent().clear();
    }
};

std::unique_ptr<Rig> shared;  // ended in main, so its temporary root goes

Rig& rig() {
    if (!shared) shared.reset(new Rig());
    return *shared;
}

void MakeObjAndHandle(benchmark::State& state) {
    Rig& r = rig();
    QoJsonObjFactory factory;
    for (auto _ : state) {
        std::shared_ptr<qoJsonObj> object = factory.makeObj(r.text.c_str());
        r.fixture.bridge().process_data_object(object.get());
        benchmark::DoNotOptimize(r.fixture.sent().size());
        r.fixture.sent().clear();
    }
}

void MakeObj(benchmark::State& state) {
    Rig& r = rig();
    QoJsonObjFactory factory;
    for (auto _ : state) {
        std::shared_ptr<qoJsonObj> object = factory.makeObj(r.text.c_str());
        benchmark::DoNotOptimize(object.get());
    }
}

BENCHMARK(MakeObjAndHandle);
BENCHMARK(MakeObj);

}  // namespace

int main(int argc, char** argv) {
    // The handler's debug lines are not the subject here.
    setlogmask(LOG_UPTO(LOG_NOTICE));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    rig();
    if (rig().clearFrames != (size_t)kEntries) {
        std::fprintf(stderr, "%zu clear frames, %d expected\n", rig().clearFrames, kEntries);
        return 1;
    }
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioGoal("system document of 3 x 256 alerts, makeObj and pdo_SystemObj ratio to makeObj alone",
                            "MakeObjAndHandle", "MakeObj", qobench::Bound::AtMost, 3);
    shared.reset();
    benchmark::Shutdown();
    return qobench::exitStatus();
}
