// Parse and write speed of the JSON layer on a document shaped like the controller's data
// tree (a system node of 150 parameters, 8 devices with status and parameters; ~250 KB),
// each next to RapidJSON's own DOM parse and writer on the same text in the same run.
// Ends with the two ratios, ours / RapidJSON's; goals: parse within 2x, write within 1.5x.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench_json_layer.h"
#include "bench_ratio.h"
#include "qo_json.h"

namespace {

// Generates one JSON text from a seeded random engine and times four benchmarks on it: the JSON
// layer's parse and write, run by shared qobench helpers, and RapidJSON's DOM parse and writer,
// looped here. The text is built on the first documentText() call, which main makes to print the
// size before the benchmarks run, so building it falls outside the timings. Results pass through
// one RatioReporter, which main then asks for the two ratios by benchmark name.
class DocumentText {
public:
    DocumentText() {
        // The fixed seed gives repeated runs of one build the same text, so their timings can be
        // compared.
        std::mt19937 rng(2024);
        text_ = "{\"version\":{\"fw\":\"3.14.2\",\"build\":20240117,\"model\":\"VUM-2\"},\"system\":{";
        text_ += "\"serial\":\"VUM2-00421337\",\"uptime\":918273,\"alarm\":false,\"parameters\":[";
        for (int k = 0; k < 150; ++k) {
            if (k) text_ += ',';
            parameter(rng, k, "sys");
        }
        text_ += "]},\"devices\":[";
        for (int d = 0; d < 8; ++d) {
            if (d) text_ += ',';
            // Devices 0, 3 and 6 are defrosting; odd devices carry two alarms and even ones an
            // empty array, so both array shapes are parsed.
            text_ += "{\"id\":" + std::to_string(d + 1) + ",\"name\":\"Case " + std::to_string(d + 1) +
                     " \\\"dairy\\\"\",\"model\":\"EVCO-XR75\",\"status\":{\"online\":true,\"defrost\":" +
                     (d % 3 ? "false" : "true") + ",\"temperature\":" + number(rng, -25, 8) +
                     ",\"setpoint\":" + number(rng, -22, 4) + ",\"doorOpen\":false,\"alarms\":[" +
                     (d % 2 ? "\"HA\",\"DOOR\"" : "") + "],\"lastSeen\":1705400000}" + ",\"parameters\":[";
            for (int k = 0; k < 180; ++k) {
                if (k) text_ += ',';
                parameter(rng, k, "dev");
            }
            text_ += "]}";
        }
        text_ += "]}";
    }
    const std::string& text() const { return text_; }

private:
    // Draws a step from 0 to 999 between lo and hi: for -25 and 8, a draw of 500 gives -25 + 33 *
    // 0.5 = -8.5. A draw of 999 gives 7.967, printed as 8.0, so hi itself can appear. Keep hi at
    // or above lo, because the product is computed unsigned.
    static std::string number(std::mt19937& rng, int lo, int hi) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", lo + (hi - lo) * (rng() % 1000) / 1000.0);
        return buf;
    }
    void parameter(std::mt19937& rng, int k, const char* prefix) {
        const bool decimal = rng() % 3 == 0;
        const int lo = -50 + static_cast<int>(rng() % 50);
        const int hi = lo + 10 + static_cast<int>(rng() % 200);
        char buf[512];
        // The strings behind the c_str() calls are temporaries that live until snprintf returns. A
        // whole-number value is lo plus 0 to 9 and stays below hi, which is at least lo + 10. An
        // entry longer than the buffer would be cut and break the JSON, so widen buf when adding
        // members.
        std::snprintf(buf, sizeof buf,
                      "{\"id\":\"%s%03d\",\"value\":%s,\"min\":%d,\"max\":%d,\"default\":%d,\"name\":\"%s parameter "
                      "%d\",\"unit\":\"%s\",\"step\":%s,\"writeAccess\":%s,\"level\":%u,\"visible\":true}",
                      prefix, k, decimal ? number(rng, lo, hi).c_str() : std::to_string(lo + static_cast<int>(rng() % 10)).c_str(),
                      lo, hi, (lo + hi) / 2, k % 2 ? "Compressor cut-in" : "Evaporator fan delay", k,
                      k % 4 ? "\\u00b0C" : "min", decimal ? "0.1" : "1", k % 5 ? "true" : "false", static_cast<unsigned>(rng() % 4));
        text_ += buf;
    }
    std::string text_;
};

const std::string& documentText() {
    static const DocumentText doc;
    return doc.text();
}

void ParseOurs(benchmark::State& state) { qobench::parseWithJsonLayer(state, documentText()); }

void ParseRapidJsonDom(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        // A new Document each pass puts its allocation and release into the measured time.
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        if (doc.HasParseError()) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void WriteOurs(benchmark::State& state) { qobench::writeWithJsonLayer(state, documentText()); }

void WriteRapidJson(benchmark::State& state) {
    rapidjson::Document doc;
    doc.Parse(documentText().c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The function names become the benchmark names that main passes to printRatioGoal, so rename both
// together.
BENCHMARK(ParseOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseRapidJsonDom)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteRapidJson)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    std::printf("document: %zu bytes\n", documentText().size());
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestCpuTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    // Every program parses and writes through this layer: within twice RapidJSON's parse and
    // one and a half times its write.
    reporter.printRatioGoal("parse ratio to RapidJSON DOM", "ParseOurs", "ParseRapidJsonDom", qobench::Bound::AtMost, 2);
    reporter.printRatioGoal("write ratio to RapidJSON Writer", "WriteOurs", "WriteRapidJson", qobench::Bound::AtMost,
                            1.5);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
