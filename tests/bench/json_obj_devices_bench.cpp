// Data objects of the devices part of the controller's tree: the devices array of 8 units
// (status, relay modes, features, 180 parameters with their descriptors, spare I/O lists)
// read into objects through the factory and written back, next to the JSON layer reading
// and writing the same text; and copies of one parameter list of 50, 500 and 2000 entries
// (copyAll into an empty list, copyValid into a list of the same ids) next to reading that
// list from its text. The list operations find entries by id, so a copy's cost grows with
// the list. Ends with the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench_ratio.h"
#include "qo_json.h"
#include "qo_json_obj_all.h"

namespace {

// Compares data objects with the JSON layer on two inputs: a document of eight devices, parsed and
// written both ways, and single parameter lists of these three sizes, parsed and copied. The text
// builders nest, from entry to array to device to document, and pass one random engine down so
// that values vary along the text. Finished texts are kept in function-local statics, and main
// builds them all before the benchmarks by printing their sizes. A local RatioReporter gathers the
// times by benchmark name, and main rebuilds those names to print the ratios.
const int kListSizes[] = {50, 500, 2000};

// Returns a number with one decimal between lo and hi: for -30 and 10, a draw of 250 gives -30 +
// 40 * 0.25 = -20.0.
std::string number(std::mt19937& rng, int lo, int hi) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", lo + (hi - lo) * static_cast<double>(rng() % 1000) / 1000.0);
    return buf;
}

// One entry of a parameter list; the descriptor cycles through range, radio and string.
std::string parameterEntry(std::mt19937& rng, int id, const char* address) {
    std::string text = "{\"parameter\":{\"name\":\"" + std::string(id % 2 ? "Compressor cut-in " : "Evaporator fan delay ") +
                       std::to_string(id) + "\",\"format\":\"" + (id % 3 == 1 ? "enum" : "16q4") +
                       "\",\"pid\":" + std::to_string(100 + id) + ",\"defaultValue\":\"" + number(rng, -5, 5) +
                       "\",\"enabled\":" + (id % 5 ? "true" : "false") + ",\"value\":\"" + number(rng, -30, 10) + "\",";
    // The remainder that picks the descriptor also picks the format above. Id 4 gives remainder 1,
    // so a radio with format enum; id 5 gives 2, a string with format 16q4.
    switch (id % 3) {
    case 0:
        text += "\"descriptor\":\"range\",\"range\":{\"max\":\"10.0\",\"min\":\"-30.0\",\"inc\":\"0.1\"},";
        break;
    case 1:
        text += "\"descriptor\":\"radio\",\"radio\":{\"max\":\"2\",\"texts\":[{\"text\":\"electric\",\"id\":0},"
                "{\"text\":\"hot gas\",\"id\":1},{\"text\":\"off cycle\",\"id\":2}]},";
        break;
    default:
        text += "\"descriptor\":\"string\",";
        break;
    }
    text += "\"deviceAddress\":\"" + std::string(address) + "\",\"unit\":\"" + (id % 4 ? "\\u00b0C" : "min") + "\"";
    // The string descriptor's own object follows deviceAddress and unit, while range and radio
    // come before them, so member order varies between entries.
    if (id % 3 == 2) text += ",\"string\":{\"max\":\"16\"}";
    text += "},\"id\":" + std::to_string(id) + "}";
    return text;
}

// Ids run from 0 to count - 1 without repeats, which the list copies depend on because they find
// entries by id. A count of 0 gives an empty array.
std::string parameterArray(std::mt19937& rng, int count, const char* address) {
    std::string text = "[";
    for (int k = 0; k < count; ++k) {
        if (k) text += ',';
        text += parameterEntry(rng, k, address);
    }
    return text + "]";
}

