#include "qo_test_support.h"

#include "qo_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qotest {

namespace {

void writeSysctl(const char* file, const char* value) {
    FILE* out = fopen(file, "w");
    if (!out) return;
    fputs(value, out);
    fclose(out);
}

}  // namespace

uid_t takeOwnQueueBudget() {
    if (geteuid() != 0) return getuid();
    const uid_t uid = kQueueUidBase + static_cast<uid_t>(getpid());
    // access() checks with the real user id and, unless this bit is set, without root's
    // capabilities: a test folder (0700) or /dev/net/tun would look closed to it.
    const int bits = prctl(PR_GET_SECUREBITS);
    if (bits < 0 || prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP) != 0) return getuid();
    if (setresuid(uid, 0, 0) != 0) return getuid();
    return uid;
}

uid_t becomeOwnQueueUser(uid_t uid) {
    if (geteuid() != 0) return getuid();
    // Capabilities survive the change of user (SECBIT_NO_SETUID_FIXUP) and every exec that
    // follows (inheritable and ambient).
    const int bits = prctl(PR_GET_SECUREBITS);
    if (bits < 0 || prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP) != 0) return getuid();
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return getuid();
    for (auto& word : data) word.inheritable = word.permitted;
    if (syscall(SYS_capset, &header, data) != 0) return getuid();
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (data[CAP_TO_INDEX(cap)].permitted & CAP_TO_MASK(cap))
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0);
    if (setresuid(uid, uid, uid) != 0) return getuid();
    endLeftoversWhenDone();
    return uid;
}

bool hasOwnQueueBudget() { return getuid() >= kQueueUidBase; }

bool enterOwnIpcNamespace(const std::string& tag, bool ownQueueBudget) {
    // Whatever uses the harness runs outside programs as stand-ins unless it named its own:
    // a program under test must never reboot, set the clock or kill by name on this machine.
    useStandInsUnlessSet();
    // Programs under test write every level unless a test says otherwise: without the setting
    // they would follow the data tree's level, and tests read their debug lines.
    setenv("QO_LOG_LEVEL", "debug", 0);
    bool entered = geteuid() == 0 && unshare(CLONE_NEWIPC) == 0;
    if (entered) {
        writeSysctl("/proc/sys/fs/mqueue/msg_max", "256");
        writeSysctl("/proc/sys/fs/mqueue/msgsize_max", "1048576");
    }
    if (geteuid() == 0) {
        // Refused without CAP_SYS_RESOURCE (containers, CI); the budget of its own still holds.
        struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_MSGQUEUE, &unlimited);
        if (ownQueueBudget) {
            takeOwnQueueBudget();
            endLeftoversWhenDone();
        } else
            setresuid(0, 0, 0);  // root's real user id too, however the test was started
    }
    setenv("QO_IPC_PREFIX", (tag + std::to_string(getpid()) + "_").c_str(), 1);
    qo::reloadSettings();
    // The semaphores and marks of the prefix go when this process ends, whichever main it has
    // (a benchmark's, the chaos run's); a child that ends without exec leaves them.
    static pid_t owner = 0;
    if (owner == 0)
        std::atexit([] {
            if (getpid() == owner) removeOwnSharedFiles();
        });
    owner = getpid();
    return entered;
}

namespace {

// The real user id in the second field of /proc/<pid>/status's "Uid:" line; -1 when gone.
long realUidOf(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 4, "Uid:") == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

// SIGKILL to every process of this real user id but the caller; the number it reached.
int killProcessesOfRealUid(uid_t uid) {
    int reached = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        if (realUidOf(entry->d_name) == (long)uid && kill((pid_t)pid, SIGKILL) == 0) ++reached;
    }
    closedir(proc);
    return reached;
}

}  // namespace

void endLeftoversWhenDone() {
    // Only a real user id of its own marks the test's processes: never root's.
    if (!hasOwnQueueBudget()) return;
    const uid_t uid = getuid();
    const pid_t test = getpid();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    fflush(stdout);
    fflush(stderr);
    if (fork() != 0) return;  // the test goes on (without a watcher when the fork failed)
    // The watcher keeps none of the test's output open: CTest reads it to its end.
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    if (null > 2) close(null);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == test) {
        int signal = 0;
        sigwait(&term, &signal);
    }
    // The test has ended, however: what it started and left goes too (a few rounds, for
    // processes started while the first went).
    for (int round = 0; round < 5 && killProcessesOfRealUid(uid) > 0; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    _exit(0);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
    qo::reloadSettings();
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
    qo::reloadSettings();
}

