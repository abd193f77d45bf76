#include "qo_swd.h"

#include "qo_settings.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

QO_SWD* QO_SWD::instance = nullptr;

namespace {

const char kMonitorText[] = "monitorThreads";
const int kPostBudgetMs = 1000;

// Expiries run on threads of their own. They find the object through `instance` under this
// lock and count themselves as running, so terminate can wait for them before freeing it.
std::mutex expiryLock;
std::condition_variable expiryDone;
int runningExpiries = 0;   // guarded by expiryLock
bool stopping = false;     // guarded by expiryLock

}  // namespace

int QO_SWD::qo_swd_init(const char* main_queue_name, const std::string& suffix, int period_seconds) {
    if (instance) {
        syslog(LOG_DEBUG, "[SWD]:qo_swd_init - Already inited");
        return 0;
    }
    syslog(LOG_DEBUG, "[SWD]:qo_swd_init - Creating SWD instance");
    QO_SWD* swd = new QO_SWD();
    {
        std::lock_guard<std::mutex> guard(expiryLock);
        stopping = false;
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
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = qo_swd_timer;
    event.sigev_value.sival_ptr = this;
    int result = timer_create(CLOCK_MONOTONIC, &event, &swd_timer_id);
    if (result != 0) {
        syslog(LOG_ERR, "[SWD]:Error %d in creating timer", result);
        swd_timer_id = timer_t{};
        return -1;
    }
    timerCreated = true;
    struct itimerspec period {};
    period.it_value.tv_sec = period_seconds;
    period.it_interval.tv_sec = period_seconds;
    result = timer_settime(swd_timer_id, 0, &period, nullptr);
    if (result != 0) {
        syslog(LOG_ERR, "[SWD]:Error %d in setting timer", result);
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

void qo_swd_timer(union sigval value) {
    QO_SWD* swd = static_cast<QO_SWD*>(value.sival_ptr);
    {
        std::lock_guard<std::mutex> guard(expiryLock);
        if (stopping || swd != QO_SWD::instance) return;
        ++runningExpiries;
    }
    swd->qo_swd_post();
    std::lock_guard<std::mutex> guard(expiryLock);
    --runningExpiries;
    expiryDone.notify_all();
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
    // Under the expiry lock, so a report racing qo_swd_terminate never reaches a freed object.
    std::lock_guard<std::mutex> guard(expiryLock);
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
        std::lock_guard<std::mutex> guard(expiryLock);
        swd = instance;
        if (!swd) return 0;
        stopping = true;
    }
    int result = swd->timerCreated ? timer_delete(swd->swd_timer_id) : 0;
    {
        // An expiry already running finishes its post (at most its one-second budget).
        std::unique_lock<std::mutex> guard(expiryLock);
        expiryDone.wait(guard, [] { return runningExpiries == 0; });
        instance = nullptr;
    }
    if (swd->pushpull) swd->pushpull->terminate();
    swd->pushpull.reset();
    swd->swd_map.clear();
    delete swd;
    return result;
}