std::string deviceEntry(std::mt19937& rng, int d) {
    // The address is d + 1 as text. It is written quoted as deviceAddress and bare as the entry's
    // numeric id, so it must stay a plain number.
    const std::string address = std::to_string(d + 1);
    std::string text = "{\"device\":{\"deviceName\":\"Case " + address + " \\\"dairy\\\"\",\"deviceAddress\":\"" + address +
                       "\",\"swRevision\":\"2.04\",\"swLastUpdateTime\":\"2024-01-16 08:00:00\",\"deviceType\":\"UC\","
                       "\"status\":{";
    const char* temperatures[] = {"coilTemperatureC", "suctionTemperatureC", "suctionTemperature", "superheatTemperatureC",
                                  "auxiliaryTemperatureC", "boardVoltage", "sstCalculationC", "evapSuctionPressurePa",
                                  "evapSuctionPressurePsia", "auxiliaryTemperature", "coilTemperature",
                                  "evapSuctionPressureBar", "sstCalculation", "primaryTemperatureC",
                                  "superheatTemperature", "primaryTemperature", "evapSuctionPressure"};
    // Each reading is drawn separately, so coilTemperature is not coilTemperatureC converted. The
    // comma after each one is right because currentEEVStepPosition follows.
    for (const char* key : temperatures) text += std::string("\"") + key + "\":" + number(rng, -25, 40) + ",";
    text += "\"currentEEVStepPosition\":" + std::to_string(rng() % 480) + ",\"lengthLastDefrost\":22},";
    // The count is a literal that has to match the loop below, as szParameters has to match the
    // 180 passed to parameterArray.
    text += "\"szFeatures\":4,\"features\":[";
    for (int f = 0; f < 4; ++f) {
        if (f) text += ',';
        text += "{\"id\":" + std::to_string(f) + ",\"feature\":{\"name\":\"feature " + std::to_string(f) +
                "\",\"format\":\"str_array\",\"szValues\":3,\"values\":[{\"id\":0,\"value\":\"2.04.17\"},"
                "{\"id\":1,\"value\":\"b\"},{\"id\":2,\"value\":\"c\"}],\"fid\":" + std::to_string(10 + f) + "}}";
    }
    text += "],\"szParameters\":180,\"parameters\":" + parameterArray(rng, 180, address.c_str()) + ",";
    // One sensor entry is used for both the read and the write list, so the two arrays are
    // identical.
    const char* spare =
        "[{\"sensorDefinition\":{\"sensorType\":\"generic4to20mA\",\"sensorFunction\":{\"function\":\"humiditySensor\"},"
        "\"sensorThreshold\":[{\"status\":\"enabled\",\"value\":\"85\",\"units\":\"percentage\",\"action\":\"genErr1\","
        "\"type\":\"Max\",\"id\":0}],\"sensorCalibration\":\"0.0\"},\"id\":0,\"spareIOActiveStatus\":\"enabled\","
        "\"spareIOPort\":\"ai7\"}]";
    text += std::string("\"spareIORead\":") + spare + ",\"spareIOWrite\":" + spare + ",";
    // The two braces after the relay modes close relayOperationMode and device; the id then
    // belongs to the outer entry.
    text += "\"relayOperationMode\":{\"relay_fan\":\"ON\",\"relay_defrost\":\"OFF\",\"relay_alarm\":\"OFF\","
            "\"relay_spare\":\"OFF\",\"relay_solenoid\":\"ON\",\"opMode\":\"SERVICE\",\"relay_two_speed\":\"OFF\","
            "\"relay_exv\":\"OPEN\",\"relay_compressor\":\"ON\"}},\"id\":" + address + "}";
    return text;
}

const std::string& devicesText() {
    // The lambda runs once, on the first call; later calls return the same string.
    static const std::string text = [] {
        std::mt19937 rng(2024);
        std::string out = "{\"devices\":[";
        for (int d = 0; d < 8; ++d) {
            if (d) out += ',';
            out += deviceEntry(rng, d);
        }
        return out + "]}";
    }();
    return text;
}

const std::string& listText(int count) {
    // References to map entries stay valid when other sizes are added, so callers may hold a
    // returned text while further ones are built.
    static std::map<int, std::string> texts;
    std::string& text = texts[count];
    // An empty string marks a size not built yet. The engine restarts from the same seed for each
    // size, so the 50-entry list holds the same entries as the start of the 2000-entry one.
    if (text.empty()) {
        std::mt19937 rng(7);
        text = "{\"parameters\":" + parameterArray(rng, count, "1") + "}";
    }
    return text;
}

// ---------------------------------------------------------------- the devices document

