// A timer of the bridge: a handle onto one timer of the main loop (`QoLoopTimers`), with the
// calls the bridge makes on a timer (created, stopped, reset, re-timed, deleted). Its tick runs
// on the main loop's thread between two messages, so it shares the bridge's state with the
// handlers without a lock. Every call is made on that thread (handlers and ticks); a tick may
// delete, reset or re-time its own timer.
#pragma once

#include <string>

#include "qo_loop_timers.h"

class jekbus_timer {
public:
    using Tick = void (*)(void*);

    // Added to the loop disarmed; removed when the handle goes.
    jekbus_timer(QoLoopTimers& loop, std::string name);
    ~jekbus_timer();
    jekbus_timer(const jekbus_timer&) = delete;
    jekbus_timer& operator=(const jekbus_timer&) = delete;

    // Armed to tick every ms, the first after ms. 0, or -1 with a log when it exists already
    // (the running one is left as it is).
    int Create(int ms, Tick tick, void* argument);
    // Disarmed and forgotten; Create may make it again.
    void Delete();
    // Disarmed, still created; Reset arms it again.
    void Stop();
    // Armed again with its period (the next tick one whole period away): -1 when not created.
    int Reset();
    // Takes ms as its period and arms with it: -1 when not created.
    int ChangeExpiryTimeTo(int ms);
    // Created and not deleted, armed or not.
    bool is_timer_running() const { return created_; }

private:
    void expired();

    QoLoopTimers& loop_;
    QoLoopTimers::Id id_;
    bool created_ = false;
    int periodMs_ = 0;
    Tick tick_ = nullptr;
    void* argument_ = nullptr;
};
