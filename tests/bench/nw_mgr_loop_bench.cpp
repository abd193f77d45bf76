// Documents per second through the network manager's loop: a mix that starts no outside
// program (a system node of 150 parameters without 1051, a connectionManagement list, an fwm
// node without fwmUI, unknown keys), each sent into the loop's queue, received and handled
// as the loop does, next to QoJsonObjFactory::makeObj alone on the same texts in the same
// run. Ends with the ratio loop / makeObj; the goal is 1.5 at most.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <mqueue.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NetworkManager.h"
#include "bench_ratio.h"
#include "qo_json_obj.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

std::vector<std::string> makeMix() {
    std::string system = R"({"system":{"parameters":[)";
    for (int k = 0; k < 150; ++k) {
        if (k) system += ',';
        system += R"({"id":)" + std::to_string(k) + R"(,"parameter":{"pid":)" + std::to_string(1100 + k) +
                  R"(,"value":")" + std::to_string(k * 7 % 100) + R"("}})";
    }
    system += "]}}";
    std::string connections = R"({"connectionManagement":[)";
    for (int k = 0; k < 4; ++k) {
        if (k) connections += ',';
        connections += R"({"id":)" + std::to_string(k) + R"(,"connectedDeviceInfo":{"deviceIp":"192.168.49.)" +
                       std::to_string(10 + k) + R"(","deviceMac":"aa:bb:cc:dd:ee:0)" + std::to_string(k) +
                       R"(","deviceTimeoutCount":0,"priorityNumber":)" + std::to_string(k) +
                       R"(,"deviceStatus":"ACTIVE"}})";
    }
    connections += "]}";
    const std::string fwm = R"({"fwm":{"fwmAutoOn":{"auto_on":true},"fwminternal":{"stop_dl":false}}})";
    const std::string unknown = R"({"noSuchNode":{"a":1,"b":[1,2,3]}})";
    return {system, connections, fwm, unknown};
}

const std::vector<std::string>& mix() {
    static const std::vector<std::string> documents = makeMix();
    return documents;
}

void ThroughTheLoop(benchmark::State& state) {
    // The harness's queue waits for room in the queue memory that parallel tests share.
    qotest::RawQueue queue("/nw_mgr_bench" + std::to_string(getpid()), 1, 65536, true);
    NwDbusConnections dbus;
    NetworkManager manager;
    manager.useManagers(makeNwManagers(nullptr, "", dbus, manager.timers()));
    std::vector<char> buffer(65536 + 1);
    for (auto _ : state) {
        for (const std::string& document : mix()) {
            mq_send(queue.get(), document.c_str(), document.size() + 1, 1);
            const ssize_t length = mq_receive(queue.get(), buffer.data(), buffer.size() - 1, nullptr);
            benchmark::DoNotOptimize(manager.handleMessage(std::string(buffer.data(), (size_t)length - 1)));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)mix().size());
}

void MakeObjAlone(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& document : mix()) {
            QoJsonObjFactory factory;
            benchmark::DoNotOptimize(factory.makeObj(document));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)mix().size());
}

BENCHMARK(ThroughTheLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(MakeObjAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    // A 64-KB queue message needs the raised limits of a namespace of its own.
    qotest::enterOwnIpcNamespace("nwb");
    qo::openLog("nw_mgr_loop_bench", LOG_ODELAY, LOG_USER);
    qobench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioGoal("loop ratio to makeObj alone", "ThroughTheLoop", "MakeObjAlone", qobench::Bound::AtMost,
                            1.5);
    benchmark::Shutdown();
    return qobench::exitStatus();
}
