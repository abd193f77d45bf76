// The data broker under load: a publisher and K subscribers (K = 0, 4, 8) through the real
// qo_pushpull_data, with a small fragment and one of 20 KB. Next to it, in the same run, a
// trivial relay takes the same envelopes from a queue and re-sends the bytes to the same K
// queues: the physical limit of a design that passes every message through one process.
//
//   Throughput: batches of 64 publishes, each batch closed by a get whose answer comes back
//   after every notification of the batch was sent; publishes per second.
//   Latency: one publish at a time, from the send until the last of the K subscribers has
//   it; p50 and p99 (K > 0).
//
// Ends with the ratios broker / relay (time per publish, and latency; the goal's case, K=4 with
// the small fragment, again in five interleaved rounds: their median and spread), and the broker's
// resident memory with the default tree and with a full tree (every array with a "maxItems"
// filled up to it).
//
//   Get: one get at a time of the same node of the full tree, from the request to its reply,
//   packed (pack_and_send) and not, in interleaved rounds; the packed get's time over the
//   unpacked one's, median of the rounds with their spread. The node is the first of a few
//   candidates whose reply fits a message.
//
// As root it runs in an IPC namespace of its own. Queue geometry from QO_MQ_MAXMSG and
// QO_MQ_MSGSIZE, here 3 x 21504 unless set: queue memory is capped per user (800 KB on the
// build machines), and ten queues must fit. With messages too small for the 20 KB fragment
// its cases are left out.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_cpu.h"
#include "bench_ratio.h"
#include "qo_broker_watch.h"
#include "qo_json.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

const int kMaxSubscribers = 8;
const int kBatch = 64;
const size_t kBigFragment = 20480;
const eQO_CMP_IDs_ kPublisher = QO_CMPID_JEKBUS;

eQO_CMP_IDs_ subscriberId(int i) { return (eQO_CMP_IDs_)(0x50000001 + i); }
std::string subscriberQueue(int i) { return "/bench_sub" + std::to_string(i); }

using Clock = std::chrono::steady_clock;

mqd_t makeQueue(const std::string& name, long maxMsg, long msgSize) {
    struct mq_attr attr {};
    attr.mq_maxmsg = maxMsg;
    attr.mq_msgsize = msgSize;
    const std::string full = qo::ipcName(name);
    mq_unlink(full.c_str());
    mqd_t queue = mq_open(full.c_str(), O_RDWR | O_CREAT, 0600, &attr);
    if (queue == (mqd_t)-1) {
        perror(("mq_open " + full).c_str());
        exit(1);
    }
    // Held as every program holds its queue (a shared lock on its opening): the broker lets go
    // of a component whose full queue no process holds.
    flock(queue, LOCK_SH);
    return queue;
}

// Everything one run shares.
struct Rig {
    qotest::TempDir root;
    pid_t broker = -1;
    long maxMsg = 0, msgSize = 0;
    mqd_t brokerQueue = (mqd_t)-1;
    mqd_t relayQueue = (mqd_t)-1;
    mqd_t publisherQueue = (mqd_t)-1;
    mqd_t subscriberQueues[kMaxSubscribers];
    // The newest fragment each subscriber has seen (its systemWideVersion). The broker may
    // replace a notification still waiting for a full queue by a newer one of the same nodes,
    // so a side is done once every subscriber holds the last fragment, not once it counted
    // every step.
    std::atomic<long> seen[kMaxSubscribers];
    std::atomic<int> relayFanOut{0};
    std::vector<std::thread> threads;
    QoPushpullApi* builder = nullptr;
    long seq = 0;
    qobench::NewThreads relay;  // the relay's thread
    // The K=4 small cases: processor time of each side (broker program, relay thread) while
    // its own publishes ran, and those publishes; [0] broker, [1] relay.
    double cpuUs[2] = {0, 0};
    long publishes[2] = {0, 0};
};
Rig* rig = nullptr;

