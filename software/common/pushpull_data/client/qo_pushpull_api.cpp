#include "qo_pushpull_api.h"

#include "qo_broker_watch.h"
#include "qo_log_redact.h"
#include "qo_own_queues.h"
#include "qo_pushpull_utils.h"
#include "qo_runner.h"
#include "qo_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

const char kBrokerQueue[] = "/pushpull";
// Subscriptions end at objects: the level's node is subscribed, the level itself asked for.
const char kLogsNode[] = "/logs";
const char kLogLevelPath[] = "/logs/debugloglevel";
const int kOpenRetries = 5;
const int kSendTries = 5;
const int kErrCodeSend = 50003;
// The causes of refused sizes named as errors; past these, all are logged at debug only.
const size_t kTooLargeCauses = 32;

// A queue this process has just created gets exactly the mode asked for, whatever the
// umask; the umask itself is never touched, since other threads may be creating files.
void setCreatedMode(mqd_t queue, mode_t mode) {
    if (fchmod(queue, mode) != 0)
        syslog(LOG_WARNING, "QoPushpullApi : unable to set mode %o on a new queue (errno %d)", (unsigned)mode, errno);
}

// Opens with O_CREAT (and without O_EXCL) while telling a queue this call created from one
// that existed. The descriptor or -1 with errno set.
mqd_t openCreating(const std::string& fullName, int oflag, mode_t mode, struct mq_attr* attributes) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        mqd_t queue = mq_open(fullName.c_str(), oflag | O_CREAT | O_EXCL, mode, attributes);
        if (queue != (mqd_t)-1) {
            setCreatedMode(queue, mode);
            return queue;
        }
        if (errno != EEXIST) return (mqd_t)-1;
        queue = mq_open(fullName.c_str(), oflag & ~(O_CREAT | O_EXCL));
        if (queue != (mqd_t)-1 || errno != ENOENT) return queue;
        // Removed between the two opens: try again.
    }
    return (mqd_t)-1;
}

// The owner's hold on its own queue for as long as its process lives (a shared lock on its
// opening, released by the kernel when the process ends): the broker lets go of a component
// whose full queue no process holds, instead of waiting a second on it for every message
// until the program is back.
void holdOwnQueue(mqd_t queue) {
    if (queue != (mqd_t)-1) (void)flock(queue, LOCK_SH | LOCK_NB);
}

