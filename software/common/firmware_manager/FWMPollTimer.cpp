#include "FWMPollTimer.h"

#include <pthread.h>
#include <syslog.h>

#include <chrono>
#include <system_error>

FWMPollTimer::FWMPollTimer(std::function<void()> onTick, long firstMs, long periodMs)
    : onTick_(std::move(onTick)), firstMs_(firstMs), periodMs_(periodMs > 0 ? periodMs : 1) {
    try {
        thread_ = std::thread(&FWMPollTimer::run, this);
    } catch (const std::system_error&) {
        syslog(LOG_ERR, "FWMGR-CORE::%s@%d: Cannot create timer!", "CreatePollTimer", 846);
    }
}

FWMPollTimer::~FWMPollTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FWMPollTimer::run() {
    pthread_setname_np(pthread_self(), "fwmPollTimer");
    // Deadlines follow each other by the period, so a slow tick does not shift the next ones.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
        lock.unlock();
        onTick_();
        lock.lock();
        next += std::chrono::milliseconds(periodMs_);
    }
}
