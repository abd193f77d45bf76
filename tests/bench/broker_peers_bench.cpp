// The data broker next to the two peers a controller like this could use instead, measured
// side by side in one run: Mosquitto (MQTT over a Unix socket) and dbus-daemon (signals over
// a Unix socket). Each is started here, on private sockets and queues in a temporary folder,
// and stopped by its pid. A peer whose program is missing, or a side that does not start,
// is said so and the run exits non-zero: its goals cannot be measured.
//
// The same publisher and K subscribers for each: the publisher sends a document of 200 B
// (K = 1, 4, 8) or 20 KB (K = 4) as fast as the subscribers take it, with at most one
// window of messages on the way (the publisher blocks until the slowest subscriber is within
// the window again: a sleep there would cap every system at the same rate), and each
// subscriber counts what it receives. Rounds of
// every system and case are interleaved (google-benchmark repetitions in random order).
// The broker runs four ways: with LOG_DEBUG masked (QO_LOG_LEVEL=info); with every level
// on, its lines then written to a file (QO_LOG_STDERR, as run.sh runs it); as the controller
// runs it (no QO_LOG_LEVEL: the tree's logs.debugloglevel, "notice" in the default tree, and
// every line sent to a syslog socket of the benchmark's own that reads and drops it); and the
// same with the tree's level at "debug" (every line kept; one subscriber, 200 B only).
//
// Printed per case: messages per second per subscriber, the ratios of the broker to each
// peer, CPU per publish of the server process (its threads' run time from /proc), the
// round trip of a get to the broker (p50/p99) and, for the peers, of a message to
// themselves; then the broker's resident memory and the goals, met or with their gap.
//
// Queue geometry: the largest that fits the user's queue memory (800 KB on the build
// machines, shared with whatever else runs): probed by creating the ten queues of a case,
// message size 2 KB for 200 B and 24 KB for 20 KB, from 64 messages down. --publishes=N
// sets the publishes per measurement (default 2000, 20 KB a quarter of it).
//
// Queue memory is charged to the real user id across the machine: the benchmark takes a
// budget of its own (the harness's IPC namespace), and the broker runs under it, with the
// queues the probe measured. The peers use no queues; they run as root (dbus-daemon refuses
// a real user id without a password entry). --cores=LIST (as taskset takes it, "0,1" or
// "2-3") pins the benchmark and every server it starts to those cores, so that each system
// shares the same cores with its clients.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef QO_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif
#ifdef QO_HAVE_DBUS
#include <dbus/dbus.h>
#endif

#include "bench_ratio.h"
#include "qo_broker_watch.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_syslog_socket.h"
#include "qo_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kMaxSubscribers = 8;
const size_t kSmall = 200;
const size_t kBig = 20480;
long gPublishes = 2000;
// How long a round trip may take: the first of a case says the server is ready, which a
// loaded machine may delay by seconds (a broker saving its first tree); the measured ones
// keep the short bound.
const int kReadySeconds = 30;
const int kTripSeconds = 5;

// The cases measured: subscribers and document size.
struct Case {
    int k;
    size_t size;
};
const Case kCases[] = {{1, kSmall}, {4, kSmall}, {8, kSmall}, {4, kBig}};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A document of exactly `size` bytes that changes a value of /system/status.
std::string document(size_t size, long seq) {
    std::string doc = "{\"system\":{\"status\":{\"systemWideVersion\":" + std::to_string(seq) + ",\"subState\":\"";
    const size_t tail = 4;  // "}}}
    doc.append(size > doc.size() + tail ? size - doc.size() - tail : 0, 'x');
    return doc + "\"}}}";
}

// ---- Processes ----

// A server process of the run: started with its environment and output file, stopped by pid.
class Server {
public:
    // asRoot: the comparison servers use no queues and take root's real user id back:
    // dbus-daemon refuses a real user id without a password entry. The broker keeps the
    // benchmark's: its queues are charged to the benchmark's own budget, not to root's, which
    // everything else root runs on the machine shares (mq_open then fails with EMFILE).
    Server(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& output, bool asRoot) {
        pid_ = fork();
        if (pid_ == 0) {
            if (asRoot && geteuid() == 0) setresuid(0, 0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    // Whether it runs, or how it ended, for a report.
    std::string state() {
        if (running()) return "runs (pid " + std::to_string(pid_) + ")";
        if (WIFSIGNALED(status_)) return "ended by signal " + std::to_string(WTERMSIG(status_));
        return "ended with exit status " + std::to_string(WEXITSTATUS(status_));
    }
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i) usleep(10000);
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // Run time of all its threads, in microseconds.
    double cpuMicros() const {
        double total = 0;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return 0;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            if (stat >> ns) total += ns / 1000.0;
        }
        closedir(dir);
        return total;
    }
    long residentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds) return false;
        usleep(1000);
    }
    return true;
}

// For what is measured: the publisher blocks until a subscriber has taken a message, never
// sleeps for a fixed time (that would cap every system at the same rate), and does not spin
// (on two shared cores a spinning publisher takes the time the servers need). A subscriber
// wakes it only while it waits; the counts and the flag are sequentially consistent, so
// either the publisher sees the new count or the subscriber sees it waiting.
std::mutex gWaitLock;
std::condition_variable gWaitCv;
std::atomic<bool> gWaiting{false};

