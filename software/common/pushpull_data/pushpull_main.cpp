// qo_pushpull_data: options, logging, signals, and the life of the broker's main object.
//
// Signals: SIGTERM and SIGUSR1 are blocked in every thread but the signal thread, so their
// handlers only ever interrupt that thread, and they do nothing but write the signal number
// into a pipe. The signal thread reads the pipe and does the work on an ordinary stack:
// SIGUSR1 (sent by the queue monitor) reboots the controller, SIGTERM saves a pending change
// of the tree, sends the broker "save" and "exit" and ends the process.
#include <fcntl.h>
#include <getopt.h>
#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PushPullData.h"
#include "qo_backtrace.h"
#include "qo_broker_watch.h"
#include "qo_own_queues.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

int signalPipe[2] = {-1, -1};
std::string instanceName;  // set before the SIGTERM handler is installed
std::mutex brokerMutex;  // guards liveBroker
PushPullData* liveBroker = nullptr;  // the broker while its request loop may run

void postSignal(int signal_number) {
    const int saved = errno;
    const unsigned char number = (unsigned char)signal_number;
    ssize_t ignored = write(signalPipe[1], &number, 1);
    (void)ignored;
    errno = saved;
}

void sleepSeconds(int seconds) {
    struct timespec pause = {seconds, 0};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

constexpr int kLockTries = 20;
constexpr long kLockPauseMs = 100;

void sleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void rebootForFullQueue() {
    syslog(LOG_CRIT, "Received queue full signal (SIGUSR1) - Rebooting system in 5 seconds");
    sleepSeconds(5);
    qo::run({"reboot", "now"});
}

// The broker's own request queue gets "save" and "exit"; this run handles neither (the next
// start discards them). A change still waiting for the save timer is saved here, since a
// stop (before every planned reboot) would otherwise lose it.
void endOnTerm() {
    PushPullData::stopping = true;
    QoPushpullApi api(instanceName);
    static const char kLine[] = "Pushpull About to Exit \n";
    ssize_t ignored = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    syslog(LOG_WARNING, "Pushpull About to Exit \n");
    syslog(LOG_ALERT, "Received SIGTERM - Pushpull will Exit \n");
    std::lock_guard<std::mutex> lock(brokerMutex);  // held to the end: the broker stays
    if (liveBroker) liveBroker->save_before_end();
    api.flush(QO_CMPID_DEBUG_LOGGER);
    api.exit_request(QO_CMPID_DEBUG_LOGGER, "true");
    qo_remove_own_queues();  // its request queue: the next broker makes it anew
    _exit(0);
}

void setLiveBroker(PushPullData* broker) {
    std::lock_guard<std::mutex> lock(brokerMutex);
    liveBroker = broker;
}

void signalThread() {
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = read(signalPipe[0], &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (number == SIGUSR1) rebootForFullQueue();
        if (number == SIGTERM) endOnTerm();
    }
}

}  // namespace

// The backtrace handler's callback: SIGUSR1 comes from the queue monitor when a queue stayed
// full. Runs in a signal handler, so it only passes the signal on.
void signalCallback(int signal_number) {
    if (signal_number == SIGUSR1) postSignal(signal_number);
}

static void SignalHandler(int signal_number) { postSignal(signal_number); }

