// QoComponentSender: sending to the components' queues without waiting, the backlogs of full
// queues, full web clients, the let-go of deserted components and the soft watchdog.
#include "QoComponentSender.h"

#include <errno.h>
#include <poll.h>
#include <syslog.h>

#include <utility>
#include <vector>

#include "qo_broker_watch.h"
#include "qo_component_class.h"
#include "qo_pushpull_utils.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

const int kErrSend = 50003;

bool isRemoteGatewayQueue(eQO_CMP_IDs_ id) {
    return id == QO_CMPID_REMOTE_GATEWAY_CM || id == QO_CMPID_REMOTE_GATEWAY_DM;
}

}  // namespace

QoComponentSender::QoComponentSender(const std::shared_ptr<ResourceMgr>& resources,
                                     const std::shared_ptr<QoPushPullStats>& stats,
                                     std::function<void(eQO_CMP_IDs_)> unregister)
    : resources_(resources),
      stats_(stats),
      unregister_(std::move(unregister)),
      fill_notices_(qo::scaled(std::chrono::nanoseconds(std::chrono::minutes(1)))) {}

void QoComponentSender::forget(eQO_CMP_IDs_ id) {
    owner_checked_.erase(id);
    missed_marks_.erase(id);
    const auto backlog = backlogs_.find(id);
    if (backlog == backlogs_.end()) return;
    if (!backlog->second.empty())
        syslog(LOG_NOTICE, "comp_unregister : %zu messages that component %d did not take are dropped",
               backlog->second.messages(), (int)id);
    backlogs_.erase(backlog);
}

long QoComponentSender::send_to(mqd_t queue, eQO_CMP_IDs_ id, const std::string& text) {
    // Behind a backlog, a text waits its turn: the component gets its messages in order.
    if (!backlogs_.empty() && backlogs_.count(id) != 0) return kSendFull;
    // No receiver is ever waited on: a deadline already past makes a full queue refuse at once.
    const struct timespec past {};
    if (mq_timedsend(queue, text.c_str(), text.size() + 1, 1, &past) != 0) {
        const int error = errno;
        if (error == ETIMEDOUT || error == EAGAIN) {
            if (!qo_is_web_client(id)) return kSendFull;
            skip_full_web_client(queue, id);
            return kSendSkipped;
        }
        errno = error;
        return -1;
    }
    sent_to(queue, id);
    return 0;
}

void QoComponentSender::sent_to(mqd_t queue, eQO_CMP_IDs_ id) {
    if (qo_is_web_client(id)) {
        const long skipped = resources_->get_queue_monitor()->endSkipped(queue);
        if (skipped != 0) fill_notices_.skipsEnded(resources_->get_resource_queuename(id), skipped);
    }
    if (rgw_restart_state_ && isRemoteGatewayQueue(id)) {
        syslog(LOG_INFO, "*********RGW recovered after soft watchdog***********");
        rgw_restart_state_ = false;
    }
    if (stats_) resources_->get_queue_monitor()->incQueueStats(queue);
}

void QoComponentSender::hold(mqd_t queue, eQO_CMP_IDs_ id, const std::string& text, const QoNotifiedNodes& kind) {
    auto found = backlogs_.find(id);
    if (found == backlogs_.end()) {
        found = backlogs_.emplace(id, QoSendBacklog((size_t)qo::settings().sendBacklogBytes)).first;
        fill_notices_.backlogBegun(resources_->get_resource_queuename(id));
    }
    QoSendBacklog& backlog = found->second;
    const bool firstDrop = backlog.dropped() == 0;
    const size_t dropped = backlog.add(text, kind);
    full_clients_.insert(id);
    if (dropped != 0) {
        const std::string name = resources_->get_resource_queuename(id);
        resources_->get_queue_monitor()->countDropped(queue, (long)dropped);
        // Told once a backlog, those lines summed per minute: a queue that fills and drains
        // again and again would otherwise warn at every fill.
        if (firstDrop) fill_notices_.backlogDropped(name, qo::settings().sendBacklogBytes);
        auto mark = missed_marks_.find(id);
        if (mark == missed_marks_.end())
            mark = missed_marks_.emplace(id, QoMissedMark(qo::scaled(std::chrono::nanoseconds(
                                                 std::chrono::milliseconds(kMarkAgainMs))))).first;
        if (mark->second.dropped()) set_missed_mark(id, name);
    }
    // Only a queue that stopped taking messages is mended by a restart; a backlog of replies
    // and commands alone, which nothing drops, counts once it passes the bound as well.
    const bool past = dropped != 0 || backlog.bytes() > (size_t)qo::settings().sendBacklogBytes;
    if (past && isRemoteGatewayQueue(id) && !rgw_restart_state_) soft_watchdog();
}

