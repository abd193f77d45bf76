/*
 * Runs one child program and starts it again when it ends. Handlers start and stop it while
 * WatchProcess polls it in a loop until told to stop, then kills it. They share pid_, arguments_
 * and the start check under lock_; a pid_ of 0 means no child. The long pauses run without the
 * lock, so the state is checked again after them.
 */
#include "QoProcessObj.h"

#include "RgwPause.h"
#include "qo_runner.h"
#include "qo_settings.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr long kStartPauseMs = 10000;
constexpr long kStopPauseMs = 5000;
constexpr long kWatchPauseMs = 2000;
// With one monitor and a running child, 300 passes of 2000 ms put about ten minutes between log
// lines; a second monitor shortens that, as the counter is shared.
constexpr int kWatchLogPasses = 300;

// Shared by both monitors, only for the log line.
std::atomic<int> watchPasses{0};

}  // namespace

QoProcessObj::QoProcessObj(const std::string& programPath) : path_(programPath) {}

void QoProcessObj::SetStartCheck(std::function<bool()> check) {
    std::lock_guard<std::mutex> guard(lock_);
    startCheck_ = std::move(check);
}

int QoProcessObj::StartProcess(const std::string& a1, const std::string& a2, const std::string& a3) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Stored before the pause, so a restart by the monitor in the meantime already uses the
        // new arguments.
        arguments_ = {a1, a2, a3};
    }
    pauseMs(kStartPauseMs);
    std::lock_guard<std::mutex> guard(lock_);
    return startLocked(nullptr);
}

// Needs lock_ held and three arguments stored. On -1 no child is left, since the old one is killed
// before any check.
int QoProcessObj::startLocked(const std::atomic<bool>* stop) {
    // A child made meanwhile by another start (a handler and the monitor both pause before
    // they fork) keeps no port: one child runs, with the arguments given last.
    killLocked();
    if (stop != nullptr && *stop) return -1;
    // Runs under lock_, which is not recursive, so the check must not call a method of this object
    // that takes it.
    if (startCheck_ && !startCheck_()) {
        syslog(LOG_INFO, "Not starting %s: not allowed now", path_.c_str());
        return -1;
    }
    const std::string program = qo::path(path_);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    syslog(LOG_ERR, "Starting program as: %s %s %s %s \n", program.c_str(), arguments_[0].c_str(),
           arguments_[1].c_str(), arguments_[2].c_str());
    // Nothing of the gateway reaches the instance: descriptors opened without close-on-exec
    // (a stream's log file) get it now. The gateway itself never execs anything else.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    const pid_t child = qo::spawn(argv);
    if (child <= 0) {
        syslog(LOG_ERR, "Could not create a new process Error = %d \n", errno);
        pid_ = 0;
        return -1;
    }
    pid_ = child;
    syslog(LOG_ERR, "Child with PID %d for %s\n", (int)child, path_.c_str());
    return 0;
}

int QoProcessObj::StopProcess() {
    pauseMs(kStopPauseMs);
    KillChild();
    return 0;
}

void QoProcessObj::KillChild() {
    std::lock_guard<std::mutex> guard(lock_);
    killLocked();
}

// Needs lock_ held, and keeps it until the child has ended, however long that takes. Waiting here
// also reaps the child, so no zombie remains.
void QoProcessObj::killLocked() {
    if (pid_ > 0) {
        syslog(LOG_ERR, "Killing Child process with PID %d\n", (int)pid_);
        kill(pid_, SIGTERM);
        int status = 0;
        // A signal can interrupt the wait; only that case is retried.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = 0;
}

void QoProcessObj::WatchProcess(const std::atomic<bool>& stop, const std::function<void()>& onRestart) {
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        if (pid_ == 0) {
            guard.unlock();
            if (stop) break;
            pauseMs(kWatchPauseMs);
            continue;
        }
        if (watchPasses >= kWatchLogPasses) {
            syslog(LOG_DEBUG, "watching child process with PID %d", (int)pid_);
            watchPasses = 1;
        } else {
            ++watchPasses;
        }
        int status = 0;
        // WNOHANG returns 0 while the child runs. Holding lock_ keeps killLocked from reaping the
        // same PID in between. An error counts as ended too, since there is then no child to wait
        // for.
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        const bool ended = waited < 0 || (waited == pid_ && (WIFEXITED(status) || WIFSIGNALED(status)));
        if (waited < 0) syslog(LOG_ERR, "WatchProcess(): waitpid() error\n");
        if (!ended) {
            guard.unlock();
            if (stop) break;
            pauseMs(kWatchPauseMs);
            continue;
        }
        syslog(LOG_ERR, "WatchProcess(): child process (pid=%d) exited.. restarting\n", (int)waited);
        // Cleared before the lock is released: the PID is already reaped and could be reused, so a
        // KillChild during the pause must not signal it.
        pid_ = 0;
        guard.unlock();
        if (stop) break;
        pauseMs(kStartPauseMs);
        {
            // The stop flag goes along because it may have been set during the pause. onRestart
            // runs only after a successful start and under lock_, so it must not call back into
            // the locking methods. After a refused start pid_ stays 0 and the loop idles until a
            // handler starts the child.
            std::lock_guard<std::mutex> again(lock_);
            // A handler may have started or stopped the instance meanwhile: its choice stands.
            if (pid_ == 0 && !arguments_.empty() && startLocked(&stop) == 0 && onRestart) onRestart();
        }
        pauseMs(kWatchPauseMs);
    }
    pauseMs(kStopPauseMs);
    KillChild();
    syslog(LOG_ERR, "WatchProcess(): Stopping web-server and exiting !!!!! \n");
}

pid_t QoProcessObj::Pid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pid_;
}

std::vector<std::string> QoProcessObj::Arguments() const {
    std::lock_guard<std::mutex> guard(lock_);
    return arguments_;
}