// Whether two descriptors are the same queue (the same inode of the queue file system).
bool sameQueue(mqd_t a, mqd_t b) {
    struct stat first {}, second {};
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
    return first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

// A second, divided by QO_TIME_SCALE like every fixed pause.
void pauseOneSecond() {
    const long ms = qo::scaled(1000L);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

QoPushpullApi::QoPushpullApi(const std::string& suffix) : subq_name(suffix) {
    init(suffix);
}

QoPushpullApi::~QoPushpullApi() {
    QoBrokerWatch::remove(this);
    terminate();
    if (liveness_ >= 0) close(liveness_);
}

QO_STATUS QoPushpullApi::init(const std::string& suffix) {
    QO_STATUS result;
    {
        // The run known so far served the queue held until now, perhaps of another instance.
        std::lock_guard<std::mutex> serial(resync_mutex_);
        served_run_ = 0;
        if (liveness_ >= 0) close(liveness_);
        liveness_ = -1;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        result = open_locked(suffix);
    }
    // A client that holds the broker's queue is watched even before its first request: it
    // must let that queue go when the broker ends.
    if (result == 0) watch();
    return result;
}

QO_STATUS QoPushpullApi::open_locked(const std::string& suffix) {
    subq_name = suffix;
    if (queue_descriptor != (mqd_t)-1) close_locked();
    std::string name = qo::ipcName(kBrokerQueue + suffix);
    queue_descriptor = mq_open(name.c_str(), O_RDWR);
    int error = errno;
    queue_held_ = queue_descriptor != (mqd_t)-1;
    broker_seen_ = queue_held_ && QoBrokerWatch::broker_alive(suffix);
    syslog(LOG_DEBUG, "QoPushpullApi MessageQueue: mq_open: MQ: %x", (unsigned)queue_descriptor);
    if (queue_descriptor == (mqd_t)-1) {
        syslog(LOG_ERR, "QoPushpullApi MessageQueue:mq_open: \"%s\" -failed:, ERR_CODE : %d", kBrokerQueue, error);
        return -1;
    }
    return 0;
}

QO_STATUS QoPushpullApi::terminate() {
    QoBrokerWatch::remove(this);  // a closed client is not re-opened behind its owner's back
    watched_ = false;
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return close_locked();
}

QO_STATUS QoPushpullApi::close_locked() {
    if (queue_descriptor == (mqd_t)-1) return 0;
    mqd_t queue = queue_descriptor;
    queue_descriptor = (mqd_t)-1;  // closed once, even when the close reports an error
    queue_held_ = false;
    if (mq_close(queue) != 0) {
        syslog(LOG_ERR, "QoPushpullApi : terminate: mq_close: failed:");
        return -1;
    }
    return 0;
}

void QoPushpullApi::on_broker_restart(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    restart_hook_ = std::move(hook);
}

QoPushpullApi::BrokerState QoPushpullApi::check_broker() {
    served_run_ = 0;  // known again only once this look finds the broker serving
    std::string suffix;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        suffix = subq_name;
    }
    if (!QoBrokerWatch::broker_alive(suffix)) {
        let_go();
        // Nor is the ended broker's liveness queue held: a broker that ended in order removed
        // its name, and the next one makes another.
        if (liveness_ >= 0) close(liveness_);
        liveness_ = -1;
        return BrokerState::kAbsent;
    }
    const std::string name = qo::ipcName(kBrokerQueue + suffix);
    // A live broker shows itself only once its queue is made: without one it is ending.
    const mqd_t current = mq_open(name.c_str(), O_RDWR);
    if (current == (mqd_t)-1) {
        let_go();
        return BrokerState::kAbsent;
    }
    std::lock_guard<std::mutex> lock(queue_mutex_);
    const mqd_t held = queue_descriptor;
    if (held != (mqd_t)-1 && queue_held_ && sameQueue(held, current)) {
        qo_close_compared_queue(current);
        broker_seen_ = true;
        note_run(suffix);
        return BrokerState::kSame;
    }
    if (held == (mqd_t)-1) {
        queue_descriptor = current;
    } else {
        // In place: the descriptor's value stays, so a send racing this one goes to one queue
        // or the other whole.
        if (dup3(current, held, O_CLOEXEC) < 0) {
            syslog(LOG_ERR, "QoPushpullApi : the new broker queue cannot replace the old one (errno %d)", errno);
            qo_close_compared_queue(current);
            return BrokerState::kAbsent;
        }
        qo_close_compared_queue(current);
    }
    queue_held_ = true;
    broker_seen_ = true;
    note_run(suffix);
    return BrokerState::kResynced;
}

void QoPushpullApi::note_run(const std::string& suffix) {
    served_run_ = QoBrokerWatch::broker_run(liveness_);
    if (served_run_ != 0) return;
    // None yet, or one that no longer bears the name (its broker ended in order).
    if (liveness_ >= 0) close(liveness_);
    liveness_ = QoBrokerWatch::open_liveness(suffix);
    served_run_ = QoBrokerWatch::broker_run(liveness_);
}

void QoPushpullApi::let_go() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    const mqd_t held = queue_descriptor;
    // Only a queue a live broker served: one that no broker ever held (a test's, a queue
    // made before the broker) is kept.
    if (held == (mqd_t)-1 || !queue_held_ || !broker_seen_) return;
    // The queue of a broker that has ended is charged to the user's queue memory for as long
    // as any process holds it, and the next broker needs that room for its own. The
    // descriptor's value stays taken (by /dev/null), so a send racing this one fails instead
    // of meeting a descriptor reused for something else.
    const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0) return;
    if (dup3(placeholder, held, O_CLOEXEC) >= 0) {
        queue_held_ = false;
        broker_seen_ = false;
        syslog(LOG_NOTICE, "QoPushpullApi : no broker serves %s, its old queue is let go", kBrokerQueue);
    }
    close(placeholder);
}

bool QoPushpullApi::take_back() {
    std::unique_lock<std::mutex> serial(resync_mutex_, std::try_to_lock);
    // Another thread is resyncing this client; a client that registered is resynced, with
    // its registrations sent again, by the watch only.
    if (!serial.owns_lock() || registered()) return queue_held_;
    return check_broker() != BrokerState::kAbsent;
}