std::string fragment(bool big, long seq) {
    std::string doc = "{\"system\":{\"status\":{\"systemWideVersion\":" + std::to_string(seq);
    if (!big) return doc + ",\"state\":\"RUNNING\"}}}";
    doc += ",\"subState\":\"";
    doc.append(kBigFragment - doc.size() - 5, 'x');
    return doc + "\"}}}";
}

std::string envelope(const std::string& kind, eQO_CMP_IDs_ id, const std::string& buffer, const std::string& tag = "") {
    return rig->builder->build_json_post_msg(id, buffer, kind, nullptr, false, tag, QO_CMPID_RESERVED, false);
}

// However loaded the machine, a reply or a notification that has not come in this long never
// will: the run ends with what it knows instead of waiting for the test's time-out.
constexpr int kStuckSeconds = 60;

[[noreturn]] void stuck(const std::string& waitingFor) {
    int status = 0;
    const pid_t ended = waitpid(rig->broker, &status, WNOHANG);
    const std::string broker = ended == 0 ? "still running"
                               : ended < 0 ? "not to be asked"
                               : WIFEXITED(status) ? "ended with exit " + std::to_string(WEXITSTATUS(status))
                                                   : "killed by signal " + std::to_string(WTERMSIG(status));
    std::ifstream standins(rig->root.path() + "/standins.log");
    const std::string ran((std::istreambuf_iterator<char>(standins)), std::istreambuf_iterator<char>());
    std::fprintf(stderr,
                 "broker_bench: nothing came in %d s while waiting for %s; the broker %s; outside programs it "
                 "ran: %s\n",
                 kStuckSeconds, waitingFor.c_str(), broker.c_str(), ran.empty() ? "none" : ran.c_str());
    std::fflush(stdout);
    _exit(1);
}

void sendTo(mqd_t queue, const std::string& text) {
    const struct timespec deadline = qotest::deadlineIn(kStuckSeconds * 1000);
    int sent;
    while ((sent = mq_timedsend(queue, text.c_str(), text.size() + 1, 1, &deadline)) != 0 && errno == EINTR) {
    }
    if (sent != 0 && errno == ETIMEDOUT)
        stuck(queue == rig->brokerQueue ? "room in the broker's queue" : "room in a queue");
    if (sent != 0) {
        perror("mq_send");
        exit(1);
    }
}

// A message from the publisher's queue into buffer, its length.
ssize_t receiveReply(std::vector<char>& buffer, const char* what) {
    const struct timespec deadline = qotest::deadlineIn(kStuckSeconds * 1000);
    ssize_t got;
    while ((got = mq_timedreceive(rig->publisherQueue, buffer.data(), buffer.size(), nullptr, &deadline)) < 0 &&
           errno == EINTR) {
    }
    if (got < 0 && errno == ETIMEDOUT) stuck(what);
    if (got < 0) {
        perror("mq_receive");
        exit(1);
    }
    return got;
}

void waitReply() {
    std::vector<char> buffer((size_t)rig->msgSize);
    receiveReply(buffer, "a reply to a get");
}

// Until each of the first k subscribers has seen fragment seq.
void waitSeen(int k, long seq) {
    const auto start = Clock::now();
    for (int i = 0; i < k; ++i)
        for (unsigned spins = 0; rig->seen[i].load(std::memory_order_acquire) < seq; ++spins) {
            std::this_thread::yield();
            if (spins % 4096 == 0 && Clock::now() - start > std::chrono::seconds(kStuckSeconds))
                stuck("fragment " + std::to_string(seq) + " at subscriber " + std::to_string(i) + " (it has " +
                      std::to_string(rig->seen[i].load()) + ")");
        }
}

void subscriberThread(int i) {
    std::vector<char> buffer((size_t)rig->msgSize);
    for (;;) {
        ssize_t got = mq_receive(rig->subscriberQueues[i], buffer.data(), buffer.size(), nullptr);
        if (got <= 0) continue;
        if (strcmp(buffer.data(), "stop") == 0) return;
        // A notification holds the fragment as it was published; the relay passes on the
        // envelope, where its quotes are escaped.
        const char* version = strstr(buffer.data(), "systemWideVersion");
        if (!version) continue;
        version += strlen("systemWideVersion");
        while (*version == '\\' || *version == '"' || *version == ':') ++version;
        const long seq = strtol(version, nullptr, 10);
        if (seq > rig->seen[i].load(std::memory_order_relaxed)) rig->seen[i].store(seq, std::memory_order_release);
    }
}

