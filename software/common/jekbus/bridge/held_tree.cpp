// A broker that started anew keeps the saved tree only: the system status and the active
// alert arrays are not saved, and the boards send neither again until something changes.
// The bridge holds both in its system copy and publishes them again, with the remote
// connection's addresses it last published.
#include <fcntl.h>
#include <mqueue.h>
#include <syslog.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "JEKBUS.h"
#include "qo_alerts.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_remote_connection.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_system_status.h"
#include "unit_alert_lists.h"

const char JEKBUS::kBrokerRestarted[] = "Broker restarted";

void JEKBUS::republish_held_data() {
    std::lock_guard<std::recursive_timed_mutex> guard(bridgeLock);
    QoSystem document;
    bool any = false;
    QoSystemStatus* held = nullptr;
    if (system.getStatus(&held) && held) {
        document.setStatus(*held);
        any = true;
    }
    size_t alerts = 0;
    for (uint8_t type = 1; type <= 3; ++type) {
        int valid = 0;
        QoAlerts* list = unit_alert_list(system, type, &valid);
        QoAlertsActiveWrapper* active = nullptr;
        if (!valid || !list->getActive(&active) || !active || active->alertsActive.empty()) continue;
        QoAlerts fragment;
        fragment.setActive(*active);
        unit_set_alert_list(document, type, fragment);
        alerts += active->alertsActive.size();
        any = true;
    }
    // The remote-connection addresses are published only when they change, and the network
    // manager publishes the same ones again.
    QoRemoteConnection connection;
    bool addresses = false;
    if (!ethernetMac.empty()) {
        connection.setEthernetMAC(ethernetMac);
        addresses = true;
    }
    if (!tunnelIp.empty() && tunnelIp != "0.0.0.0") {
        connection.setRemoteIP(tunnelIp);
        addresses = true;
    }
    if (addresses) {
        document.setRemoteConnection(connection);
        any = true;
    }
    syslog(LOG_NOTICE, "JEKBUS: the broker started anew: %s and %zu active alert entries published again%s",
           held ? "the system status" : "no system status", alerts, addresses ? ", the remote connection too" : "");
    if (!any) return;
    std::string text;
    document.toJson(text);
    broker->publish(text);
}

void JEKBUS::post_broker_restarted() {
    // To the main thread, which owns the system copy, as the link's wake-up does.
    mqd_t queue = mq_open(qo::ipcName(queueName).c_str(), O_WRONLY | O_CLOEXEC);
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    if (queue == (mqd_t)-1 ||
        mq_timedsend(queue, kBrokerRestarted, sizeof kBrokerRestarted, 0, &deadline) != 0)
        syslog(LOG_ERR, "JEKBUS: the broker's restart cannot reach the main thread (errno %d)", errno);
    if (queue != (mqd_t)-1) mq_close(queue);
}