void QoPushpullApi::replay() {
    std::vector<Registration> registrations;
    std::vector<Subscription> subscriptions;
    std::vector<eQO_CMP_IDs_> followers;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        registrations = registrations_;
        subscriptions = subscriptions_;
        followers = level_followers_;
        hook = restart_hook_;
    }
    int failed = 0;
    for (const Registration& r : registrations)
        if (post_msg_to_pushpull_data(build_json_post_msg(r.id, r.queue, "register", r.withAttributes ? &r.attributes : nullptr,
                                                          false, "", QO_CMPID_RESERVED, false)) != 0)
            ++failed;
    for (const Subscription& s : subscriptions)
        if (post_msg_to_pushpull_data(build_json_post_msg(s.id, s.paths, s.subscribe ? "subscribe" : "unsubscribe",
                                                          nullptr, s.onChangeOnly, "", QO_CMPID_RESERVED, false)) != 0)
            ++failed;
    syslog(failed ? LOG_ERR : LOG_NOTICE,
           "QoPushpullApi : the broker started anew: %d registrations and %d subscriptions sent again (%d failed)",
           (int)registrations.size(), (int)subscriptions.size(), failed);
    ask_again(followers, hook);
}

void QoPushpullApi::ask_again(std::vector<eQO_CMP_IDs_> followers, std::function<void()> hook) {
    for (eQO_CMP_IDs_ id : followers) get(id, kLogLevelPath);
    if (hook) hook();
}

bool QoPushpullApi::ask_again_after_missed() {
    std::vector<std::string> queues;
    std::vector<eQO_CMP_IDs_> followers;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        for (const Registration& r : registrations_) queues.push_back(r.queue);
        followers = level_followers_;
        hook = restart_hook_;
    }
    std::string missed;
    for (const std::string& queue : queues)
        if (QoBrokerWatch::take_missed_mark(queue)) missed += (missed.empty() ? "" : ", ") + queue;
    if (missed.empty()) return false;
    syslog(LOG_NOTICE, "QoPushpullApi : the broker dropped messages that %s did not take in time: the nodes are "
           "asked for again", missed.c_str());
    ask_again(followers, hook);
    return true;
}

bool QoPushpullApi::registered() {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return !registrations_.empty();
}

bool QoPushpullApi::resync_with_broker() {
    std::lock_guard<std::mutex> serial(resync_mutex_);
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        registered = !registrations_.empty();
    }
    if (check_broker() != BrokerState::kResynced) return false;
    // A client that only publishes has nothing to send again: its next publish goes to the
    // new broker instead of the queue the old one left behind, which nobody reads.
    if (registered) replay();
    return true;
}

bool QoPushpullApi::broker_serving() {
    std::lock_guard<std::mutex> serial(resync_mutex_);
    // The run that served this client's queue at the last look still holds its lock: nothing
    // more to look at (a request would otherwise open, test and close two queues).
    if (served_run_ != 0 && queue_held_ && QoBrokerWatch::broker_run(liveness_) == served_run_) return true;
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        registered = !registrations_.empty();
    }
    const BrokerState state = check_broker();
    if (state == BrokerState::kAbsent) return false;
    if (state == BrokerState::kResynced && registered) replay();
    return true;
}

QO_STATUS QoPushpullApi::post_msg_to_pushpull_data(const std::string& text) {
    if (queue_descriptor != (mqd_t)-1 && !queue_held_) {
        // Let go while no broker served: the broker that is back is waited for as a queue
        // that cannot be opened is.
        for (int attempt = 1; attempt <= kOpenRetries && !take_back(); ++attempt) {
            syslog(LOG_ERR, "QoPushpullApi : MsgQueue: no broker serves, Retry Attempt %d", attempt);
            pauseOneSecond();
        }
        if (!queue_held_) {
            syslog(LOG_CRIT,
                   "QoPushpullApi : Fatal Error: Can not open msg que to push pull after %d retries.  Aborting!",
                   kOpenRetries);
            return -1;
        }
    }
    if (queue_descriptor == (mqd_t)-1) {
        for (int attempt = 1; attempt <= kOpenRetries; ++attempt) {
            syslog(LOG_ERR, "QoPushpullApi : MsgQueue: Invalid Descriptor: %x, Retry Attempt %d",
                   (unsigned)queue_descriptor.load(), attempt);
            pauseOneSecond();
            std::lock_guard<std::mutex> lock(queue_mutex_);
            // Another thread (or the watch) may have opened it meanwhile.
            if (queue_descriptor != (mqd_t)-1 || open_locked(subq_name) == 0) break;
        }
        if (queue_descriptor == (mqd_t)-1) {
            syslog(LOG_CRIT,
                   "QoPushpullApi : Fatal Error: Can not open msg que to push pull after %d retries.  Aborting!",
                   kOpenRetries);
            return -1;
        }
    }
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        if (mq_timedsend(queue_descriptor.load(), text.c_str(), text.size() + 1, 1, &deadline) == 0) return 0;
        int error = errno;
        if (error == EMSGSIZE) {
            // No try of the same text will ever fit: the caller is told at once.
            too_large(text);
            return -1;
        }
        struct mq_attr attr {};
        mq_getattr(queue_descriptor.load(), &attr);
        syslog(LOG_ERR, "QoPushPullApi: mq_timedsend failed with errnum %d, Msgs in que = %ld, Retry Attempt %d", error,
               (long)attr.mq_curmsgs, attempt);
        pauseOneSecond();
    }
    syslog(LOG_CRIT, "QoPushpullApi: mq_send FAILED all tries: Descriptor: %x, ERR_CODE: %d, Message Length = %d",
           (unsigned)queue_descriptor.load(), kErrCodeSend, (int)(text.size() + 1));
    return -1;
}

