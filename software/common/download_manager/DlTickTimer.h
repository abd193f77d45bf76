// A periodic tick on a named thread of its own (monotonic clock): first tick after one period,
// then every period. Joined when destroyed, so no tick runs after its owner is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class DlTickTimer {
public:
    DlTickTimer(const std::string& name, long periodMs, std::function<void()> onTick);
    ~DlTickTimer();
    DlTickTimer(const DlTickTimer&) = delete;
    DlTickTimer& operator=(const DlTickTimer&) = delete;

    // False when the thread could not be started.
    bool running() const { return thread_.joinable(); }

private:
    void run();

    std::string name_;
    long periodMs_;
    std::function<void()> onTick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};
