// The firmware manager's periodic tick: a named thread on the monotonic clock, first tick
// 300 s after start, then every 120 s (both through QO_TIME_SCALE). It only calls the given
// function; the work of a tick runs on the main loop. Joined when destroyed.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class FWMPollTimer {
public:
    FWMPollTimer(std::function<void()> onTick, long firstMs, long periodMs);
    ~FWMPollTimer();
    FWMPollTimer(const FWMPollTimer&) = delete;
    FWMPollTimer& operator=(const FWMPollTimer&) = delete;

    // False when the thread could not be started.
    bool running() const { return thread_.joinable(); }

private:
    void run();

    std::function<void()> onTick_;
    long firstMs_, periodMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};
