/*
 * Calls a function at a fixed period on its own thread until the destructor sets stop_, wakes the
 * wait and joins.
 */
#include "DlTickTimer.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

// Linux thread names hold 15 characters, and a longer one would be refused. A period below 1 ms
// becomes 1, so the loop cannot spin.
DlTickTimer::DlTickTimer(const std::string& name, long periodMs, std::function<void()> onTick)
    : name_(name.substr(0, 15)), periodMs_(periodMs > 0 ? periodMs : 1), onTick_(std::move(onTick)) {
    try {
        // A failed start leaves thread_ not joinable, which running() reports.
        thread_ = std::thread(&DlTickTimer::run, this);
    } catch (const std::system_error&) {
    }
}

DlTickTimer::~DlTickTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DlTickTimer::run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    // Deadlines follow each other by the period, so a slow tick does not shift the next ones.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
        // Released during the callback, so the destructor can set stop_ meanwhile; its join still
        // waits for the callback to return.
        lock.unlock();
        onTick_();
        lock.lock();
        next += std::chrono::milliseconds(periodMs_);
    }
}
