#include "ResourceMgr.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>

#include "qo_settings.h"

namespace {

const long kErrQueueOpen = 50001;
const long kErrTableFull = 50013;
const long kErrNotRegistered = 50014;

}  // namespace

ResourceMgr::ResourceMgr() : index(-1), queue_monitor(std::make_shared<QoPushPullQueueMonitor>()) {}

ResourceMgr::~ResourceMgr() = default;

void ResourceMgr::init() {}

int ResourceMgr::find(eQO_CMP_IDs_ id, const char* lookup) {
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
    if (index + 1 >= QO_MAX_RESOURCES) {
        syslog(LOG_ERR, "Res Mgr Table Full , ERR_CODE:%d", (int)kErrTableFull);
        return kErrTableFull;
    }
    mqd_t queue = open_msg_queue(queue_name, attributes);
    if (queue == (mqd_t)-1) {
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open: - failed: ERR_CODE : %d", (int)kErrQueueOpen);
        return kErrQueueOpen;
    }
    ++index;
    Tbl[index].reset(new resource{id, queue_name, queue});
    queue_monitor->addQueue(queue_name, id, queue);
    return 0;
}

mqd_t ResourceMgr::open_msg_queue(const std::string& queue_name, const struct mq_attr* attributes) {
    struct mq_attr create {};
    if (attributes && attributes->mq_maxmsg > 0 && attributes->mq_msgsize > 0) {
        create = *attributes;
    } else {
        create.mq_maxmsg = qo::settings().mqMaxMsg;
        create.mq_msgsize = qo::settings().mqMsgSize;
    }
    // Names travel as the system's; the run-time prefix applies only here, where one is opened.
    const std::string full_name = qo::ipcName(queue_name);
    mqd_t queue = mq_open(full_name.c_str(), O_RDWR);
    if (queue == (mqd_t)-1 && errno == ENOENT) {
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open:%s no device found\n", queue_name.c_str());
        queue = mq_open(full_name.c_str(), O_RDWR | O_CREAT, 0660, &create);
    }
    if (queue == (mqd_t)-1)
        syslog(LOG_ERR, "ResourceMgr MessageQueue: mq_open: \"%s\" - failed: %p size=%ld , max=%ld , ERR_CODE:%d",
               queue_name.c_str(), (const void*)attributes, (long)create.mq_msgsize, (long)create.mq_maxmsg, errno);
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
        queue_monitor->removeQueue(queue);
        mq_close(queue);
    }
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
        Tbl[i]->msg_queue_descriptor = (mqd_t)-1;
        Tbl[i]->QueueName.clear();
        Tbl[i]->UnitID = QO_CMPID_RESERVED;
    }
}
