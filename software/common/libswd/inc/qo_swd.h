// The software watchdog: a timer puts "monitorThreads" into the program's own main queue
// every period; only when the main loop takes it out and hands it to qo_swd_monitor is the
// service manager told "WATCHDOG=1". A hung main loop stops the notifications.
#pragma once

#include "qo_pushpull_api.h"
#include "qo_timer_thread.h"

#include <map>
#include <memory>
#include <string>

// A watched thread's counter (no operation of this system registers one).
struct softWatchdogCounter {
    int count = 0;
    int limit = 0;
};
typedef std::map<std::string, softWatchdogCounter> SwdMap;

class QO_SWD {
public:
    // 0 initialised (or already); -1 when the main-queue handle cannot be made or the period
    // is not positive (the object then stays, without a timer).
    static int qo_swd_init(const char* main_queue_name, const std::string& suffix, int period_seconds);
    // 0 notified; -258 not a monitor message; -1 no watchdog object.
    static int qo_swd_monitor(const char* message);
    // -1: no watched thread exists; the call is logged.
    static int qo_swd_thread_notify(const char* thread_name);
    // Stops the timer, waits for a running expiry to finish, then frees the object. 0.
    static int qo_swd_terminate();

    // The transmit-queue handle on the main queue, or null.
    std::unique_ptr<QoPushpullTransmitQueue> qo_swd_get_qHandler(const char* queue_name, const std::string& suffix);
    // The expiry every period_seconds, on the watchdog's own thread: 0, or -1 (logged).
    int createTimer(int period_seconds);
    // Delivers "monitorThreads" within one second: 0, or -1 (logged).
    int qo_swd_post();

    static QO_SWD* instance;

private:
    QO_SWD() = default;

    int mainRespTime = 0;  // the period in seconds
    std::unique_ptr<QoPushpullTransmitQueue> swd_main_queue_handle;
    SwdMap swd_map;  // watched threads; nothing registers one, so it stays empty
    std::unique_ptr<QoPushpullApi> pushpull;
    // Its expiries post one at a time; stopped and joined before the object goes.
    QoTimerThread timerThread{"qo_swd"};
};