// Receives and re-sends the same bytes to the first relayFanOut subscriber queues; a get is
// answered to the publisher, as the broker would.
void relayThread() {
    std::vector<char> buffer((size_t)rig->msgSize);
    for (;;) {
        ssize_t got = mq_receive(rig->relayQueue, buffer.data(), buffer.size(), nullptr);
        if (got <= 0) continue;
        if (strcmp(buffer.data(), "stop") == 0) return;
        if (strncmp(buffer.data(), "{\"function\":\"get\"", 17) == 0) {
            mq_send(rig->publisherQueue, buffer.data(), (size_t)got, 1);
            continue;
        }
        const int fanOut = rig->relayFanOut.load();
        for (int i = 0; i < fanOut; ++i) mq_send(rig->subscriberQueues[i], buffer.data(), (size_t)got, 1);
    }
}

// Subscribes exactly the first k subscribers to /system/status.
void subscribe(int k) {
    for (int i = 0; i < kMaxSubscribers; ++i)
        sendTo(rig->brokerQueue, envelope(i < k ? "subscribe" : "unsubscribe", subscriberId(i), "/system/status"));
    sendTo(rig->brokerQueue, envelope("get", kPublisher, "/version", "ready"));
    waitReply();
}

void Throughput(benchmark::State& state, bool viaBroker, int k, bool big) {
    const mqd_t target = viaBroker ? rig->brokerQueue : rig->relayQueue;
    if (viaBroker) subscribe(k);
    rig->relayFanOut = viaBroker ? 0 : k;
    const std::string barrier = envelope("get", kPublisher, "/version", "b");
    auto cpu = [viaBroker] { return viaBroker ? qobench::processCpuUs(rig->broker) : rig->relay.cpuUs(); };
    const double cpu0 = cpu();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) sendTo(target, envelope("publish", kPublisher, fragment(big, ++rig->seq)));
        sendTo(target, barrier);
        waitReply();
        waitSeen(k, rig->seq);
    }
    if (k == 4 && !big) {
        rig->cpuUs[viaBroker ? 0 : 1] += cpu() - cpu0;
        rig->publishes[viaBroker ? 0 : 1] += (long)state.iterations() * kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Latency(benchmark::State& state, bool viaBroker, int k, bool big) {
    const mqd_t target = viaBroker ? rig->brokerQueue : rig->relayQueue;
    if (viaBroker) subscribe(k);
    rig->relayFanOut = viaBroker ? 0 : k;
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        sendTo(target, envelope("publish", kPublisher, fragment(big, ++rig->seq)));
        waitSeen(k, rig->seq);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return;
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

// ---- Gets ----

const int kGetRounds = 5;
const int kThroughputRounds = 5;
const double kCpuGoal = 2;
std::string getNode;  // the node both kinds of get read

// The reply to a get of the path, "" when none came within a second.
std::string getReply(const std::string& path, bool packed) {
    sendTo(rig->brokerQueue, rig->builder->build_json_post_msg(kPublisher, path, "get", nullptr, false, "",
                                                               QO_CMPID_RESERVED, packed));
    std::vector<char> buffer((size_t)rig->msgSize + 1);
    const struct timespec deadline = qotest::deadlineIn(1000);
    const ssize_t got = mq_timedreceive(rig->publisherQueue, buffer.data(), (size_t)rig->msgSize, nullptr, &deadline);
    return got > 0 ? std::string(buffer.data()) : std::string();
}

// The first candidate whose reply is its document, the same packed or not; "" when none.
std::string chooseGetNode(size_t& replyBytes) {
    for (const char* path : {"/devices/1", "/system/status", "/system/clock"}) {
        const std::string plain = getReply(path, false);
        JSONNODE* parsed = plain.empty() ? nullptr : json_parse(plain.c_str());
        if (!parsed) continue;
        json_delete(parsed);
        if (getReply(path, true).empty()) continue;
        replyBytes = plain.size();
        return path;
    }
    return "";
}

void Get(benchmark::State& state, bool packed) {
    const std::string request =
        rig->builder->build_json_post_msg(kPublisher, getNode, "get", nullptr, false, "", QO_CMPID_RESERVED, packed);
    std::vector<char> buffer((size_t)rig->msgSize);
    for (auto _ : state) {
        sendTo(rig->brokerQueue, request);
        if (receiveReply(buffer, "a reply to a get of one node") <= 0) {
            state.SkipWithError("no reply to the get");
            break;
        }
    }
}

// ---- A full tree ----

bool isMeta(const std::string& name) {
    return name == "writeAccess" || name == "doNotPersist" || name == "maxItems";
}

std::string nameOf(JSONNODE* node) {
    json_char* text = json_name(node);
    std::string name = text ? text : "";
    json_free(text);
    return name;
}

std::string textOf(JSONNODE* node) {
    json_char* text = json_write(node);
    std::string result = text ? text : "";
    json_free(text);
    return result;
}

void dropMeta(JSONNODE* node) {
    for (json_index_t i = json_size(node); i-- > 0;) {
        JSONNODE* member = json_at(node, i);
        if (json_type(node) == JSON_NODE && isMeta(nameOf(member))) {
            json_delete(json_pop_back_at(node, i));
            continue;
        }
        if (json_type(member) == JSON_NODE || json_type(member) == JSON_ARRAY) dropMeta(member);
    }
}

// One step from the root: a member name, and the element id when the member is an array.
struct Step {
    std::string name;
    long id;  // -1: an object member
};

// The document from the root down to `inner` (the members of the innermost object).
std::string wrap(const std::vector<Step>& path, std::string inner) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i].id < 0)
            inner = "{\"" + path[i].name + "\":" + inner + "}";
        else
            inner = "{\"" + path[i].name + "\":[{\"id\":" + std::to_string(path[i].id) +
                    (inner == "{}" ? "" : "," + inner.substr(1)) + "]}";
    }
    return inner;
}

