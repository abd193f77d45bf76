#include "qo_swd.h"

#include "qo_settings.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>

#include <cstring>
#include <mutex>

QO_SWD* QO_SWD::instance = nullptr;

namespace {

const char kMonitorText[] = "monitorThreads";
const int kPostBudgetMs = 1000;

// Guards `instance` against its release by qo_swd_terminate, for a thread's report that
// reads the object. The expiries need no lock: the timer thread ends before the object goes.
std::mutex instanceLock;

}  // namespace

int QO_SWD::qo_swd_init(const char* main_queue_name, const std::string& suffix, int period_seconds) {
    if (instance) {
        syslog(LOG_DEBUG, "[SWD]:qo_swd_init - Already inited");
        return 0;
    }
    syslog(LOG_DEBUG, "[SWD]:qo_swd_init - Creating SWD instance");
    QO_SWD* swd = new QO_SWD();
    {
        std::lock_guard<std::mutex> guard(instanceLock);
        instance = swd;
    }
    swd->swd_main_queue_handle = swd->qo_swd_get_qHandler(main_queue_name, suffix);
    if (!swd->swd_main_queue_handle || period_seconds <= 0) return -1;
    swd->createTimer(period_seconds);
    syslog(LOG_DEBUG, "[SWD]:initialized  for %s\n", main_queue_name);
    return 0;
}

std::unique_ptr<QoPushpullTransmitQueue> QO_SWD::qo_swd_get_qHandler(const char* queue_name,
                                                                      const std::string& suffix) {
    pushpull.reset(new QoPushpullApi(suffix));
    const qo::Settings& geometry = qo::settings();
    std::unique_ptr<QoPushpullTransmitQueue> handle = QoPushpullApi::create_transmit_queue(
        queue_name ? queue_name : "", (int)geometry.mqMaxMsg, (int)geometry.mqMsgSize);
    if (!handle)
        syslog(LOG_ERR, "[SWD]:qo_swd_get_qHandler MessageQueue: create_transmit_queue: \"%s\" - failed",
               queue_name ? queue_name : "");
    return handle;
}

int QO_SWD::createTimer(int period_seconds) {
    mainRespTime = period_seconds;
    QoLoopTimers& timers = timerThread.timers();
    const long periodMs = period_seconds * 1000L;
    timers.arm(timers.add("swdMonitor", [this] { qo_swd_post(); }), periodMs, periodMs);
    if (!timerThread.start()) {
        syslog(LOG_ERR, "[SWD]:Error %d in creating timer", -1);
        return -1;
    }
    return 0;
}

int QO_SWD::qo_swd_post() {
    // Sent with a time limit against the queue's real size: a full main queue loses this
    // expiry's word after one second instead of blocking the timer thread.
    long result = swd_main_queue_handle ? swd_main_queue_handle->timedsend(kMonitorText, kPostBudgetMs) : -1;
    if (result == 0) return 0;
    syslog(LOG_ERR, "[SWD] : qo_swd_post Error %d while sending message to MAIN thread", (int)result);
    return -1;
}

int QO_SWD::qo_swd_monitor(const char* message) {
    if (!message || strcmp(message, kMonitorText) != 0) {
        syslog(LOG_ERR, "[SWD]:Not a Monitor message");
        return -258;
    }
    if (!instance) {
        syslog(LOG_ERR, "[SWD]:NOT calling SD_NOTIFY");
        return -1;
    }
    sd_notify(0, "WATCHDOG=1");
    return 0;
}

int QO_SWD::qo_swd_thread_notify(const char* thread_name) {
    const char* name = thread_name ? thread_name : "";
    syslog(LOG_DEBUG, "[SWD] : qo_swd_thread_notify called by %s \n", name);
    // Under the instance lock, so a report racing qo_swd_terminate never reaches a freed object.
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) {
        syslog(LOG_DEBUG, "[SWD] : instance is null");
        return -1;
    }
    SwdMap::iterator watched = instance->swd_map.find(name);
    if (watched == instance->swd_map.end()) {
        syslog(LOG_ERR, "[SWD] : qo_swd_thread_notify wrong ID : %s used\n", name);
        return -1;
    }
    watched->second.count = 0;
    return 0;
}

int QO_SWD::qo_swd_terminate() {
    QO_SWD* swd;
    {
        // Taken out first: a second terminate finds nothing to free.
        std::lock_guard<std::mutex> guard(instanceLock);
        swd = instance;
        instance = nullptr;
    }
    if (!swd) return 0;
    // An expiry already running finishes its post (at most its one-second budget).
    swd->timerThread.stop();
    if (swd->pushpull) swd->pushpull->terminate();
    swd->pushpull.reset();
    swd->swd_map.clear();
    delete swd;
    return 0;
}
