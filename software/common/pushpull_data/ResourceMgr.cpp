/*
 * Maps component ids to their open message queues in a fixed-size table. Entries fill the table
 * from 0 to index without gaps: find() stops at the first empty slot, and forget_resource() fills
 * a hole with the last entry. Registering opens an existing queue and hands its descriptor to the
 * queue monitor; forgetting or terminating takes it from the monitor and closes it. The methods
 * take no lock of their own.
 */
#include "ResourceMgr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "qo_pushpull_utils.h"
#include "qo_settings.h"

namespace {

const long kErrQueueOpen = 50001;
const long kErrTableFull = 50013;
const long kErrNotRegistered = 50014;

// Whether the name still leads to the queue behind the descriptor (both are files of the
// queue file system). When that cannot be told, it is taken to do.
bool nameLeadsTo(const std::string& queue_name, mqd_t held) {
    struct stat heldStat {};
    if (fstat(held, &heldStat) != 0) return true;
    const mqd_t named = mq_open(qo::ipcName(queue_name).c_str(), O_WRONLY | O_NONBLOCK);
    // Only ENOENT proves that the name is gone; other failures, such as running out of
    // descriptors, say nothing about the queue.
    if (named == (mqd_t)-1) return errno != ENOENT;
    struct stat namedStat {};
    // A queue removed and made again under the same name is another file, so its inode differs
    // while the old one is still held open.
    const bool same = fstat(named, &namedStat) != 0 ||
                      (namedStat.st_ino == heldStat.st_ino && namedStat.st_dev == heldStat.st_dev);
    qo_close_compared_queue(named);
    return same;
}

}  // namespace

ResourceMgr::ResourceMgr() : index(-1), queue_monitor(std::make_shared<QoPushPullQueueMonitor>()) {}

ResourceMgr::~ResourceMgr() = default;

void ResourceMgr::init() {}

int ResourceMgr::find(eQO_CMP_IDs_ id, const char* lookup) {
    // Refused because terminate() marks its emptied entries with this id. The lookup argument only
    // selects the log text.
    if (id == QO_CMPID_RESERVED) {
        syslog(LOG_ERR, "Invalid Res_ID = %d", (int)id);
        return -1;
    }
    int place = 0;
    for (; place < QO_MAX_RESOURCES && Tbl[place]; ++place)
        if (Tbl[place]->UnitID == id) return place;
    if (lookup)
        syslog(LOG_DEBUG, "Tbl[%d], Scan completed & queue name -not Registered for nComp_id = %d, ERR_CODE: %d",
               place, (int)id, (int)kErrNotRegistered);
    else
        syslog(LOG_DEBUG, "Tbl[%d], Scan completed & component not Registered = %d", place, (int)id);
    return -1;
}

bool ResourceMgr::is_comp_registered(eQO_CMP_IDs_ id) { return find(id, nullptr) != -1; }

// An argument of the enum type is looked up as a component id; a plain int selects the overload
// that takes a table position.
mqd_t ResourceMgr::getMsg_queue_descriptor(eQO_CMP_IDs_ id) {
    int place = find(id, "descriptor");
    return place == -1 ? (mqd_t)-1 : Tbl[place]->msg_queue_descriptor;
}

std::string ResourceMgr::get_resource_queuename(eQO_CMP_IDs_ id) {
    int place = find(id, "name");
    return place == -1 ? std::string() : Tbl[place]->QueueName;
}

mqd_t ResourceMgr::getMsg_queue_descriptor(int place) const {
    if (place < 0 || place >= QO_MAX_RESOURCES || !Tbl[place]) return (mqd_t)-1;
    return Tbl[place]->msg_queue_descriptor;
}

std::string ResourceMgr::get_queue_name(int place) const {
    if (place < 0 || place >= QO_MAX_RESOURCES || !Tbl[place]) return std::string();
    return Tbl[place]->QueueName;
}

// A position names a component only until the next forget_resource(), which may move the last
// entry into another slot.
eQO_CMP_IDs_ ResourceMgr::get_comp_id(int place) const {
    if (place < 0 || place >= QO_MAX_RESOURCES || !Tbl[place]) return QO_CMPID_RESERVED;
    return Tbl[place]->UnitID;
}

// False also covers an unknown component and one without an open queue, so it does not show that
// the queue is in order.
bool ResourceMgr::holds_removed_queue(eQO_CMP_IDs_ id) {
    const int place = find(id, nullptr);
    if (place == -1 || Tbl[place]->msg_queue_descriptor == (mqd_t)-1) return false;
    return !nameLeadsTo(Tbl[place]->QueueName, Tbl[place]->msg_queue_descriptor);
}