void QoPushpullApi::too_large(const std::string& text) {
    struct mq_attr attr {};
    mq_getattr(queue_descriptor.load(), &attr);
    // The cause: the request's kind and the start of its operand (the node a document is
    // for). Named once as an error; the same cause again only at debug, so a caller that
    // keeps trying does not flood the log.
    std::string cause;
    QoProcessApi record;
    if (record.parseJSON(text) == 0) cause = record.getfunction() + " " + record.getBuff().substr(0, 40);
    else cause = text.substr(0, 60);
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        if (too_large_named_.size() < kTooLargeCauses && too_large_named_.insert(cause).second) first = true;
    }
    syslog(first ? LOG_ERR : LOG_DEBUG,
           "QoPushpullApi: a request of %d bytes is more than a message of the broker's queue holds (%ld bytes): "
           "not sent (%s)",
           (int)(text.size() + 1), (long)attr.mq_msgsize, qo_redact::forLog(cause).c_str());
}

size_t QoPushpullApi::request_size_limit() {
    struct mq_attr attr {};
    const mqd_t held = queue_descriptor.load();
    if (held != (mqd_t)-1 && queue_held_ && mq_getattr(held, &attr) == 0 && attr.mq_msgsize > 0)
        return (size_t)attr.mq_msgsize;
    return (size_t)qo::settings().mqMsgSize;
}

bool QoPushpullApi::publish_fits(eQO_CMP_IDs_ comp_id, const std::string& document) {
    const std::string envelope =
        build_json_post_msg(comp_id, document, "publish", nullptr, false, "", QO_CMPID_RESERVED, false);
    return !envelope.empty() && envelope.size() + 1 <= request_size_limit();
}

std::string QoPushpullApi::build_json_post_msg(eQO_CMP_IDs_ comp_id, const std::string& buffer,
                                               const std::string& function, const struct mq_attr* que_attr,
                                               bool notifyOnChangeOnly, std::string sender_id,
                                               eQO_CMP_IDs_ dst_comp_id, bool pack_and_send) {
    QoProcessApi record;
    record.setBuff(buffer);
    record.setfunction(function);
    record.set_notify_on_change_only(notifyOnChangeOnly);
    record.set_pack_and_send(pack_and_send);
    record.setsenderId(sender_id);
    record.setcomp_id(comp_id);
    record.setdstcomp_id(dst_comp_id);
    if (que_attr) {
        record.setque_flags((int32_t)que_attr->mq_flags);
        record.setque_maxmsg((int32_t)que_attr->mq_maxmsg);
        record.setque_msgsize((int32_t)que_attr->mq_msgsize);
        record.setque_curmsgs((int32_t)que_attr->mq_curmsgs);
    }
    record.toJSON();
    return record.getJsonString();
}

QO_STATUS QoPushpullApi::request(const std::string& envelope, const std::string& sizePrefix,
                                 const std::string& sendLine) {
    if (envelope.empty()) {
        syslog(LOG_ERR, "%s%d", sizePrefix.c_str(), 0);
        return -1;
    }
    watch();
    QO_STATUS result = post_msg_to_pushpull_data(envelope);
    if (result != 0) syslog(LOG_ERR, "%s", sendLine.c_str());
    return result;
}

