// The gateway's two queues, their registrations at the broker, and the requests sent at start.
#include "RemoteGateway.h"

#include "qo_settings.h"

#include <fcntl.h>
#include <syslog.h>

#include <cstring>

namespace {

const char* const kControlSubscriptions = "/logs;/interfaces;/system/parameters;/system/wifiDirect;";
const char* const kDataSubscriptions =
    "/system/infoalerts;/system/errors;/system/alarms;/system/ports;/system/config;/system/status;"
    "/system/wifiDirect;/system/info;";

}  // namespace

void InitMsgQueueParams(MQParam* q) {
    // Marks the queue as absent; (mqd_t)-1 is what senders test for. It neither closes nor
    // unregisters anything, so a live queue must go through ClosMsgQueandDeRegister() or its
    // descriptor is lost.
    q->queue = (mqd_t)-1;
    q->buffer.clear();
    q->buffer.shrink_to_fit();
    q->messageSize = 0;
    q->api.reset();
    q->id = (eQO_CMP_IDs_)0;
    q->name.clear();
}

// Returns 0 with the queue open, its buffer sized and its id registered, or -1 with everything
// undone and the parameters blank, so RGExecute() can simply try again. The suffix "_CQ" gives the
// name "/rgw_CQ".
int RemoteGateway::CreateMsgQueandRegister(const std::string& suffix, eQO_CMP_IDs_ id, MQParam* q) {
    q->name = "/rgw" + suffix;
    if (!q->api) q->api.reset(new QoPushpullApi(""));

    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    // Opened for reading and writing because the gateway also posts to its own queue, such as the
    // "exit" that ends the data thread.
    q->queue = QoPushpullApi::message_queue_create_and_error_handling(q->name, O_RDWR | O_CREAT, 0660, &attributes);
    if (q->queue != (mqd_t)-1) {
        // An existing queue keeps its own geometry (the broker may have made it): the buffer
        // follows what the queue really holds, or every receive would fail.
        struct mq_attr actual {};
        q->messageSize = mq_getattr(q->queue, &actual) == 0 ? actual.mq_msgsize : attributes.mq_msgsize;
        // One byte beyond the largest message: controlLoop() writes a terminator at
        // buffer[length], and length may equal messageSize.
        q->buffer.assign((size_t)q->messageSize + 1, '\0');
        syslog(LOG_INFO, "MQ created: %s %x", q->name.c_str(), (unsigned)q->queue);
        q->id = id;
        if (q->api->comp_register(id, q->name, nullptr) == 0) {
            syslog(LOG_DEBUG, "Registration of component id %d and queue %s with pushpull Success", (int)id,
                   q->name.c_str());
            return 0;
        }
        syslog(LOG_DEBUG, "Registration of component id %d and queue %s with pushpull Failed", (int)id,
               q->name.c_str());
        mq_close(q->queue);
    }
    // Reached when either the open or the registration failed. Taking the name away lets the next
    // attempt create the queue afresh.
    mq_unlink(qo::ipcName(q->name).c_str());
    q->api->terminate();
    InitMsgQueueParams(q);
    return -1;
}

// Unregistering needs the api object and the id, so it comes first and the reset comes last. After
// that the api is gone and a second call does nothing, which lets RGTerminate() repeat the close
// made when the threads ended.
void RemoteGateway::ClosMsgQueandDeRegister(MQParam* q) {
    if (!q->api) return;
    if (q->api->comp_unregister(q->id) != 0)
        syslog(LOG_DEBUG, "RGW: DataQueue deregistration failed %d\n", (int)q->id);
    else
        syslog(LOG_DEBUG, "Message Queue is unregistered %d\n", (int)q->id);
    if (q->queue != (mqd_t)-1) mq_close(q->queue);
    mq_unlink(qo::ipcName(q->name).c_str());
    q->api->terminate();
    InitMsgQueueParams(q);
}

// Adds a further component id to a queue that already exists. The id stored in the queue is not
// changed, so closing will not take this one back; ComponentDeRegister() does that for the RM id.
int RemoteGateway::RegisterComponentIdwithPushpull(eQO_CMP_IDs_ id, const MQParam& q) {
    if (!q.api) return -1;
    if (q.api->comp_register(id, q.name, nullptr) == 0) {
        syslog(LOG_DEBUG, "Registration of component id %d and queue %s with pushpull Success", (int)id,
               q.name.c_str());
        return 0;
    }
    syslog(LOG_DEBUG, "Registration of component id %d and queue %s with pushpull Failed", (int)id, q.name.c_str());
    return -1;
}