// Publishes elements up to "maxItems" for every array below `node`; counts what did not fit.
void fill(JSONNODE* node, std::vector<Step>& path, long& published, long& skipped) {
    for (json_index_t m = 0; m < json_size(node); ++m) {
        JSONNODE* member = json_at(node, m);
        const std::string name = nameOf(member);
        if (json_type(member) == JSON_NODE) {
            path.push_back({name, -1});
            fill(member, path, published, skipped);
            path.pop_back();
        } else if (json_type(member) == JSON_ARRAY && json_size(member) > 0) {
            JSONNODE* tmpl = json_at(member, 0);
            JSONNODE* maxItems = json_get(tmpl, "maxItems");
            const long limit = maxItems ? (long)json_as_int(maxItems) : 0;
            JSONNODE* element = json_duplicate(tmpl);
            dropMeta(element);
            json_delete(json_pop_back(element, "id"));
            for (long id = 0; id <= limit; ++id) {
                path.push_back({name, id});
                if (id > 0) {
                    const std::string text = wrap(path, textOf(element));
                    const std::string request = envelope("publish", kPublisher, text);
                    if ((long)request.size() + 1 > rig->msgSize) {
                        ++skipped;
                    } else {
                        sendTo(rig->brokerQueue, request);
                        ++published;
                    }
                }
                fill(tmpl, path, published, skipped);
                path.pop_back();
            }
            json_delete(element);
        }
    }
}

