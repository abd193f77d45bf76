/*
 * Receives broker documents from a message queue and copies the fields the uploads need into
 * logConsumerShared under logsMutex. The thread entry makes one object and calls init, execute and
 * release in that order. execute waits on the queue and gives each text to handle, which builds a
 * typed object and passes it to one of four handlers. The same loop feeds the watchdog, serves
 * requests for a fresh state and checks for a reset or for long inactivity. A field missing from a
 * document leaves its last shared value in place.
 */
#include "LogConsumerPushpullClass.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "LogConsumerShared.h"
#include "qo_identities.h"
#include "qo_interface_wi_fi_status.h"
#include "qo_interfaces.h"
#include "qo_interfaces_wrapper.h"
#include "qo_json_obj.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_rgw.h"
#include "qo_rgw_config_sec.h"
#include "qo_security.h"
#include "qo_server_assigned.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_system_clock.h"
#include "qo_token.h"

namespace {

// Used both to create the queue and to register it, so the two cannot drift apart.
const char* const kQueueName = "/log_consumer";
const char* const kPaths = "/serverAssigned;/rgw;/interfaces;/system/clock";
const long kInactivityMs = 14400L * 1000L;  // four hours
const int kTunnelId = 1;

}  // namespace

LogConsumerPushpullClass::LogConsumerPushpullClass() = default;
LogConsumerPushpullClass::~LogConsumerPushpullClass() { release(); }

// Runs twice on the normal path, from the thread entry and from the destructor; resetting an empty
// shared_ptr does nothing.
void LogConsumerPushpullClass::release() {
    logMqueue.reset();
    logPpApi.reset();
}

void LogConsumerPushpullClass::init() {
    syslog(LOG_DEBUG, "PushpullLC thread: Initializing pushpull and message queue connections in 2nd thread");
    logPpApi = std::make_shared<QoPushpullApi>("");
    if (!logPpApi) syslog(LOG_ERR, "PushpullLC thread: Unable to allocate push-pull API");
    logMqueue = QoPushpullApi::create_receive_queue(kQueueName, (int)qo::settings().mqMaxMsg,
                                                    (int)qo::settings().mqMsgSize);
    if (!logMqueue) syslog(LOG_ERR, "PushpullLC thread: Unable to open message queue (%d)", errno);
    if (logPpApi->comp_register(QO_CMPID_LOG_CONSUMER, kQueueName, nullptr) != 0)
        syslog(LOG_ERR, "PushpullLC thread: Unable to register with pushpull");
    if (logPpApi->subscribe(QO_CMPID_LOG_CONSUMER, kPaths, false) != 0)
        syslog(LOG_ERR, "PushpullLC thread: Unable to subscribe for pushpull info");
    // Static, because the restart callback below walks the list after init has returned. For /rgw
    // it asks only for two children, although the subscription covers the whole node.
    static const char* const kHeld[] = {"/serverAssigned", "/rgw/aapState", "/rgw/configSec", "/system/clock",
                                        "/interfaces"};
    for (const char* path : kHeld)
        if (logPpApi->get(QO_CMPID_LOG_CONSUMER, path, "", false) != 0)
            syslog(LOG_ERR, "PushpullLC thread: Unable to get initial pushpull info");
    logPpApi->follow_log_level(QO_CMPID_LOG_CONSUMER);
    QoPushpullApi* client = logPpApi.get();
    // Captures a plain pointer: a shared_ptr copy kept in the client's own callback would make the
    // client own itself and outlive release.
    client->on_broker_restart([client] {
        for (const char* path : kHeld) client->get(QO_CMPID_LOG_CONSUMER, path, "", false);
    });
}

void LogConsumerPushpullClass::manuallyUpdateStateID() {
    if (logPpApi->get(QO_CMPID_LOG_CONSUMER, "/serverAssigned", "", false) != 0)
        syslog(LOG_ERR, "PushpullLC thread: Unable to get initial pushpull info");
    if (logPpApi->get(QO_CMPID_LOG_CONSUMER, "/rgw", "", false) != 0)
        syslog(LOG_ERR, "PushpullLC thread: Unable to get initial pushpull info");
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    // Cleared whether or not the two gets succeeded, so one request leads to one attempt and the
    // loop does not retry on its own.
    logConsumerShared.manualUpdate = false;
}

