// A periodic tick on a named thread of its own (monotonic clock): the first tick after
// firstMs, then one every periodMs. It only calls the given function. Joined when destroyed,
// so no tick runs after its owner is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QoPeriodicTimer {
public:
    // name: the thread's name (at most 15 characters are kept).
    QoPeriodicTimer(const std::string& name, long firstMs, long periodMs, std::function<void()> onTick);
    ~QoPeriodicTimer();
    QoPeriodicTimer(const QoPeriodicTimer&) = delete;
    QoPeriodicTimer& operator=(const QoPeriodicTimer&) = delete;

    // False when the thread could not be started.
    bool running() const { return thread_.joinable(); }

private:
    void run();

    std::string name_;
    std::function<void()> onTick_;
    long firstMs_, periodMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};