void removeOwnSharedFiles() {
    const char* prefix = getenv("QO_IPC_PREFIX");
    if (!prefix || !*prefix) return;
    const std::string own = prefix, semaphore = "sem." + own;
    DIR* folder = opendir("/dev/shm");
    if (!folder) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, own.size(), own) == 0 || name.compare(0, semaphore.size(), semaphore) == 0)
            names.push_back(name);
    }
    closedir(folder);
    for (const auto& name : names) unlink(("/dev/shm/" + name).c_str());
}

bool enterOwnNetNamespace() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

bool enterOwnMountNamespace() {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
    // Mounts made here must not travel back to the machine's namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void useStandInsUnlessSet() {
    setenv("QO_RUNNER_DIR", QO_TEST_STANDINS, 0);
    qo::reloadSettings();
}

void copyLogToStderr() { openlog(nullptr, LOG_PERROR, LOG_USER); }

StderrCapture::StderrCapture() {
    char name[] = "/tmp/qo_stderr_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    file_ = name;
    fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
    copyLogToStderr();
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    openlog(nullptr, qo::settings().logToStderr ? LOG_PERROR : 0, LOG_USER);
    dup2(saved_, 2);
    close(saved_);
    unlink(file_.c_str());
}

std::string StderrCapture::text() const {
    fflush(stderr);
    return readFile(file_);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/qo_test_XXXXXX";
    if (!mkdtemp(&name[0])) throw std::runtime_error("mkdtemp " + name);
    path_ = name;
}