void LogConsumerPushpullClass::execute() {
    int sleepSeconds;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        // Read once: a later change of the shared value does not alter the wait of a loop already
        // running.
        sleepSeconds = logConsumerShared.sleepSeconds;
    }
    if (!logMqueue) {
        // Waiting on nothing would feed the watchdog for a program that can never learn the
        // tunnel's state or its system id.
        syslog(LOG_CRIT, "PushpullLC thread: no receive queue, ending the log consumer");
        closelog();
        // Ends the whole process, other threads included, without running static destructors that
        // those threads might still depend on.
        _exit(1);
    }
    // Sent only once the queue is known to exist, so the service manager does not count a start
    // without one as successful.
    sd_notify(0, "READY=1");
    for (;;) {
        sd_notify(0, "WATCHDOG=1");
        // The wait has a limit, 5000 for the default of 5 seconds, so the loop comes round and
        // feeds the watchdog even when no document arrives.
        const ssize_t length = logMqueue->timed_receive(sleepSeconds * 1000);
        if (length > 0) handle(logMqueue->get_queue_buffer());
        bool manual;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            manual = logConsumerShared.manualUpdate;
        }
        if (manual) manuallyUpdateStateID();
        const long waiting = logMqueue->current_messages();
        // Drains the backlog before the reset and inactivity checks, so that they judge a state
        // which includes the documents already waiting. A count below one, a negative one
        // included, goes on to the checks.
        if (waiting >= 1) {
            syslog(LOG_INFO, "PushpullLC thread: %d more messages still in queue, looping", (int)waiting);
            continue;
        }
        time_t last;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            if (logConsumerShared.resetLogConsumer) break;
            last = logConsumerShared.lastActivityTime.tv_sec;
        }
        // Zero means no activity is recorded, as after the wifi was lost, and then the inactivity
        // limit does not apply.
        if (last == 0) continue;
        struct timespec now;
        // The monotonic clock does not jump when the wall clock is set, so a time correction
        // cannot look like hours of inactivity.
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            syslog(LOG_ERR, "PushpullLC thread: clock_gettime() failed %d", errno);
            continue;
        }
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        // Read again because the lock was free while the clock was read, and another thread may
        // have recorded activity meanwhile. This time the lock is held until the decision is
        // stored. Unscaled, a last activity at 1000 and a clock of 15400 give exactly 14400000 ms
        // and the loop goes on; at 15401 it ends.
        last = logConsumerShared.lastActivityTime.tv_sec;
        if (last != 0 && (long)(now.tv_sec - last) * 1000L > qo::scaled(kInactivityMs)) {
            syslog(LOG_WARNING, "PushpullLC thread: reset due to no activity");
            logConsumerShared.inactivityExit = true;
            break;
        }
    }
    syslog(LOG_INFO, "PushpullLC thread: Exiting thread");
}

void LogConsumerPushpullClass::handle(const std::string& text) {
    // Log-level documents are used up here and never reach the factory.
    if (qo_follow_log_level(text.c_str())) return;
    QoJsonObjFactory factory;
    std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    if (!object) return;
    // Each cast relies on objType naming the object's real class; a new case must pair the type
    // value with the class the factory builds for it.
    switch (object->objType) {
    case kServerAssignedObj: onServerAssigned(static_cast<QoServerAssigned&>(*object)); break;
    case kInterfacesWrapperObj: onInterfaces(static_cast<QoInterfacesWrapper&>(*object)); break;
    case kSystemObj: onSystem(static_cast<QoSystem&>(*object)); break;
    case kRgwObj: onRgw(static_cast<QoRgw&>(*object)); break;
    default:
        syslog(LOG_DEBUG, "PushpullLC thread: got unknown object type  %d", (int)object->objType);
        break;
    }
}

void LogConsumerPushpullClass::onServerAssigned(QoServerAssigned& node) {
    QoIdentities* identities = nullptr;
    if (node.getIdentities(&identities) && identities) {
        std::string id;
        const bool haveId = identities->getSysId(&id);
        if (haveId) {
            syslog(LOG_DEBUG, "PushpullLC thread: Setting system id %s", id.c_str());
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.sysId = id;
            // Raised for each document that carries an id, even an unchanged one, and in the same
            // locked step as the id itself.
            logConsumerShared.setDelayMinutes = true;
        }
        std::string state;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            // Copied out so that the syslog call runs without the lock.
            state = logConsumerShared.aapStateStr;
        }
        syslog(LOG_INFO, "PushpullLC thread: sysId = %s, aap_state_str = %s", haveId ? id.c_str() : "", state.c_str());
    }
    QoSecurity* security = nullptr;
    QoToken* token = nullptr;
    std::string encoded;
    // Each step runs only if the one before found its node, so a document without a token leaves
    // the stored one as it is.
    if (node.getSecurity(&security) && security && security->getMoqToken(&token) && token &&
        token->getEncoded(&encoded)) {
        bool changed;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            // Compared before the assignment overwrites the old value; the result only decides
            // whether a line is logged.
            changed = logConsumerShared.moqToken != encoded;
            logConsumerShared.moqToken = encoded;
        }
        // The token itself never reaches the log.
        if (changed) syslog(LOG_DEBUG, "PushpullLC thread: token = %s (changed)", qo_redact::kMask);
    }
    if (node.getUrlsSec(nullptr))
        syslog(LOG_DEBUG, "PushpullLC thread: Ignoring data upload server addr from pushpull");
}

