// The broker's processor time per publish with one of eight subscribers hung (its queue full
// and never read, its owner alive) against the same with none hung: the real qo_pushpull_data,
// a publisher and eight subscriber queues, seven of them read by threads of this program.
// Rounds alternate, none hung / one hung; each sends batches of 64 publishes of a small status
// fragment, each batch closed by a get whose answer comes after every notification of the
// batch was sent. The broker's main thread's run time (/proc .../schedstat) over the publishes
// of a round is its CPU per publish; printed per round, then the median ratio hung / none,
// goal at most 1.2.
//
// As root it runs in an IPC namespace of its own; queues of 4 x 1024.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "broker_test_support.h"
#include "qo_test_support.h"

namespace {

constexpr int kSubscribers = 8;
constexpr int kBatch = 64;

// The main thread's time on a processor so far, in nanoseconds (-1 when unreadable).
long long runNanos(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long nanos = -1;
    in >> nanos;
    return nanos;
}

std::string door(long i) {
    return "{\"system\":{\"status\":{\"door\":\"" + std::string(i % 2 ? "open" : "closed") + "\",\"productLoadTimer\":" +
           std::to_string(i) + "}}}";
}

}  // namespace

int main(int argc, char** argv) {
    qotest::enterOwnIpcNamespace("stopbench");
    long publishes = 6400;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--publishes=", 0) == 0) publishes = std::max(64L, std::atol(arg.c_str() + 12));
        if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(arg.c_str() + 9));
    }
    publishes -= publishes % kBatch;

    brokertest::BrokerProcess broker({}, {{"QO_LOG_LEVEL", "info"}, {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "1024"}});
    brokertest::Component publisher(QO_CMPID_JEKBUS, "/sbpub", 4, 1024);
    const eQO_CMP_IDs_ ids[kSubscribers] = {QO_CMPID_LOG_CONSUMER, QO_CMP_ID_FWMGR_MNRT, QO_CMP_ID_DLMGR_MAIN,
                                            QO_CMP_ID_FW_DLMGR,    QO_CMP_ID_IMX_FWMGR,  QO_CMP_ID_USB_FWMGR,
                                            QO_CMP_ID_USBMGR,      QO_CMPID_DEBUG_LOGGER};
    std::vector<std::unique_ptr<brokertest::Component>> subscribers;
    for (int i = 0; i < kSubscribers; ++i) {
        subscribers.push_back(std::make_unique<brokertest::Component>(ids[i], "/sbsub" + std::to_string(i), 4, 1024));
        subscribers.back()->request("subscribe", "/system/status");
        if (!subscribers.back()->settle()) {
            qobench::goalNotMeasured("one of 8 subscribers hung, CPU per publish ratio to none hung", "no broker");
            return qobench::exitStatus();
        }
    }
    // The last subscriber is read only while it is not the hung one.
    std::atomic<bool> stop{false}, lastHung{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kSubscribers; ++i) {
        readers.emplace_back([&, i] {
            while (!stop) {
                if (i == kSubscribers - 1 && lastHung) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                subscribers[i]->next(50);
            }
        });
    }

    long sent = 0;
    auto round = [&](bool hung) {
        lastHung = hung;
        if (hung) {  // its queue full before the measure starts
            while (subscribers.back()->waiting() < 4) {
                publisher.request("publish", door(sent++));
                publisher.settle();
            }
        }
        const long long before = runNanos(broker.pid());
        for (long n = 0; n < publishes; n += kBatch) {
            for (int i = 0; i < kBatch; ++i) publisher.request("publish", door(sent++));
            publisher.settle();
        }
        const long long after = runNanos(broker.pid());
        lastHung = false;
        // What waits for the hung one is written out before the next round.
        while (subscribers.back()->waiting() != 0 || !publisher.settle()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return before < 0 || after < 0 ? -1.0 : (double)(after - before) / 1000.0 / (double)publishes;
    };

    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        const double none = round(false);
        const double one = round(true);
        std::printf("round %d: broker CPU per publish, none hung %.2f us, one of 8 hung %.2f us\n", r + 1, none, one);
        std::fflush(stdout);
        if (none > 0 && one > 0) ratios.push_back(one / none);
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    const char* what = "one of 8 subscribers hung, broker CPU per publish ratio to none hung";
    if (ratios.empty()) {
        qobench::goalNotMeasured(what, "the broker's run time could not be read");
    } else {
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios[ratios.size() / 2];
        std::printf("%s, median of %zu rounds: %.2f (spread %.2f-%.2f)\n", what, ratios.size(), median, ratios.front(),
                    ratios.back());
        qobench::goal(what, median, qobench::Bound::AtMost, 1.2);
    }
    return qobench::exitStatus();
}