QO_STATUS QoPushpullApi::comp_register(eQO_CMP_IDs_ comp_id, const std::string& queue_name,
                                       const struct mq_attr* que_attr) {
    {
        // Kept whatever the send's outcome: a broker that comes later is told by the watch.
        std::lock_guard<std::mutex> lock(record_mutex_);
        Registration entry{comp_id, queue_name, que_attr != nullptr, {}};
        if (que_attr) entry.attributes = *que_attr;
        auto same = std::find_if(registrations_.begin(), registrations_.end(),
                                 [&](const Registration& r) { return r.id == comp_id; });
        if (same != registrations_.end())
            *same = entry;
        else
            registrations_.push_back(entry);
    }
    watch();
    return request(build_json_post_msg(comp_id, queue_name, "register", que_attr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi:comp_register : post_msg.size() = ", "QoPushpullApi: register : mq_send: failed:");
}

QO_STATUS QoPushpullApi::comp_unregister(eQO_CMP_IDs_ comp_id) {
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                            [&](const Registration& r) { return r.id == comp_id; }),
                             registrations_.end());
        subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                            [&](const Subscription& s) { return s.id == comp_id; }),
                             subscriptions_.end());
    }
    return request(build_json_post_msg(comp_id, "", "unregister", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi:comp_unregister:post_msg.size() = ", "QoPushpullApi: unregister : mq_send: failed:");
}

QO_STATUS QoPushpullApi::subscribe(eQO_CMP_IDs_ comp_id, const std::string& paths, bool notifyOnChangeOnly) {
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        const Subscription entry{comp_id, paths, notifyOnChangeOnly, true};
        if (std::none_of(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
                return s.id == entry.id && s.paths == entry.paths && s.onChangeOnly == entry.onChangeOnly &&
                       s.subscribe;
            }))
            subscriptions_.push_back(entry);
    }
    return request(
        build_json_post_msg(comp_id, paths, "subscribe", nullptr, notifyOnChangeOnly, "", QO_CMPID_RESERVED, false),
        "QoPushpullApi :subscribe : post_msg.size() = ", "QoPushpullApi: subscribe : mq_send: failed:");
}

QO_STATUS QoPushpullApi::follow_log_level(eQO_CMP_IDs_ comp_id) {
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        if (std::find(level_followers_.begin(), level_followers_.end(), comp_id) == level_followers_.end())
            level_followers_.push_back(comp_id);
    }
    if (subscribe(comp_id, kLogsNode, true) != 0) return -1;
    return get(comp_id, kLogLevelPath);
}

