// QoComponentSender: the broker's sending to the components' queues. It never waits on a
// receiver: a full queue's texts wait in its backlog (QoSendBacklog), a full web client's
// queue skips them, and a component whose full queue nobody holds any more is let go.
#pragma once

#include <mqueue.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataMgr.h"
#include "QoFillNotices.h"
#include "QoMissedMark.h"
#include "QoNotifiedNodes.h"
#include "QoPushPullStats.h"
#include "QoSendBacklog.h"
#include "ResourceMgr.h"
#include "qo_cmp_ids.h"

// The most components one notification reaches.
constexpr int QO_MAX_NOTIFY_IDS = 128;

// Used by the broker's request thread alone (no lock).
class QoComponentSender {
public:
    // `resources` and `stats`: the broker's members, read at each use since an init request
    // makes the component table anew. `unregister`: the broker's unregister of a component,
    // for the let-go and the soft watchdog.
    QoComponentSender(const std::shared_ptr<ResourceMgr>& resources, const std::shared_ptr<QoPushPullStats>& stats,
                      std::function<void(eQO_CMP_IDs_)> unregister);

    static constexpr long kSendSkipped = -2;
    static constexpr long kSendFull = -3;

    // The ids of a subscriber walk's entries without `excluded` ("notifyOnChangeOnly" ones only
    // with `include_notify_only`), at most QO_MAX_NOTIFY_IDS; the count.
    static int recipients(const std::vector<SubscriberEntry>& entries, eQO_CMP_IDs_ excluded, eQO_CMP_IDs_* ids,
                          bool include_notify_only);
    // One text to each component in turn (see PushPullData::comp_notify); `tree`: the data
    // tree, which tells what a publish's notification is to a full queue. The ids the text
    // reached are added to `reached` (";" after each) when it is not null. The last send's result.
    long notify(int count, const eQO_CMP_IDs_* ids, const std::string& text, const JSONNODE* published,
                const JSONNODE* tree, std::string* reached);
    // One text to every queue of the table, as far as each takes it now; the last send's result.
    long notify_all(const std::string& text);
    // One text to the queue of the id, without waiting: 0, -1 (errno tells why), kSendFull
    // when the queue is full or the component has a backlog (the caller holds the text), or
    // kSendSkipped when a web client's queue was full.
    long send_to(mqd_t queue, eQO_CMP_IDs_ id, const std::string& text);
    // Keeps a text that the queue did not take in the component's backlog (`kind`: see
    // QoSendBacklog::add). What the bound drops (the oldest state first) is logged once a
    // stretch, counted in the queue monitor, and the component marked so that it asks again.
    void hold(mqd_t queue, eQO_CMP_IDs_ id, const std::string& text, const QoNotifiedNodes& kind);

    // Whether any component has texts waiting.
    bool holding() const { return !backlogs_.empty(); }
    // While backlogs wait: until a request arrives on `requests`, writing the backlogs
    // whenever a queue has room and, when nothing happens for a while, letting go of
    // components that ended. True when a request waits; false when the caller should look
    // again (a backlog may be gone).
    bool wait_for_request(mqd_t requests);
    // After a request: a component whose queue was full and that nobody holds any more (its
    // gateway or program ended) is unregistered, so that nothing more is kept for it; a
    // program registers and subscribes again when it is back.
    void let_go_deserted_clients();
    // What is kept for a component that is unregistered goes (logged when it held texts).
    void forget(eQO_CMP_IDs_ id);
    // Every backlog goes (an init request starts afresh).
    void forget_all() {
        backlogs_.clear();
        missed_marks_.clear();
    }
    // The soft watchdog's latch is cleared (a new start).
    void restarted() { rgw_restart_state_ = false; }
    QoFillNotices& fill_notices() { return fill_notices_; }

private:
    // What follows a text the queue took: a web client's skips told, the soft watchdog's
    // latch cleared, the statistics counted.
    void sent_to(mqd_t queue, eQO_CMP_IDs_ id);
    // Writes what waits in the backlogs as far as each queue takes it now, in order; a
    // backlog written out is forgotten.
    void flush_backlogs();
    // Counts a message a full web client's queue did not take, and marks the client for
    // let_go_deserted_clients.
    void skip_full_web_client(mqd_t queue, eQO_CMP_IDs_ id);
    void soft_watchdog();
    // Sets the mark of the component's dropped messages (its queue's name) and notes it.
    void set_missed_mark(eQO_CMP_IDs_ id, const std::string& name);

    static constexpr long kBacklogCheckMs = 1000;
    static constexpr long kOwnerCheckMs = 1000;
    static constexpr long kMarkAgainMs = 1000;

    const std::shared_ptr<ResourceMgr>& resources_;
    const std::shared_ptr<QoPushPullStats>& stats_;
    std::function<void(eQO_CMP_IDs_)> unregister_;
    // The remote gateway was restarted by the soft watchdog and has not taken a message since.
    bool rgw_restart_state_ = false;
    // What full queues have not taken yet, by component; only components with something
    // waiting have an entry.
    std::map<eQO_CMP_IDs_, QoSendBacklog> backlogs_;
    // The lines about queues that fill and take messages again, summed per queue and minute.
    QoFillNotices fill_notices_;
    // When the mark of dropped messages is set, for each component whose backlog dropped some.
    std::map<eQO_CMP_IDs_, QoMissedMark> missed_marks_;
    // When each full queue's owner was last looked for.
    std::map<eQO_CMP_IDs_, std::chrono::steady_clock::time_point> owner_checked_;
    // Components whose queue was full in the request in hand.
    std::set<eQO_CMP_IDs_> full_clients_;
};
