// The bus bridge's unit-data handlers in process, each next to the JSON layer parsing and
// writing the documents the handler publishes, in the same run:
//  - a clear of one alarm while the list holds a full 100-entry history and 64 active
//    elements of 8 boards: the rounds clear each of the 64 in turn, and the list is put
//    back, untimed, after every 64;
//  - a sensor broadcast of one board.
// Each received frame is decoded and handed to its handler as the dispatch does (the link's
// receive side and the main loop's wake-up are measured by bridge_rx_bench); the broker client
// only records. Debug lines are off, as on a unit in the field. Ends with the ratios and the 3x
// goal.
#include <benchmark/benchmark.h>

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "board_log_records.h"
#include "bridge_fixture.h"
#include "qo_alerts.h"
#include "qo_json.h"

namespace {

constexpr int kBoards = 8, kPerBoard = 8, kHistory = 100;

std::string alertJson(int code, int board, bool active, const char* clearedBy) {
    return "{\"code\":" + std::to_string(code) + ",\"equipmentAddress\":" + std::to_string(board) +
           ",\"equipmentId\":" + std::to_string(board) + ",\"isStillActive\":" + (active ? "true" : "false") +
           ",\"userMessage\":\"Input Fault \",\"priority\":\"critical\",\"clearedBy\":\"" + clearedBy +
           "\",\"action\":\"set\",\"update\":false,\"equipmentType\":0,\"timestampFirst\":\"1700000000\","
           "\"timestampLast\":\"1700000000\",\"timestampClear\":\"\"}";
}

// The alarms list: 64 active elements, boards 1 to 8 with codes 1 to 8, a full history and
// the eight board slots.
std::string alarmsDocument() {
    std::string text = "{\"system\":{\"alarms\":{\"active\":[";
    for (int i = 0; i < kBoards * kPerBoard; ++i) {
        if (i) text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"alert\":" + alertJson(i % kPerBoard + 1, i / kPerBoard + 1, true, "error") + "}";
    }
    text += "],\"history\":[";
    for (int i = 0; i < kHistory; ++i) {
        if (i) text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"alert\":" + alertJson(i % 9 + 1, i % kBoards + 1, true, "device") + "}";
    }
    text += "],\"meta\":{\"numClearedAlerts\":100,\"numActiveAlerts\":64,\"szClearedAlerts\":0},\"devices\":[";
    for (int b = 0; b < kBoards; ++b) {
        if (b) text += ',';
        text += "{\"id\":" + std::to_string(b) + ",\"equipmentAddress\":" + std::to_string(b + 1) +
                ",\"meta\":{\"numActiveAlerts\":8}}";
    }
    return text + "]}}}";
}

// The clear of element `element`: board element / 8 + 1, table code element % 8 + 1.
std::vector<uint8_t> clearRecord(int element) {
    const uint8_t board = (uint8_t)(element / kPerBoard + 1), code = (uint8_t)(element % kPerBoard + 1);
    std::vector<uint8_t> p(29, 0);
    p[0] = 0x6C;
    p[1] = board;
    p[2] = 6;
    p[3] = 25;
    p[5] = 4;
    const uint16_t length = 17, address = board, device = board;
    const uint32_t time = 100000000;
    std::memcpy(&p[12], &length, 2);
    std::memcpy(&p[14], &address, 2);
    p[16] = 1;
    p[17] = (uint8_t)(100 + code);
    p[18] = 2;
    std::memcpy(&p[19], &time, 4);
    std::memcpy(&p[27], &device, 2);
    return p;
}

std::vector<uint8_t> sensorBroadcast() {
    std::vector<uint8_t> p(59, 0);
    p[0] = 1;
    p[1] = 3;
    p[2] = 56;
    const uint32_t values[] = {30124933u + 38u * 65536u, 30124933u + 40u * 65536u, 30124933u + 8u * 65536u,
                               30124933u + 20u * 65536u, 25u * 65536u, 30124933u + 15u * 65536u, 24u * 65536u};
    for (int i = 0; i < 7; ++i) std::memcpy(&p[15 + 4 * i], &values[i], 4);
    return p;
}

// The bridge after its first system document, with board 1's unit and the alarms list.
struct Bridge {
    bridgetest::BridgeFixture rig;
    QoAlerts fullList;
    Bridge() {
        rig.document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}");
        rig.document("{\"devices\":[{\"id\":0,\"device\":{\"deviceAddress\":\"1\"}}]}");
        rig.document(alarmsDocument());
        QoAlerts* held = nullptr;
        rig.bridge().systemCopy().getAlarms(&held);
        held->copyAll(fullList);
        rig.broker().calls.clear();
    }
    // A received frame of that type and payload, as the dispatch hands it on.
    static p2p_if_msg message(int type, const std::vector<uint8_t>& payload) {
        p2p_if_msg received;
        received.length = (int)payload.size();
        received.frame = p2p_new_frame();
        received.frame->type = (uint8_t)type;
        std::memcpy(received.frame->payload, payload.data(), payload.size());
        return received;
    }
    // Decoded and applied, as the frame table does.
    void alarmRecord(p2p_if_msg& received) {
        AlarmInfoRecord record;
        if (decode_alarm_info(received.frame->bytes(), received.length + P2P_HEADER, record) == FrameDecode::kRecord)
            rig.bridge().update_alarm_info(record);
    }
    void sensors(p2p_if_msg& received) {
        LocalSensorsRecord record;
        if (decode_local_sensors(received.frame->bytes(), received.length + P2P_HEADER, record) == FrameDecode::kRecord)
            rig.bridge().update_local_sensors(record);
    }
    // What the last frame published, once.
    std::vector<std::string> published(size_t count) {
        std::vector<std::string> all = rig.broker().publishes();
        return std::vector<std::string>(all.end() - (long)count, all.end());
    }
};

