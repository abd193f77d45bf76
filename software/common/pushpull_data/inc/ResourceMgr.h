// The component table: for each registered component id, the queue it registered and the
// broker's descriptor of it, through which every reply and notification is written. Every
// queue in the table is also watched by the queue monitor, which the table owns.
//
// Used by the request thread only, without a lock. Places 0..index are in use, places above
// are empty (a removal moves the last entry into the hole); each id has at most one entry.
// "No queue" is -1 throughout: 0 is a valid descriptor.
#pragma once

#include <mqueue.h>

#include <memory>
#include <string>

#include "QoPushPullQueueMonitor.h"
#include "qo_cmp_ids.h"

constexpr int QO_MAX_RESOURCES = 128;

struct resource {
    eQO_CMP_IDs_ UnitID;
    std::string QueueName;  // as registered: the system's name ("/jekbus")
    mqd_t msg_queue_descriptor;
};

class ResourceMgr {
public:
    ResourceMgr();  // starts the queue monitor
    ~ResourceMgr();  // releases the entries without closing their queues
    ResourceMgr(const ResourceMgr&) = delete;
    ResourceMgr& operator=(const ResourceMgr&) = delete;

    void init();
    // 0 (also for a repeated registration), -1 for id 0, 50001 when the queue cannot be
    // opened, 50013 when the table is full.
    long comp_register(eQO_CMP_IDs_ id, const std::string& queue_name, const struct mq_attr* attributes);
    // 0, or 50014 when the id has no entry. Closes the queue.
    long forget_resource(eQO_CMP_IDs_ id);
    bool is_comp_registered(eQO_CMP_IDs_ id);
    mqd_t getMsg_queue_descriptor(eQO_CMP_IDs_ id);  // -1 without an entry
    std::string get_resource_queuename(eQO_CMP_IDs_ id);
    int get_no_of_resources() const { return index + 1; }
    mqd_t getMsg_queue_descriptor(int place) const;  // -1 for an empty place
    std::string get_queue_name(int place) const;
    eQO_CMP_IDs_ get_comp_id(int place) const;  // QO_CMPID_RESERVED for an empty place
    // Opens the queue read-write (blocking). A queue is made by the component that reads it:
    // one that does not exist is not created (-1), since nobody would read or remove it.
    // The attributes serve only the failure's log line.
    static mqd_t open_msg_queue(const std::string& queue_name, const struct mq_attr* attributes);
    // Whether the id's entry holds a queue that its name no longer leads to (the owner
    // removed it, or made a new one under the name): replies would go where nobody reads.
    bool holds_removed_queue(eQO_CMP_IDs_ id);
    // Whether nobody but the broker reads the id's queue any more: it was removed, or no
    // process holds the owner's lock on it (a web gateway locks each client queue while the
    // session lives). `why` says which.
    bool queue_deserted(eQO_CMP_IDs_ id, std::string& why);
    // Closes every queue and empties every entry in its place.
    void terminate();

    const std::shared_ptr<QoPushPullQueueMonitor>& get_queue_monitor() const { return queue_monitor; }

private:
    // The place of the id, or -1 (logged as the named look-up).
    int find(eQO_CMP_IDs_ id, const char* lookup);

    std::unique_ptr<resource> Tbl[QO_MAX_RESOURCES];
    int index;
    std::shared_ptr<QoPushPullQueueMonitor> queue_monitor;
};
