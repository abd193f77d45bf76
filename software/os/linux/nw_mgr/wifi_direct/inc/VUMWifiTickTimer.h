// The Wi-Fi Direct group's one-second timer. Its thread never touches the group manager: it
// counts due ticks and posts one wake-up text to the program's queue when none is pending,
// without ever blocking on a full queue; the main loop then runs every due tick in order
// (takeDueTicks), so a tick never runs beside another handler. Periods follow QO_TIME_SCALE.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <mqueue.h>

class VUMWifiTickTimer {
public:
    // The text posted to the queue.
    static const char* const kWakeUp;

    // queueName: the program's queue ("/qo_nw_mgr" + suffix), opened for non-blocking writes.
    explicit VUMWifiTickTimer(const std::string& queueName);
    ~VUMWifiTickTimer();
    VUMWifiTickTimer(const VUMWifiTickTimer&) = delete;
    VUMWifiTickTimer& operator=(const VUMWifiTickTimer&) = delete;

    // First tick one period from now, then every period. False when the thread could not start.
    bool arm();
    // No more ticks; ticks counted and not yet taken are dropped.
    void disarm();
    bool armed() const;
    // The ticks due since the last call (main thread, on the wake-up); a new wake-up may follow.
    int takeDueTicks();

private:
    void run();

    std::string queueName_;
    mqd_t queue_ = (mqd_t)-1;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stopping_ = false;
    bool armed_ = false;
    bool wakeUpPending_ = false;
    int due_ = 0;
    unsigned generation_ = 0;  // moves on at every arm and disarm
};