TempDir::~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void TempDir::clear() {
    nftw(
        path_.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW* at) { return at->level > 0 ? remove(entry) : 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

ClockFile::ClockFile() : path_(dir_.path() + "/clock_offset") {
    set(0);
}

ClockFile::~ClockFile() {
    if (!here_) return;
    unsetenv("QO_CLOCK_FILE");
    qo::reloadSettings();
}

void ClockFile::set(long long seconds) {
    const std::string next = path_ + ".next";
    writeFile(next, std::to_string(seconds) + "\n");
    if (rename(next.c_str(), path_.c_str()) != 0) throw std::runtime_error("rename " + next);
}

void ClockFile::at(time_t when) {
    // The clock's readers take time(), the coarse clock, which turns its second up to a tick
    // after the fine one: taken from the fine clock at the very start of a second, the offset
    // would make them read `when` less one.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    while (now.tv_nsec > 500000000L) {
        const timespec rest{0, std::max(1000000000L - now.tv_nsec, 1000000L)};
        nanosleep(&rest, nullptr);
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    }
    set((long long)(when - now.tv_sec));
}

void ClockFile::useHere() {
    setenv("QO_CLOCK_FILE", path_.c_str(), 1);
    qo::reloadSettings();
    here_ = true;
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

bool makeFolders(const std::string& root, const std::string& relative) {
    const std::string path = root + relative;
    for (size_t at = root.size() + 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

RawQueue::RawQueue(const std::string& systemName, long maxMsg, long msgSize, bool unlinkFirst)
    : full_(qo::ipcName(systemName)), msgSize_(msgSize) {
    if (unlinkFirst) mq_unlink(full_.c_str());
    struct mq_attr attr {};
    attr.mq_maxmsg = maxMsg;
    attr.mq_msgsize = msgSize;
    // Without a budget of its own, every queue of the user draws on one memory budget
    // (RLIMIT_MSGQUEUE), shared with any other queue test running at the same time: wait for
    // room before giving up.
    const long patienceMs = hasOwnQueueBudget() ? 0 : kQueueMemoryWaitMs;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        mq_ = mq_open(full_.c_str(), O_RDWR | O_CREAT, 0600, &attr);
        if (mq_ != (mqd_t)-1) break;
        const int error = errno;
        const bool noRoom = error == EMFILE || error == ENOMEM;
        if (!noRoom || msSince(start) >= patienceMs) {
            throw std::runtime_error(
                "mq_open " + full_ + " (" + std::to_string(maxMsg) + " x " + std::to_string(msgSize) +
                "): " + strerror(error) +
                (!noRoom ? ""
                 : patienceMs == 0
                     ? " - this test's own queue memory (RLIMIT_MSGQUEUE) is used up"
                     : " - the queue memory of this user (RLIMIT_MSGQUEUE) stayed used up for " +
                           std::to_string(kQueueMemoryWaitMs / 1000) + " s; other queue tests hold it"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    struct mq_attr real {};
    mq_getattr(mq_, &real);
    msgSize_ = real.mq_msgsize;
}

RawQueue::~RawQueue() {
    if (mq_ != (mqd_t)-1) mq_close(mq_);
    mq_unlink(full_.c_str());
}

struct timespec deadlineIn(int ms) {
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

bool RawQueue::receive(std::string& bytes, unsigned& priority, int ms) {
    std::vector<char> buffer(msgSize_);
    const struct timespec deadline = deadlineIn(ms);
    ssize_t n = mq_timedreceive(mq_, buffer.data(), buffer.size(), &priority, &deadline);
    if (n < 0) return false;
    bytes.assign(buffer.data(), (size_t)n);
    return true;
}

long RawQueue::count() const {
    struct mq_attr attr {};
    mq_getattr(mq_, &attr);
    return attr.mq_curmsgs;
}

bool RawQueue::send(const std::string& bytes, unsigned priority) {
    return mq_send(mq_, bytes.data(), bytes.size(), priority) == 0;
}

bool sendToQueue(const std::string& queue, const std::string& text, unsigned priority, int ms) {
    const mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_WRONLY);
    if (mq == (mqd_t)-1) return false;
    const struct timespec deadline = deadlineIn(ms);
    const bool sent = mq_timedsend(mq, text.c_str(), text.size() + 1, priority, &deadline) == 0;
    mq_close(mq);
    return sent;
}

namespace {

// Whether the thread whose /proc folder is `dir` sleeps in one of the channels or calls.
bool waitsIn(const std::string& dir, const std::vector<std::string>& channels, const std::vector<long>& calls) {
    const std::string channel = readFile(dir + "/wchan");
    for (const std::string& wait : channels)
        if (channel == wait) return true;
    const std::string call = readFile(dir + "/syscall");
    for (long number : calls) {
        const std::string prefix = std::to_string(number) + " ";
        if (call.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

}  // namespace

bool anotherThreadWaitsIn(const std::vector<std::string>& channels, const std::vector<long>& calls,
                          const std::string& named) {
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (struct dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || self == task->d_name) continue;
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        if (!named.empty() && readFile(dir + "/comm") != named + "\n") continue;
        if (waitsIn(dir, channels, calls)) found = true;
    }
    closedir(tasks);
    return found;
}

bool processWaitsIn(pid_t pid, const std::vector<std::string>& channels, const std::vector<long>& calls) {
    return waitsIn("/proc/" + std::to_string(pid), channels, calls);
}

const std::vector<std::string> kPauseChannels = {"hrtimer_nanosleep", "do_nanosleep"};
const std::vector<std::string> kFutexChannels = {"futex_wait_queue_me", "futex_wait_queue", "futex_do_wait"};

std::vector<long> pauseCalls() {
    std::vector<long> calls = {(long)SYS_clock_nanosleep};
#ifdef SYS_nanosleep
    calls.push_back((long)SYS_nanosleep);
#endif
#ifdef SYS_clock_nanosleep_time64
    calls.push_back((long)SYS_clock_nanosleep_time64);
#endif
    return calls;
}

std::vector<long> futexCalls() {
    std::vector<long> calls = {(long)SYS_futex};
#ifdef SYS_futex_time64
    calls.push_back((long)SYS_futex_time64);
#endif
    return calls;
}

long msSince(std::chrono::steady_clock::time_point start) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

bool stopProcess(pid_t pid, int ms) {
    if (kill(pid, SIGSTOP) != 0) return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    return waitUntil(
        [&] {
            DIR* folder = opendir(tasks.c_str());
            if (!folder) return false;
            bool all = true;
            while (dirent* entry = readdir(folder)) {
                if (entry->d_name[0] == '.') continue;
                // The state follows the name in parentheses: "T" once the thread has stopped.
                const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
                const size_t name = stat.rfind(')');
                if (name == std::string::npos || stat.compare(name, 4, ") T ") != 0) all = false;
            }
            closedir(folder);
            return all;
        },
        ms);
}

bool waitUntil(const std::function<bool()>& condition, int ms, std::chrono::microseconds poll) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition()) return true;
        if (msSince(start) >= ms) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace qotest