// Fills in the reason only when it returns true. A component that is not registered, or has no
// open queue, does not count as deserted.
bool ResourceMgr::queue_deserted(eQO_CMP_IDs_ id, std::string& why) {
    const int place = find(id, nullptr);
    if (place == -1 || Tbl[place]->msg_queue_descriptor == (mqd_t)-1) return false;
    const mqd_t queue = Tbl[place]->msg_queue_descriptor;
    if (!nameLeadsTo(Tbl[place]->QueueName, queue)) {
        why = "its queue was removed";
        return true;
    }
    // The owner's lock is on its own opening of the queue; the broker's opening gets the
    // lock only when no process holds it.
    if (flock(queue, LOCK_EX | LOCK_NB) != 0) return false;
    // Given back at once: kept, it would make the queue look owned and shut out a process that
    // wants to lock it.
    flock(queue, LOCK_UN);
    why = "no process holds its queue";
    return true;
}

// Returns 0 when the component is registered, also if it already was; then the first queue stays,
// even under a different name. Other results are -1 for the reserved id, or an error code.
long ResourceMgr::comp_register(eQO_CMP_IDs_ id, const std::string& queue_name, const struct mq_attr* attributes) {
    if (id == QO_CMPID_RESERVED) {
        syslog(LOG_ERR, "Invalid Res_ID [QO_CMPID_RESERVED] = %d", (int)id);
        return -1;
    }
    int place = find(id, nullptr);
    if (place != -1) {
        if (Tbl[place]->QueueName != queue_name)
            syslog(LOG_CRIT, "Register WARNING: Component (%d) already registered but with different queue %s",
                   (int)id, queue_name.c_str());
        return 0;
    }
    // index is the last used slot: with room for 4 entries, index 3 means full. Testing before the
    // open leaves no descriptor to close on this path.
    if (index + 1 >= QO_MAX_RESOURCES) {
        syslog(LOG_ERR, "Res Mgr Table Full , ERR_CODE:%d", (int)kErrTableFull);
        return kErrTableFull;
    }
    mqd_t queue = open_msg_queue(queue_name, attributes);
    if (queue == (mqd_t)-1) {
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open: - failed: ERR_CODE : %d", (int)kErrQueueOpen);
        return kErrQueueOpen;
    }
    // Raised only after the queue has opened, so a failed register leaves the table unchanged.
    ++index;
    Tbl[index].reset(new resource{id, queue_name, queue});
    queue_monitor->addQueue(queue_name, id, queue);
    return 0;
}

mqd_t ResourceMgr::open_msg_queue(const std::string& queue_name, const struct mq_attr* attributes) {
    // Names travel as the system's; the run-time prefix applies only here, where one is opened.
    const std::string full_name = qo::ipcName(queue_name);
    mqd_t queue = mq_open(full_name.c_str(), O_RDWR);
    // Saved at once, because the syslog calls below may change errno. The attributes serve only
    // the log message, since opening without O_CREAT does not use them.
    const int error = errno;
    // A queue made here would have no reader and no owner to remove it: a register that
    // arrives after its client has gone (a web session ended at once) would leak it.
    if (queue == (mqd_t)-1 && error == ENOENT)
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open:%s no device found\n", queue_name.c_str());
    if (queue == (mqd_t)-1)
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open: \"%s\" - failed: %p size=%ld , max=%ld , ERR_CODE:%d",
               queue_name.c_str(), (const void*)attributes, attributes ? (long)attributes->mq_msgsize : 0L,
               attributes ? (long)attributes->mq_maxmsg : 0L, error);
    return queue;
}

long ResourceMgr::forget_resource(eQO_CMP_IDs_ id) {
    int place = -1;
    for (int i = 0; i <= index; ++i) {
        if (Tbl[i]->UnitID == id) {
            place = i;
            break;
        }
    }
    if (place == -1) {
        syslog(LOG_ERR, "ResourceMgr forget_resource: Resource Entry not Found = %d, ERR_CODE=%ld", (int)id,
               kErrNotRegistered);
        return kErrNotRegistered;
    }
    mqd_t queue = Tbl[place]->msg_queue_descriptor;
    if (queue != (mqd_t)-1) {
        // The monitor lets go first: once closed, the descriptor number can be given to another
        // file or queue.
        queue_monitor->removeQueue(queue);
        mq_close(queue);
    }
    // Keeps the table without gaps. Forgetting place 1 with index 3 moves entry 3 to place 1,
    // clears slot 3 and lowers index to 2.
    if (place != index) Tbl[place] = std::move(Tbl[index]);
    Tbl[index].reset();
    --index;
    return 0;
}

void ResourceMgr::terminate() {
    for (int i = 0; i <= index; ++i) {
        if (!Tbl[i]) continue;
        if (Tbl[i]->msg_queue_descriptor != (mqd_t)-1) {
            queue_monitor->removeQueue(Tbl[i]->msg_queue_descriptor);
            mq_close(Tbl[i]->msg_queue_descriptor);
        }
        // The entries stay in their slots and index is not lowered. With the reserved id they no
        // longer match a lookup, and the cleared descriptor keeps a second call from closing the
        // queue again.
        Tbl[i]->msg_queue_descriptor = (mqd_t)-1;
        Tbl[i]->QueueName.clear();
        Tbl[i]->UnitID = QO_CMPID_RESERVED;
    }
}
