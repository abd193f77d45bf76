// The data broker qo_pushpull_data: owns the data tree and serves every request on its queue
// "/pushpull" (plus the instance name), one envelope at a time, on the main thread.
//
// Every request kind has one handler, reached from the dispatch table in PushPullData.cpp.
// Replies and notifications go to the queues of the component table. Only get, init and exit
// are answered; a refused request is logged and the requester learns nothing.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataMgr.h"
#include "QoComponentSender.h"
#include "QoPackedGetReply.h"
#include "QoPushPullStats.h"
#include "ResourceMgr.h"
#include "qo_cmp_ids.h"
#include "qo_component_class.h"
#include "qo_process_api.h"
#include "qo_pushpull_api.h"

class PushPullData {
public:
    explicit PushPullData(bool statistics);
    ~PushPullData();  // closes the request queue
    PushPullData(const PushPullData&) = delete;
    PushPullData& operator=(const PushPullData&) = delete;

    // Creates the request queue, builds the tree, reports readiness. 0, or -1 (logged at
    // LOG_CRIT) when the queue or the tree cannot be made: the program must then end.
    int init(const std::string& instance);
    // The request loop; returns when an exit request is carried out (its result), or -1 when
    // a restart for an init request failed.
    long execute();
    void terminate();

    // ---- Handlers of the request kinds (0 success) ----
    long comp_register(eQO_CMP_IDs_ id, const std::string& queue_name, const struct mq_attr* attributes);
    long comp_unregister(eQO_CMP_IDs_ id);
    long comp_subscribe(eQO_CMP_IDs_ id, const std::string& paths, bool notifyOnChangeOnly);
    long comp_unsubscribe(eQO_CMP_IDs_ id, const std::string& paths);
    long comp_publish(eQO_CMP_IDs_ id, const std::string& text);
    long comp_get(eQO_CMP_IDs_ id, const std::string& paths, bool to_subscribers, const std::string& sender_id,
                  bool pack_and_send);
    long comp_save(eQO_CMP_IDs_ id);
    long comp_save_debug(eQO_CMP_IDs_ id);
    long comp_delete(eQO_CMP_IDs_ id, const std::string& path, bool clear);
    long comp_init(eQO_CMP_IDs_ id);
    long comp_exit(eQO_CMP_IDs_ id);
    long comp_sync(eQO_CMP_IDs_ source, eQO_CMP_IDs_ destination, const std::string& buffer);

    // ---- Sending ----
    // One text to each component in turn, never waiting: a queue that is full (or has texts
    // waiting before this one) gets it through its backlog, a full web client's queue skips
    // it. `published`: the parsed fragment when the text is a publish's notification (a full
    // queue's backlog may then drop or replace it, QoNotifiedNodes), null for any other text.
    // The last send's result (a text kept in a backlog counts as sent).
    long comp_notify(int count, const eQO_CMP_IDs_* ids, const std::string& text,
                     const JSONNODE* published = nullptr);
    // One text to every queue of the table, as far as each takes it now (the broker ends
    // after it); the last send's result.
    long comp_notify_all(const std::string& text);
    // The reply to one get path.
    int get_node(const std::string& path, std::string& out, const std::string& sender_id);
    // Reads one get path: its read result in `node`, or, for a size request or a node that
    // cannot be read, no node and the reply text in `out`. The result as get_node's.
    int read_get_path(const std::string& path, QoPackedGetReply::Node& node, std::string& out);
    static eQO_COMPONENT_CLASS_ get_comp_class(eQO_CMP_IDs_ id);

    // Set by the SIGTERM handling before it sends "save" and "exit" to this broker's queue:
    // the loop handles no further request, so neither is carried out by this run.
    static std::atomic<bool> stopping;
    // SIGTERM, on the signal thread: sets `stopping`, waits for the request in hand to end,
    // and saves the tree when a change waits for its save, as the save timer would. The loop
    // handles no request afterwards; the caller ends the process.
    void save_before_end();

    std::shared_ptr<DataMgr> data_mgr;
    std::shared_ptr<ResourceMgr> resource_mgr;
    std::shared_ptr<QoPushpullApi> pushpull_api;
    std::shared_ptr<QoPushPullStats> pushpull_stats;
    mqd_t mq_pushpull_queue_hndl;
    std::string queue_suffix_name;
    // The liveness queue that main holds (-1: none): init announces the broker on it once the
    // request queue is made.
    int liveness = -1;

private:
    // The next request into the buffer: its length, -1 when the receive failed, or
    // kNothingYet when summed notices fell due first (and were written).
    ssize_t receive_request(char* buffer, size_t size);
    static constexpr ssize_t kNothingYet = -2;
    // One request of the loop, by kind; false when the kind is none of the table's.

    bool dispatch(const QoProcessApi& request, double t0);
    // Whether a local or remote requester may change the node at the path as a publish would:
    // the write access of the node when it is a container, else of its container.
    bool may_change_node(const std::string& path, eQO_COMPONENT_CLASS_ comp_class);
    // Init and exit act only for a registered internal component; logged otherwise.
    bool may_control_broker(eQO_CMP_IDs_ id, const char* handler);
    // Formats only the lines the system log keeps: the mask follows the tree's
    // logs.debugloglevel (unless QO_LOG_LEVEL is set), at start and on each publish into /logs.
    void follow_log_level();
    // Whether a reply of `length` bytes (NUL not counted) fits a message of the queue;
    // `message_size` is learnt from the queue when 0, and -1 when it cannot be.
    static bool reply_fits(mqd_t queue, long& message_size, size_t length);
    static void log_reply_too_large(const std::string& paths, size_t length, eQO_CMP_IDs_ id, long message_size);
    // The answer to a get of `path` whose reply of `length` bytes no message of the requester's
    // queue holds: "<path>:{}" as for a node not found, for a web client "<path>:{"tooBig":<length>}".
    static std::string too_large_reply(const std::string& path, eQO_CMP_IDs_ id, size_t length);
    // The subscribers of one path as ids without the requester (notify-only ones included),
    // or the requester alone when they cannot be collected.
    int subscribers_of_path(const std::string& path, eQO_CMP_IDs_ requester, eQO_CMP_IDs_* ids);

    // The sending to the components' queues: backlogs, full web clients, the let-go of
    // deserted components (request thread only).
    QoComponentSender sender_;
    // Held by the request thread while it handles a request, and by the SIGTERM handling
    // from its save to the end of the process.
    std::mutex request_mutex_;
    // The debug line of the last send's success, kept until the next request's receipt line
    // so that the two go out as one line (one datagram); sent alone when no request waits
    // (request thread only).
    std::string held_send_line_;
    // Sends the held line on its own, if there is one.
    void send_held_line();
    bool exit_accepted_;  // an exit request was carried out: the loop ends
    bool restart_failed_;  // an init request could not rebuild the broker: the program ends
};
