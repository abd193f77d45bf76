/*
 * Starts outside programs in two ways that share path resolution, the argument array and the exec
 * step. run() connects the child to two pipes, feeds input and collects output in one poll loop,
 * then reaps the child and turns its wait status into a single number. spawn() puts the child on
 * /dev/null and returns at once. Both finish everything that allocates or takes a lock before
 * fork, because the child of a threaded process may find those locks held forever.
 */
#include "qo_runner.h"

#include "qo_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

namespace qo {
namespace {

// Closes a descriptor once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    // A second owner would close the same number again, perhaps after it was reused for another
    // file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The pointers borrow from exe and argv, so both must stay alive and unchanged until exec. The
// program sees the resolved path as its argv[0].
std::vector<char*> argvPointers(const std::string& exe, const std::vector<std::string>& argv) {
    std::vector<char*> ptrs;
    ptrs.reserve(argv.size() + 1);
    ptrs.push_back(const_cast<char*>(exe.c_str()));
    for (size_t i = 1; i < argv.size(); ++i) ptrs.push_back(const_cast<char*>(argv[i].c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

// In the child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const std::string& exe, char* const* args) {
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and exec, so signals blocked in the calling thread would
    // otherwise stay blocked in the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (exe.find('/') != std::string::npos) {
        execv(exe.c_str(), args);
    } else {
        execvp(exe.c_str(), args);
    }
    // Reached only when exec failed; _exit leaves the parent's copied stdio buffers and exit
    // handlers alone.
    _exit(127);
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 137.
int decodeStatus(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

}  // namespace

std::string resolveProgram(const std::string& program) {
    const std::string& dir = settings().runnerDir;
    if (dir.empty()) return program;
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept. With the folder /tmp/s,
    // /sbin/reboot becomes /tmp/s/reboot.
    std::string base = program.substr(program.find_last_of('/') + 1);
    return dir + "/" + base;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) return result;
    const std::string exe = resolveProgram(argv[0]);
    if (!settings().runnerDir.empty() && access(exe.c_str(), X_OK) != 0) {
        result.status = 127;
        return result;
    }
    std::vector<char*> args = argvPointers(exe, argv);

    int outPipe[2];
    int inPipe[2];
    // Close-on-exec keeps the original pipe ends out of the program, which would otherwise hold
    // its own input open and never see its end. The dup2 copies do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
    Fd inRead(inPipe[0]);
    Fd inWrite(inPipe[1]);

    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(inRead.get(), STDIN_FILENO);
        dup2(outWrite.get(), STDOUT_FILENO);
        dup2(outWrite.get(), STDERR_FILENO);
        execChild(exe, args.data());
    }
    // While the parent held this write end, reading the output would never reach end of file.
    outWrite.reset();
    inRead.reset();

    // Feed the input without blocking on a program that does not read it.
    size_t inputSent = 0;
    if (options.input.empty()) inWrite.reset();
    else fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool timedOut = false;
    char buffer[4096];
    while (outRead.get() >= 0) {
        struct pollfd fds[2];
        int count = 0;
        fds[count++] = {outRead.get(), POLLIN, 0};
        if (inWrite.get() >= 0) fds[count++] = {inWrite.get(), POLLOUT, 0};
        int waitMs = -1;
        if (options.timeoutSeconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(left);
        }
        int ready = poll(fds, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count > 1 && fds[1].revents) {
            ssize_t n = write(inWrite.get(), options.input.data() + inputSent, options.input.size() - inputSent);
            if (n > 0) inputSent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) inWrite.reset();
            if (inputSent >= options.input.size()) inWrite.reset();
        }
        // A hang-up without data counts too: read then returns 0 and the loop ends.
        if (fds[0].revents) {
            ssize_t n = read(outRead.get(), buffer, sizeof buffer);
            if (n > 0) {
                // With maxOutput 5000, a first read of 4096 bytes leaves room for 904; later bytes
                // are still drained so the program does not block on a full pipe.
                size_t room = options.maxOutput > result.output.size() ? options.maxOutput - result.output.size() : 0;
                result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                outRead.reset();
            }
        }
    }
    if (timedOut) kill(pid, SIGKILL);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return result;
    }
    // A timed-out program reports -1, not the 137 its SIGKILL would decode to.
    result.status = timedOut ? -1 : decodeStatus(wstatus);
    return result;
}

pid_t spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    const std::string exe = resolveProgram(argv[0]);
    if (!settings().runnerDir.empty() && access(exe.c_str(), X_OK) != 0) return -1;
    std::vector<char*> args = argvPointers(exe, argv);
    // Read before fork because settings() takes a mutex.
    const bool keepStderr = settings().logToStderr;
    pid_t pid = fork();
    // The parent leaves here, also with -1 when fork failed. A later exec failure shows only as
    // exit status 127 when the child is reaped.
    if (pid != 0) return pid;
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        if (!keepStderr) dup2(devNull, STDERR_FILENO);
        // If the caller had a standard descriptor closed, open may have returned that very number,
        // which must then stay open.
        if (devNull > STDERR_FILENO) close(devNull);
    }
    execChild(exe, args.data());
}

}  // namespace qo
