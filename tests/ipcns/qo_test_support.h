// Helpers for tests of the messaging library.
#pragma once

#include <mqueue.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qotest {

// The first real user id of the queue budgets that takeOwnQueueBudget hands out.
constexpr uid_t kQueueUidBase = 1000000000;

// As root: gives this process and every program it starts a queue-memory budget of their
// own. Queue memory (RLIMIT_MSGQUEUE, 800 KB, not raised where CAP_SYS_RESOURCE is missing)
// is charged to the real user id across the whole machine, IPC and user namespaces
// included, so every test run, program and anything else root runs would share one budget.
// Only the real user id changes (to the base plus the pid, unique among running
// processes): the effective one stays 0, so the process keeps root, and access() keeps
// root's capabilities (SECBIT_NO_SETUID_FIXUP; without CAP_SETPCAP nothing changes). A
// program started from here runs as a "secure exec": the C library drops TMPDIR, LD_* and
// MALLOC_* from its environment, its parent-death signal is cleared, and a shell started
// without -p gives root up (dash and bash set the effective user id to the real one), so
// every shell script that programs or tests start under it begins with "#!/bin/sh -p" or
// runs as "sh -p". Returns the real user id now in force (unchanged when not root).
uid_t takeOwnQueueBudget();

// As root, for tests whose programs start shells and busybox applets (which give root up when
// the real and effective user ids differ) or programs that find their libraries by an
// $ORIGIN-relative path (refused in a secure exec): a queue budget of its own as a user of its
// own, all three user ids `uid` (the base plus a pid), with root's capabilities kept and passed on
// to every program it starts (ambient). What checks for user id 0 sees another user; a
// program that must run as root itself (dbus-daemon) is started after setresuid(0, 0, 0).
// Call it after the namespaces are set up and before any thread starts; starts the watcher of
// endLeftoversWhenDone. Returns the user id now in force (unchanged when it failed).
uid_t becomeOwnQueueUser(uid_t uid);

// True when this process has a queue budget of its own (takeOwnQueueBudget): queue memory
// that runs out is then this test's own doing, and nothing is gained by waiting for it.
bool hasOwnQueueBudget();

// Sets the stand-ins as the outside programs unless QO_RUNNER_DIR names a folder already
// (useStandInsUnlessSet), and QO_LOG_LEVEL to debug unless it is set, so programs under test
// write every level. As root: moves the process into a new IPC namespace and raises the
// queue limits there (msg_max 256, msgsize_max 1 MB), tries to lift this process's queue-memory limit and
// takes a queue budget of its own (takeOwnQueueBudget) with a watcher for what the process
// leaves (endLeftoversWhenDone) unless told not to, when it takes root's real user id (a
// test started under setpriv --ruid included). Call it before any thread starts. Then sets a queue
// prefix of its own ("<tag><pid>_"), since named semaphores live in /dev/shm, which no IPC
// namespace separates. True when the namespace was entered.
bool enterOwnIpcNamespace(const std::string& tag, bool ownQueueBudget = true);

// With a queue budget of its own (takeOwnQueueBudget): starts a watcher process that, once
// this process has ended in any way (a crash, CTest's SIGKILL at its time-out), ends with
// SIGKILL every process of this real user id that is left: the programs the test started,
// which lose the parent-death signal they set when they start under another real user id.
// Call it before any thread starts. Does nothing without a budget of its own.
void endLeftoversWhenDone();

// Sets an environment variable (a QO_* setting) while it lives and reloads the settings; the
// variable as it was (or unset) after, reloaded again.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Unlinks the files of this process's queue prefix in /dev/shm (named semaphores, the broker's
// alive marks): the machine's /dev/shm outlives every test, and a later test whose pid is the
// same would find them. Call it when the tests have ended.
void removeOwnSharedFiles();

// As root: moves the process into a new network namespace holding only a loopback device,
// brought up, so servers bind 127.0.0.1 and ports below 1024 without meeting the machine's
// or another test run's. Call it before any thread starts; programs started later inherit
// it. True when the namespace was entered.
bool enterOwnNetNamespace();

// As root: moves the process into a new mount namespace whose mounts stay private, so a
// test mounts and unmounts (file images on loop devices) without the machine seeing it;
// programs started later inherit it. Call it before any thread starts. True when entered.
bool enterOwnMountNamespace();

// Points the command runner at the stand-in programs (QO_RUNNER_DIR) unless the environment
// names a folder already, so a test binary run by hand never reaches a real program.
void useStandInsUnlessSet();

// From now on copies the log lines to standard error (LOG_PERROR), whatever QO_LOG_STDERR
// says, so a test binary run by hand sees the same log as under CTest.
void copyLogToStderr();

// Copies everything written to standard error while it lives, and copies the log lines there
// too (LOG_PERROR) whatever QO_LOG_STDERR says, so a test binary run by hand sees the same
// log as under CTest; text() returns what was captured so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;

