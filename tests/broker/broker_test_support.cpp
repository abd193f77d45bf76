/*
 * Runs a broker as a child process in a root folder of its own and plays the components that talk
 * to it over POSIX message queues. Construction lays out the folders and files, launches the
 * program and, if asked, polls its log and request queue until it serves; a restart reuses the
 * stored options, environment and root. A component creates its own queue, registers it with the
 * broker, sends requests through the client API and reads answers from that queue. Publishes are
 * remembered between requests so that settling can tell whether the broker echoed one back to its
 * publisher.
 */
#include "broker_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "qo_component_class.h"
#include "qo_settings.h"

namespace brokertest {

namespace {

// Opens without O_CREAT, so probing never creates the queue it looks for. Any open failure counts
// as absent, and the descriptor is closed because the caller polls repeatedly.
bool queueExists(const std::string& name) {
    mqd_t queue = mq_open(qo::ipcName(name).c_str(), O_RDONLY);
    if (queue == (mqd_t)-1) return false;
    mq_close(queue);
    return true;
}

}  // namespace

BrokerProcess::BrokerProcess(const std::vector<std::string>& options,
                             const std::map<std::string, std::string>& environment, bool wait,
                             const std::map<std::string, std::string>& files) {
    // Parents come before children, since mkdir makes one level only. The files follow the folders
    // and precede the launch, so the broker finds them when it starts.
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
        mkdir((root_.path() + folder).c_str(), 0755);
    for (const auto& file : files) qotest::writeFile(root_.path() + file.first, file.second);
    options_ = options;
    environment_ = environment;
    launch(options, environment);
    if (wait) waitUntilServing();
}

// The pause includes the time whileDown takes: with pauseMs 500, a callback of 200 ms leaves 300
// ms to sleep, and one of 700 ms leaves none. The callback runs after the wait for the killed
// process, and root_ is kept, so the new broker sees the files as the old one and the callback
// left them.
void BrokerProcess::killAndStartAgain(int pauseMs, const std::function<void()>& whileDown) {
    if (process_->running()) kill(process_->pid(), SIGKILL);
    process_->waitExit(kPatienceMs);
    const auto start = std::chrono::steady_clock::now();
    if (whileDown) whileDown();
    const long left = pauseMs - qotest::msSince(start);
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    // Destroys the old process object before launch constructs the next; a bare reset inside
    // launch would build the new one first.
    process_.reset();
    launch(options_, environment_);
    waitUntilServing();
}

void BrokerProcess::waitUntilServing() {
    const std::vector<std::string>& options = options_;
    const std::map<std::string, std::string>& environment = environment_;
    std::string instance;
    // The value after "-m" becomes the queue name's suffix: {"-m", "2"} gives "/pushpull2". The
    // last pair wins, and a trailing "-m" without a value is ignored.
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "-m") instance = options[i + 1];
    const auto start = std::chrono::steady_clock::now();
    bool noQueueMemory = false;
    while (qotest::msSince(start) < 3 * kPatienceMs) {
        // Serving once its queue exists and the tree is built.
        const std::string text = log();
        if (queueExists("/pushpull" + instance) &&
            (text.find("Default and saved trees merged") != std::string::npos ||
             text.find("using default tree as data tree") != std::string::npos))
            return;
        if (!running()) {
            // Its request queue found no room in the user's queue memory, which other queue
            // tests share without a budget of their own: start it again once they may have
            // freed some.
            const std::string failed = "Error in creating the queue. Error: ";
            noQueueMemory = text.find(failed + std::to_string(EMFILE)) != std::string::npos ||
                            text.find(failed + std::to_string(ENOMEM)) != std::string::npos;
            // Only a shortage of shared queue memory is worth another start, and only within
            // kQueueMemoryWaitMs. Any other early exit leaves the loop at once and is reported
            // with the log.
            if (!noQueueMemory || qotest::hasOwnQueueBudget() ||
                qotest::msSince(start) >= qotest::kQueueMemoryWaitMs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            launch(options, environment);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (noQueueMemory && qotest::hasOwnQueueBudget())
        throw std::runtime_error("the broker found no queue memory for its request queue in this test's own budget:\n" +
                                 log());
    if (noQueueMemory)
        throw std::runtime_error("the broker found no queue memory for its request queue for " +
                                 std::to_string(qotest::kQueueMemoryWaitMs / 1000) +
                                 " s: this user's queue memory (RLIMIT_MSGQUEUE) is held by other queue tests:\n" +
                                 log());
    throw std::runtime_error("the broker did not start:\n" + log());
}

void BrokerProcess::launch(const std::vector<std::string>& options,
                           const std::map<std::string, std::string>& environment) {
    std::vector<std::string> argv(1, QO_BROKER_PROGRAM);
    argv.insert(argv.end(), options.begin(), options.end());
    // Defaults that the caller's environment overrides: passing QO_MQ_MAXMSG as "8" replaces the
    // "4" and leaves the message size at 4096.
    std::map<std::string, std::string> settings = {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}};
    for (const auto& entry : environment) settings[entry.first] = entry.second;
    if (process_) process_->waitExit(kPatienceMs);  // a start that found no queue memory has ended
    process_.reset(new qotest::ProgramProcess("broker", root_.path(), argv, settings));
}

BrokerProcess::~BrokerProcess() {
    // A test's broker is cut off, not stopped: a stop would save and take its time. Waited
    // for, so that the next test's broker finds the instance free.
    if (process_->running()) kill(process_->pid(), SIGKILL);
    process_->waitExit(kPatienceMs);
}

std::string BrokerProcess::log() const { return process_->log(); }
std::string BrokerProcess::output() const { return process_->output(); }

bool BrokerProcess::waitForLog(const std::string& text, int ms) const { return process_->waitForLog(text, ms); }

bool BrokerProcess::running() { return process_->running(); }

int BrokerProcess::waitExit(int ms) { return process_->waitExit(ms); }

// Reads the mask of caught signals from /proc, a hexadecimal number in which signal n is bit n -
// 1. SIGTERM is 15, so a mask of 4002 shifted right by 14 gives 1. If the status file cannot be
// read, the answer is false.
bool BrokerProcess::catchesTerm() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

int BrokerProcess::stop() {
    // A SIGTERM before the broker has set up its handling ends it by the signal's default
    // action; wait for the handler, as a service manager's stop comes after readiness.
    const auto start = std::chrono::steady_clock::now();
    // The wait also ends when the broker exits or the patience runs out; stop is then called all
    // the same.
    while (running() && !catchesTerm() && qotest::msSince(start) < kPatienceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return process_->stop(kPatienceMs);
}

Component::Component(eQO_CMP_IDs_ id, const std::string& queue, long maxMsg, long msgSize, bool registerNow)
    : id_(id),
      queueName_(queue),
      maxMsg_(maxMsg),
      msgSize_(msgSize),
      queue_(new qotest::RawQueue(queue, maxMsg, msgSize)) {
    // LOCK_NB keeps the constructor from blocking, and the result is not checked. Web clients take
    // no lock.
    if (!qo_is_web_client(id)) flock(queue_->get(), LOCK_SH | LOCK_NB);
    if (registerNow) registerQueue();
}

// Passes the same limits the queue was created with, so the registration describes the real queue.
// A test that constructs with registerNow false calls this itself.
void Component::registerQueue() {
    struct mq_attr attributes {};
    attributes.mq_maxmsg = maxMsg_;
    attributes.mq_msgsize = msgSize_;
    api_.comp_register(id_, queueName_, &attributes);
}

void Component::request(const std::string& kind, const std::string& buffer, const std::string& sender,
                        bool packAndSend, bool notifyOnChangeOnly, eQO_CMP_IDs_ destination) {
    // Recorded for settle, which compares incoming messages with these buffers.
    if (kind == "publish") published_.push_back(buffer);
    api_.post_msg_to_pushpull_data(api_.build_json_post_msg(id_, buffer, kind, nullptr, notifyOnChangeOnly, sender,
                                                            destination, packAndSend));
}

// Strips one trailing NUL, so "abc\0" comes back as "abc". An empty string means that nothing was
// received, but an empty message gives the same result.
std::string Component::next(int ms) {
    std::string bytes;
    unsigned priority = 0;
    if (!queue_->receive(bytes, priority, ms)) return "";
    if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// The wait applies to each message, not to the whole call, so a steady stream keeps it reading.
// The first empty result ends it.
std::vector<std::string> Component::drain(int ms) {
    std::vector<std::string> messages;
    for (std::string message = next(ms); !message.empty(); message = next(ms)) messages.push_back(message);
    return messages;
}

// Sends a "get" as a marker and discards messages until its answer, recognised by the leading
// sender id. Returns true only if that answer came and no own publish was seen before it; a wait
// that yields nothing gives false.
bool Component::settle() {
    request("get", "/version", "settle");
    // What is dropped here may be anything but this component's own publish coming back: the
    // broker never tells a publisher of its publish, and a test must not miss it if it did.
    std::vector<std::string> published;
    // Empties published_, so the next settle checks only what is published after this one.
    published.swap(published_);
    bool echoed = false;
    for (std::string message = next(); !message.empty(); message = next()) {
        if (message.rfind("sender_id:settle;", 0) == 0) return !echoed;
        if (std::find(published.begin(), published.end(), message) != published.end()) {
            std::fprintf(stderr, "component %d heard its own publish: %s\n", (int)id_, message.c_str());
            // Reading goes on to the marker's answer, so that it is not left in the queue for the
            // next reader.
            echoed = true;
        }
    }
    return false;
}

// Reads from this broker's root, so brokers with different roots do not mix their entries.
std::string standinLog(const BrokerProcess& broker) { return qotest::readFile(broker.root() + "/standins.log"); }

}  // namespace brokertest
