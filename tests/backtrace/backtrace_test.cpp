// The crash handler in forked children: trace lines, callback, exit status per signal list.
#include "qo_backtrace.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace bttest {

// Named and exported (-rdynamic) so its frame shows up demangled in the trace.
__attribute__((noinline)) void crashInside(int signal_number) {
    raise(signal_number);
    // Keeps raise from becoming a tail call, which would drop this function's frame from the stack
    // before the trace is taken.
    asm volatile("");
}

}  // namespace bttest

namespace {

// Each list ends at -1. A signal may be in the trace list, the callback list or both, and the
// tests below tell these cases apart.
const int kCommonTrace[] = {SIGSEGV, -1};
const int kCommonCallback[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
const int kBrokerTrace[] = {SIGSEGV, SIGILL, SIGFPE, SIGUSR1, -1};
const int kBrokerCallback[] = {SIGUSR1, -1};
// Differs from every status the tests expect of a handler that ends the process (0, 1 and 128 +
// signal), so it proves that the code after raise went on.
const int kResumed = 5;

// Cleans up and returns, as the contract asks of every program's callback.
void recordingCallback(int signal_number) {
    char line[64];
    int length = snprintf(line, sizeof line, "callback for %d\n", signal_number);
    // Written straight to the descriptor, so the line is in the pipe even if the process ends with
    // no stdio flush.
    ssize_t ignored = write(2, line, (size_t)length);
    (void)ignored;
}

struct Outcome {
    int status = -1;  // raw wait status
    std::string log;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs body in a child whose stderr (and so its log lines) comes back to the test; a child
// that returns from body exits with kResumed.
Outcome inChild(const std::function<void()>& body) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // Output still buffered here would otherwise be copied into the child along with the rest of
    // its memory.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 2);
        qotest::copyLogToStderr();
        body();
        // Skips the exit handlers and stdio flushes inherited from the test process.
        _exit(kResumed);
    }
    // The read loop below ends at end of file, which comes only once no write end is open; the
    // parent's own copy would keep it waiting for good.
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) outcome.log.append(buffer, (size_t)n);
    close(pipeFds[0]);
    // Reaped after the pipe is drained: waiting first could leave both sides stuck, the child on a
    // full pipe and the parent on the child.
    waitpid(child, &outcome.status, 0);
    return outcome;
}

// Gives npos, the largest size_t, for a missing text. An order check such as end < at(...) would
// then hold by accident, so the tests also check that the later text is there.
size_t at(const std::string& log, const std::string& text) {
    return log.find(text);
}

TEST(Backtrace, CommonListsPerSignal) {
    struct Case {
        int signal_number;
        bool traced;
        int exitCode;
    } cases[] = {
        {SIGSEGV, true, 128 + SIGSEGV},  // trace, then callback, then a failure status
        {SIGTERM, false, 0},             // callback alone, an orderly stop
        {SIGABRT, false, 128 + SIGABRT},
        {SIGILL, false, 128 + SIGILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal_number));
        Outcome outcome = inChild([&] {
            // A failed assertion only returns from the lambda, so the child exits with kResumed
            // and the parent's exit code check reports it.
            ASSERT_EQ(qo_bt_install("common", kCommonTrace, kCommonCallback, recordingCallback), 0);
            bttest::crashInside(c.signal_number);
        });
        EXPECT_TRUE(outcome.exited(c.exitCode)) << outcome.status << "\n" << outcome.log;
        std::string callback = "callback for " + std::to_string(c.signal_number);
        ASSERT_NE(at(outcome.log, callback), std::string::npos) << outcome.log;
        if (c.traced) {
            size_t start = at(outcome.log, "[ST]:----- stack trace start ");
            size_t end = at(outcome.log, "[ST]:----- stack trace end ------");
            ASSERT_NE(start, std::string::npos);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LT(start, end);
            EXPECT_LT(end, at(outcome.log, callback));
            // The demangled name with its parameter list shows that the trace reaches the function
            // that raised the signal, not just the handler's own frames.
            EXPECT_NE(at(outcome.log, " : bttest::crashInside(int)+0x"), std::string::npos) << outcome.log;
        } else {
            EXPECT_EQ(at(outcome.log, "[ST]:----- stack trace start "), std::string::npos);
        }
    }
}

