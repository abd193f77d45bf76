// Black-box tests of the data broker: the real qo_pushpull_data under a temporary root, in
// the test's own IPC namespace and queue prefix, driven through real queues.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qo_cmp_ids.h"
#include "qo_pushpull_api.h"
#include "qo_program.h"
#include "qo_test_support.h"

namespace brokertest {

// The bound of every wait for something that must happen: generous, since a loaded machine
// (and the sanitizer build) may be slow, and a wait ends as soon as its condition holds.
constexpr int kPatienceMs = 20000;

// One broker process. Its log lines (stderr) go to a file under its root.
class BrokerProcess {
public:
    // Starts the broker (request queue 4 x 4096) with the options and extra environment,
    // after writing the files (fixed path under the root: content); waits until it serves
    // its request queue unless `wait` is false, starting it again while it finds no queue
    // memory for that queue.
    explicit BrokerProcess(const std::vector<std::string>& options = {},
                           const std::map<std::string, std::string>& environment = {}, bool wait = true,
                           const std::map<std::string, std::string>& files = {});
    ~BrokerProcess();  // SIGKILL when still running
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    const std::string& root() const { return root_.path(); }
    std::string path(const std::string& fixed) const { return root_.path() + fixed; }
    std::string log() const;
    std::string output() const;  // its standard output
    // Waits up to ms for the text in the log.
    bool waitForLog(const std::string& text, int ms = kPatienceMs) const;
    // Waits up to ms for the process to end: its exit status (128 + signal when killed), or
    // -1 while it still runs.
    int waitExit(int ms);
    // SIGTERM, then the exit status.
    int stop();
    bool running();
    pid_t pid() const { return process_->pid(); }
    // A crash and a new start, as the service manager restarts the broker: SIGKILL, a pause of
    // pauseMs, then a new broker on the same root with the same options and environment,
    // waited for as at construction. Its log replaces the old one.
    // `whileDown` runs during the pause.
    void killAndStartAgain(int pauseMs, const std::function<void()>& whileDown = {});

private:
    void launch(const std::vector<std::string>& options, const std::map<std::string, std::string>& environment);
    void waitUntilServing();
    std::vector<std::string> options_;
    std::map<std::string, std::string> environment_;
    bool catchesTerm() const;
    qotest::TempDir root_;
    std::unique_ptr<qotest::ProgramProcess> process_;
};

// A test component: its own queue, registered with the broker under its id; sends requests
// and reads what the broker writes to it. Queues are small: every queue of the machine's
// root user shares one budget of queue memory, and tests run side by side. Like a program,
// it holds its queue while it lives; a web client's queue is held by its gateway, which a
// test does apart.
class Component {
public:
    Component(eQO_CMP_IDs_ id, const std::string& queue, long maxMsg = 4, long msgSize = 4096,
              bool registerNow = true);
    eQO_CMP_IDs_ id() const { return id_; }
    const std::string& queue() const { return queueName_; }

    // Sends one request envelope as the broker client writes it.
    void request(const std::string& kind, const std::string& buffer, const std::string& sender = "",
                 bool packAndSend = false, bool notifyOnChangeOnly = false,
                 eQO_CMP_IDs_ destination = QO_CMPID_RESERVED);
    void registerQueue();
    // The next message (without its NUL), or "" after ms.
    std::string next(int ms = kPatienceMs);
    // Every message that arrives with no more than ms between two.
    std::vector<std::string> drain(int ms = 200);
    // Waits until the broker has handled everything this component sent before (its answer
    // to a tagged get of /version has arrived), dropping what came before it. False when the
    // broker did not answer, or when what came before it holds a text this component
    // published since its last settle (an echo, which the broker never sends).
    bool settle();
    long waiting() const { return queue_->count(); }

private:
    eQO_CMP_IDs_ id_;
    std::string queueName_;
    long maxMsg_, msgSize_;
    std::unique_ptr<qotest::RawQueue> queue_;
    QoPushpullApi api_;
    std::vector<std::string> published_;  // since the last settle
};

// Waits for the condition with the common patience.
inline bool waitUntil(const std::function<bool()>& condition, int ms = kPatienceMs) {
    return qotest::waitUntil(condition, ms);
}

// What the recording stand-ins (reboot, systemctl, top ...) recorded for this broker.
std::string standinLog(const BrokerProcess& broker);

}  // namespace brokertest
