/*
 * Worker set that does little more than log: its document handlers and web gateway operations
 * write one debug line and return, leaving the gateway's state untouched. The exception is the
 * ping thread, which answers the gateway's liveness check through a flag and a counter until a
 * stop is requested.
 */
#include "RgwLoggingWorkers.h"

#include "RemoteGateway.h"
#include "qo_settings.h"

#include <syslog.h>

#include <chrono>
#include <thread>

namespace {

constexpr long kIdleMs = 500;

// The pause goes through qo::scaled, so it follows the configured time scale.
void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

void RgwLoggingWorkers::PingProcessThread(RemoteGateway& gateway) {
    while (!gateway.stopRequested) {
        // The flag is the question, the reloaded counter the answer. Clearing it first lets a
        // check raised during the answer be seen on the next round.
        if (gateway.CheckFlag(RGW_PING_THREAD_CHECK)) {
            gateway.ClearFlag(RGW_PING_THREAD_CHECK);
            syslog(LOG_INFO, "Ping Thread OK");
            gateway.LoadCounter(RGW_CNT_PING_THREAD, RemoteGateway::kThreadLifeSeconds);
        }
        // Bounds the delay in noticing a check or a stop request to about one pause, 500 ms before
        // scaling.
        pauseMs(kIdleMs);
    }
    syslog(LOG_DEBUG, "PingProcessThread exit");
}

void RgwLoggingWorkers::RemoteWebserverMonitorThread(RemoteGateway&) {
    // Returns at once, so a thread running this ends after the log line.
    syslog(LOG_DEBUG, "RGW: remote web gateway instance not supervised in this build");
}

void RgwLoggingWorkers::WiFiDWebserverMonitorThread(RemoteGateway&) {
    syslog(LOG_DEBUG, "RGW: Wi-Fi Direct web gateway instance not supervised in this build");
}

void RgwLoggingWorkers::ProcessInterfaceDataJsonObject(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: interfaces document not handled in this build");
}

void RgwLoggingWorkers::ProcessLogsJsonObject(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: logs document not handled in this build");
}

void RgwLoggingWorkers::ProcessSystemlDataJsonObject(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: system document not handled in this build");
}

void RgwLoggingWorkers::ProcessRgwJsonObject(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: rgw document not handled in this build");
}

void RgwLoggingWorkers::ProcessServerAssignedJsonObject(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: serverAssigned document not handled in this build");
}

void RgwLoggingWorkers::ProcessErrorRecoveryObj(RemoteGateway&, qoJsonObj*) {
    syslog(LOG_DEBUG, "RGW: errorRecovery document not handled in this build");
}

void RgwLoggingWorkers::StopWebServerInstances(RemoteGateway&) {
    syslog(LOG_DEBUG, "RGW: no web gateway instance started in this build");
}