void QoComponentSender::flush_backlogs() {
    for (auto it = backlogs_.begin(); it != backlogs_.end();) {
        const eQO_CMP_IDs_ id = it->first;
        QoSendBacklog& backlog = it->second;
        const mqd_t queue = resources_->getMsg_queue_descriptor(id);
        if (queue == (mqd_t)-1) {  // gone from the table: nobody to write to
            it = backlogs_.erase(it);
            continue;
        }
        const struct timespec past {};
        while (!backlog.empty()) {
            const std::string& text = backlog.front();
            if (mq_timedsend(queue, text.c_str(), text.size() + 1, 1, &past) == 0) {
                sent_to(queue, id);
            } else if (errno == ETIMEDOUT || errno == EAGAIN) {
                break;
            } else {
                syslog(LOG_ERR, "Send message from pushpull to \"%s\" queue : mq_send: failed:, ERR_CODE : %d, msg "
                       "size = %d", resources_->get_resource_queuename(id).c_str(), kErrSend, (int)text.size());
            }
            backlog.pop();
        }
        if (!backlog.empty()) {
            ++it;
            continue;
        }
        const std::string name = resources_->get_resource_queuename(id);
        fill_notices_.backlogEnded(name, backlog.held(), backlog.replaced(), backlog.dropped());
        // Drops the component may not have been told of: it may have taken the last mark before them.
        const auto mark = missed_marks_.find(id);
        if (mark != missed_marks_.end() && mark->second.unmarkedAtEnd()) set_missed_mark(id, name);
        missed_marks_.erase(id);
        it = backlogs_.erase(it);
    }
}

void QoComponentSender::set_missed_mark(eQO_CMP_IDs_ id, const std::string& name) {
    if (!QoBrokerWatch::mark_missed(name)) {
        syslog(LOG_ERR, "Send message from pushpull to \"%s\" queue : the mark of its dropped messages cannot be "
               "made (errno %d)", name.c_str(), errno);
        return;  // the next drop, or the backlog's end, tries again
    }
    const auto mark = missed_marks_.find(id);
    if (mark != missed_marks_.end()) mark->second.marked();
}

bool QoComponentSender::wait_for_request(mqd_t requests) {
    std::vector<struct pollfd> waits;
    waits.push_back({(int)requests, POLLIN, 0});
    for (const auto& entry : backlogs_) {
        const mqd_t queue = resources_->getMsg_queue_descriptor(entry.first);
        if (queue != (mqd_t)-1) waits.push_back({(int)queue, POLLOUT, 0});
    }
    // The period only bounds how late a component that ended with messages waiting is let go.
    const int ready = poll(waits.data(), waits.size(), (int)qo::scaled(kBacklogCheckMs));
    flush_backlogs();
    fill_notices_.flush();
    if (ready == 0) {
        for (const auto& entry : backlogs_) full_clients_.insert(entry.first);
        let_go_deserted_clients();
    }
    return ready > 0 && (waits[0].revents & POLLIN) != 0;
}

void QoComponentSender::skip_full_web_client(mqd_t queue, eQO_CMP_IDs_ id) {
    // Told once for a stretch of skips (summed per minute); every skip is counted in the queue's monitor entry.
    if (resources_->get_queue_monitor()->countSkipped(queue) == 1)
        fill_notices_.skipsBegun(resources_->get_resource_queuename(id), (int)id);
    full_clients_.insert(id);
}

void QoComponentSender::let_go_deserted_clients() {
    const auto now = std::chrono::steady_clock::now();
    const auto period = qo::scaled(std::chrono::nanoseconds(std::chrono::milliseconds(kOwnerCheckMs)));
    for (const eQO_CMP_IDs_ id : full_clients_) {
        // A full queue's owner is looked for at most once a period: a hung subscriber would
        // otherwise cost every publish a look (open, lock test, close) at its queue.
        auto checked = owner_checked_.find(id);
        if (checked != owner_checked_.end() && now - checked->second < period) continue;
        owner_checked_[id] = now;
        std::string why;
        if (!resources_->queue_deserted(id, why)) continue;
        if (qo_is_web_client(id))
            syslog(LOG_NOTICE, "Web client %d let go: %s", (int)id, why.c_str());
        else
            syslog(LOG_NOTICE, "Component %d let go: %s (it registers again when it is back)", (int)id,
                   why.c_str());
        unregister_(id);
        if (stats_) stats_->countUnregisters(1);
    }
    full_clients_.clear();
}

