// PushPullData: construction, start, the request loop with its dispatch table, and the end.
#include "PushPullData.h"

#include <fcntl.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "QoNoQueueWatch.h"
#include "qo_broker_watch.h"
#include "qo_log_redact.h"
#include "qo_pushpull_utils.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

const char kRequestQueue[] = "/pushpull";
const int kErrReceive = 50002;
// How long a start waits for queue memory for its request queue, and how often it tries.
constexpr long kQueueRoomWaitMs = 20000;
constexpr long kQueueRoomPauseMs = 250;

void pauseOneSecond() {
    struct timespec pause = {1, 0};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// One row of the dispatch table: the kind, its handler call with the statistics it counts,
// and the line that logs a failure.
struct RequestKind {
    const char* kind;
    long (*run)(PushPullData& broker, const QoProcessApi& request, double t0);
    const char* failureLine;
    int failureLevel;
};

double since(double t0) { return qo_pushpull_get_timestamp() - t0; }

long runRegister(PushPullData& b, const QoProcessApi& r, double) {
    if (b.pushpull_stats) b.pushpull_stats->countRegister();
    if (r.getque_maxmsg() > 0 && r.getque_msgsize() > 0) {
        struct mq_attr attributes {};
        attributes.mq_flags = r.getque_flags();
        attributes.mq_maxmsg = r.getque_maxmsg();
        attributes.mq_msgsize = r.getque_msgsize();
        attributes.mq_curmsgs = r.getque_curmsgs();
        return b.comp_register(r.getcomp_id(), r.getBuff(), &attributes);
    }
    return b.comp_register(r.getcomp_id(), r.getBuff(), nullptr);
}

long runSubscribe(PushPullData& b, const QoProcessApi& r, double) {
    if (b.pushpull_stats) b.pushpull_stats->countSubscription();
    return b.comp_subscribe(r.getcomp_id(), r.getBuff(), r.get_notify_on_change_only());
}

long runUnsubscribe(PushPullData& b, const QoProcessApi& r, double) {
    return b.comp_unsubscribe(r.getcomp_id(), r.getBuff());
}

long runPublish(PushPullData& b, const QoProcessApi& r, double t0) {
    long result = b.comp_publish(r.getcomp_id(), r.getBuff());
    if (b.pushpull_stats) b.pushpull_stats->countPublish(since(t0));
    return result;
}

long runGet(PushPullData& b, const QoProcessApi& r, double t0) {
    long result = b.comp_get(r.getcomp_id(), r.getBuff(), false, r.getsenderId(), r.get_pack_and_send());
    if (b.pushpull_stats) b.pushpull_stats->countGet(since(t0));
    return result;
}

long runSave(PushPullData& b, const QoProcessApi& r, double) {
    if (b.pushpull_stats) b.pushpull_stats->countSave();
    return b.comp_save(r.getcomp_id());
}

long runSaveDebug(PushPullData& b, const QoProcessApi& r, double) { return b.comp_save_debug(r.getcomp_id()); }

long runDelete(PushPullData& b, const QoProcessApi& r, double) { return b.comp_delete(r.getcomp_id(), r.getBuff(), false); }

long runClear(PushPullData& b, const QoProcessApi& r, double) {
    if (b.pushpull_stats) b.pushpull_stats->countClear();
    return b.comp_delete(r.getcomp_id(), r.getBuff(), true);
}

long runUnregister(PushPullData& b, const QoProcessApi& r, double) {
    if (b.pushpull_stats) b.pushpull_stats->countUnregisters(1);
    return b.comp_unregister(r.getcomp_id());
}

// Init and exit act only on the buffer "true" exactly; anything else is ignored unlogged.
long runInit(PushPullData& b, const QoProcessApi& r, double) {
    return r.getBuff() == "true" ? b.comp_init(r.getcomp_id()) : 0;
}

long runExit(PushPullData& b, const QoProcessApi& r, double) {
    return r.getBuff() == "true" ? b.comp_exit(r.getcomp_id()) : 0;
}

long runSync(PushPullData& b, const QoProcessApi& r, double) {
    return b.comp_sync(r.getcomp_id(), r.getdstcomp_id(), r.getBuff());
}

const RequestKind kRequestKinds[] = {
    {"register", runRegister, "Component Registration failed = %ld", LOG_ERR},
    {"subscribe", runSubscribe, "Component subscription failed = %ld", LOG_WARNING},
    {"unsubscribe", runUnsubscribe, "Comp unsubscription failed= %ld", LOG_WARNING},
    {"publish", runPublish, "Component data publish failed = %ld", LOG_ERR},
    {"get", runGet, "Component get data failed = %ld", LOG_ERR},
    {"save", runSave, "component save request failed = %ld", LOG_ERR},
    {"save_debug", runSaveDebug, "component save debug request failed = %ld", LOG_ERR},
    {"delete", runDelete, "component delete request failed = %ld", LOG_ERR},
    {"clear", runClear, "component clear request failed = %ld", LOG_ERR},
    {"unregister", runUnregister, "component unregister request failed=%ld", LOG_ERR},
    {"init", runInit, "Component comp_init data failed = %ld", LOG_ERR},
    {"exit", runExit, "Component comp_exit data failed = %ld", LOG_ERR},
    {"sync", runSync, "Component comp_sync failed = %ld", LOG_ERR},
};

}  // namespace

