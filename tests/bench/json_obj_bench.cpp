// Speed of the data objects on a system document shaped like the controller's own (about
// 250 KB: info, status, configuration, clock, alert lists, compatible features, ports and a
// long parameter list): QoJsonObjFactory::makeObj next to the JSON layer's plain parse of the
// same text, and the object's toJson next to the JSON layer's plain write of the same text,
// in the same run, by the fastest CPU time of each. Ends with the two ratios, data objects /
// JSON layer; goal: makeObj within 3x (toJson for the record).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench_json_layer.h"
#include "bench_ratio.h"
#include "qo_json.h"
#include "qo_json_obj.h"
#include "qo_system.h"

namespace {

// Times reading a system document into data objects and writing it back, each beside the JSON
// layer doing the same work on the same text. SystemDocument assembles the text once from a seeded
// random engine, and main triggers that by printing its size before the benchmarks start. The
// object benchmarks check that the factory returned a system object, so a refused document shows
// up as an error instead of a fast time. The reporter collects the runs, and main then takes both
// ratios from it by benchmark name.
class SystemDocument {
public:
    // Sets both the length of the list and the szParameters member written at the end, so the two
    // agree.
    static constexpr int kParameters = 950;

    SystemDocument() {
        std::mt19937 rng(1705);
        // The root and system objects opened here stay open through the whole constructor; the
        // last append closes them. The pieces end in a comma wherever another member follows, so
        // moving one means checking the commas on both sides.
        t_ = R"({"system":{"info":{"storename":"Store 0421","name":"Controller 1","address":{)"
             R"("streetAddress2":"Unit 4","streetAddress1":"12 Harbour Road","zip":"02134","city":"Boston",)"
             R"("country":"US","longitude":-71.0589,"phone":"+1 617 555 0100","state":22,"latitude":42.3601}},)"
             R"("status":{"numberOfDevices":8,"door":"close","subState":"COOLING","integrationCard":"INSTALLED",)"
             R"("productLoadTimer":0,"systemTemperatureC":-18.5,"state":"OPERATION","screenLock":"UNLOCK",)"
             R"("systemWideVersion":42,"defrostCycles":3,"systemTemperature":-1.3,"primaryHumidityValue":81.5,)"
             R"("operatingMode":"Cooling"},)";
        // Each call appends a complete member with its trailing comma, which is why the next
        // literal starts directly with a key.
        for (const char* list : {"errors", "infoalerts", "alarms"}) alerts(rng, list);
        t_ += R"("szCompatibleFeatures":3,"wifiDirect":{"APDetails":{"status":"ON","numberOfConnections":1,)"
              R"("ssid":"VUM-421","p2pStatus":"started"}},"parameters":[)";
        for (int k = 0; k < kParameters; ++k) {
            if (k) t_ += ',';
            parameter(rng, k);
        }
        t_ += R"(],"compatibleFeatures":[)";
        const char* features[] = {"SpareIOFeature", "BlockWebPageFeature", "RemoteStatusFeature"};
        for (int k = 0; k < 3; ++k) {
            if (k) t_ += ',';
            // For k = 0 this gives
            // {"compatibleFeature":{"enabled":true,"feature":"SpareIOFeature"},"id":0}; the id
            // sits beside the inner object, not in it.
            t_ += R"({"compatibleFeature":{"enabled":true,"feature":")" + std::string(features[k]) +
                  R"("},"id":)" + std::to_string(k) + "}";
        }
        t_ += R"(],"clock":{"setRtcTime":"1705400000","tz":"EST","format":"24hour","localSetRtcTime":"1705382000",)"
              R"("enableDst":true,"dstOffset":3600,"offset":-18000},"primarySpareIOWrite":[],)"
              R"("registration":{"state":"registered","eula":"accepted","statusMsg":"ok"},"primarySpareIORead":[)"
              R"({"sensorFunction":{"function":"motionSensor"},"deviceAddress":"2","id":1,"spareIOPort":"ai8"}],)"
              R"("remoteConnection":{"ethernetMAC":"00:1e:c0:12:34:56","remoteStatus":"connected",)"
              R"("remoteIP":"10.8.0.14"},"time":{"sysUpTime":918273,"currentTime":"1705400123"},)"
              R"("config":{"name":"Dairy cases","language":"english","centralMode":false,"temperatureUnit":"F",)"
              R"("circulateTime":30.0,"humidificationMode":"basic","enhancedDehumidificationOvercoolingC":2.5,)"
              R"("enhancedDehumidificationOvercoolingF":4.5,"moqGroupId":12,"filterBoost":false,)"
              R"("dehumidificationMode":"auto"},"ports":[)";
        for (int k = 0; k < 4; ++k) {
            if (k) t_ += ',';
            t_ += R"({"id":)" + std::to_string(k) + R"(,"port":{"address":"192.168.1.)" + std::to_string(10 + k) +
                  R"(","enabled":true,"valid":true,"state":"up","type":"ethernet"}})";
        }
        // Closes the ports array, adds the parameter count as the last member, then closes system
        // and the root.
        t_ += "],\"szParameters\":" + std::to_string(kParameters) + "}}";
    }
    const std::string& text() const { return t_; }

