/*
 * Calls onTick_ from a thread of its own, first after firstMs and then by the period, until the
 * destructor sets stop_ under mutex_, wakes the wait and joins.
 */
#include "qo_periodic_timer.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

QoPeriodicTimer::QoPeriodicTimer(const std::string& name, long firstMs, long periodMs, std::function<void()> onTick)
    : name_(name.substr(0, 15)), onTick_(std::move(onTick)), firstMs_(firstMs), periodMs_(periodMs > 0 ? periodMs : 1) {
    try {
        thread_ = std::thread(&QoPeriodicTimer::run, this);
    } catch (const std::system_error&) {
        // running() tells the owner.
    }
}

QoPeriodicTimer::~QoPeriodicTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void QoPeriodicTimer::run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    // Deadlines follow each other by the period, so a slow tick does not shift the next ones.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
        // The tick runs without mutex_, so the destructor can set stop_ meanwhile; its join still
        // waits for the tick to return.
        lock.unlock();
        onTick_();
        lock.lock();
        // With a period of 100, a tick lasting 250 is followed by two at once.
        next += std::chrono::milliseconds(periodMs_);
    }
}
