#include "qo_backtrace.h"

#include "qo_own_queues.h"


#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const int kListSize = 15;
const int kMaxFrames = 64;
// A fault may come while its thread holds a lock that the trace or the callback needs again
// (the allocator's, the logger's): past this many seconds in the handler the alarm's default
// action ends the process, so a hung handler never leaves a program running dead.
const unsigned kHandlerSeconds = 10;

// Written once by qo_bt_install before any handler is installed; read by the handler.
struct BtConfig {
    int traceSignals[kListSize];
    int callbackSignals[kListSize];
    qo_bt_callback_t callback;
};
BtConfig btConfig;

// An orderly stop runs the callback on a thread of its own: every program's callback logs,
// and run inside the handler it would deadlock when the signal lands while its thread holds
// the logger's lock. The handler only posts; the stop thread runs the callback and ends the
// process with 0.
sem_t stopPosted;
pid_t stopThreadOwner = 0;  // the process the stop thread runs in (a forked child has none)
const int kStopWaitSteps = 200;  // 2 s in steps of 10 ms

void* stopThreadMain(void*) {
    while (sem_wait(&stopPosted) != 0) {
    }
    if (btConfig.callback) btConfig.callback(SIGTERM);
    qo_remove_own_queues();
    _exit(0);
}

void startStopThread() {
    if (stopThreadOwner == getpid()) return;
    if (sem_init(&stopPosted, 0, 0) != 0) return;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, stopThreadMain, nullptr) == 0) {
        pthread_detach(thread);
        stopThreadOwner = getpid();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Hands the stop to the stop thread; the interrupted thread waits a while for the end, then
// goes on so that it lets go of whatever the callback needs. Async-signal-safe calls only.
bool handOverStop() {
    if (stopThreadOwner == 0 || stopThreadOwner != getpid()) return false;
    sem_post(&stopPosted);
    for (int i = 0; i < kStopWaitSteps; ++i) {
        struct timespec step {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    return true;
}

// The demangling buffer, reused and grown from frame to frame.
char* demangleBuffer = nullptr;
size_t demangleLength = 0;

void copyList(int* target, const int* source) {
    for (int i = 0; i < kListSize; ++i) target[i] = -1;
    if (!source) return;
    for (int i = 0; i < kListSize && source[i] != -1; ++i) target[i] = source[i];
}

bool inList(const int* list, int signal_number) {
    for (int i = 0; i < kListSize && list[i] != -1; ++i)
        if (list[i] == signal_number) return true;
    return false;
}

bool isFaultSignal(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
           signal_number == SIGFPE || signal_number == SIGABRT;
}

void logTrace() {
    syslog(LOG_ERR, "[ST]:----- stack trace start %d------\n", (int)time(nullptr));
    void* addresses[kMaxFrames];
    int count = backtrace(addresses, kMaxFrames);
    if (count <= 0) {
        syslog(LOG_ERR, "[ST]:  <empty, possibly corrupt>\n");
    } else {
        char** symbols = backtrace_symbols(addresses, count);
        if (!demangleBuffer) {
            demangleLength = 256;
            demangleBuffer = static_cast<char*>(malloc(demangleLength));
        }
        for (int i = 1; symbols && i < count; ++i) qo_bt_log_frame(symbols[i], addresses[i]);
        free(symbols);
    }
    syslog(LOG_ERR, "[ST]:----- stack trace end ------\n");
    free(demangleBuffer);
    demangleBuffer = nullptr;
    demangleLength = 0;
}

// The alarm that ends a hung handler, and what it replaced, put back when the handler
// returns (a trace signal that the program goes on after). Async-signal-safe calls only.
class HangGuard {
public:
    HangGuard() {
        struct sigaction end {};
        end.sa_handler = SIG_DFL;
        sigemptyset(&end.sa_mask);
        sigaction(SIGALRM, &end, &previousAction_);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);  // the old mask returns with the handler
        previousAlarm_ = alarm(kHandlerSeconds);
    }
    ~HangGuard() {
        alarm(previousAlarm_);
        sigaction(SIGALRM, &previousAction_, nullptr);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    struct sigaction previousAction_ {};
    unsigned previousAlarm_ = 0;
};

void handleSignal(int signal_number, bool trace, bool callback) {
    if (trace) {
        logTrace();
        if (!callback) _exit(1);
    }
    if (callback && btConfig.callback) btConfig.callback(signal_number);
    if (signal_number == SIGTERM) {
        qo_remove_own_queues();
        _exit(0);
    }
    if (isFaultSignal(signal_number)) _exit(128 + signal_number);
}

void qo_bt_signal_handler(int signal_number, siginfo_t*, void*) {
    const bool trace = inList(btConfig.traceSignals, signal_number);
    const bool callback = inList(btConfig.callbackSignals, signal_number);
    // An orderly stop (SIGTERM alone) is bounded by the service manager; a trace or a fault
    // by the alarm.
    if (trace || isFaultSignal(signal_number)) {
        HangGuard guard;
        handleSignal(signal_number, trace, callback);
    } else if (!(signal_number == SIGTERM && callback && handOverStop())) {
        handleSignal(signal_number, trace, callback);
    }
}

}  // namespace

void qo_bt_log_frame(const char* symbol_line, void* address) {
    unsigned addr = (unsigned)(uintptr_t)address;
    const char* beginName = nullptr;
    const char* beginOffset = nullptr;
    const char* endOffset = nullptr;
    for (const char* p = symbol_line; *p; ++p) {
        if (*p == '(') {
            beginName = p;
        } else if (*p == '+') {
            beginOffset = p;
        } else if (*p == ')' && beginOffset) {
            endOffset = p;
            break;
        }
    }
    if (!beginName || !beginOffset || !endOffset || beginOffset < beginName) {
        syslog(LOG_ERR, "[ST]:  %s, Addr: %x\n", symbol_line, addr);
        return;
    }
    std::string module(symbol_line, beginName);
    std::string name(beginName + 1, beginOffset);
    std::string offset(beginOffset + 1, endOffset);
    int status = -1;
    char* demangled = nullptr;
    if (!name.empty()) {
        if (!demangleBuffer) {
            demangleLength = 256;
            demangleBuffer = static_cast<char*>(malloc(demangleLength));
        }
        demangled = abi::__cxa_demangle(name.c_str(), demangleBuffer, &demangleLength, &status);
    }
    if (status == 0 && demangled) {
        demangleBuffer = demangled;
        syslog(LOG_ERR, "[ST]:  %s : %s+%s, Addr: %x\n", module.c_str(), demangled, offset.c_str(), addr);
    } else {
        syslog(LOG_ERR, "[ST]:  %s : %s()+%s, Addr: %x\n", module.c_str(), name.c_str(), offset.c_str(), addr);
    }
}

int qo_bt_install(const char* process_name, const int* trace_signals, const int* callback_signals,
                  qo_bt_callback_t callback) {
    copyList(btConfig.traceSignals, trace_signals);
    copyList(btConfig.callbackSignals, callback_signals);
    btConfig.callback = callback;

    // The first backtrace loads the unwinder; do it now rather than inside a crash.
    void* warmUp[2];
    backtrace(warmUp, 2);

    struct sigaction action {};
    action.sa_sigaction = qo_bt_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);

    auto install = [&action](int signal_number) {
        if (sigaction(signal_number, &action, nullptr) == 0) return true;
        syslog(LOG_ERR, "[ST]: error setting signal handler for %d (%s)\n", signal_number, strsignal(signal_number));
        return false;
    };
    for (int i = 0; i < kListSize && btConfig.traceSignals[i] != -1; ++i)
        if (!install(btConfig.traceSignals[i])) return -1;
    if (inList(btConfig.callbackSignals, SIGTERM) && !inList(btConfig.traceSignals, SIGTERM)) startStopThread();
    for (int i = 0; i < kListSize && btConfig.callbackSignals[i] != -1; ++i) {
        if (inList(btConfig.traceSignals, btConfig.callbackSignals[i])) continue;
        if (!install(btConfig.callbackSignals[i])) return -1;
    }
    syslog(LOG_DEBUG, "[ST]:BT installed for %s\n", process_name ? process_name : "");
    return 0;
}

void qo_bt_default_callback(int signal_number) {
    syslog(LOG_ERR, "[ST]: signal received %d \n", signal_number);
}
