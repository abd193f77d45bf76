// A timer of the bridge whose callback runs under the bridge lock. The owner creates and
// deletes it only while holding that lock; a callback that is still waiting for the lock
// when its timer is deleted sees the timer gone and does nothing (so Delete, which waits
// for a callback under way, never waits on a callback that waits on the lock).
#pragma once

#include <atomic>
#include <mutex>

#include "p2p_if_timer.h"

class jekbus_timer {
public:
    using Lock = std::recursive_timed_mutex;
    using Tick = void (*)(void*);

    explicit jekbus_timer(Lock& bridgeLock) : lock_(bridgeLock) {}
    jekbus_timer(const jekbus_timer&) = delete;
    jekbus_timer& operator=(const jekbus_timer&) = delete;

    // Under the bridge lock. 0, or -1 with the link's log when one exists already.
    int Create(int ms, Tick tick, void* argument);
    void Delete();
    void Stop() { timer_.Stop(); }  // disarmed; Reset arms it again
    int Reset() { return timer_.Reset(); }
    int ChangeExpiryTimeTo(int ms) { return timer_.ChangeExpiryTimeTo(ms); }
    bool is_timer_running() const { return live_; }

private:
    static void expired(void* self);

    Lock& lock_;
    p2p_if_timer timer_;       // bridge lock
    std::atomic<bool> live_{false};
    Tick tick_ = nullptr;      // bridge lock
    void* argument_ = nullptr; // bridge lock
};