int pushpull_main(int argc, char** argv) {
    opterr = 0;
    std::string instance;
    qo::openLog("PushPull", LOG_ODELAY, LOG_USER);

    // Before any thread exists, so every thread inherits the mask.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
        syslog(LOG_CRIT, "PushPull: no signal pipe (errno %d)", errno);
        return 1;
    }
    static const int traceSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGUSR1, -1};
    static const int callbackSignals[] = {SIGUSR1, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, signalCallback);
    // Only the signal thread takes SIGUSR1; without SA_RESTART its read of the pipe ends with
    // EINTR, so a runtime that defers handlers (the thread sanitizer's) runs the handler then
    // instead of never (as for SIGTERM below).
    struct sigaction queueFull {};
    if (sigaction(SIGUSR1, nullptr, &queueFull) == 0) {
        queueFull.sa_flags &= ~SA_RESTART;
        sigaction(SIGUSR1, &queueFull, nullptr);
    }

    bool statistics = false;
    int option;
    while ((option = getopt(argc, argv, ":lvm:d:")) != -1) {
        switch (option) {
            case 'l':
                syslog(LOG_INFO, "Pushpull Logging is enabled");
                statistics = true;
                break;
            case 'v':
                syslog(LOG_INFO, "pushpull_data version 0.1");
                break;
            case 'm':
                instance = optarg;
                break;
            case 'd':
                break;
            case ':':
                if (optopt == 'm') {
                    syslog(LOG_ERR, "Option -%c requires an argument (instance name).", optopt);
                    return 1;
                }
                syslog(LOG_ERR, "Unknown option '-%c'.\n", optopt);
                return 1;
            default:
                if (isprint(optopt))
                    syslog(LOG_ERR, "Unknown option '-%c'.\n", optopt);
                else
                    syslog(LOG_ERR, "Unknown option character '\\x%x'.\n", (unsigned)optopt);
                return 1;
        }
    }

    // One broker per instance (of this IPC namespace). The liveness queue, held until this
    // process ends, keeps a second broker out; the request queue is then made anew, so that
    // the clients of an earlier run see another queue and register and subscribe again (what
    // an earlier run left in it is lost with it, as the flush at creation would lose it), and
    // only then are the clients told that a broker runs (init).
    // A broker that was just killed lets go of the lock as it ends: a start right behind it
    // waits for that a little.
    int liveness = QoBrokerWatch::hold_liveness(instance);
    for (int attempt = 1; liveness < 0 && errno == EWOULDBLOCK && attempt < kLockTries; ++attempt) {
        sleepMs(kLockPauseMs);
        liveness = QoBrokerWatch::hold_liveness(instance);
    }
    if (liveness < 0) {
        if (errno == EWOULDBLOCK)
            syslog(LOG_CRIT, "PushPull: another broker serves %s, exiting", ("/pushpull" + instance).c_str());
        else
            syslog(LOG_CRIT, "PushPull: cannot lock %s (errno %d), exiting",
                   QoBrokerWatch::liveness_queue(instance).c_str(), errno);
        return 1;
    }
    // An orderly stop removes its name with the request queue's: nothing of this run stays.
    qo_own_queue_opened(QoBrokerWatch::liveness_queue(instance), liveness);
    mq_unlink(qo::ipcName("/pushpull" + instance).c_str());

    std::thread signals(signalThread);
    pthread_setname_np(signals.native_handle(), "pp_signals");
    int status = 0;
    // Outlives the try block, so the SIGTERM handling never meets a broker being destroyed.
    std::unique_ptr<PushPullData> broker;
    try {
        broker = std::make_unique<PushPullData>(statistics);
        broker->queue_suffix_name = instance;
        broker->liveness = liveness;
        if (broker->init(instance) != 0) {
            syslog(LOG_CRIT, "PushPull: start failed, exiting");
            status = 1;
        } else {
            instanceName = instance;
            setLiveBroker(broker.get());
            struct sigaction action {};
            action.sa_handler = SignalHandler;
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: only the signal thread takes SIGTERM, and its read of the pipe is
            // to end with EINTR, so a runtime that defers handlers (the thread sanitizer's)
            // runs this one at once instead of after a read that never returns.
            action.sa_flags = 0;
            sigaction(SIGTERM, &action, nullptr);
            const long result = broker->execute();
            setLiveBroker(nullptr);
            if (result == -1) {
                syslog(LOG_CRIT, "PushPull: restart failed, exiting");
                status = 1;
            } else {
                broker->terminate();
            }
        }
    } catch (const std::exception& e) {
        setLiveBroker(nullptr);
        syslog(LOG_CRIT, "exception %s", e.what());
        status = 1;
    }
    close(signalPipe[1]);
    signals.join();
    return status;
}

int main(int argc, char** argv) { return pushpull_main(argc, argv); }
