// The broker client every program holds. It keeps one descriptor of the broker's request
// queue "/pushpull" (plus the instance suffix) and sends each request as one envelope
// (qo_process_api.h). Replies and notifications never come back through it: the broker
// writes them into the queue the component registered.
//
// Queue names given to this class and written into requests are the system's names
// ("/jekbus"); the run-time prefix (qo::ipcName) is added only where a queue is opened,
// so the broker does the same with the names it receives.
//
// Nothing throws; results are QO_STATUS (0 success, -1 failure) unless said otherwise,
// and failures are logged through syslog. A request does not wait for the broker:
// success means only that the envelope was queued.
#pragma once

#include "qo_cmp_ids.h"
#include "qo_process_api.h"
#include "qo_pushpull_queue.h"
#include "qo_status.h"

#include <mqueue.h>
#include <sys/types.h>
#include <syslog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QoPushpullApi {
public:
    // Stores the suffix and opens the request queue at once (init).
    explicit QoPushpullApi(const std::string& suffix = "");
    ~QoPushpullApi();
    QoPushpullApi(const QoPushpullApi&) = delete;
    QoPushpullApi& operator=(const QoPushpullApi&) = delete;

    // Opens "/pushpull" + suffix read-write, never creating it; -1 when it cannot.
    QO_STATUS init(const std::string& suffix);
    // Closes the request queue once; no queue open gives 0.
    QO_STATUS terminate();

    // Sends one envelope text (with its NUL, priority 1). A closed client re-opens the queue
    // up to 5 times, 1 s apart; then up to 5 sends, each with a 1-s deadline and a 1-s pause
    // after a failure. -1 when every try failed; the request is then lost. A text longer
    // than a message of the broker's queue is not tried again: -1 at once, named in the log
    // (as an error once per kind of request and node, then at debug).
    QO_STATUS post_msg_to_pushpull_data(const std::string& text);

    // The largest request the broker's queue takes, its NUL included: the held queue's
    // message size, or the configured one while no queue is held.
    size_t request_size_limit();
    // Whether a publish of this document fits a message of the broker's queue; a caller with
    // more to publish sends it in pieces that do.
    bool publish_fits(eQO_CMP_IDs_ comp_id, const std::string& document);

    // The envelope text of one request ("" when it could not be written).
    std::string build_json_post_msg(eQO_CMP_IDs_ comp_id, const std::string& buffer, const std::string& function,
                                    const struct mq_attr* que_attr, bool notifyOnChangeOnly, std::string sender_id,
                                    eQO_CMP_IDs_ dst_comp_id, bool pack_and_send);

    // ---- Requests ----
    QO_STATUS comp_register(eQO_CMP_IDs_ comp_id, const std::string& queue_name, const struct mq_attr* que_attr);
    QO_STATUS comp_unregister(eQO_CMP_IDs_ comp_id);
    // Paths joined by ";" (a final ";" allowed).
    QO_STATUS subscribe(eQO_CMP_IDs_ comp_id, const std::string& paths, bool notifyOnChangeOnly = false);
    QO_STATUS un_subscribe(eQO_CMP_IDs_ comp_id, const std::string& paths);
    QO_STATUS publish(eQO_CMP_IDs_ comp_id, const std::string& document);
    // Publishes through a client made for this one publication (init with an empty instance
    // suffix, publish, terminate); 0, or -1 when the broker's queue does not open or the
    // publish fails.
    static QO_STATUS publish_once(eQO_CMP_IDs_ comp_id, const std::string& document);
    QO_STATUS get(eQO_CMP_IDs_ comp_id, const std::string& paths, std::string sender_id = "",
                  bool pack_and_send = false);
    // The tree's logs.debugloglevel for the component's queue: subscribes to "/logs" (on a
    // change only: the broker's subscriptions end at objects) and gets "/logs/debugloglevel",
    // now and after each broker restart; the program hands each document it receives to
    // qo_follow_log_level (qo_pushpull_utils.h).
    QO_STATUS follow_log_level(eQO_CMP_IDs_ comp_id);
    QO_STATUS flush(eQO_CMP_IDs_ comp_id);               // "save"
    QO_STATUS save_complete_tree(eQO_CMP_IDs_ comp_id);  // "save_debug"
    QO_STATUS clear(eQO_CMP_IDs_ comp_id, const std::string& path);
    // No component of this system may delete: logged, nothing sent, -1.
    QO_STATUS delete_node(eQO_CMP_IDs_ comp_id, const std::string& path);
    bool check_delete_authority(eQO_CMP_IDs_ comp_id);
    QO_STATUS init_request(eQO_CMP_IDs_ comp_id, const std::string& text);
    QO_STATUS exit_request(eQO_CMP_IDs_ comp_id, const std::string& text);
    QO_STATUS comp_sync(eQO_CMP_IDs_ comp_id, eQO_CMP_IDs_ dst_comp_id, const std::string& text);

    // ---- A program's own queues ----
    // Raises the queue limit, opens the queue (a queue this call creates gets exactly `mode`),
    // discards stale messages, and holds the queue (a shared lock) while the process lives. The
    // descriptor, or -1. The open is logged at `openedLevel`, a failed one at `failedLevel`: a
    // caller that opens a queue per client (the web gateway's sessions) logs the open at debug,
    // and sums its failures itself, a client being able to cause them at will.
    static mqd_t message_queue_create_and_error_handling(const std::string& name, int oflag, mode_t mode,
                                                         struct mq_attr* attributes, int openedLevel = LOG_ERR,
                                                         int failedLevel = LOG_ERR);
    // A receive queue with its reader thread, or null.
    static std::unique_ptr<QoPushpullReceiveQueue> create_receive_queue(const std::string& name, int queue_size,
                                                                        int message_size);
    // A transmit queue, or null.
    static std::unique_ptr<QoPushpullTransmitQueue> create_transmit_queue(const std::string& name, int queue_size,
                                                                          int message_size);
    // Opens the queue read-write; only when it does not exist creates it with the mode and
    // attributes, and holds it as above. An existing queue keeps its own attributes. `oflag`
    // is not used.
    static mqd_t qo_mq_open(const std::string& name, int oflag, mode_t mode, struct mq_attr* attributes);

    // Runs a program with its arguments, without a shell (the command runner); its exit
    // status, 128 + signal when a signal ended it, 127 when it could not be started.
    static int systemx(const std::vector<std::string>& argv);

    mqd_t descriptor() const { return queue_descriptor; }

    // ---- A broker that started anew ----
    // The broker keeps no registration or subscription across its restart, so this client
    // keeps those it sent (an unregistration drops the component's) and sends them again to
    // a new broker, which the process's watch notices within a few seconds (qo_broker_watch.h).
    // The hook then runs on the watch's thread: the program asks again for the nodes it holds
    // (requests only; work on the program's own data goes through its own queue).
    void on_broker_restart(std::function<void()> hook);
    // Whether a broker runs and this client's registrations have gone to that broker; a new
    // broker is resynced here at once. A request that a user is told was made is sent only
    // while this holds (a publish into the queue of a broker that has gone is lost).
    bool broker_serving();
    // The watch's check: when a live broker serves another queue than the one held, re-opens
    // it and, for a client that registered, sends the registrations and then the
    // subscriptions again, logs one line and calls the hook. True when it re-opened. While no
    // broker serves, the held queue is let go (a post then waits for a broker as for a queue
    // that cannot be opened). A client is watched from its first request, or from the moment
    // it holds the broker's queue, until it is terminated.
    bool resync_with_broker();
    // Whether this client holds a registration (sent again to a new broker).
    bool registered();
    // The watch's other check: when the broker has dropped messages that a queue of this
    // client's registrations did not take in time (its marker, qo_broker_watch.h), takes the
    // marker, logs one line and asks again as after a restart: the log level, then the hook.
    // True when it did.
    bool ask_again_after_missed();