QO_STATUS QoPushpullApi::un_subscribe(eQO_CMP_IDs_ comp_id, const std::string& paths) {
    {
        std::lock_guard<std::mutex> lock(record_mutex_);
        auto matches = [&](const Subscription& s) { return s.id == comp_id && s.paths == paths; };
        const size_t before = subscriptions_.size();
        subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                            [&](const Subscription& s) { return matches(s) && s.subscribe; }),
                             subscriptions_.end());
        if (subscriptions_.size() == before &&
            std::none_of(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) { return matches(s); }))
            subscriptions_.push_back(Subscription{comp_id, paths, false, false});
    }
    return request(build_json_post_msg(comp_id, paths, "unsubscribe", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :un_subscribe : post_msg.size() = ", "QoPushpullApi: un_subscribe : mq_send: failed:");
}

void QoPushpullApi::watch() {
    if (!watched_.exchange(true)) QoBrokerWatch::add(this);
}

QO_STATUS QoPushpullApi::publish(eQO_CMP_IDs_ comp_id, const std::string& document) {
    watch();
    return request(build_json_post_msg(comp_id, document, "publish", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :publish : post_msg.size() = ", "QoPushpullApi: publish : mq_send: failed:");
}

QO_STATUS QoPushpullApi::publish_once(eQO_CMP_IDs_ comp_id, const std::string& document) {
    QoPushpullApi client;
    const QO_STATUS result = client.init("") == 0 && client.publish(comp_id, document) == 0 ? 0 : -1;
    client.terminate();
    return result;
}

QO_STATUS QoPushpullApi::get(eQO_CMP_IDs_ comp_id, const std::string& paths, std::string sender_id,
                             bool pack_and_send) {
    return request(
        build_json_post_msg(comp_id, paths, "get", nullptr, false, sender_id, QO_CMPID_RESERVED, pack_and_send),
        "QoPushpullApi :get : post_msg.size() = ", "QoPushpullApi: get : mq_send: failed:");
}

QO_STATUS QoPushpullApi::flush(eQO_CMP_IDs_ comp_id) {
    return request(build_json_post_msg(comp_id, "", "save", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :flush : post_msg.size() = ", "QoPushpullApi: flush : mq_send: failed:");
}

QO_STATUS QoPushpullApi::save_complete_tree(eQO_CMP_IDs_ comp_id) {
    return request(build_json_post_msg(comp_id, "", "save_debug", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :save_complete_tree : post_msg.size() = ",
                   "QoPushpullApi: save_complete_tree : mq_send: failed:");
}

QO_STATUS QoPushpullApi::clear(eQO_CMP_IDs_ comp_id, const std::string& path) {
    return request(build_json_post_msg(comp_id, path, "clear", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :clear : post_msg.size() = ", "QoPushpullApi: clear : mq_send: failed:");
}

bool QoPushpullApi::check_delete_authority(eQO_CMP_IDs_) {
    return false;
}

QO_STATUS QoPushpullApi::delete_node(eQO_CMP_IDs_ comp_id, const std::string& path) {
    if (!check_delete_authority(comp_id)) {
        syslog(LOG_ERR, "QoPushpullApi: delete_node : Component %d does not have permission to delete this node.",
               (int)comp_id);
        return -1;
    }
    return request(build_json_post_msg(comp_id, path, "delete", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :delete_node : post_msg.size() = ", "QoPushpullApi: delete_node : mq_send: failed:");
}

QO_STATUS QoPushpullApi::init_request(eQO_CMP_IDs_ comp_id, const std::string& text) {
    return request(build_json_post_msg(comp_id, text, "init", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :" + text + " init_request:post_msg.size() = ",
                   "QoPushpullApi: " + text + " init_request:mq_send: failed:");
}

QO_STATUS QoPushpullApi::exit_request(eQO_CMP_IDs_ comp_id, const std::string& text) {
    return request(build_json_post_msg(comp_id, text, "exit", nullptr, false, "", QO_CMPID_RESERVED, false),
                   "QoPushpullApi :" + text + " exit_request:post_msg.size() = ",
                   "QoPushpullApi: " + text + " exit_request:mq_send: failed:");
}

QO_STATUS QoPushpullApi::comp_sync(eQO_CMP_IDs_ comp_id, eQO_CMP_IDs_ dst_comp_id, const std::string& text) {
    return request(build_json_post_msg(comp_id, text, "sync", nullptr, false, "", dst_comp_id, false),
                   "QoPushpullApi :comp_sync : post_msg.size() = ", "QoPushpullApi: comp_sync : mq_send: failed:");
}

mqd_t QoPushpullApi::message_queue_create_and_error_handling(const std::string& name, int oflag, mode_t mode,
                                                             struct mq_attr* attributes, int openedLevel,
                                                             int failedLevel) {
    qo_set_mqueue_limits();
    std::string fullName = qo::ipcName(name);
    mqd_t queue;
    if ((oflag & O_CREAT) && !(oflag & O_EXCL)) {
        queue = openCreating(fullName, oflag, mode, attributes);
    } else {
        queue = mq_open(fullName.c_str(), oflag, mode, attributes);
        if (queue != (mqd_t)-1 && (oflag & O_CREAT)) setCreatedMode(queue, mode);
    }
    int error = errno;
    syslog(queue == (mqd_t)-1 ? failedLevel : openedLevel, " message_queue_create_and_error_handling: open ::%d",
           (int)queue);
    errno = error;
    if (queue == (mqd_t)-1) syslog(failedLevel, "Error in creating the queue. Error: %d", error);
    else qo_handle_error_and_flush(queue);
    holdOwnQueue(queue);
    if (oflag & O_CREAT) qo_own_queue_opened(fullName, queue);
    errno = error;
    return queue;
}

mqd_t QoPushpullApi::qo_mq_open(const std::string& name, int /*oflag*/, mode_t mode, struct mq_attr* attributes) {
    std::string fullName = qo::ipcName(name);
    mqd_t queue = mq_open(fullName.c_str(), O_RDWR);
    if (queue == (mqd_t)-1 && errno == ENOENT) queue = openCreating(fullName, O_RDWR, mode, attributes);
    const int error = errno;
    holdOwnQueue(queue);
    qo_own_queue_opened(fullName, queue);
    errno = error;
    return queue;
}

int QoPushpullApi::systemx(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    return qo::run(argv).status;
}