private:
    // Appends one list of 40 active alerts under the given key, with ids 0 to 39, codes 100 to 179
    // and equipment addresses 0 to 7. It draws from the caller's engine, so the three lists differ
    // in their codes and addresses.
    void alerts(std::mt19937& rng, const char* list) {
        t_ += "\"" + std::string(list) + R"(":{"active":[)";
        for (int k = 0; k < 40; ++k) {
            if (k) t_ += ',';
            t_ += R"({"id":)" + std::to_string(k) + R"(,"alert":{"code":)" + std::to_string(100 + rng() % 80) +
                  R"(,"equipmentAddress":)" + std::to_string(rng() % 8) +
                  R"(,"timestamp":"1705390000","userMessageID":12,"userMessage":"Case temperature high",)"
                  R"("notifyDealer":false}})";
        }
        // numActiveAlerts and numAlertsInActiveArray repeat the loop's 40 as literals; change them
        // with the loop bound.
        t_ += R"(],"meta":{"numClearedAlerts":3,"numActiveAlerts":40,"lastClearedAlertId":17,)"
              R"("szClearedAlerts":256,"firstClearedAlertId":1,"numAlertsInActiveArray":40},"devices":[]},)";
    }
    // Appends one entry whose value, limits and default are numbers inside strings, while pid and
    // id are bare numbers. The limits satisfy hi >= lo + 10, so a value of lo plus 0 to 9 is
    // within the range. With lo = -30 and hi = 45 the default is 15 / 2, cut to 7.
    void parameter(std::mt19937& rng, int k) {
        const int lo = -50 + static_cast<int>(rng() % 50);
        const int hi = lo + 10 + static_cast<int>(rng() % 200);
        char buf[512];
        // The arguments must follow the format's order, where max comes before min, so hi is
        // passed ahead of lo. Entry 0 becomes "Evaporator fan delay 0" with format 16q4, pid 1000,
        // enabled false and unit min.
        std::snprintf(buf, sizeof buf,
                      R"({"parameter":{"name":"%s %d","format":"%s","pid":%d,"defaultValue":"%d","enabled":%s,)"
                      R"("value":"%d","descriptor":"range","range":{"max":"%d","min":"%d","inc":"1"},)"
                      R"("deviceAddress":"%d","unit":"%s"},"id":%d})",
                      k % 2 ? "Compressor cut-in" : "Evaporator fan delay", k, k % 3 ? "int16" : "16q4", 1000 + k,
                      (lo + hi) / 2, k % 5 ? "true" : "false", lo + static_cast<int>(rng() % 10), hi, lo, k % 8,
                      k % 4 ? "\\u00b0F" : "min", k);
        t_ += buf;
    }
    std::string t_;
};

const std::string& documentText() {
    static const SystemDocument doc;
    return doc.text();
}

void MakeObj(benchmark::State& state) {
    const std::string& text = documentText();
    // One factory serves all passes, so its construction is not timed.
    QoJsonObjFactory factory;
    for (auto _ : state) {
        std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
        // The null test must come first, since objType is read through the pointer. The type test
        // keeps a document recognised as something else from passing as a system.
        if (!object || object->objType != kSystemObj) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(object.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonParse(benchmark::State& state) { qobench::parseWithJsonLayer(state, documentText()); }

void ToJson(benchmark::State& state) {
    // The object is built before the loop, so only toJson is timed.
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(documentText());
    if (!object || object->objType != kSystemObj) {
        state.SkipWithError("document refused");
        // Leaving here matters: the code below dereferences the pointer and casts to QoSystem,
        // which is valid only after both checks.
        return;
    }
    const auto& system = static_cast<const QoSystem&>(*object);
    // The string is declared outside the loop, so its capacity can be reused from pass to pass.
    std::string out;
    for (auto _ : state) {
        system.toJson(out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes of the object's own output, not of the input text. The counter below shows
    // that size, so it can be compared with the document size main prints.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
    state.counters["bytes"] = static_cast<double>(out.size());
}

void JsonWrite(benchmark::State& state) { qobench::writeWithJsonLayer(state, documentText()); }

BENCHMARK(MakeObj)->Unit(benchmark::kMicrosecond);
BENCHMARK(JsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(JsonWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    std::printf("system document: %zu bytes\n", documentText().size());
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestCpuTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    // Reading a document into objects: the parse and at most twice that again for the objects.
    reporter.printRatioGoal("makeObj ratio to the JSON layer's JsonParse", "MakeObj", "JsonParse",
                            qobench::Bound::AtMost, 3);
    // This ratio is printed without a bound, unlike the one above.
    reporter.printRatioNoGoal("toJson ratio to the JSON layer's JsonWrite", "ToJson", "JsonWrite");
    benchmark::Shutdown();
    return qobench::exitStatus();
}
