// A crash handler that cannot finish still ends the process, within its alarm's bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "qo_test_support.h"

// gcc names the address sanitizer with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QO_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

struct Ending {
    // Stays false when the child had to be killed, so a test that asserts it first cannot take the
    // SIGKILL left in status for the handler's own ending.
    bool ended = false;
    int status = -1;
    long ms = 0;
    std::string log;
};

// Runs the child program in the given mode for at most 30 s (then SIGKILL).
Ending runChild(const char* mode) {
    qotest::TempDir dir;
    const std::string logFile = dir.path() + "/stderr";
    const auto start = std::chrono::steady_clock::now();
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // Set before the exec because glibc reads its tunables at program start. With the thread
        // cache on, a small allocation could be served without the allocator's lock and the
        // handler would not block.
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        setenv("QO_LOG_STDERR", "1", 1);
        execl(QO_BT_HANG_CHILD, QO_BT_HANG_CHILD, mode, (char*)nullptr);
        // Reached only when the exec fails. 127 is a normal exit, so both tests' WIFSIGNALED
        // checks fail on it.
        _exit(127);
    }
    Ending ending;
    // 3000 polls of 10 ms make the 30 s.
    for (int i = 0; i < 3000 && !ending.ended; ++i) {
        ending.ended = waitpid(child, &ending.status, WNOHANG) == child;
        if (!ending.ended) usleep(10000);
    }
    ending.ms = qotest::msSince(start);
    if (!ending.ended) {
        kill(child, SIGKILL);
        waitpid(child, &ending.status, 0);
    }
    ending.log = qotest::readFile(logFile);
    return ending;
}

TEST(BacktraceHang, CallbackThatNeverReturnsIsEndedByTheAlarm) {
    const Ending ending = runChild("callback-hangs");
    ASSERT_TRUE(ending.ended) << ending.log;
    EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGALRM) << ending.status;
    // A lower bound, so that an ending well before the alarm is due fails too.
    EXPECT_GE(ending.ms, 9000);
    EXPECT_NE(ending.log.find("[ST]:----- stack trace start"), std::string::npos) << ending.log;
    EXPECT_NE(ending.log.find("[ST]:----- stack trace end ------"), std::string::npos) << ending.log;
}

TEST(BacktraceHang, FaultWhileTheAllocatorsLockIsHeldStillEnds) {
#if defined(QO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer brings its own allocator and malloc_stats";
#else
    const Ending ending = runChild("fault-in-allocator");
    ASSERT_TRUE(ending.ended) << ending.log;
    // Which signal ends it is left open, and no trace line is required, as the handler may block
    // before writing one. A normal exit, such as 3 after malloc_stats returned, fails.
    EXPECT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
#endif
}

}  // namespace