std::atomic<bool> PushPullData::stopping(false);

PushPullData::PushPullData(bool statistics)
    : mq_pushpull_queue_hndl((mqd_t)-1),
      sender_(resource_mgr, pushpull_stats, [this](eQO_CMP_IDs_ id) { comp_unregister(id); }),
      exit_accepted_(false),
      restart_failed_(false) {
    syslog(LOG_INFO, "PushPullData Start");
    data_mgr = std::make_shared<DataMgr>();
    resource_mgr = std::make_shared<ResourceMgr>();
    if (statistics) pushpull_stats = std::make_shared<QoPushPullStats>();
}

PushPullData::~PushPullData() {
    if (mq_pushpull_queue_hndl != (mqd_t)-1) mq_close(mq_pushpull_queue_hndl);
}

int PushPullData::init(const std::string& instance) {
    pushpull_api = std::make_shared<QoPushpullApi>(instance);
    sender_.restarted();
    syslog(LOG_INFO, "PushPullData MessageQueue: open the queue %s", kRequestQueue);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    const std::string name = kRequestQueue + instance;
    mq_pushpull_queue_hndl =
        QoPushpullApi::message_queue_create_and_error_handling(name, O_RDWR | O_CREAT, 0660, &attributes);
    // The queue of the run before may still be charged to the user's queue memory: its
    // clients let it go once they see no broker alive (within their watch's period), and this
    // start waits for that room instead of ending.
    const auto waitStart = std::chrono::steady_clock::now();
    const auto roomWait = std::chrono::milliseconds(qo::scaled(kQueueRoomWaitMs));
    while (mq_pushpull_queue_hndl == (mqd_t)-1 && (errno == EMFILE || errno == ENOMEM) &&
           std::chrono::steady_clock::now() - waitStart < roomWait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kQueueRoomPauseMs)));
        mq_pushpull_queue_hndl =
            QoPushpullApi::message_queue_create_and_error_handling(name, O_RDWR | O_CREAT, 0660, &attributes);
    }
    if (mq_pushpull_queue_hndl == (mqd_t)-1) {
        syslog(LOG_CRIT, "PushPullData MessageQueue: %s Message queue failed to open", kRequestQueue);
        if (QoNoQueueWatch::failedLongEnough()) {
            syslog(LOG_CRIT, "PushPullData: no request queue for two minutes - Rebooting system");
            qo::run({"reboot", "now"});
        }
        return -1;
    }
    QoNoQueueWatch::made();
    syslog(LOG_DEBUG, "PushPullData MessageQueue: %s Message queue successfully opened", kRequestQueue);
    if (liveness >= 0 && !QoBrokerWatch::announce_liveness(liveness))
        syslog(LOG_CRIT, "PushPullData: clients cannot be told that the broker runs (errno %d)", errno);
    resource_mgr->get_queue_monitor()->addQueue(name, QO_CMPID_PUSHPULL, mq_pushpull_queue_hndl);

    if (data_mgr->Init(pushpull_stats) != 0) {
        syslog(LOG_CRIT, "PushPullData: the data tree could not be built");
        return -1;
    }
    resource_mgr->init();
    if (pushpull_stats) pushpull_stats->init_stats_collection(resource_mgr);
    follow_log_level();
    sd_notify(0, "READY=1");
    return 0;
}

ssize_t PushPullData::receive_request(char* buffer, size_t size) {
    const QoFillNotices::Clock::time_point due = sender_.fill_notices().nextDue();
    if (due == QoFillNotices::Clock::time_point::max()) return mq_receive(mq_pushpull_queue_hndl, buffer, size, nullptr);
    // Summed lines wait for their minute: the receive waits no longer than that.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - QoFillNotices::Clock::now());
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    if (left.count() > 0) {
        const long long nanos = (long long)deadline.tv_nsec + left.count();
        deadline.tv_sec += (time_t)(nanos / 1000000000LL);
        deadline.tv_nsec = (long)(nanos % 1000000000LL);
    }
    const ssize_t received = mq_timedreceive(mq_pushpull_queue_hndl, buffer, size, nullptr, &deadline);
    if (received >= 0 || errno != ETIMEDOUT) return received;
    sender_.fill_notices().flush();
    return kNothingYet;
}