TEST(Backtrace, BrokerListsPerSignal) {
    Outcome fpe = inChild([] {
        qo_bt_install("broker", kBrokerTrace, kBrokerCallback, recordingCallback);
        raise(SIGFPE);
    });
    // SIGFPE is only in the trace list: it is traced, no callback runs, and the status is a plain
    // 1 instead of 128 + 8.
    EXPECT_TRUE(fpe.exited(1)) << fpe.log;
    EXPECT_NE(at(fpe.log, "[ST]:----- stack trace end ------"), std::string::npos);
    EXPECT_EQ(at(fpe.log, "callback for"), std::string::npos);

    // SIGUSR1: trace, then the callback, and the program goes on.
    Outcome usr1 = inChild([] {
        qo_bt_install("broker", kBrokerTrace, kBrokerCallback, recordingCallback);
        raise(SIGUSR1);
    });
    EXPECT_TRUE(usr1.exited(kResumed)) << usr1.log;
    // A missing end line gives npos and fails here; a missing callback line would pass, which the
    // next check catches.
    EXPECT_LT(at(usr1.log, "[ST]:----- stack trace end ------"), at(usr1.log, "callback for 10"));
    EXPECT_NE(at(usr1.log, "callback for 10"), std::string::npos);
}

TEST(Backtrace, RealFaultWithAReturningCallbackIsNotResumed) {
    Outcome outcome = inChild([] {
        qo_bt_install("common", kCommonTrace, kCommonCallback, recordingCallback);
        // A page without access makes the write below a real fault. Unlike after raise, returning
        // from the handler would run the same instruction again and fault again.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    });
    EXPECT_TRUE(outcome.exited(128 + SIGSEGV)) << outcome.status;
    // Exactly one trace and one callback: a resumed write would fault again and repeat them.
    EXPECT_EQ(qotest::countOf(outcome.log, "[ST]:----- stack trace start "), 1);
    EXPECT_EQ(qotest::countOf(outcome.log, "callback for 11"), 1);
}

TEST(Backtrace, DefaultCallbackLogsAndACrashNeverExitsZero) {
    Outcome segv = inChild([] {
        qo_bt_install("default", kCommonTrace, kCommonCallback, qo_bt_default_callback);
        raise(SIGSEGV);
    });
    EXPECT_TRUE(segv.exited(128 + SIGSEGV));
    EXPECT_NE(at(segv.log, "[ST]: signal received 11 "), std::string::npos);
    Outcome term = inChild([] {
        qo_bt_install("default", kCommonTrace, kCommonCallback, qo_bt_default_callback);
        raise(SIGTERM);
    });
    EXPECT_TRUE(term.exited(0));
    EXPECT_NE(at(term.log, "[ST]: signal received 15 "), std::string::npos);
}

TEST(Backtrace, NullCallbackIgnoresACallbackOnlySignal) {
    const int callbacks[] = {SIGUSR2, -1};
    Outcome outcome = inChild([&] {
        // Neither a trace list nor a callback is given. SIGUSR2's default action ends a process,
        // so the kResumed below shows that the installation changed it.
        qo_bt_install("quiet", nullptr, callbacks, nullptr);
        raise(SIGUSR2);
    });
    EXPECT_TRUE(outcome.exited(kResumed));
    EXPECT_EQ(outcome.log.find("[ST]:----"), std::string::npos);
}

TEST(Backtrace, OnlyTheFirstFifteenSignalsOfAListAreKept) {
    // Sixteen signals before the -1: SIGSYS is the fifteenth and the last one kept, SIGUSR2 the
    // sixteenth and the first one dropped.
    const int callbacks[] = {SIGHUP,    SIGINT,  SIGQUIT,  SIGUSR1, SIGPIPE, SIGALRM, SIGURG,  SIGXCPU,
                             SIGXFSZ,   SIGVTALRM, SIGPROF, SIGWINCH, SIGIO,  SIGPWR,  SIGSYS,  SIGUSR2, -1};
    Outcome fifteenth = inChild([&] {
        qo_bt_install("long", nullptr, callbacks, recordingCallback);
        raise(SIGSYS);
    });
    EXPECT_TRUE(fifteenth.exited(kResumed));
    EXPECT_NE(at(fifteenth.log, "callback for " + std::to_string(SIGSYS)), std::string::npos);
    Outcome sixteenth = inChild([&] {
        qo_bt_install("long", nullptr, callbacks, recordingCallback);
        raise(SIGUSR2);
    });
    // The dropped signal keeps its default action, so the child dies of the signal itself instead
    // of exiting with a status.
    EXPECT_TRUE(WIFSIGNALED(sixteenth.status) && WTERMSIG(sixteenth.status) == SIGUSR2);
}

TEST(Backtrace, InstallingLogsTheProcessNameAndRefusesAnImpossibleSignal) {
    Outcome ok = inChild([] { qo_bt_install("qo_JEKBUS", kCommonTrace, kCommonCallback, recordingCallback); });
    EXPECT_NE(at(ok.log, "[ST]:BT installed for qo_JEKBUS"), std::string::npos);
    const int impossible[] = {SIGKILL, -1};
    // The result is checked inside the child and passed on as its exit status: 0 when the call
    // returned -1. SIGKILL can't be caught, so the system refuses a handler for it.
    Outcome refused = inChild([&] { _exit(qo_bt_install("x", impossible, nullptr, nullptr) == -1 ? 0 : 1); });
    EXPECT_TRUE(refused.exited(0));
    EXPECT_NE(at(refused.log, "[ST]: error setting signal handler for 9 (Killed)"), std::string::npos);
}

// The symbols have the form of backtrace_symbols: module(name+offset) [address]. A mangled name is
// demangled, while a plain or empty one just gets "()". Without a parenthesis, or with the only
// '+' ahead of it, as in "./odd+name(x)", the symbol is logged whole.
TEST(Backtrace, FrameLines) {
    struct Case {
        const char* symbol;
        const char* line;
    } cases[] = {
        {"./prog(_ZN6bttest11crashInsideEi+0x1d) [0x401234]", "[ST]:  ./prog : bttest::crashInside(int)+0x1d, Addr: 401234"},
        {"./prog(main+0x10) [0x401234]", "[ST]:  ./prog : main()+0x10, Addr: 401234"},
        {"./prog(+0x10) [0x401234]", "[ST]:  ./prog : ()+0x10, Addr: 401234"},
        {"/lib/stripped [0x401234]", "[ST]:  /lib/stripped [0x401234], Addr: 401234"},
        {"./odd+name(x) [0x401234]", "[ST]:  ./odd+name(x) [0x401234], Addr: 401234"},
    };
    for (const Case& c : cases) {
        qotest::StderrCapture log;
        // The address at the end of the line comes from this argument and is printed in hex
        // without the 0x.
        qo_bt_log_frame(c.symbol, reinterpret_cast<void*>(0x401234));
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

}  // namespace

namespace {

// A stop that lands while the process is inside the logger: the callback logs too, so it must
// not run in the interrupted thread. Each child is stopped at a different moment of its loop.
TEST(Backtrace, StopWhileLoggingEndsWithZero) {
    for (int i = 0; i < 8; ++i) {
        // Carries one byte from the child once its handler is installed. A SIGTERM sent earlier
        // would meet the default action and kill the child.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            qotest::copyLogToStderr();
            qo_bt_install("logging", kCommonTrace, kCommonCallback, qo_bt_default_callback);
            ssize_t sent = write(ready[1], "r", 1);
            (void)sent;
            // Half of the time inside the logger, half outside: a stop thread that cannot get
            // the logger's lock costs its 2-s wait, so not every child should need it.
            volatile unsigned spin = 0;
            // Has no end of its own: only the SIGTERM, or the SIGKILL after the time limit, stops
            // the child.
            for (unsigned n = 0;; ++n) {
                syslog(LOG_ERR, "busy line %u with some length to it", n);
                for (int k = 0; k < 300000; ++k) spin = spin + 1;
            }
        }
        // With the parent's write end closed, a child that dies before it is ready makes the read
        // return 0 instead of blocking.
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // From 1 ms for the first child to 12.9 ms for the eighth (1000 + 1700 * 7 microseconds).
        usleep(1000 + 1700 * i);
        kill(child, SIGTERM);
        int status = -1;
        bool ended = false;
        // 500 polls of 10 ms give 5 s, which leaves room for the stop thread's 2-s wait.
        for (int step = 0; step < 500 && !ended; ++step) {
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            // The waitpid after it blocks, so a stuck child must be killed first; ended stays
            // false and the check below still fails.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "child " << i << " did not end within 5 s of SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i << " status " << status;
    }
}

}  // namespace