void parseAndWrite(benchmark::State& state, const std::vector<std::string>& documents) {
    for (auto _ : state) {
        for (const std::string& text : documents) {
            JSONNODE* tree = json_parse(text.c_str());
            if (!tree) state.SkipWithError("document refused");
            json_char* written = json_write(tree);
            benchmark::DoNotOptimize(written);
            json_free(written);
            json_delete(tree);
        }
    }
}

void AlertClear(benchmark::State& state) {
    Bridge bridge;
    std::vector<p2p_if_msg> clears;
    for (int element = 0; element < kBoards * kPerBoard; ++element)
        clears.push_back(Bridge::message(6, clearRecord(element)));
    size_t next = 0;
    bool silent = false;
    for (auto _ : state) {
        bridge.alarmRecord(clears[next]);
        if (++next == clears.size()) {
            state.PauseTiming();
            // every clear publishes its two documents
            silent = silent || bridge.rig.broker().calls.size() != 2 * clears.size();
            QoAlerts* held = nullptr;
            bridge.rig.bridge().systemCopy().getAlarms(&held);
            bridge.fullList.copyAll(*held);
            bridge.rig.broker().calls.clear();
            next = 0;
            state.ResumeTiming();
        }
    }
    if (silent) state.SkipWithError("a clear did not publish its two documents");
}

void AlertClearJson(benchmark::State& state) {
    Bridge bridge;
    p2p_if_msg clear = Bridge::message(6, clearRecord(kBoards * kPerBoard / 2));
    bridge.alarmRecord(clear);
    const std::vector<std::string> documents = bridge.published(2);
    if (documents[0].find("history") == std::string::npos) state.SkipWithError("no clear published");
    parseAndWrite(state, documents);
}

void SensorBroadcast(benchmark::State& state) {
    Bridge bridge;
    p2p_if_msg frame = Bridge::message(0, sensorBroadcast());
    for (auto _ : state) {
        bridge.sensors(frame);
        if (bridge.rig.broker().calls.size() > 1000) bridge.rig.broker().calls.clear();
    }
}

void SensorBroadcastJson(benchmark::State& state) {
    Bridge bridge;
    p2p_if_msg frame = Bridge::message(0, sensorBroadcast());
    bridge.sensors(frame);
    const std::vector<std::string> documents = bridge.published(1);
    if (documents[0].find("primaryTemperature") == std::string::npos) state.SkipWithError("no sensors published");
    parseAndWrite(state, documents);
}

BENCHMARK(AlertClear);
BENCHMARK(AlertClearJson);
BENCHMARK(SensorBroadcast);
BENCHMARK(SensorBroadcastJson);

}  // namespace

int main(int argc, char** argv) {
    setlogmask(LOG_UPTO(LOG_INFO));
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::FastestCpuTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatioGoal("clear ratio to parsing and writing its documents", "AlertClear", "AlertClearJson",
                            qobench::Bound::AtMost, 3);
    reporter.printRatioGoal("sensor broadcast ratio to parsing and writing its document", "SensorBroadcast",
                            "SensorBroadcastJson", qobench::Bound::AtMost, 3);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