long PushPullData::execute() {
    data_mgr->Execute();
    QoProcessApi request;
    std::string redacted;  // a logged request with its secrets replaced
    size_t size = 0;
    std::unique_ptr<char[]> buffer;
    mqd_t sized_for = (mqd_t)-1;
    for (;;) {
        // Once a stop has begun, the requests it left in the queue ("save", "exit") stay there
        // for the next start to discard; only the signal thread's save and exit follow.
        if (stopping) send_held_line();
        while (stopping) pauseOneSecond();
        // One buffer of the queue's message size (plus a terminator), made again only after
        // an init request has made a new queue.
        if (!buffer || sized_for != mq_pushpull_queue_hndl) {
            struct mq_attr attributes {};
            size = mq_getattr(mq_pushpull_queue_hndl, &attributes) == 0 && attributes.mq_msgsize > 0
                       ? (size_t)attributes.mq_msgsize
                       : (size_t)qo::settings().mqMsgSize;
            buffer.reset(new char[size + 1]);
            sized_for = mq_pushpull_queue_hndl;
        }
        // Messages wait for full queues: the loop writes them whenever a queue has room, and
        // only receives once a request is there. Without any, it just waits for the next.
        // A stop that began meanwhile leaves the request it sent in the queue.
        if (sender_.holding()) {
            send_held_line();
            if (!sender_.wait_for_request(mq_pushpull_queue_hndl) || stopping) continue;
        }
        // A held line waits only for a request that is already there: with none, it goes out
        // alone before the loop waits.
        ssize_t received = -1;
        if (!held_send_line_.empty()) {
            const struct timespec past {};
            received = mq_timedreceive(mq_pushpull_queue_hndl, buffer.get(), size, nullptr, &past);
            if (received < 0) send_held_line();
        }
        if (received < 0) received = receive_request(buffer.get(), size);
        if (received == kNothingYet) continue;
        double t0 = 0;
        if (pushpull_stats) {
            t0 = qo_pushpull_get_timestamp();
            resource_mgr->get_queue_monitor()->incQueueStats(mq_pushpull_queue_hndl);
        }
        if (received <= 0) {
            syslog(LOG_ERR, "parseJSON failed in pushpull recv retval= %d, precv_string->length() = %d , ERR_CODE = %d",
                   (int)received, 0, kErrReceive);
            // Only a failing queue is worth a pause; an empty message is just skipped.
            if (received < 0) pauseOneSecond();
            if (pushpull_stats) pushpull_stats->addActiveTime(since(t0));
            continue;
        }
        std::unique_lock<std::mutex> handling(request_mutex_);
        while (stopping) {  // the process is about to end
            handling.unlock();
            pauseOneSecond();
            handling.lock();
        }
        // The request is read where it was received: the text is the buffer up to its first NUL.
        buffer[received] = '\0';
        const size_t length = strnlen(buffer.get(), (size_t)received);
        if (!qo::logWanted(LOG_DEBUG)) {
            send_held_line();
        } else if (held_send_line_.empty()) {
            syslog(LOG_DEBUG, "PushPullData : mq_receive: retval: %d , msg: %s", (int)received,
                   qo_redact::forLog(buffer.get(), length, redacted));
        } else {
            syslog(LOG_DEBUG, "%s | PushPullData : mq_receive: retval: %d , msg: %s", held_send_line_.c_str(),
                   (int)received, qo_redact::forLog(buffer.get(), length, redacted));
            held_send_line_.clear();
        }

        if (request.parseJSON(buffer.get(), length) == -1) {
            syslog(LOG_ERR, "parseJSON failed in pushpull recv= %ld", -1L);
        } else {
            dispatch(request, t0);
        }
        if (pushpull_stats) pushpull_stats->addActiveTime(since(t0));
        if (restart_failed_ || exit_accepted_) send_held_line();
        if (restart_failed_) return -1;
        if (exit_accepted_) return 0;
    }
}

void PushPullData::send_held_line() {
    if (held_send_line_.empty()) return;
    syslog(LOG_DEBUG, "%s", held_send_line_.c_str());
    held_send_line_.clear();
}

bool PushPullData::dispatch(const QoProcessApi& request, double t0) {
    const std::string& kind = request.getfunction();
    for (const RequestKind& entry : kRequestKinds) {
        if (kind != entry.kind) continue;
        const long result = entry.run(*this, request, t0);
        if (result != 0) syslog(entry.failureLevel, entry.failureLine, result);
        sender_.let_go_deserted_clients();
        return true;
    }
    return false;
}

void PushPullData::save_before_end() {
    stopping = true;
    // A request never waits on a receiver; one that is not done within 10 s is left,
    // and the tree on disk stays the one the save timer last wrote. (Polled: a timed lock
    // would wait on the real-time clock, which the bus bridge may move.)
    bool held = request_mutex_.try_lock();
    for (int tries = 0; !held && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held = request_mutex_.try_lock();
    }
    if (!held) {
        syslog(LOG_ERR, "PushPullData: a request is still being handled, the tree is not saved");
        return;
    }
    // The lock stays held: the process ends and no request is to follow this save.
    if (data_mgr->SavePendingTree() != 0) syslog(LOG_ERR, "PushPullData: the pending save failed");
}

void PushPullData::terminate() {
    data_mgr->Terminate();
    resource_mgr->terminate();
}
