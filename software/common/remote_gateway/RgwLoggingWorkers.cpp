#include "RgwLoggingWorkers.h"

#include "RelayClientLoop.h"
#include "RemoteGateway.h"
#include "qo_settings.h"

#include <syslog.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr long kIdleMs = 500;

void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

void RgwLoggingWorkers::DataMsgProcessingThread(RemoteGateway& gateway) {
    for (;;) {
        MQParam& q = gateway.DataQueue();
        if (q.queue == (mqd_t)-1 || gateway.RelayConnection() == nullptr) {
            if (gateway.stopRequested) {
                syslog(LOG_DEBUG, "DataMsgProcessingThread exit2");
                return;
            }
            pauseMs(kIdleMs);
            continue;
        }
        const ssize_t length = mq_receive(q.queue, q.buffer.data(), (size_t)q.messageSize, nullptr);
        if (length <= 0) {
            syslog(LOG_INFO, "RGW: Message received from Push-Pull Invalid");
            if (gateway.stopRequested) return;
            pauseMs(kIdleMs);
            continue;
        }
        q.buffer[(size_t)length] = '\0';
        const char* text = q.buffer.data();
        if (std::strcmp(text, "exit") == 0) {
            syslog(LOG_DEBUG, "DataMsgProcessingThread exit1");
            return;
        }
        if (std::strcmp(text, "HealthCheckUp") == 0) {
            syslog(LOG_INFO, "Publish Thread OK");
            gateway.LoadCounter(RGW_CNT_PUBLISH_THREAD, RemoteGateway::kThreadLifeSeconds);
            continue;
        }
        syslog(LOG_DEBUG, "RGW: data document not forwarded (no forwarding in this build)");
    }
}

void RgwLoggingWorkers::PingProcessThread(RemoteGateway& gateway) {
    while (!gateway.stopRequested) {
        if (gateway.CheckFlag(RGW_PING_THREAD_CHECK)) {
            gateway.ClearFlag(RGW_PING_THREAD_CHECK);
            syslog(LOG_INFO, "Ping Thread OK");
            gateway.LoadCounter(RGW_CNT_PING_THREAD, RemoteGateway::kThreadLifeSeconds);
        }
        pauseMs(kIdleMs);
    }
    syslog(LOG_DEBUG, "PingProcessThread exit");
}

void RgwLoggingWorkers::RemoteWebserverMonitorThread(RemoteGateway&) {
    syslog(LOG_DEBUG, "RGW: remote web gateway instance not supervised in this build");
}

void RgwLoggingWorkers::WiFiDWebserverMonitorThread(RemoteGateway&) {
    syslog(LOG_DEBUG, "RGW: Wi-Fi Direct web gateway instance not supervised in this build");
}

void RgwLoggingWorkers::PeriodicTimer(RemoteGateway& gateway) {
    for (RGW_COUNTERS c : {RGW_CNT_PUBLISH_THREAD, RGW_CNT_PING_THREAD}) {
        if (gateway.GetCounterValue(c) > 0) gateway.IncrementCounter(c, -1);
    }
    if (RelayClientLoop* loop = gateway.ClientLoop()) loop->Tick();
}

void RgwLoggingWorkers::WatchdogTimer(RemoteGateway&) { syslog(LOG_DEBUG, "RGW: watchdog tick not handled in this build"); }

void RgwLoggingWorkers::DoHealthCheckupOfThreads(RemoteGateway&) {
    syslog(LOG_DEBUG, "RGW: health check not handled in this build");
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