private:
    int saved_ = -1;
    std::string file_;
};

// A temporary folder under $TMPDIR (default /tmp), removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Removes the content; the folder stays.
    void clear();

private:
    std::string path_;
};

// The clock seam (QO_CLOCK_FILE): a file in a temporary folder holding the offset in seconds
// that the programs add to the real-time clock; 0 when made. Pass path() to a program's
// environment, or useHere() for the test process itself.
class ClockFile {
public:
    ClockFile();
    ~ClockFile();  // undoes useHere()
    ClockFile(const ClockFile&) = delete;
    ClockFile& operator=(const ClockFile&) = delete;
    const std::string& path() const { return path_; }
    // Moves the clock: the file is replaced whole, so a reader sees the old or the new offset.
    void set(long long seconds);
    // Makes the clock read `when` now. The offset is whole seconds, so the clock reads `when`
    // only for the rest of the real clock's current second (the coarse clock's, which time()
    // reads): with less than half of it left, this waits for the next one, and a check a moment
    // later cannot meet the second after.
    void at(time_t when);
    // QO_CLOCK_FILE names this file in this process (settings reloaded).
    void useHere();

private:
    TempDir dir_;
    std::string path_;
    bool here_ = false;
};

// How often `needle` occurs in `text`.
int countOf(const std::string& text, const std::string& needle);

void writeFile(const std::string& path, const std::string& content);
// Makes each folder of `relative` ("/a/b/c") below root ("" for none), as mkdir -p does:
// false when one is not there afterwards.
bool makeFolders(const std::string& root, const std::string& relative);
std::string readFile(const std::string& path);

// How long a queue test without a budget of its own waits for queue memory that other
// tests hold before it fails.
constexpr long kQueueMemoryWaitMs = 60000;

// A raw queue named with the run-time prefix: created (O_RDWR) with the given geometry,
// removed when destroyed. Without a queue budget of its own, waits up to kQueueMemoryWaitMs
// for queue memory; a failure names the cause.
class RawQueue {
public:
    RawQueue(const std::string& systemName, long maxMsg, long msgSize, bool unlinkFirst = true);
    ~RawQueue();
    RawQueue(const RawQueue&) = delete;
    RawQueue& operator=(const RawQueue&) = delete;
    mqd_t get() const { return mq_; }
    const std::string& fullName() const { return full_; }
    // One message as received (bytes and priority); false when none within ms.
    bool receive(std::string& bytes, unsigned& priority, int ms = 1000);
    long count() const;
    bool send(const std::string& bytes, unsigned priority = 1);

private:
    std::string full_;
    mqd_t mq_ = (mqd_t)-1;
    long msgSize_ = 0;
};

// A queue wait's deadline, ms from now (mq_timedsend and mq_timedreceive wait on
// CLOCK_REALTIME).
struct timespec deadlineIn(int ms);

// Writes `text` with its NUL into a program's queue (named as the program names it), as its
// peers do; false when the queue is missing or stays full for ms (a program that stopped
// reading fails the test instead of holding it until CTest's time-out).
bool sendToQueue(const std::string& queue, const std::string& text, unsigned priority = 0, int ms = 5000);

// Milliseconds since `start`.
long msSince(std::chrono::steady_clock::time_point start);

// True when a thread of this process other than the caller sleeps in one of the kernel's wait
// channels named, or is inside one of the system calls numbered (the fallback for a kernel
// that names no wait channels): a test knows then that a thread is blocked where it means.
// With `named`, only the threads of that name count (a sanitizer's own threads sleep too).
bool anotherThreadWaitsIn(const std::vector<std::string>& channels, const std::vector<long>& calls,
                          const std::string& named = "");

// The same for another process's main thread (a forked child): true when it sleeps in one of
// the wait channels named or is inside one of the system calls numbered.
bool processWaitsIn(pid_t pid, const std::vector<std::string>& channels, const std::vector<long>& calls);

// The wait channels and system calls of a thread asleep in a pause (nanosleep) and of one
// asleep in a futex (a condition variable, a mutex, a semaphore), for the two above. The
// channel names the wait whichever call led there; the calls (a 32-bit C library with 64-bit
// time uses the *_time64 ones) are the fallback for a kernel that names none.
extern const std::vector<std::string> kPauseChannels, kFutexChannels;
std::vector<long> pauseCalls();
std::vector<long> futexCalls();

// SIGSTOP to the process, then waits (up to ms) until every thread of it has stopped: until
// then a thread asleep in mq_receive may still be handed a message a sender posts. False when
// it did not stop in time.
bool stopProcess(pid_t pid, int ms = 20000);

// Waits up to ms for the condition, checking it every `poll`; false when it never held.
bool waitUntil(const std::function<bool()>& condition, int ms,
               std::chrono::microseconds poll = std::chrono::milliseconds(10));

}  // namespace qotest