long residentKb() {
    std::ifstream status("/proc/" + std::to_string(rig->broker) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void fillTree(long& published, long& skipped) {
    std::vector<char> buffer((size_t)rig->msgSize);
    const char* keys[] = {"system", "devices", "interfaces", "siblings", "errorRecovery"};
    for (const char* key : keys) {
        sendTo(rig->brokerQueue, envelope("get", kPublisher, std::string("/") + key));
        const struct timespec deadline = qotest::deadlineIn(1000);
        const ssize_t got = mq_timedreceive(rig->publisherQueue, buffer.data(), buffer.size(), nullptr, &deadline);
        JSONNODE* tree = got > 0 ? json_parse(buffer.data()) : nullptr;
        if (!tree) {
            ++skipped;  // the node does not fit a message
            continue;
        }
        std::vector<Step> path;
        fill(tree, path, published, skipped);
        json_delete(tree);
    }
    sendTo(rig->brokerQueue, envelope("get", kPublisher, "/version", "filled"));
    waitReply();
}

// ---- The rig ----

void startRig() {
    rig = new Rig;
    rig->maxMsg = qo::settings().mqMaxMsg;
    rig->msgSize = qo::settings().mqMsgSize;
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
        mkdir((rig->root.path() + folder).c_str(), 0755);
    rig->broker = fork();
    if (rig->broker == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("QO_ROOT", rig->root.path().c_str(), 1);
        // Whatever outside command the broker might run goes to the recording stand-ins.
        setenv("QO_RUNNER_DIR", QO_STANDINS_DIR, 1);
        setenv("QO_STANDIN_LOG", (rig->root.path() + "/standins.log").c_str(), 1);
        unsetenv("QO_LOG_STDERR");
        execl(QO_BROKER_PROGRAM, QO_BROKER_PROGRAM, (char*)nullptr);
        _exit(127);
    }
    // The broker empties its new request queue and only then takes its liveness lock, as its
    // clients wait for: a register sent into the queue before that may be emptied away.
    for (int i = 0; i < 3000 && !QoBrokerWatch::broker_alive(""); ++i) usleep(10000);
    rig->brokerQueue = mq_open(qo::ipcName("/pushpull").c_str(), O_WRONLY);
    if (rig->brokerQueue == (mqd_t)-1) {
        fprintf(stderr, "the broker did not start\n");
        exit(1);
    }
    rig->builder = new QoPushpullApi();
    rig->relayQueue = makeQueue("/bench_relay", rig->maxMsg, rig->msgSize);
    rig->publisherQueue = makeQueue("/bench_pub", rig->maxMsg, rig->msgSize);
    struct mq_attr attr {};
    attr.mq_maxmsg = rig->maxMsg;
    attr.mq_msgsize = rig->msgSize;
    sendTo(rig->brokerQueue, rig->builder->build_json_post_msg(kPublisher, "/bench_pub", "register", &attr, false, "",
                                                               QO_CMPID_RESERVED, false));
    for (int i = 0; i < kMaxSubscribers; ++i) {
        rig->subscriberQueues[i] = makeQueue(subscriberQueue(i), rig->maxMsg, rig->msgSize);
        rig->seen[i].store(0);
        sendTo(rig->brokerQueue, rig->builder->build_json_post_msg(subscriberId(i), subscriberQueue(i), "register", &attr,
                                                                   false, "", QO_CMPID_RESERVED, false));
        rig->threads.emplace_back(subscriberThread, i);
    }
    rig->relay = qobench::NewThreads();
    rig->threads.emplace_back(relayThread);
    rig->relay.take();
}

void stopRig() {
    kill(rig->broker, SIGKILL);
    waitpid(rig->broker, nullptr, 0);
    sendTo(rig->relayQueue, "stop");
    for (int i = 0; i < kMaxSubscribers; ++i) sendTo(rig->subscriberQueues[i], "stop");
    for (std::thread& thread : rig->threads) thread.join();
    for (const char* name : {"/pushpull", "/bench_relay", "/bench_pub"}) mq_unlink(qo::ipcName(name).c_str());
    for (int i = 0; i < kMaxSubscribers; ++i) mq_unlink(qo::ipcName(subscriberQueue(i)).c_str());
    delete rig->builder;
    delete rig;
}

// Prints as usual and keeps each benchmark's time per publish and latency for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Result& result = results_[r.run_name.function_name];
            result.time = r.GetAdjustedRealTime();
            auto p50 = r.counters.find("p50_us");
            auto p99 = r.counters.find("p99_us");
            if (p50 != r.counters.end()) result.p50 = p50->second;
            if (p99 != r.counters.end()) result.p99 = p99->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() {
        for (const char* size : {"small", "20KB"}) {
            for (int k : {0, 4, 8}) {
                const std::string tail = "/K" + std::to_string(k) + "/" + size;
                auto broker = results_.find("Throughput/broker" + tail);
                auto relay = results_.find("Throughput/relay" + tail);
                if (broker == results_.end() || relay == results_.end()) continue;
                std::printf("%s fragment, K=%d: publishes per second: broker %.0f, relay %.0f; throughput ratio to "
                            "the relay: %.2f",
                            size, k, 1e6 * kBatch / broker->second.time, 1e6 * kBatch / relay->second.time,
                            broker->second.time / relay->second.time);
                auto lb = results_.find("Latency/broker" + tail);
                auto lr = results_.find("Latency/relay" + tail);
                if (k > 0 && lb != results_.end() && lr != results_.end())
                    std::printf("; latency p50 %.0f us (relay %.0f), p99 %.0f us (relay %.0f), p50 ratio to the relay: "
                                "%.2f",
                                lb->second.p50, lr->second.p50, lb->second.p99, lr->second.p99,
                                lb->second.p50 / lr->second.p50);
                std::printf("\n");
            }
        }
    }

    // The time per iteration of a benchmark, -1 when it did not run.
    double time(const std::string& name) const {
        auto found = results_.find(name);
        return found == results_.end() ? -1 : found->second.time;
    }

    // The broker's time over the relay's for a case; -1 when either did not run.
    double throughputRatio(const char* size, int k) const {
        const std::string tail = "/K" + std::to_string(k) + "/" + size;
        auto broker = results_.find("Throughput/broker" + tail);
        auto relay = results_.find("Throughput/relay" + tail);
        if (broker == results_.end() || relay == results_.end()) return -1;
        return broker->second.time / relay->second.time;
    }

private:
    struct Result {
        double time = 0;  // microseconds per iteration
        double p50 = 0, p99 = 0;
    };
    std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setenv("QO_MQ_MAXMSG", "3", 0);
    setenv("QO_MQ_MSGSIZE", "21504", 0);
    qotest::enterOwnIpcNamespace("bbench");
    qo_set_mqueue_limits();
    signal(SIGPIPE, SIG_IGN);
    // Each line as it is written: a run that ends early still shows how far it came.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    startRig();

    const long defaultKb = residentKb();
    long published = 0, skipped = 0;
    fillTree(published, skipped);
    const long fullKb = residentKb();

    const bool bigFits = rig->msgSize >= (long)kBigFragment + 1024;
    for (bool big : {false, true}) {
        if (big && !bigFits) continue;
        for (int k : {0, 4, 8}) {
            for (bool viaBroker : {true, false}) {
                const std::string tail = std::string(viaBroker ? "broker" : "relay") + "/K" + std::to_string(k) + "/" +
                                         (big ? "20KB" : "small");
                benchmark::RegisterBenchmark(("Throughput/" + tail).c_str(), Throughput, viaBroker, k, big)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->Iterations(big ? 10 : 30);
                if (k > 0)
                    benchmark::RegisterBenchmark(("Latency/" + tail).c_str(), Latency, viaBroker, k, big)
                        ->Unit(benchmark::kMicrosecond)
                        ->UseRealTime()
                        ->Iterations(big ? 200 : 500);
            }
        }
    }
    // The goal's case again in interleaved rounds, broker then relay: load that comes and goes
    // falls on both sides of each round's ratio.
    for (int round = 0; round < kThroughputRounds; ++round)
        for (bool viaBroker : {true, false})
            benchmark::RegisterBenchmark(
                (std::string("Throughput/") + (viaBroker ? "broker" : "relay") + "/K4/small/round" + std::to_string(round))
                    .c_str(),
                Throughput, viaBroker, 4, false)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->Iterations(30);
    size_t getBytes = 0;
    getNode = chooseGetNode(getBytes);
    if (!getNode.empty()) {
        for (int round = 0; round < kGetRounds; ++round) {
            for (bool packed : {false, true}) {
                const std::string name =
                    std::string("Get/") + (packed ? "packed" : "unpacked") + "/round" + std::to_string(round);
                benchmark::RegisterBenchmark(name.c_str(), Get, packed)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->Iterations(2000);
            }
        }
    }
    std::printf("queues %ld x %ld; full tree: %ld documents published, %ld did not fit a message\n", rig->maxMsg,
                rig->msgSize, published, skipped);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatios();
    std::printf("broker resident memory: %ld KB with the default tree, %ld KB with a full tree\n", defaultKb, fullKb);
    // Broker over relay, round by round: the median and the spread.
    std::vector<double> throughputRatios;
    for (int round = 0; round < kThroughputRounds; ++round) {
        const double broker = reporter.time("Throughput/broker/K4/small/round" + std::to_string(round));
        const double relay = reporter.time("Throughput/relay/K4/small/round" + std::to_string(round));
        if (broker > 0 && relay > 0) throughputRatios.push_back(broker / relay);
    }
    const char* throughputGoal = "small fragment, K=4, throughput ratio to the relay";
    if (throughputRatios.size() == (size_t)kThroughputRounds) {
        std::sort(throughputRatios.begin(), throughputRatios.end());
        std::printf("small fragment, K=4, throughput ratio to the relay, median of %d interleaved rounds: %.2f "
                    "(spread %.2f-%.2f)\n",
                    kThroughputRounds, throughputRatios[kThroughputRounds / 2], throughputRatios.front(),
                    throughputRatios.back());
        qobench::goal(throughputGoal, throughputRatios[kThroughputRounds / 2], qobench::Bound::AtMost, 2);
    } else {
        qobench::goal(throughputGoal, -1, qobench::Bound::AtMost, 2);
    }
    // The same case by processor time: the scheduler's share of two busy cores drops out.
    const char* cpuGoal = "small fragment, K=4, CPU per publish, ratio to the relay";
    if (rig->publishes[0] > 0 && rig->publishes[1] > 0 && rig->cpuUs[1] > 0) {
        const double broker = rig->cpuUs[0] / (double)rig->publishes[0], relay = rig->cpuUs[1] / (double)rig->publishes[1];
        std::printf("small fragment, K=4, CPU per publish: broker %.1f us, relay %.1f us; ratio to the relay: %.2f\n",
                    broker, relay, broker / relay);
        qobench::goal(cpuGoal, broker / relay, qobench::Bound::AtMost, kCpuGoal);
    } else {
        qobench::goal(cpuGoal, -1, qobench::Bound::AtMost, kCpuGoal);
    }
    // Packed over unpacked, round by round; not measured when a round of either is missing.
    std::vector<double> getRatios;
    double unpackedFastest = -1;
    for (int round = 0; round < kGetRounds; ++round) {
        const double unpacked = reporter.time("Get/unpacked/round" + std::to_string(round));
        const double packed = reporter.time("Get/packed/round" + std::to_string(round));
        if (unpacked <= 0 || packed <= 0) continue;
        getRatios.push_back(packed / unpacked);
        unpackedFastest = unpackedFastest < 0 ? unpacked : std::min(unpackedFastest, unpacked);
    }
    const std::string getGoal = "packed get of " + (getNode.empty() ? std::string("a node") : getNode) +
                                ", time ratio to the unpacked get of the same node";
    if (getRatios.size() == (size_t)kGetRounds) {
        std::sort(getRatios.begin(), getRatios.end());
        std::printf("get of %s (%zu bytes), unpacked %.1f us at the fastest round; packed over unpacked, median of %d "
                    "rounds: %.2f (spread %.2f-%.2f)\n",
                    getNode.c_str(), getBytes, unpackedFastest, kGetRounds, getRatios[kGetRounds / 2], getRatios.front(),
                    getRatios.back());
        qobench::goal(getGoal, getRatios[kGetRounds / 2], qobench::Bound::AtMost, 1.3);
    } else {
        qobench::goal(getGoal, -1, qobench::Bound::AtMost, 1.3);
    }
    benchmark::Shutdown();
    stopRig();
    return qobench::exitStatus();
}
