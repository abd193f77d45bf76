/*
 * Hands the newest level from request() to the writer thread through pending_, guarded by lock_.
 * run() takes the level out, rewrites the configuration with the lock released, then sits out the
 * pause, which only a stop cuts short.
 */
#include "SyslogLevelPacer.h"

#include <pthread.h>
#include <syslog.h>

SyslogLevelPacer::SyslogLevelPacer(const SyslogLevelConf& conf, std::chrono::milliseconds pause)
    : conf_(conf), pause_(pause), thread_([this] { run(); }) {}

SyslogLevelPacer::~SyslogLevelPacer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SyslogLevelPacer::request(int level) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // If 3, 4 and 7 arrive during one rewrite, pending_ ends as 7 and folded_ as 2.
        if (pending_) ++folded_;
        pending_ = level;
    }
    wake_.notify_one();
}

void SyslogLevelPacer::run() {
    pthread_setname_np(pthread_self(), "SyslogLevel");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stop_ || pending_; });
        // Stop wins over a waiting level, which is then dropped unwritten.
        if (stop_) return;
        const int level = *pending_;
        const int folded = folded_;
        pending_.reset();
        folded_ = 0;
        hold.unlock();
        if (folded > 0) syslog(LOG_DEBUG, "Debug Logger: %d earlier level changes folded into this one", folded);
        conf_.apply(level);
        const auto next = std::chrono::steady_clock::now() + pause_;
        hold.lock();
        // What comes meanwhile waits in pending_ for the end of the pause.
        if (wake_.wait_until(hold, next, [this] { return stop_; })) return;
    }
}
