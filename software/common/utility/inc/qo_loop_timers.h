// Timers of one loop: deadlines on the monotonic clock that the loop's own thread waits for and runs.
// The loop asks waitMs() how long it may sleep (its queue receive or poll time-out), then calls
// runDue(), which runs every due tick on the loop's thread. Other threads may arm, disarm and remove
// timers at any time; setWake() lets such an arm wake a loop that sleeps past the new deadline.
// Periods come already divided by QO_TIME_SCALE (qo::scaled) from the caller.
#pragma once

#include <mqueue.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QoLoopTimers {
public:
    using Id = int;

    // The longest wait of a loop when no deadline comes sooner (a message or a wake ends it).
    static constexpr long kIdleWaitMs = 600000;

    // A new disarmed timer; ids are never reused, so a stale id is ignored by every call.
    Id add(std::string name, std::function<void()> tick);
    // First tick after firstMs, then one every periodMs (0: once). Re-arming moves the deadline.
    void arm(Id id, long firstMs, long periodMs = 0);
    void disarm(Id id);
    bool armed(Id id) const;
    // A tick already running finishes; no later one starts.
    void remove(Id id);
    std::string name(Id id) const;  // empty for an unknown id

    // Milliseconds until the earliest deadline (0 when one is due, rounded up otherwise so the loop
    // does not wake just before it), at most atMostMs.
    long waitMs(long atMostMs) const;
    // Runs every tick due now on the caller's thread, earliest deadline first, and returns how many
    // ran. A periodic timer's next deadline is its last one plus the period, skipping the periods
    // already past, so a late loop runs a tick once and not once per missed period. A timer armed
    // by a tick waits for the next call (the loop's next waitMs() is then 0 if it is due).
    int runDue();

    // The wait of a loop that reads a message queue: a message of `queue` into buffer (as
    // mq_receive), or -1 with errno ETIMEDOUT once the earliest deadline is due or atMostMs
    // passed. The wait runs on the monotonic clock, so setting the date does not stretch it.
    // No queue (-1): -1 with errno EBADF at once.
    ssize_t receive(mqd_t queue, char* buffer, size_t size, long atMostMs) const;

    // Called by arm() when the new deadline is earlier than every other armed one, outside the lock,
    // so a loop asleep in a wait can wake (e.g. an empty message to its own queue). It must not
    // block. Not called for an arm from a tick on the thread inside runDue(): that loop asks
    // waitMs() again before it sleeps.
    void setWake(std::function<void()> wake);

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::string name;
        std::shared_ptr<std::function<void()>> tick;  // shared so a tick may remove its own timer
        bool armed = false;
        Clock::time_point deadline;
        Clock::duration period{0};
        unsigned long armedIn = 0;  // arms_ when last armed
    };

    mutable std::mutex mutex_;
    std::map<Id, Timer> timers_;      // guarded by mutex_
    Id nextId_ = 1;                   // guarded by mutex_
    unsigned long arms_ = 0;          // guarded by mutex_; counts arm() calls
    std::function<void()> wake_;      // guarded by mutex_
    std::thread::id runningOn_;       // guarded by mutex_; the thread inside runDue(), if any
};
