// A named thread that waits for the deadlines of its own QoLoopTimers and runs their ticks, for
// a part whose ticks must not wait for its main loop (or that has none). Arming from any thread
// wakes it. Stopped and joined when destroyed, so no tick runs after its owner is gone.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "qo_loop_timers.h"

class QoTimerThread {
public:
    // name: the thread's name (at most 15 characters are kept).
    explicit QoTimerThread(std::string name);
    ~QoTimerThread();
    QoTimerThread(const QoTimerThread&) = delete;
    QoTimerThread& operator=(const QoTimerThread&) = delete;

    QoLoopTimers& timers() { return timers_; }
    // Starts the thread; false when it could not (the timers then never run).
    bool start();
    // Ends the thread after the tick it may be running; no tick runs once this returns. A tick
    // must not call it.
    void stop();

private:
    void run();

    std::string name_;
    QoLoopTimers timers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false, stop_ = false;  // guarded by mutex_
    std::thread thread_;
};