void countReceived(std::atomic<long>& count) {
    count.fetch_add(1);
    if (gWaiting.load()) {
        std::lock_guard<std::mutex> lock(gWaitLock);
        gWaitCv.notify_all();
    }
}

template <typename Done>
bool blockUntil(const Done& done, double seconds) {
    if (done()) return true;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(gWaitLock);
    gWaiting.store(true);
    bool ok = true;
    while (ok && !done()) ok = gWaitCv.wait_until(lock, deadline) == std::cv_status::no_timeout || done();
    gWaiting.store(false);
    return ok;
}

// ---- What every system offers the measurement ----

class System {
public:
    virtual ~System() = default;
    virtual const char* name() const = 0;
    // Ready for a case with k subscribers of documents of that size; false when it failed.
    virtual bool prepare(int k, size_t size) = 0;
    virtual void publish(const std::string& text) = 0;
    // Messages each subscriber has received so far.
    virtual long received(int subscriber) const = 0;
    // One round trip through the server, in microseconds (-1: none within `seconds`).
    virtual double roundTrip(int seconds) = 0;
    virtual Server* server() = 0;
    // Messages that may be on their way at once.
    long window = 64;
};

// ---- The data broker ----

const eQO_CMP_IDs_ kPublisher = QO_CMPID_JEKBUS;
eQO_CMP_IDs_ subscriberId(int i) { return (eQO_CMP_IDs_)(0x50000001 + i); }
std::string subscriberQueue(int i) { return "/peers_sub" + std::to_string(i); }

struct Geometry {
    long maxMsg = 0, msgSize = 0;
};

// The largest count of messages (64 down to 1) of that size for which the ten queues of a
// case fit the queue memory left.
Geometry probeGeometry(long msgSize) {
    for (long maxMsg = 64; maxMsg >= 1; maxMsg = maxMsg > 8 ? maxMsg / 2 : maxMsg - 1) {
        std::vector<std::string> made;
        bool fits = true;
        for (int i = 0; i < 10 && fits; ++i) {
            struct mq_attr attr {};
            attr.mq_maxmsg = maxMsg;
            attr.mq_msgsize = msgSize;
            const std::string name = qo::ipcName("/peers_probe" + std::to_string(i));
            mq_unlink(name.c_str());
            const mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
            if (q == (mqd_t)-1) {
                fits = false;
            } else {
                mq_close(q);
                made.push_back(name);
            }
        }
        for (const std::string& name : made) mq_unlink(name.c_str());
        if (fits) return {maxMsg, msgSize};
    }
    return {};
}

// How the broker runs (the file's header).
enum class LogMode { kMasked, kEveryLevel, kAsRun, kAsRunDebug };

const char* modeName(LogMode mode) {
    switch (mode) {
        case LogMode::kMasked: return "broker, debug masked";
        case LogMode::kEveryLevel: return "broker, every level";
        case LogMode::kAsRun: return "broker, as the controller runs it";
        case LogMode::kAsRunDebug: return "broker, as run at debug";
    }
    return "";
}

