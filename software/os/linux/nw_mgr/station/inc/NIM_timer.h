// One timer of the station manager: a thread of its own that sleeps until the next expiry and
// runs the callback there, once or every period. Times follow QO_TIME_SCALE. The callback gets
// the arming's generation, which moves on at every arm, disarm and delete, so an expiry posted
// to the main queue can be told stale once the timer was set again. A disarm or delete waits
// for a callback in flight (unless called from the callback itself), so after it returns no
// callback runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class NIM_timer {
public:
    typedef std::function<void(unsigned generation)> Callback;

    NIM_timer() = default;
    ~NIM_timer();
    NIM_timer(const NIM_timer&) = delete;
    NIM_timer& operator=(const NIM_timer&) = delete;

    // Starts the timer's thread (not armed); false when it could not.
    bool createTimer(const std::string& name, Callback callback);
    // Arms the timer (first expiry, then the period; a zero period fires once); all zero
    // disarms. False when the timer was not created or was deleted.
    bool ControlTimer(long firstS, long firstNs, long periodS, long periodNs);
    void deleteTimer();

    bool created() const;
    bool armed() const;
    unsigned generation() const;

private:
    void run();

    std::string name_;
    Callback callback_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    // Under lock_:
    bool created_ = false;
    bool stopping_ = false;
    bool armed_ = false;
    bool inCallback_ = false;
    unsigned generation_ = 0;
    std::chrono::nanoseconds first_{0};
    std::chrono::nanoseconds period_{0};
};