// Takes back the RM id whatever id the queue itself holds, and leaves the queue open. It has to
// run before ClosMsgQueandDeRegister(), which drops the api object it needs.
void RemoteGateway::ComponentDeRegister(MQParam* q) {
    if (q == nullptr || !q->api) return;
    if (q->api->comp_unregister(QO_CMPID_REMOTE_GATEWAY_RM) == 0)
        syslog(LOG_DEBUG, "RGW: Message Queue is deregistration success %d", (int)QO_CMPID_REMOTE_GATEWAY_RM);
    else
        syslog(LOG_DEBUG, "RGW: DataQueue deregistration failed %d", (int)QO_CMPID_REMOTE_GATEWAY_RM);
}

// Asks for the starting values one path at a time; a failed request is logged and the others are
// still made.
void RemoteGateway::GetRGWControlData(const MQParam& q) {
    if (!q.api) return;
    for (const char* path : {"/rgw/configSec", "/rgw/command", "/serverAssigned", "/rgw/aapState", "/interfaces",
                             "/system/wifiDirect", "/logs"}) {
        if (q.api->get(QO_CMPID_REMOTE_GATEWAY_CM, path) != 0)
            syslog(LOG_ERR, "RGW: Push pull GET API failed for %s", path);
    }
}

// Requests the current values, sets up what is to happen after a broker restart, then subscribes
// to changes. Needs a registered control queue; without an api object it does nothing.
void RemoteGateway::SubscribeRGWControlData(const MQParam& q) {
    if (!q.api) return;
    static const char* const kHeld[] = {"/interfaces", "/logs", "/rgw", "/serverAssigned", "/system/parameters",
                                        "/system/wifiDirect", "/errorRecovery"};
    for (const char* path : kHeld) q.api->get(QO_CMPID_REMOTE_GATEWAY_CM, path);
    // The restart callback keeps this plain pointer and the gateway's own, so both must live as
    // long as it can run. Closing the queue calls terminate() before the object is let go.
    QoPushpullApi* client = q.api.get();
    client->on_broker_restart([this, client] {
        // Only "/interfaces" is asked for with a tag: controlLoop() recognises it in the reply and
        // hands the object on marked as coming after a restart, not through the usual dispatch.
        for (const char* path : kHeld)
            client->get(QO_CMPID_REMOTE_GATEWAY_CM, path,
                        std::strcmp(path, "/interfaces") == 0 ? kRestartInterfacesTag : "");
        // Not saved, and published only when it changes: the relay connection and internet
        // state as they are now (rgwUp comes again with the answer for /rgw).
        const std::string status = std::string(R"({"rgw":{"status":{"relayServerConnected":)") +
                                   (CheckFlag(RGW_RELAY_CONNECTED) ? "true" : "false") + R"(,"internetStatus":)" +
                                   (CheckFlag(RGW_INET_AVAILABLE) ? "true" : "false") + "}}}";
        // With the relay connected and no internet the text is
        // {"rgw":{"status":{"relayServerConnected":true,"internetStatus":false}}}.
        client->publish(QO_CMPID_REMOTE_GATEWAY_CM, status);
    });

    struct Subscription {
        const char* paths;
        bool onChangeOnly;
        const char* failure;
    };
    static const Subscription kSubscriptions[] = {
        {kControlSubscriptions, true,
         "RGW: Push pull Subscribe API failed for /logs;/interfaces;/system/parameters;/system/wifiDirect;"},
        {"/rgw;", false, "RGW: Push pull Subscribe API failed for /rgw;"},
        {"/serverAssigned;", false, "RGW: Push pull Subscribe API failed for /serverAssigned"},
        {"/system/parameters", false, "RGW: Push pull Subscribe API failed for /system/parameters"},
        {"/system/wifiDirect", false, "RGW: Push pull Subscribe API failed for /system/wifiDirect"},
        {"/errorRecovery/logError;", false, "RGW: Push pull Subscribe API failed for /errorRecovery;"},
    };
    // Each entry is a separate request, so one failure is logged with its own text and the
    // remaining paths are still subscribed.
    for (const Subscription& s : kSubscriptions) {
        if (q.api->subscribe(QO_CMPID_REMOTE_GATEWAY_CM, s.paths, s.onChangeOnly) != 0) syslog(LOG_ERR, "%s", s.failure);
    }
}

// Subscribes under the DM id, reporting on change only, so the data queue must already be
// registered with that id.
void RemoteGateway::SubscribeRGWPublishData(const MQParam& q) {
    if (!q.api) return;
    if (q.api->subscribe(QO_CMPID_REMOTE_GATEWAY_DM, kDataSubscriptions, true) != 0)
        syslog(LOG_ERR, "RGW: Push pull Subscribe API failed for %s", kDataSubscriptions);
}