void DevicesParseJson(benchmark::State& state) {
    const std::string& text = devicesText();
    for (auto _ : state) {
        JSONNODE* tree = json_parse(text.c_str());
        if (!tree) state.SkipWithError("document refused");
        // Deleting the tree is part of the timed work, just as the object benchmark includes
        // releasing its objects.
        json_delete(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DevicesParseObjects(benchmark::State& state) {
    const std::string& text = devicesText();
    QoJsonObjFactory factory;
    for (auto _ : state) {
        std::shared_ptr<qoJsonObj> devices = factory.makeObj(text);
        // Tests the pointer before the type, and accepts only the devices wrapper, so that another
        // kind of object is not timed by mistake.
        if (!devices || devices->objType != kDevicesWrapperObj) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(devices);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DevicesWriteJson(benchmark::State& state) {
    JSONNODE* tree = json_parse(devicesText().c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        json_char* out = json_write_formatted(tree);
        // The length is taken inside the timed loop because the text is freed on each pass; the
        // last one stands for all in the throughput.
        bytes = std::char_traits<char>::length(out);
        json_free(out);
    }
    json_delete(tree);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void DevicesWriteObjects(benchmark::State& state) {
    JSONNODE* tree = json_parse(devicesText().c_str());
    QoDevicesWrapper devices(tree, "devices");
    // The tree goes before the writing starts, so the wrapper must not depend on its nodes after
    // construction.
    json_delete(tree);
    std::string out;
    for (auto _ : state) {
        devices.toJson(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// ---------------------------------------------------------------- one parameter list

QoDeviceParametersWrapper parsedList(int count) {
    // Parses a list outside the timed loops for the copy benchmarks. The tree is deleted before
    // the return, so the list has to stand on its own.
    JSONNODE* tree = json_parse(listText(count).c_str());
    QoDeviceParametersWrapper list(tree, "parameters");
    json_delete(tree);
    return list;
}

// Times the whole path from text to list, including deleting the tree and destroying the list.
// This is the denominator of both copy ratios.
void ListParse(benchmark::State& state) {
    const std::string& text = listText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JSONNODE* tree = json_parse(text.c_str());
        QoDeviceParametersWrapper list(tree, "parameters");
        json_delete(tree);
        benchmark::DoNotOptimize(list.deviceParameters.data());
    }
}

void ListCopyAll(benchmark::State& state) {
    const QoDeviceParametersWrapper list = parsedList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new destination each pass keeps copyAll working on an empty list; its growth and
        // destruction are timed too.
        QoDeviceParametersWrapper dest;
        list.copyAll(dest);
        benchmark::DoNotOptimize(dest.deviceParameters.data());
    }
}

void ListCopyValid(benchmark::State& state) {
    const QoDeviceParametersWrapper list = parsedList(static_cast<int>(state.range(0)));
    QoDeviceParametersWrapper dest;
    // Filling the destination once, before the loop, gives copyValid a list with the same ids on
    // every pass.
    list.copyAll(dest);
    for (auto _ : state) {
        list.copyValid(dest);
        benchmark::DoNotOptimize(dest.deviceParameters.data());
    }
}

BENCHMARK(DevicesParseJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(DevicesParseObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(DevicesWriteJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(DevicesWriteObjects)->Unit(benchmark::kMicrosecond);
// The library appends each argument to the name, as in ListParse/500, and main builds the same
// names for its lookups.
BENCHMARK(ListParse)->Arg(kListSizes[0])->Arg(kListSizes[1])->Arg(kListSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(ListCopyAll)->Arg(kListSizes[0])->Arg(kListSizes[1])->Arg(kListSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(ListCopyValid)->Arg(kListSizes[0])->Arg(kListSizes[1])->Arg(kListSizes[2])->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each run's mean real time for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Skips failed runs and the aggregate rows that repetitions add, such as mean and
            // median, which would otherwise be counted as further runs.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Sum& s = times_[r.run_name.str()];
            // The time is per iteration in the benchmark's own unit. Both sides of each ratio are
            // registered in microseconds, so the unit cancels out.
            s.total += r.GetAdjustedRealTime();
            ++s.count;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const std::string& what, const std::string& ours, const std::string& baseline) {
        // Looking up an unknown name creates an entry with count 0, so a benchmark that was
        // filtered out or misnamed ends in the branch below instead of a division by zero. Adding
        // the second entry does not invalidate the first reference.
        const Sum& a = times_[ours];
        const Sum& b = times_[baseline];
        if (!a.count || !b.count) {
            qobench::goalNotMeasured(what, "a side did not run");
            return;
        }
        // Divides mean by mean, so the sides may have different numbers of runs: 300 over 3 runs
        // against 100 over 2 gives 100 / 50 = 2.00.
        std::printf("%s: %.2f\n", what.c_str(), (a.total / a.count) / (b.total / b.count));
        qobench::noGoal(what);
    }

private:
    struct Sum {
        double total = 0;
        int count = 0;
    };
    std::map<std::string, Sum> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows, so anything left is an unknown argument and ends
    // the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("devices document: %zu bytes; parameter lists: %zu, %zu and %zu bytes\n", devicesText().size(),
                listText(kListSizes[0]).size(), listText(kListSizes[1]).size(), listText(kListSizes[2]).size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatio("devices parse ratio, objects to JSON layer", "DevicesParseObjects", "DevicesParseJson");
    reporter.printRatio("devices write ratio, objects to JSON layer", "DevicesWriteObjects", "DevicesWriteJson");
    for (int n : kListSizes) {
        const std::string size = std::to_string(n);
        reporter.printRatio("copyAll ratio to parsing, " + size + " parameters", "ListCopyAll/" + size, "ListParse/" + size);
        reporter.printRatio("copyValid ratio to parsing, " + size + " parameters", "ListCopyValid/" + size,
                            "ListParse/" + size);
    }
    benchmark::Shutdown();
    return qobench::exitStatus();
}
