// A periodic timer on the realtime clock whose callback runs on a notification thread of its
// own (a timerfd read by a named thread). Delete() and destruction stop that thread and wait
// for a callback under way, so a callback never runs on a timer that has gone; a callback may
// delete its own timer. The calls themselves are not locked: the owner makes them from one
// thread at a time.
#pragma once

#include <time.h>

#include <memory>

class p2p_if_timer {
public:
    using Callback = void (*)(void*);

    p2p_if_timer() = default;
    ~p2p_if_timer();
    p2p_if_timer(const p2p_if_timer&) = delete;
    p2p_if_timer& operator=(const p2p_if_timer&) = delete;

    // Creates and arms the timer (first expiry after ms, then every ms). 0, or -1 with a log
    // when a timer exists already (the running one is left as it is).
    int Create(int ms, Callback callback, void* argument);
    // Disarms; the timer stays created.
    void Stop();
    // Disarms and re-arms with the stored period: -1 without a timer, else 0.
    int Reset();
    // Stores ms as the period and arms with it: -1 without a timer, else the arming result.
    int ChangeExpiryTimeTo(int ms);
    // Deletes the timer and forgets it.
    void Delete();
    bool is_timer_running() const;

    struct State;

private:
    void setPeriod(int ms);
    int arm();

    std::shared_ptr<State> state_;  // shared with the notification thread
    struct itimerspec period_ {};
};
