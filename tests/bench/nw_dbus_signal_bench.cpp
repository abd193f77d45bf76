// The D-Bus signal path of the network manager against a minimal libdbus listener: a burst
// of 200 StaAuthorized and StaDeauthorized signals from the wpa_supplicant stand-in on a
// private bus, timed from the command that makes the stand-in send the first signal to the
// 200th message in the listener's queue: the same window for both, whatever either does
// with what is pending (a window that opened at the first message in the queue would favour
// a listener that reads every pending message before it dispatches). Ours: the signal
// thread's rules, filter and notification documents; the baseline: one match rule and a
// filter that posts each station's MAC text. Both drain the same bursts on the same bus,
// interleaved, in the same run.
#include <benchmark/benchmark.h>

#include <dbus/dbus.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_ratio.h"
#include "nw_dbus_signals.h"
#include "nw_supplicant_bus.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

constexpr int kBurst = 200;

nwtest::SupplicantBus* bus = nullptr;

DBusConnection* connect() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(bus->address().c_str(), &error);
    if (connection && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    dbus_error_free(&error);
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

// The baseline's filter: the station's MAC text, as it came, into the queue.
mqd_t baselineQueue = (mqd_t)-1;
DBusHandlerResult baselineFilter(DBusConnection*, DBusMessage* message, void*) {
    const char* mac = nullptr;
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &mac, DBUS_TYPE_INVALID))
        mq_send(baselineQueue, mac, std::strlen(mac) + 1, 1);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// A listener thread on its own connection, dispatching until stopped.
class Listener {
public:
    explicit Listener(bool ours) : queue_(ours ? "/sigBenchOurs" : "/sigBenchBase", 256, 512) {
        connection_ = connect();
        if (ours) {
            nm_dbus_signals_set_queue(queue_.get());
            dbus_connection_add_filter(connection_, monitor_filter_func, nullptr, nullptr);
            nm_dbus_signals_add_rules(connection_);
            nm_dbus_signals_follow_owner(connection_);
        } else {
            baselineQueue = queue_.get();
            dbus_connection_add_filter(connection_, baselineFilter, nullptr, nullptr);
            dbus_bus_add_match(connection_, "type='signal',interface='fi.w1.wpa_supplicant1.Interface'", nullptr);
            dbus_connection_flush(connection_);
        }
        thread_ = std::thread([this, ours] {
            while (!stop_) {
                if (ours) {
                    nm_dbus_signals_slice(connection_, 50);
                } else {
                    dbus_connection_read_write_dispatch(connection_, 50);
                }
            }
        });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    // Seconds from `sent` to the last message of one burst in the queue.
    double drainBurst(std::chrono::steady_clock::time_point sent) {
        std::string text;
        unsigned priority = 0;
        for (int i = 0; i < kBurst; ++i)
            if (!queue_.receive(text, priority, 10000)) return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }

private:
    qotest::RawQueue queue_;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void run(benchmark::State& state, bool ours) {
    Listener listener(ours);
    for (auto _ : state) {
        // The stand-in sends the first signal as soon as it takes the command, and answers once
        // the whole burst is on the bus.
        const auto sent = std::chrono::steady_clock::now();
        std::thread emitter([] { bus->emit("Burst", "02:00:00:00:be:01", kBurst); });
        const double seconds = listener.drainBurst(sent);
        emitter.join();
        if (seconds < 0) {
            state.SkipWithError("burst lost");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void SignalThread(benchmark::State& state) { run(state, true); }
void MinimalListener(benchmark::State& state) { run(state, false); }

BENCHMARK(SignalThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(MinimalListener)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    // Queues of 256 messages need the raised limits of a namespace of its own; the bus's
    // abstract address lives in the network namespace.
    qotest::enterOwnIpcNamespace("sgb");
    qotest::enterOwnNetNamespace();
    qo::openLog("nw_dbus_signal_bench", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_ERR));
    qotest::TempDir folder;
    nwtest::SupplicantBus supplicant(folder.path());
    if (!supplicant.ready()) {
        std::fprintf(stderr, "no bus or no stand-in\n");
        return 1;
    }
    bus = &supplicant;
    qobench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioGoal("burst ratio to a minimal libdbus listener", "SignalThread", "MinimalListener",
                            qobench::Bound::AtMost, 2.0);
    benchmark::Shutdown();
    bus = nullptr;
    return qobench::exitStatus();
}