class Broker : public System {
public:
    // Each way of running has a root of its own: the tree's level is saved with the tree.
    Broker(const std::string& program, const std::string& standins, const std::string& root, LogMode mode)
        : program_(program), standins_(standins), root_(root + "/" + std::to_string((int)mode)), mode_(mode) {
        for (const char* folder : {"", "/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
            mkdir((root_ + folder).c_str(), 0755);
        for (int i = 0; i < kMaxSubscribers; ++i) counts_[i] = 0;
    }
    ~Broker() override { shutdown(); }
    const char* name() const override { return modeName(mode_); }
    LogMode mode() const { return mode_; }
    // Lines the syslog socket has taken so far (as the controller runs it).
    long syslogLines() const { return sink_ ? sink_->lines() : 0; }
    Server* server() override { return server_.get(); }
    Geometry geometry;

    bool prepare(int k, size_t size) override {
        const Geometry wanted = size > kSmall ? big : small;
        if (!server_ || !server_->running() || wanted.msgSize != geometry.msgSize) {
            if (!start(wanted)) return false;
        }
        for (int i = 0; i < kMaxSubscribers; ++i)
            send(envelope(i < k ? "subscribe" : "unsubscribe", subscriberId(i), "/system/status"));
        if (roundTrip(kReadySeconds) >= 0) return true;
        std::fprintf(stderr, "%s: no answer to a get within %d s of the subscriptions\n", name(), kReadySeconds);
        report();
        return false;
    }
    void publish(const std::string& text) override { send(envelope("publish", kPublisher, text)); }
    long received(int i) const override { return counts_[i].load(); }
    double roundTrip(int seconds) override {
        const auto start = Clock::now();
        send(envelope("get", kPublisher, "/version", "rt"));
        std::vector<char> buffer((size_t)geometry.msgSize);
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += seconds;
        for (;;) {
            const ssize_t got = mq_timedreceive(publisher_, buffer.data(), buffer.size(), nullptr, &deadline);
            if (got < 0) return -1;
            if (std::strncmp(buffer.data(), "sender_id:rt;", 13) == 0) break;
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    // The broker's log with every level on grows by each request; emptied between cases.
    void emptyLog() {
        if (mode_ == LogMode::kEveryLevel) truncate(logFile().c_str(), 0);
    }

    Geometry small, big;

private:
    std::string logFile() const { return root_ + "/broker.log"; }

    std::string envelope(const std::string& kind, eQO_CMP_IDs_ id, const std::string& buffer,
                         const std::string& tag = "") {
        return api_.build_json_post_msg(id, buffer, kind, nullptr, false, tag, QO_CMPID_RESERVED, false);
    }
    void send(const std::string& text) { mq_send(request_, text.c_str(), text.size() + 1, 1); }

    // What is known of a broker that did not answer: whether it runs, what waits in its
    // request queue and in the publisher's, and the end of its log (every level only; the
    // other ways send their lines to syslog).
    void report() {
        std::fprintf(stderr, "  the broker %s, %s\n", server_ ? server_->state().c_str() : "was not started",
                     QoBrokerWatch::broker_alive("") ? "its liveness lock held" : "no liveness lock held");
        for (const auto& q : {std::make_pair("request", request_), std::make_pair("publisher", publisher_)}) {
            struct mq_attr attr {};
            if (q.second != (mqd_t)-1 && mq_getattr(q.second, &attr) == 0)
                std::fprintf(stderr, "  %s queue: %ld of %ld messages waiting\n", q.first, attr.mq_curmsgs,
                             attr.mq_maxmsg);
        }
        const std::string log = qotest::readFile(logFile());
        size_t from = log.size();
        for (int lines = 0; lines <= 20 && from > 0 && from != std::string::npos; ++lines)
            from = log.rfind('\n', from - 1);
        from = from == std::string::npos ? 0 : from + 1;
        if (!log.empty()) std::fprintf(stderr, "  the end of its log:\n%s", log.substr(from).c_str());
    }

    bool start(const Geometry& wanted) {
        // The two brokers share the queue names: one runs at a time.
        if (active_ && active_ != this) active_->shutdown();
        active_ = this;
        shutdown();
        geometry = wanted;
        auto makeQueue = [&](const std::string& name) {
            struct mq_attr attr {};
            attr.mq_maxmsg = geometry.maxMsg;
            attr.mq_msgsize = geometry.msgSize;
            const std::string full = qo::ipcName(name);
            mq_unlink(full.c_str());
            return mq_open(full.c_str(), O_RDWR | O_CREAT, 0600, &attr);
        };
        publisher_ = makeQueue("/peers_pub");
        for (int i = 0; i < kMaxSubscribers; ++i) subscribers_[i] = makeQueue(subscriberQueue(i));
        if (publisher_ == (mqd_t)-1 ||
            std::any_of(subscribers_, subscribers_ + kMaxSubscribers, [](mqd_t q) { return q == (mqd_t)-1; })) {
            std::fprintf(stderr, "%s: the queues (%ld x %ld) no longer fit the queue memory\n", name(),
                         geometry.maxMsg, geometry.msgSize);
            return false;
        }
        const bool asRun = mode_ == LogMode::kAsRun || mode_ == LogMode::kAsRunDebug;
        // As the controller runs it, QO_LOG_LEVEL is not set: empty is not set.
        std::map<std::string, std::string> env = {
            {"QO_ROOT", root_},
            {"QO_RUNNER_DIR", standins_},
            {"QO_STANDIN_LOG", root_ + "/standins.log"},
            {"QO_MQ_MAXMSG", std::to_string(geometry.maxMsg)},
            {"QO_MQ_MSGSIZE", std::to_string(geometry.msgSize)},
            {"QO_LOG_STDERR", mode_ == LogMode::kEveryLevel ? "1" : "0"},
            {"QO_LOG_LEVEL", asRun ? "" : mode_ == LogMode::kEveryLevel ? "debug" : "info"}};
        if (asRun && !sink_) {
            sink_.reset(new qotest::SyslogSocket(root_, false));
            if (!sink_->ok()) return false;
        }
        mq_unlink(qo::ipcName("/pushpull").c_str());
        server_.reset(new Server({program_}, env, logFile(), false));
        // The broker empties its request queue once it has made it and only then takes its
        // liveness lock, as its clients wait for: a register sent into the new queue before
        // that may be emptied away, and a get then gets no answer.
        if (!waitUntil([&] { return QoBrokerWatch::broker_alive("") || !server_->running(); }, 10) ||
            (request_ = mq_open(qo::ipcName("/pushpull").c_str(), O_WRONLY)) == (mqd_t)-1) {
            std::fprintf(stderr, "%s did not start\n", name());
            report();
            return false;
        }
        struct mq_attr attr {};
        attr.mq_maxmsg = geometry.maxMsg;
        attr.mq_msgsize = geometry.msgSize;
        send(api_.build_json_post_msg(kPublisher, "/peers_pub", "register", &attr, false, "", QO_CMPID_RESERVED, false));
        stop_ = false;
        for (int i = 0; i < kMaxSubscribers; ++i) {
            send(api_.build_json_post_msg(subscriberId(i), subscriberQueue(i), "register", &attr, false, "",
                                          QO_CMPID_RESERVED, false));
            threads_.emplace_back([this, i] { subscriberLoop(i); });
        }
        // Every line kept: the tree's level as a web client would set it.
        if (mode_ == LogMode::kAsRunDebug) send(envelope("publish", kPublisher, "{\"logs\":{\"debugloglevel\":\"debug\"}}"));
        return true;
    }

    void subscriberLoop(int i) {
        std::vector<char> buffer((size_t)geometry.msgSize);
        while (!stop_) {
            struct timespec deadline {};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 100 * 1000 * 1000;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            if (mq_timedreceive(subscribers_[i], buffer.data(), buffer.size(), nullptr, &deadline) > 0)
                countReceived(counts_[i]);
        }
    }

    void shutdown() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        if (server_) server_->stop();
        server_.reset();
        for (mqd_t* q : {&request_, &publisher_}) {
            if (*q != (mqd_t)-1) mq_close(*q);
            *q = (mqd_t)-1;
        }
        for (int i = 0; i < kMaxSubscribers; ++i) {
            if (subscribers_[i] != (mqd_t)-1) mq_close(subscribers_[i]);
            subscribers_[i] = (mqd_t)-1;
            mq_unlink(qo::ipcName(subscriberQueue(i)).c_str());
        }
        for (const char* q : {"/pushpull", "/peers_pub"}) mq_unlink(qo::ipcName(q).c_str());
    }

    static Broker* active_;
    std::string program_, standins_, root_;
    LogMode mode_;
    std::unique_ptr<qotest::SyslogSocket> sink_;  // takes every line and drops it
    std::unique_ptr<Server> server_;
    QoPushpullApi api_;
    mqd_t request_ = (mqd_t)-1, publisher_ = (mqd_t)-1;
    mqd_t subscribers_[kMaxSubscribers] = {(mqd_t)-1, (mqd_t)-1, (mqd_t)-1, (mqd_t)-1,
                                           (mqd_t)-1, (mqd_t)-1, (mqd_t)-1, (mqd_t)-1};
    std::atomic<long> counts_[kMaxSubscribers];
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

Broker* Broker::active_ = nullptr;

#ifdef QO_HAVE_MOSQUITTO
// ---- Mosquitto ----

class Mosquitto : public System {
public:
    Mosquitto(const std::string& program, const std::string& dir) : socket_(dir + "/mqtt.sock") {
        for (int i = 0; i <= kMaxSubscribers; ++i) counts_[i] = 0;
        const std::string config = dir + "/mosquitto.conf";
        // "user root": as root it would otherwise become the user mosquitto, who cannot reach
        // the private folder of the socket.
        qotest::writeFile(config, "listener 0 " + socket_ +
                                      "\nuser root\nallow_anonymous true\npersistence false\nlog_dest none\n"
                                      "max_queued_messages 0\nmax_inflight_messages 0\n");
        server_.reset(new Server({program, "-c", config}, {}, dir + "/mosquitto.out", true));
        mosquitto_lib_init();
        struct stat info {};
        ok_ = waitUntil([&] { return stat(socket_.c_str(), &info) == 0 || !server_->running(); }, 10) &&
              server_->running();
        for (int i = 0; ok_ && i <= kMaxSubscribers; ++i) {
            clients_[i] = mosquitto_new(nullptr, true, this);
            mosquitto_message_callback_set(clients_[i], onMessage);
            mosquitto_subscribe_callback_set(clients_[i], onSubscribed);
            mosquitto_unsubscribe_callback_set(clients_[i], onUnsubscribed);
            // The socket file appears at bind, before the server listens: retried a while.
            ok_ = waitUntil([&] { return mosquitto_connect(clients_[i], socket_.c_str(), 0, 60) == MOSQ_ERR_SUCCESS; },
                            5) &&
                  mosquitto_loop_start(clients_[i]) == MOSQ_ERR_SUCCESS;
        }
        if (ok_) mosquitto_subscribe(clients_[kMaxSubscribers], nullptr, "peers/self", 0);
        if (!ok_) std::fprintf(stderr, "mosquitto did not start\n");
    }
    ~Mosquitto() override {
        for (mosquitto*& c : clients_) {
            if (!c) continue;
            mosquitto_disconnect(c);
            mosquitto_loop_stop(c, true);
            mosquitto_destroy(c);
        }
        mosquitto_lib_cleanup();
        server_->stop();
    }
    const char* name() const override { return "mosquitto"; }
    Server* server() override { return server_.get(); }
    bool prepare(int k, size_t) override {
        if (!ok_) return false;
        // Each (un)subscription is in place once the server has acknowledged it.
        const long expected = acks_.load() + kMaxSubscribers;
        for (int i = 0; i < kMaxSubscribers; ++i) {
            if (i < k) {
                mosquitto_subscribe(clients_[i], nullptr, "system/status", 0);
            } else {
                mosquitto_unsubscribe(clients_[i], nullptr, "system/status");
            }
        }
        return waitUntil([&] { return acks_.load() >= expected; }, 10) && roundTrip(kReadySeconds) >= 0;
    }
    void publish(const std::string& text) override {
        mosquitto_publish(clients_[kMaxSubscribers], nullptr, "system/status", (int)text.size(), text.data(), 0, false);
    }
    long received(int i) const override { return counts_[i].load(); }
    double roundTrip(int seconds) override {
        const long before = counts_[kMaxSubscribers].load();
        const auto start = Clock::now();
        mosquitto_publish(clients_[kMaxSubscribers], nullptr, "peers/self", 4, "ping", 0, false);
        if (!blockUntil([&] { return counts_[kMaxSubscribers].load() > before; }, seconds)) return -1;
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

private:
    static void onMessage(mosquitto* client, void* self, const mosquitto_message*) {
        Mosquitto* m = static_cast<Mosquitto*>(self);
        for (int i = 0; i <= kMaxSubscribers; ++i)
            if (m->clients_[i] == client) countReceived(m->counts_[i]);
    }
    static void onSubscribed(mosquitto*, void* self, int, int, const int*) { ++static_cast<Mosquitto*>(self)->acks_; }
    static void onUnsubscribed(mosquitto*, void* self, int) { ++static_cast<Mosquitto*>(self)->acks_; }
    std::atomic<long> acks_{0};
    std::string socket_;
    std::unique_ptr<Server> server_;
    bool ok_ = false;
    mosquitto* clients_[kMaxSubscribers + 1] = {};
    std::atomic<long> counts_[kMaxSubscribers + 1];
};
#endif

#ifdef QO_HAVE_DBUS
// ---- dbus-daemon ----

class DBusDaemon : public System {
public:
    DBusDaemon(const std::string& program, const std::string& dir) : address_("unix:path=" + dir + "/bus.sock") {
        dbus_threads_init_default();
        for (int i = 0; i <= kMaxSubscribers; ++i) counts_[i] = 0;
        const std::string config = dir + "/bus.conf";
        qotest::writeFile(config,
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>" +
                              address_ +
                              "</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy>"
                              "</busconfig>\n");
        server_.reset(new Server({program, "--config-file=" + config, "--nofork", "--nopidfile"}, {},
                                 dir + "/dbus.out", true));
        const std::string path = dir + "/bus.sock";
        struct stat info {};
        ok_ = waitUntil([&] { return stat(path.c_str(), &info) == 0 || !server_->running(); }, 10) &&
              server_->running();
        std::string why = ok_ ? "" : "no socket";
        for (int i = 0; ok_ && i <= kMaxSubscribers; ++i) {
            DBusError error;
            dbus_error_init(&error);
            // The socket's file is there once bound, before the daemon listens on it: a
            // loaded machine may refuse the first connections (as Mosquitto's above).
            waitUntil(
                [&] {
                    if (dbus_error_is_set(&error)) dbus_error_free(&error);
                    connections_[i] = dbus_connection_open_private(address_.c_str(), &error);
                    return connections_[i] != nullptr || !server_->running();
                },
                10);
            ok_ = connections_[i] && dbus_bus_register(connections_[i], &error);
            if (!ok_ && dbus_error_is_set(&error)) why = std::string(error.name) + ": " + error.message;
            dbus_error_free(&error);
        }
        if (ok_) {
            addMatch(kMaxSubscribers, "type='signal',interface='peers.Self'", true);
            for (int i = 0; i <= kMaxSubscribers; ++i) threads_.emplace_back([this, i] { readLoop(i); });
        } else {
            std::ifstream log(dir + "/dbus.out");
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "dbus-daemon did not start (%s)\n%s", why.c_str(), text.c_str());
        }
    }
    ~DBusDaemon() override {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        for (DBusConnection* c : connections_) {
            if (!c) continue;
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
        server_->stop();
    }
    const char* name() const override { return "dbus-daemon"; }
    Server* server() override { return server_.get(); }
    bool prepare(int k, size_t) override {
        if (!ok_) return false;
        for (int i = 0; i < kMaxSubscribers; ++i) addMatch(i, kMatch, i < k);
        return roundTrip(kReadySeconds) >= 0;
    }
    void publish(const std::string& text) override { sendSignal(kMaxSubscribers, "peers.Status", "Changed", text); }
    long received(int i) const override { return counts_[i].load(); }
    double roundTrip(int seconds) override {
        const long before = counts_[kMaxSubscribers].load();
        const auto start = Clock::now();
        sendSignal(kMaxSubscribers, "peers.Self", "Ping", "ping");
        if (!blockUntil([&] { return counts_[kMaxSubscribers].load() > before; }, seconds)) return -1;
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

private:
    static constexpr const char* kMatch = "type='signal',interface='peers.Status'";
    void addMatch(int i, const char* rule, bool on) {
        if (i < kMaxSubscribers && on == matched_[i]) return;
        DBusError error;
        dbus_error_init(&error);
        std::lock_guard<std::mutex> lock(locks_[i]);
        if (on) dbus_bus_add_match(connections_[i], rule, &error);
        else dbus_bus_remove_match(connections_[i], rule, &error);
        dbus_error_free(&error);
        if (i < kMaxSubscribers) matched_[i] = on;
    }
    void sendSignal(int i, const char* interface, const char* member, const std::string& text) {
        DBusMessage* message = dbus_message_new_signal("/peers", interface, member);
        const char* value = text.c_str();
        dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        std::lock_guard<std::mutex> lock(locks_[i]);
        dbus_connection_send(connections_[i], message, nullptr);
        dbus_connection_flush(connections_[i]);
        dbus_message_unref(message);
    }
    void readLoop(int i) {
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(locks_[i]);
                dbus_connection_read_write(connections_[i], 0);
            }
            bool any = false;
            while (DBusMessage* message = dbus_connection_pop_message(connections_[i])) {
                any = true;
                if (dbus_message_is_signal(message, "peers.Status", "Changed") ||
                    dbus_message_is_signal(message, "peers.Self", "Ping"))
                    countReceived(counts_[i]);
                dbus_message_unref(message);
            }
            if (!any) {
                pollfd p{};
                int fd = -1;
                dbus_connection_get_unix_fd(connections_[i], &fd);
                p.fd = fd;
                p.events = POLLIN;
                poll(&p, 1, 50);
            }
        }
    }
    std::string address_;
    std::unique_ptr<Server> server_;
    bool ok_ = false;
    DBusConnection* connections_[kMaxSubscribers + 1] = {};
    std::mutex locks_[kMaxSubscribers + 1];
    bool matched_[kMaxSubscribers] = {};
    std::atomic<long> counts_[kMaxSubscribers + 1];
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};
#endif

// ---- The measurement ----

struct Result {
    std::vector<double> rate;  // messages per second per subscriber, one per round
    std::vector<double> cpu;   // microseconds per publish
    std::vector<double> trips;  // round trips, microseconds
    std::vector<double> syslogLines;  // lines the syslog socket took per publish (as run)
};
std::map<std::string, Result> gResults;  // by "<system>/K<k>/<size>"
std::vector<System*> gSystems;
std::map<std::string, long> gResident;
Geometry gGeometrySmall, gGeometryBig;
long gSeq = 0;

std::string caseKey(const char* system, int k, size_t size) {
    return std::string(system) + "/K" + std::to_string(k) + "/" + (size > kSmall ? "20KB" : "200B");
}

void Measure(benchmark::State& state, System* system, int k, size_t size) {
    if (Broker* broker = dynamic_cast<Broker*>(system)) broker->emptyLog();
    if (!system->prepare(k, size)) {
        state.SkipWithError("not ready");
        for (auto _ : state) {
        }
        return;
    }
    const long publishes = size > kSmall ? std::max(1L, gPublishes / 4) : gPublishes;
    // The same publisher for every system: as many messages on the way as the broker's
    // queues of the case hold.
    system->window = std::max(1L, (size > kSmall ? gGeometryBig : gGeometrySmall).maxMsg);
    Result& result = gResults[caseKey(system->name(), k, size)];
    for (auto _ : state) {
        long base[kMaxSubscribers];
        for (int i = 0; i < k; ++i) base[i] = system->received(i);
        auto slowest = [&] {
            long least = publishes;
            for (int i = 0; i < k; ++i) least = std::min(least, system->received(i) - base[i]);
            return least;
        };
        Broker* broker = dynamic_cast<Broker*>(system);
        const long lines0 = broker ? broker->syslogLines() : 0;
        const double cpu0 = system->server()->cpuMicros();
        const auto start = Clock::now();
        bool stalled = false;
        for (long n = 0; n < publishes && !stalled; ++n) {
            // At most one window on the way to the slowest subscriber.
            if (n - slowest() >= system->window)
                stalled = !blockUntil([&] { return n - slowest() < system->window; }, 10);
            system->publish(document(size, ++gSeq));
        }
        if (stalled || !blockUntil([&] { return slowest() >= publishes; }, 20)) {
            state.SkipWithError("messages lost");
            break;
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        result.rate.push_back(publishes / seconds);
        result.cpu.push_back((system->server()->cpuMicros() - cpu0) / publishes);
        if (broker) result.syslogLines.push_back(double(broker->syslogLines() - lines0) / publishes);
        for (int i = 0; i < 50; ++i) {
            const double trip = system->roundTrip(kTripSeconds);
            if (trip >= 0) result.trips.push_back(trip);
        }
        gResident[system->name()] = system->server()->residentKb();
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


const Result* find(const char* system, int k, size_t size) {
    auto it = gResults.find(caseKey(system, k, size));
    return it == gResults.end() || it->second.rate.empty() ? nullptr : &it->second;
}

// "a / b" of the median rates, or "-" when either is missing.
std::string ratio(const Result* a, const Result* b) {
    if (!a || !b) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", median(a->rate) / median(b->rate));
    return text;
}

std::string cpu(const Result* r) {
    if (!r) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", median(r->cpu));
    return text;
}

struct Goal {
    std::string text;
    const Result* ours;
    const Result* peer;
    double least;
};

// The median rate of ours over the peer's; -1 (not measured) when either is missing.
double rateRatio(const Result* ours, const Result* peer) {
    return ours && peer ? median(ours->rate) / median(peer->rate) : -1;
}

void printReport(const Geometry& small, const Geometry& big) {
    const char* masked = "broker, debug masked";
    const char* all = "broker, every level";
    std::printf("\nqueue geometry: 200 B cases %ld x %ld, 20 KB cases %ld x %ld (messages x bytes)\n", small.maxMsg,
                small.msgSize, big.maxMsg, big.msgSize);
    std::printf("\n| subscribers | broker msg/s per subscriber (debug masked / every level) | mosquitto | dbus-daemon "
                "| to Mosquitto | to dbus-daemon | every level to dbus-daemon | CPU per publish: broker masked / every "
                "level / Mosquitto / dbus-daemon |\n|---|---|---|---|---|---|---|---|\n");
    std::vector<Goal> goals;
    for (const Case& c : kCases) {
        const Result* m = find(masked, c.k, c.size);
        const Result* a = find(all, c.k, c.size);
        const Result* q = find("mosquitto", c.k, c.size);
        const Result* d = find("dbus-daemon", c.k, c.size);
        // A case left out by --benchmark_filter has no goals; one that ran without a side does.
        bool ran = false;
        for (const auto& r : gResults)
            if (r.first.find(caseKey("", c.k, c.size)) != std::string::npos) ran = true;
        if (!ran) continue;
        const std::string label = std::to_string(c.k) + (c.size > kSmall ? ", 20 KB" : "");
        std::printf("| %s | %.0f / %.0f | %.0f | %.0f | %s | %s | %s | %s / %s / %s / %s us |\n", label.c_str(),
                    m ? median(m->rate) : 0, a ? median(a->rate) : 0, q ? median(q->rate) : 0,
                    d ? median(d->rate) : 0, ratio(m, q).c_str(), ratio(m, d).c_str(), ratio(a, d).c_str(),
                    cpu(m).c_str(), cpu(a).c_str(), cpu(q).c_str(), cpu(d).c_str());
        goals.push_back({"debug masked, K=" + label + ", rate ratio to dbus-daemon", m, d, 1.0});
        if (c.k == 1 && c.size == kSmall) {
            goals.push_back({"debug masked, K=" + label + ", rate ratio to Mosquitto", m, q, 0.5});
            goals.push_back({"every level, K=" + label + ", rate ratio to dbus-daemon", a, d, 0.6});
        }
    }
    // As the controller runs it: the tree's level, every kept line to the syslog socket.
    const char* asRun = modeName(LogMode::kAsRun);
    const char* asRunDebug = modeName(LogMode::kAsRunDebug);
    std::printf("\n| subscribers | broker as the controller runs it, msg/s per subscriber (notice / debug) | "
                "to dbus-daemon (notice / debug) | CPU per publish (notice / debug) | syslog lines per publish "
                "(notice / debug) |\n|---|---|---|---|---|\n");
    for (const Case& c : kCases) {
        const Result* r = find(asRun, c.k, c.size);
        const Result* rd = find(asRunDebug, c.k, c.size);
        const Result* d = find("dbus-daemon", c.k, c.size);
        bool ran = false;
        for (const auto& entry : gResults)
            if (entry.first.find(caseKey("", c.k, c.size)) != std::string::npos) ran = true;
        if (!ran) continue;
        const std::string label = std::to_string(c.k) + (c.size > kSmall ? ", 20 KB" : "");
        std::printf("| %s | %.0f / %s | %s / %s | %s / %s us | %.2f / %s |\n", label.c_str(), r ? median(r->rate) : 0,
                    rd ? std::to_string((long)median(rd->rate)).c_str() : "-", ratio(r, d).c_str(),
                    ratio(rd, d).c_str(), cpu(r).c_str(), cpu(rd).c_str(), r ? median(r->syslogLines) : 0,
                    rd ? std::to_string(median(rd->syslogLines)).substr(0, 4).c_str() : "-");
        const bool first = c.k == 1 && c.size == kSmall;
        goals.push_back({"as the controller runs it, K=" + label + ", rate ratio to dbus-daemon", r, d, first ? 1.2 : 1.0});
        if (first)
            goals.push_back({"as the controller runs it at debug, K=" + label + ", rate ratio to dbus-daemon", rd, d, 0.6});
    }

    std::printf("\nround trip p50 / p99: ");
    for (const char* system : {masked, all, asRun, asRunDebug, "mosquitto", "dbus-daemon"}) {
        std::vector<double> trips;
        for (const auto& r : gResults)
            if (r.first.rfind(std::string(system) + "/", 0) == 0)
                trips.insert(trips.end(), r.second.trips.begin(), r.second.trips.end());
        if (!trips.empty())
            std::printf("%s %.0f / %.0f us (%s); ", system, qobench::percentile(trips, 50), qobench::percentile(trips, 99),
                        std::strncmp(system, "broker", 6) == 0 ? "get" : "a message to itself");
    }
    std::printf("\nresident memory: ");
    for (const auto& r : gResident) std::printf("%s %ld KB; ", r.first.c_str(), r.second);
    std::printf("\n\ngoals:\n");
    for (const Goal& g : goals) qobench::goal(g.text, rateRatio(g.ours, g.peer), qobench::Bound::AtLeast, g.least);
    const Result* one = find(masked, 1, kSmall);
    if (one || gResults.count(caseKey(masked, 1, kSmall)))
        qobench::goal("debug masked, K=1, broker CPU per publish in us", one ? median(one->cpu) : -1,
                      qobench::Bound::AtMost, 12);
    auto resident = gResident.find(masked);
    if (resident != gResident.end())
        qobench::goal("resident memory of the broker with the default tree in MB", resident->second / 1024.0,
                      qobench::Bound::AtMost, 10);
}

// Takes --publishes=N and --cores=LIST off the command line; false when LIST is not valid.
bool readOwnOptions(int& argc, char** argv) {
    if (const char* value = qobench::takeFlag(argc, argv, "--publishes="))
        gPublishes = std::max(1L, strtol(value, nullptr, 10));
    const char* cores = qobench::takeFlag(argc, argv, "--cores=");
    if (!cores) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const char* p = cores; *p;) {
        char* end = nullptr;
        const long first = strtol(p, &end, 10);
        long last = first;
        if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
        if (*end == '-') {
            p = end + 1;
            last = strtol(p, &end, 10);
            if (end == p || last < first || last >= CPU_SETSIZE) return false;
        }
        for (long c = first; c <= last; ++c) CPU_SET(c, &set);
        if (*end == ',') ++end;
        else if (*end) return false;
        p = end;
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("sched_setaffinity");
        return false;
    }
    std::printf("pinned to cores %s, every server with it\n", cores);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!readOwnOptions(argc, argv)) {
        std::fprintf(stderr, "--cores takes a list as taskset does: 0,1 or 2-3\n");
        return 2;
    }
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    signal(SIGPIPE, SIG_IGN);
    qotest::enterOwnIpcNamespace("peers");
    qotest::TempDir dir;
    const std::string brokerRoot = dir.path() + "/broker";
    for (const char* folder : {"", "/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
        mkdir((brokerRoot + folder).c_str(), 0755);

    // The geometry is probed before any server runs; the brokers use it as found.
    const Geometry small = probeGeometry(2048);
    const Geometry big = probeGeometry(24576);
    gGeometrySmall = small;
    gGeometryBig = big;
    if (small.maxMsg == 0) {
        std::fprintf(stderr, "no queue memory left for ten queues of 2 KB\n");
        return 1;
    }
    std::vector<std::unique_ptr<System>> systems;
    bool sideMissing = false;
    for (LogMode mode : {LogMode::kMasked, LogMode::kEveryLevel, LogMode::kAsRun, LogMode::kAsRunDebug}) {
        auto broker = std::unique_ptr<Broker>(new Broker(QO_BROKER_PROGRAM, QO_STANDINS_DIR, brokerRoot, mode));
        broker->small = small;
        broker->big = big;
        systems.push_back(std::move(broker));
    }
#ifdef QO_HAVE_MOSQUITTO
    const std::string mosquitto = qobench::findProgram("mosquitto");
    if (mosquitto.empty()) {
        std::printf("mosquitto is not installed (tools/deps.sh installs it): its columns are left out\n");
        sideMissing = true;
    } else {
        systems.emplace_back(new Mosquitto(mosquitto, dir.path()));
    }
#else
    std::printf("built without libmosquitto: the Mosquitto columns are left out\n");
    sideMissing = true;
#endif
#ifdef QO_HAVE_DBUS
    const std::string daemon = qobench::findProgram("dbus-daemon");
    if (daemon.empty()) {
        std::printf("dbus-daemon is not installed (tools/deps.sh installs it): its columns are left out\n");
        sideMissing = true;
    } else {
        systems.emplace_back(new DBusDaemon(daemon, dir.path()));
    }
#else
    std::printf("built without libdbus-1: the dbus-daemon columns are left out\n");
    sideMissing = true;
#endif
    for (const Case& c : kCases) {
        if (c.size > kSmall && big.maxMsg == 0) {
            std::printf("no queue memory left for 24 KB messages: the 20 KB case is left out\n");
            continue;
        }
        for (auto& system : systems) {
            System* s = system.get();
            const Broker* broker = dynamic_cast<const Broker*>(s);
            if (broker && broker->mode() == LogMode::kAsRunDebug && (c.k != 1 || c.size != kSmall)) continue;
            benchmark::RegisterBenchmark(caseKey(s->name(), c.k, c.size).c_str(), Measure, s, c.k, c.size)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::ConsoleReporter reporter(qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    printReport(small, big);
    benchmark::Shutdown();
    systems.clear();  // every server stopped by its pid
    if (sideMissing) std::printf("a side was missing: not every goal could be measured\n");
    return sideMissing ? 1 : qobench::exitStatus();
}