long QoComponentSender::notify(int count, const eQO_CMP_IDs_* ids, const std::string& text,
                               const JSONNODE* published, const JSONNODE* tree, std::string* reached) {
    long result = 0;
    // What a publish's notification is to a full queue, learnt when a first one does not take it.
    QoNotifiedNodes kind;
    bool kindKnown = published == nullptr;
    for (int i = 0; i < count; ++i) {
        const eQO_CMP_IDs_ id = ids[i];
        const mqd_t queue = resources_->getMsg_queue_descriptor(id);
        if (queue == (mqd_t)-1) {
            syslog(LOG_ERR, "pushpull : MessageQueue: POST:Invalid Descriptor: %x ,\"%s\" ", (unsigned)-1,
                   resources_->get_resource_queuename(id).c_str());
            result = -1;
            continue;
        }
        const long sent = send_to(queue, id, text);
        if (sent == kSendSkipped) continue;  // a full web client's queue: by design, logged once a stretch
        if (sent == kSendFull) {
            if (!kindKnown) {
                kind = QoNotifiedNodes::of(published, tree);
                kindKnown = true;
            }
            hold(queue, id, text, kind);
            result = 0;
            continue;
        }
        result = sent;
        if (result == 0) {
            if (reached) *reached += resources_->get_resource_queuename(id) + ";";
            continue;
        }
        syslog(LOG_ERR, "Send message from pushpull to \"%s\" queue : mq_send: failed:, ERR_CODE : %d, msg size = %d",
               resources_->get_resource_queuename(id).c_str(), kErrSend, (int)text.size());
    }
    return result;
}

void QoComponentSender::soft_watchdog() {
    syslog(LOG_CRIT, "*********Soft watchdog - KILL and Restart Remotegateway process***********");
    unregister_(QO_CMPID_REMOTE_GATEWAY_DM);
    unregister_(QO_CMPID_REMOTE_GATEWAY_CM);
    unregister_(QO_CMPID_REMOTE_GATEWAY_RM);
    syslog(LOG_CRIT, "*********UNREGISTERING:RGW COMP_IDs***********");
    if (stats_) stats_->countUnregisters(3);
    qo::run({"systemctl", "restart", "remote_gateway.service"});
    rgw_restart_state_ = true;
}

long QoComponentSender::notify_all(const std::string& text) {
    long result = -1;
    for (int place = 0; place < resources_->get_no_of_resources(); ++place) {
        const mqd_t queue = resources_->getMsg_queue_descriptor(place);
        if (queue == (mqd_t)-1) continue;
        const std::string name = resources_->get_queue_name(place);
        // The broker ends after this: a text its queue does not take now never goes.
        const long sent = send_to(queue, resources_->get_comp_id(place), text);
        result = sent == 0 ? 0 : -1;
        if (sent == -1 || sent == kSendFull)
            syslog(LOG_ERR, " comp_notify_all : sending failed to %s.  String = %s.", name.c_str(), text.c_str());
    }
    return result;
}

int QoComponentSender::recipients(const std::vector<SubscriberEntry>& entries, eQO_CMP_IDs_ excluded,
                                  eQO_CMP_IDs_* ids, bool include_notify_only) {
    for (int i = 0; i < QO_MAX_NOTIFY_IDS; ++i) ids[i] = QO_CMPID_RESERVED;
    int stored = 0;
    int seen = 0;
    for (const SubscriberEntry& entry : entries) {
        const eQO_CMP_IDs_ id = (eQO_CMP_IDs_)entry.cmpID;
        if ((entry.changeOnly && !include_notify_only) || id == excluded) continue;
        // Beyond the limit a subscriber is counted and logged instead.
        ++seen;
        if (stored < QO_MAX_NOTIFY_IDS) {
            ids[stored++] = id;
        } else {
            syslog(LOG_DEBUG, "cmpID array reached Max, no_ofSubscribers=%d", seen);
        }
    }
    return stored;
}