void LogConsumerPushpullClass::onInterfaces(QoInterfacesWrapper& interfaces) {
    QoInterfaces tunnel("interfaces");
    if (interfaces.searchQoInterfacesById(kTunnelId, tunnel) < 0) return;
    QoInterfaceWiFiStatus* wifiStatus = nullptr;
    QoInterfaceWiFiStatus::statusEnum status;
    // A tunnel entry without a wifi status changes nothing, so a partial document is not mistaken
    // for a lost connection.
    if (!tunnel.getWifiStatus(&wifiStatus) || !wifiStatus || !wifiStatus->getStatus(&status)) return;
    if (status != QoInterfaceWiFiStatus::kStatusAssociated) {
        syslog(LOG_DEBUG, "PushpullLC thread: wifi is not associated");
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.wifiAssociated = false;
        // Stops the inactivity count while there is no wifi; the next association starts it
        // afresh.
        logConsumerShared.lastActivityTime.tv_sec = 0;
        logConsumerShared.initialLogSending = true;
        return;
    }
    bool was, recorded;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        was = logConsumerShared.wifiAssociated;
        logConsumerShared.wifiAssociated = true;
        // Tells a fresh association from a repeated report: with a time already recorded, a
        // further "associated" document must not restart the inactivity count.
        recorded = logConsumerShared.lastActivityTime.tv_sec != 0;
    }
    if (!was) syslog(LOG_DEBUG, "PushpullLC thread: wifi now associated");
    if (recorded) return;
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        syslog(LOG_ERR, "pushpull thread: clock_gettime() failed %d", errno);
        return;
    }
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    // Tested again since the lock was released around the clock call: a time recorded in between
    // stands.
    if (logConsumerShared.lastActivityTime.tv_sec == 0) logConsumerShared.lastActivityTime.tv_sec = now.tv_sec;
}

void LogConsumerPushpullClass::onSystem(QoSystem& system) {
    QoSystemClock* clock = nullptr;
    if (!system.getClock(&clock) || !clock) return;
    syslog(LOG_DEBUG, "PushpullLC thread: updating system clock values");
    int offset, dstOffset;
    bool enableDst;
    // One lock covers all three fields, so a reader that takes it gets the offset and the daylight
    // saving values of the same document together.
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    if (clock->getOffset(&offset)) logConsumerShared.offset = offset;
    if (clock->getDstOffset(&dstOffset)) logConsumerShared.dstOffset = dstOffset;
    if (clock->getEnableDst(&enableDst)) logConsumerShared.enableDst = enableDst;
}

void LogConsumerPushpullClass::onRgw(QoRgw& received) {
    QoRgw rgw("rgw");
    received.copyValid(rgw);
    QoRgw::aapStateEnum state;
    if (rgw.getAapState(&state)) {
        const std::string text = QoRgw::getAapStateStr(state);
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.aapStateStr = text;
        }
        syslog(LOG_DEBUG, "PushpullLC thread: Setting aapStateStr = %s", text.c_str());
    }
    std::string stateText, id;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        // Read back from the shared state, so the line logged below shows the state in force even
        // when this document carried none.
        stateText = logConsumerShared.aapStateStr;
        id = logConsumerShared.sysId;
    }
    syslog(LOG_DEBUG, "PushpullLC thread: sysId = %s, aapStateStr = %s", id.c_str(), stateText.c_str());
    QoRgwConfigSec* configSec = nullptr;
    // Past this point nothing is stored: a relay address or port in the document is only noted in
    // the log.
    if (!rgw.getConfigSec(&configSec) || !configSec) return;
    std::string url;
    int port;
    if (configSec->getRelayServerUrl(&url))
        syslog(LOG_DEBUG, "PushpullLC thread: ignoring relay server addr from pushpull");
    if (configSec->getRelayServerPort(&port))
        syslog(LOG_DEBUG, "PushpullLC thread: ignoring relay server port from pushpull");
}

void LogConsumerPushpullThreadExecute() {
    LogConsumerPushpullClass broker;
    broker.init();
    broker.execute();
    broker.release();
}
