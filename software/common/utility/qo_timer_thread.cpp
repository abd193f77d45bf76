/*
 * Runs the due callbacks of timers_ on one thread, which sleeps until the nearest deadline, the
 * idle limit, or a wake that sets woken_ or stop_ under mutex_.
 */
#include "qo_timer_thread.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

QoTimerThread::QoTimerThread(std::string name) : name_(name.substr(0, 15)) {
    timers_.setWake([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        wake_.notify_all();
    });
}

QoTimerThread::~QoTimerThread() {
    stop();
    timers_.setWake(nullptr);
}

bool QoTimerThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return true;
    stop_ = false;
    try {
        thread_ = std::thread(&QoTimerThread::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void QoTimerThread::stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Moved out so the join happens without mutex_, which run() must take again to leave its
        // loop; start() then finds thread_ empty.
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
}

void QoTimerThread::run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The wait is asked afresh each turn, under mutex_: an arm's wake that came before
        // it finds woken_ set, one that comes during it notifies.
        const long waitMs = timers_.waitMs(QoLoopTimers::kIdleWaitMs);
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return woken_ || stop_; });
        woken_ = false;
        if (stop_) break;
        // Ticks run unlocked: an arm from another thread may call the wake hook, which takes
        // mutex_.
        lock.unlock();
        timers_.runDue();
        lock.lock();
    }
}