private:
    // Posts one built envelope. An empty one is logged as "<sizePrefix>0", a failed post as
    // the send line; both at LOG_ERR.
    QO_STATUS request(const std::string& envelope, const std::string& sizePrefix, const std::string& sendLine);

    // Logs a request refused for its size (see post_msg_to_pushpull_data).
    void too_large(const std::string& text);

    enum class BrokerState { kAbsent, kSame, kResynced };
    BrokerState check_broker();
    QO_STATUS open_locked(const std::string& suffix);
    QO_STATUS close_locked();
    // While no broker serves: the held queue is let go (its descriptor's value kept).
    void let_go();
    // A let-go client takes the queue of a broker that serves again; false while none does.
    // A registered client waits for the watch, which also sends its registrations again.
    bool take_back();
    void replay();
    void ask_again(std::vector<eQO_CMP_IDs_> followers, std::function<void()> hook);
    void watch();  // adds this client to the process's watch once
    // After a look that found a live broker serving this client's queue: the run of that
    // broker, for broker_serving's next look (under resync_mutex_).
    void note_run(const std::string& suffix);

    struct Registration {
        eQO_CMP_IDs_ id;
        std::string queue;
        bool withAttributes;
        struct mq_attr attributes;
    };
    struct Subscription {
        eQO_CMP_IDs_ id;
        std::string paths;
        bool onChangeOnly;
        bool subscribe;  // false: an unsubscription of paths not subscribed through this client
    };

    // Changed only under queue_mutex_; a new broker's queue is put in place with dup3, so the
    // value stays and a send in another thread never meets a closed or reused descriptor.
    std::atomic<mqd_t> queue_descriptor{(mqd_t)-1};
    // Whether queue_descriptor holds a broker's queue (false after let_go), and whether a live
    // broker served it (only such a queue is let go). Under queue_mutex_.
    std::atomic<bool> queue_held_{false};
    bool broker_seen_ = false;
    std::string subq_name;
    std::mutex queue_mutex_;
    std::mutex resync_mutex_;   // one resync at a time (the watch, broker_serving)
    // The broker's liveness queue, kept open, and the run seen serving queue_descriptor (0:
    // none known). Under resync_mutex_, which every caller of check_broker holds.
    int liveness_ = -1;
    long served_run_ = 0;
    std::mutex record_mutex_;   // the three below
    std::vector<Registration> registrations_;
    std::vector<Subscription> subscriptions_;
    std::function<void()> restart_hook_;
    std::vector<eQO_CMP_IDs_> level_followers_;  // follow_log_level: asked again after a restart
    std::set<std::string> too_large_named_;      // causes of refused sizes already logged as errors
    std::atomic<bool> watched_{false};
};
