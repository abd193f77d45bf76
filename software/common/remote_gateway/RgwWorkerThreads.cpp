#include "RgwWorkerThreads.h"

#include "MessageObj.h"
#include "RelayClientLoop.h"
#include "RemoteGateway.h"
#include "WebConnection.h"
#include "qo_settings.h"

#include <systemd/sd-daemon.h>
#include <syslog.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long kIdleMs = 500;
const char* const kSenderPrefix = "sender_id:";

void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

void sendWord(const MQParam& q, const char* word) {
    if (q.queue == (mqd_t)-1) return;
    mq_send(q.queue, word, std::strlen(word) + 1, 0);
}

}  // namespace

void RgwWorkerThreads::DataMsgProcessingThread(RemoteGateway& gateway) {
    for (;;) {
        MQParam& q = gateway.DataQueue();
        WebConnection* relay = gateway.RelayConnection();
        if (q.queue == (mqd_t)-1 || relay == nullptr) {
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
        const std::string text(q.buffer.data());
        if (text == "exit") {
            syslog(LOG_DEBUG, "DataMsgProcessingThread exit1");
            return;
        }
        if (text == "HealthCheckUp") {
            syslog(LOG_INFO, "Publish Thread OK");
            gateway.LoadCounter(RGW_CNT_PUBLISH_THREAD, RemoteGateway::kThreadLifeSeconds);
            continue;
        }
        if (!gateway.CheckFlag(RGW_AAP_STATE_KNOWN) || !gateway.CheckFlag(RGW_TUNNEL_CONNECTED) ||
            !gateway.CheckFlag(RGW_READY_FOR_PUBLISH))
            continue;
        std::string target, data = text;
        if (text.compare(0, std::strlen(kSenderPrefix), kSenderPrefix) == 0) {
            const std::string rest = text.substr(std::strlen(kSenderPrefix));
            const size_t split = rest.find(';');
            if (split == std::string::npos) {
                data = rest;
            } else {
                target = rest.substr(0, split);
                data = rest.substr(split + 1);
            }
        }
        MessageObj message(relay, gateway.GetSysId());
        if (!message.SendPublishAPI(target, data) && message.GetResponseCode() == 401) {
            syslog(LOG_INFO, "****CLEAR RGW_READY_FOR_PUBLISH****");
            gateway.ClearFlag(RGW_READY_FOR_PUBLISH);
        }
    }
}

void RgwWorkerThreads::PeriodicTimer(RemoteGateway& gateway) {
    for (RGW_COUNTERS c : {RGW_CNT_PUBLISH_THREAD, RGW_CNT_PING_THREAD}) {
        if (gateway.GetCounterValue(c) > 0) gateway.IncrementCounter(c, -1);
    }
    if (RelayClientLoop* loop = gateway.ClientLoop()) loop->Tick();
    WebConnection* relay = gateway.RelayConnection();
    if (relay == nullptr) return;
    const int attempts = relay->GetAttempts();
    if (attempts > 7) {
        if (gateway.CheckFlag(RGW_RELAY_CONNECTED)) {
            syslog(LOG_DEBUG, "Setting Relay server connection flag to False - reconnect attemts >= 6");
            gateway.ClearFlag(RGW_RELAY_CONNECTED);
            UpdateRgwServerConnectionStatus(false);
        }
    } else if (!gateway.CheckFlag(RGW_RELAY_CONNECTED)) {
        gateway.SetFlag(RGW_RELAY_CONNECTED);
        UpdateRgwServerConnectionStatus(true);
    } else if (!gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
        syslog(LOG_DEBUG, "Setting Relay server connection flag to False - Wifi status disassociated");
        gateway.ClearFlag(RGW_RELAY_CONNECTED | RGW_INET_AVAILABLE);
        relay->SetAttempts(WebConnection::kStartAttempts);
        relay->EventClosed();
    }
}

void RgwWorkerThreads::WatchdogTimer(RemoteGateway& gateway) {
    if (gateway.CheckFlag(RGW_HEALTH_TO_DATA_QUEUE)) {
        gateway.ClearFlag(RGW_HEALTH_TO_DATA_QUEUE);
        gateway.SetFlag(RGW_PING_THREAD_CHECK);
        sendWord(gateway.DataQueue(), "HealthCheckUp");
    } else {
        gateway.SetFlag(RGW_HEALTH_TO_DATA_QUEUE);
        sendWord(gateway.ControlQueue(), "HealthCheckUp");
    }
}

void RgwWorkerThreads::DoHealthCheckupOfThreads(RemoteGateway& gateway) {
    const int publish = gateway.GetCounterValue(RGW_CNT_PUBLISH_THREAD);
    const int ping = gateway.GetCounterValue(RGW_CNT_PING_THREAD);
    if (publish > 0 && ping > 0) {
        syslog(LOG_INFO, "RGW Serviceing the SystemD Watchdog. All threads OK.");
        sd_notify(0, "WATCHDOG=1");
        return;
    }
    if (publish <= 0) syslog(LOG_ERR, "RGW publish thread NOT okay");
    if (ping <= 0) syslog(LOG_ERR, "RGW Ping thread NOT okay");
    syslog(LOG_ERR, "RGW NOT Servicing the SystemD watchdog");
}

void RgwWorkerThreads::UpdateRgwServerConnectionStatus(bool connected) {
    // The main thread's client is not shared: this timer thread publishes through its own.
    std::lock_guard<std::mutex> guard(publishLock_);
    QoPushpullApi api("");
    const std::string document =
        std::string("{\"rgw\":{\"status\":{\"relayServerConnected\":") + (connected ? "true" : "false") + "}}}";
    if (api.publish(QO_CMPID_REMOTE_GATEWAY_CM, document) != 0)
        syslog(LOG_ERR, "RGW: publish of relayServerConnected failed");
    else
        syslog(LOG_DEBUG, "RGW: relayServerConnected %s published", connected ? "true" : "false");
    api.terminate();
}
