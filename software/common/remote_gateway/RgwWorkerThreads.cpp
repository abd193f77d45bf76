#include "RgwWorkerThreads.h"

#include "MessageObj.h"
#include "RelayBacklog.h"
#include "RelayClientLoop.h"
#include "RemoteGateway.h"
#include "RgwPause.h"
#include "WebConnection.h"
#include "qo_settings.h"

#include <systemd/sd-daemon.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

constexpr long kIdleMs = 500;
constexpr long kRetryMs = 500;  // the pause between tries while documents wait for the relay
constexpr long kNoPortMs = 2000;
constexpr long kClientPauseMs = 2000;
constexpr long kStopPauseMs = 5000;
constexpr long kCloseWaitMs = 300;
constexpr int kCloseWaits = 20;
constexpr int kInterrogationSeconds = 300;
const char* const kSenderPrefix = "sender_id:";
// The current alarm state the relay is sent: the counters and the active list, packed into as
// few messages as the data queue holds. Not the whole node: its history (a ring of a hundred
// entries) makes it many times larger than a message, and the broker answers such a node as
// not readable.
const char* const kCurrentAlarmState = "/system/alarms/meta;/system/alarms/devices;/system/alarms/active";

// An active list too large for one message (about 17 alarms with their texts) comes as not
// readable: it is then asked for by its size, and its entries in pieces that the broker packs
// into as few messages as fit, each a document of some entries of the list.
const char* const kActiveList = "/system/alarms/active";
const char* const kActiveListSize = "/system/alarms/active/size";
constexpr long kActivePathsPerGet = 32;  // a get's paths stay well within a request message

// The broker's answer for a node it could not read or send ("/system/alarms:{}"): it carries
// no state, and sent on it would reach the relay as a change without data.
bool notReadable(const std::string& data) {
    static const char kSuffix[] = ":{}";
    const size_t suffix = sizeof kSuffix - 1;
    return !data.empty() && data[0] == '/' && data.size() > suffix &&
           data.compare(data.size() - suffix, suffix, kSuffix) == 0;
}

void sendWord(const MQParam& q, const char* word) {
    if (q.queue == (mqd_t)-1) return;
    mq_send(q.queue, word, std::strlen(word) + 1, 0);
}

// How a message waits on the data queue: for ever, not at all, or for the retry pause.
enum class Wait { kBlock, kPoll, kRetry };

// A message of the data queue into q.buffer: its length, 0 for an empty one, -1 for a failed
// receive and -2 when the wait ended with none.
ssize_t receiveData(MQParam& q, Wait wait) {
    ssize_t length;
    if (wait == Wait::kBlock) {
        length = mq_receive(q.queue, q.buffer.data(), (size_t)q.messageSize, nullptr);
    } else {
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        if (wait == Wait::kRetry) {
            const long ms = qo::scaled(kRetryMs);
            deadline.tv_sec += ms / 1000;
            deadline.tv_nsec += (ms % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                ++deadline.tv_sec;
                deadline.tv_nsec -= 1000000000L;
            }
        }
        length = mq_timedreceive(q.queue, q.buffer.data(), (size_t)q.messageSize, nullptr, &deadline);
        if (length < 0 && errno == ETIMEDOUT) return -2;
    }
    return length < 0 ? -1 : length;
}

void splitTarget(const std::string& text, std::string& target, std::string& data) {
    target.clear();
    data = text;
    if (text.compare(0, std::strlen(kSenderPrefix), kSenderPrefix) != 0) return;
    const std::string rest = text.substr(std::strlen(kSenderPrefix));
    const size_t split = rest.find(';');
    if (split == std::string::npos) {
        data = rest;
    } else {
        target = rest.substr(0, split);
        data = rest.substr(split + 1);
    }
}

// Not while the HTTP client waits to be rebuilt for a new tunnel: the rebuild drops the old
// client's connection, and with it the answer to a document sent on it, which then goes out
// a second time.
bool readyToForward(RemoteGateway& gateway, WebConnection& relay) {
    return gateway.CheckFlag(RGW_AAP_STATE_KNOWN) && gateway.CheckFlag(RGW_TUNNEL_CONNECTED) &&
           gateway.CheckFlag(RGW_READY_FOR_PUBLISH) && !gateway.restartClient && !relay.IsBackingOff() &&
           !gateway.stopRequested;
}

// One document to the relay. True when the relay took it or refused it for good; false when
// it is to be kept for a later try: no reply, a back-off, 401 (forwarding waits for the next
// serverAssigned) or a server error.
bool forwardDocument(RemoteGateway& gateway, WebConnection& relay, const std::string& target,
                     const std::string& data) {
    MessageObj message(&relay, gateway.GetSysId());
    if (message.SendPublishAPI(target, data)) return true;
    const int code = message.GetResponseCode();
    if (code == 401) {
        syslog(LOG_INFO, "****CLEAR RGW_READY_FOR_PUBLISH****");
        gateway.ClearFlag(RGW_READY_FOR_PUBLISH);
        return false;
    }
    if (code == 0 || (code >= 500 && code <= 599)) return false;
    syslog(LOG_ERR, "RGW: the relay refused the document of %s with %d; dropped", RelayBacklog::NodeOf(data).c_str(),
           code);
    return true;
}

// The steps of an active list asked for in pieces, on the answers to the state's get: the list
// not readable whole asks for its size; its size asks for its entries. True when the text was
// one of those answers.
bool askActiveListInPieces(MQParam& q, const std::string& data) {
    if (!q.api) return false;
    if (data == std::string(kActiveList) + ":{}") {
        if (q.api->get(QO_CMPID_REMOTE_GATEWAY_DM, kActiveListSize) != 0)
            syslog(LOG_ERR, "RGW: the size of the active alarm list could not be asked for");
        return true;
    }
    const std::string sizePrefix = std::string(kActiveListSize) + ":";
    if (data.compare(0, sizePrefix.size(), sizePrefix) != 0) return false;
    const long entries = std::strtol(data.c_str() + sizePrefix.size(), nullptr, 10);
    syslog(LOG_INFO, "RGW: the active alarm list (%ld entries) asked for the relay in pieces", entries);
    std::string paths;
    for (long i = 0; i < entries; ++i) {
        paths += std::string(kActiveList) + "/" + std::to_string(i) + ";";
        if ((i + 1) % kActivePathsPerGet == 0 || i + 1 == entries) {
            if (q.api->get(QO_CMPID_REMOTE_GATEWAY_DM, paths, "", true) != 0)
                syslog(LOG_ERR, "RGW: a piece of the active alarm list could not be asked for");
            paths.clear();
        }
    }
    return true;
}

// What a message of the data queue was.
enum class Taken { kNone, kExit, kWord, kDocument };

// One message, waiting as asked: the words handled, a document split into target and data.
Taken takeMessage(RemoteGateway& gateway, MQParam& q, Wait wait, std::string& target, std::string& data) {
    const ssize_t length = receiveData(q, wait);
    if (length == -2) return Taken::kNone;
    if (length <= 0) {
        syslog(LOG_INFO, "RGW: Message received from Push-Pull Invalid");
        if (gateway.stopRequested) return Taken::kExit;
        pauseMs(kIdleMs);
        return Taken::kNone;
    }
    q.buffer[(size_t)length] = '\0';
    const std::string text(q.buffer.data());
    if (text == "exit") {
        syslog(LOG_DEBUG, "DataMsgProcessingThread exit1");
        return Taken::kExit;
    }
    if (text == "HealthCheckUp") {
        syslog(LOG_INFO, "Publish Thread OK");
        gateway.LoadCounter(RGW_CNT_PUBLISH_THREAD, RemoteGateway::kThreadLifeSeconds);
        return Taken::kWord;
    }
    splitTarget(text, target, data);
    if (target.empty() && askActiveListInPieces(q, data)) return Taken::kWord;
    if (notReadable(data)) {
        syslog(LOG_ERR, "RGW: the broker could not give %s: nothing sent to the relay for it",
               data.substr(0, data.size() - 3).c_str());
        return Taken::kWord;
    }
    return Taken::kDocument;
}

}  // namespace

// A document goes to the relay as it arrives. What cannot go (the tunnel, the account state
// or serverAssigned missing, the relay connection backing off or refusing, 401, a server
// error) is kept (RelayBacklog) and tried again every half second; while documents are kept,
// every message waiting on the data queue is read and kept behind them before each try, so
// none waits there unread and the oldest go first.
//
// The kept documents live in memory only: after a start, or after an outage, the relay may
// hold an alarm state that is no longer so. Once the relay has taken every kept document (the
// first time after the start included), the current alarm state (counters and active list) is
// asked of the broker; its answer arrives on the data queue and goes to the relay like any
// document (an active list too large for one message in pieces, askActiveListInPieces). A document the relay could not take starts that over. An answer that carries no
// state (a node the broker could not give) never goes to the relay.
void RgwWorkerThreads::DataMsgProcessingThread(RemoteGateway& gateway) {
    RelayBacklog backlog;
    bool sentLast = false;
    bool relayCurrent = false;  // the relay was sent the alarm state since the last failure
    std::string target, data;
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
        if (!relayCurrent && backlog.Empty() && q.api && readyToForward(gateway, *relay)) {
            relayCurrent = q.api->get(QO_CMPID_REMOTE_GATEWAY_DM, kCurrentAlarmState, "", true) == 0;
            if (relayCurrent)
                syslog(LOG_INFO, "RGW: the relay can be reached: the current alarm state asked for it");
            else
                syslog(LOG_ERR, "RGW: the current alarm state could not be asked for the relay: asked again");
        }
        if (backlog.Empty()) {
            const Taken taken = takeMessage(gateway, q, Wait::kBlock, target, data);
            if (taken == Taken::kExit) return;
            if (taken != Taken::kDocument) continue;
            if (!readyToForward(gateway, *relay) || !forwardDocument(gateway, *relay, target, data)) {
                backlog.Keep(target, data);
                relayCurrent = false;
            }
            continue;
        }
        for (Wait wait = sentLast ? Wait::kPoll : Wait::kRetry;; wait = Wait::kPoll) {
            const Taken taken = takeMessage(gateway, q, wait, target, data);
            if (taken == Taken::kExit) return;
            if (taken == Taken::kNone) break;
            if (taken == Taken::kDocument) backlog.Keep(target, data);
        }
        sentLast = false;
        if (!readyToForward(gateway, *relay)) continue;
        const RelayBacklog::Document& oldest = backlog.Front();
        sentLast = forwardDocument(gateway, *relay, oldest.target, oldest.data);
        if (sentLast) backlog.PopFront();
    }
}

void RgwWorkerThreads::PeriodicTimer(RemoteGateway& gateway) {
    for (RGW_COUNTERS c : {RGW_CNT_PUBLISH_THREAD, RGW_CNT_PING_THREAD}) {
        if (gateway.GetCounterValue(c) > 0) gateway.IncrementCounter(c, -1);
    }
    gateway.TickConnections();
    if (WebConnection* relay = gateway.RelayConnection()) {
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
            UpdateRgwInternetStatus(false);
            relay->SetAttempts(WebConnection::kStartAttempts);
            relay->EventClosed();
        }
    }
    const int window = gateway.GetCounterValue(RGW_CNT_PING_WINDOW);
    if (window > 0) {
        gateway.IncrementCounter(RGW_CNT_PING_WINDOW, -1);
        // An interval under a second would divide by zero: it is taken as one second.
        int interval = gateway.GetPingSettings().interval / 1000;
        if (interval < 1) interval = 1;
        if ((window - 1) % interval == 0) gateway.SetFlag(RGW_INET_TEST_CONNECT);
    }
    const int interrogation = gateway.GetCounterValue(RGW_CNT_INTERROGATION);
    if (interrogation > 0) {
        gateway.IncrementCounter(RGW_CNT_INTERROGATION, -1);
        if (interrogation == 1) UpdateInterrogationStatus(false);
    }
    HandleErrorRecoveryResetCounts(gateway);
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

namespace {

// The ping thread's answer to the watchdog's question.
void answerLiveness(RemoteGateway& gateway) {
    if (!gateway.CheckFlag(RGW_PING_THREAD_CHECK)) return;
    gateway.ClearFlag(RGW_PING_THREAD_CHECK);
    syslog(LOG_INFO, "Ping Thread OK");
    gateway.LoadCounter(RGW_CNT_PING_THREAD, RemoteGateway::kThreadLifeSeconds);
}

}  // namespace

void RgwWorkerThreads::PingProcessThread(RemoteGateway& gateway) {
    gateway.SetFlag(RGW_INET_TEST_CONNECT);
    for (;;) {
        WebConnection* test = gateway.TestConnection();
        if (test == nullptr && gateway.GetConnParams().port != 0) test = gateway.MakeTestConnection();
        if (test == nullptr) {
            if (gateway.stopRequested) break;
            // Still answering while there is no relay port, or the watchdog would starve.
            answerLiveness(gateway);
            pauseMs(kNoPortMs);
            continue;
        }
        if (gateway.restartClient && gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
            pauseMs(kClientPauseMs);
            if (gateway.RebuildHttpsClient()) gateway.restartClient = false;
            pauseMs(kClientPauseMs);
        }
        const RgwPingSettings ping = gateway.GetPingSettings();
        if (gateway.GetCounterValue(RGW_CNT_PING_WINDOW) > 0 && gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
            if (!gateway.CheckFlag(RGW_INET_TEST_RUNNING)) {
                gateway.SetFlag(RGW_INET_TEST_RUNNING);
                test->SetHost(ping.url);
                syslog(LOG_DEBUG, "Internet Test:: Started");
            }
            if (test->IsBackingOff()) {
                if (gateway.CheckFlag(RGW_INET_AVAILABLE)) {
                    UpdateRgwInternetStatus(false);
                    syslog(LOG_DEBUG, "Internet Test:: Failed to Connect to %s", ping.url.c_str());
                    gateway.ClearFlag(RGW_INET_AVAILABLE);
                    if (gateway.CheckFlag(RGW_RELAY_CONNECTED)) {
                        syslog(LOG_DEBUG, "Internet Test:: Setting Relay server connection flag to False");
                        gateway.ClearFlag(RGW_RELAY_CONNECTED);
                    }
                }
            } else {
                switch (test->GetState()) {
                    case WebConnection::kConnected:
                        if (!gateway.CheckFlag(RGW_INET_AVAILABLE)) {
                            UpdateRgwInternetStatus(true);
                            syslog(LOG_DEBUG, "Internet Test:: Pass. Connected to %s", ping.url.c_str());
                        }
                        gateway.SetFlag(RGW_INET_AVAILABLE);
                        test->RaiseReset();
                        break;
                    case WebConnection::kIdle:
                        // The flag before the window: the tick that closes the window sets the
                        // flag after its count-down (for the next window's first attempt), so a
                        // flag read here with the window still open was set inside it.
                        if (gateway.CheckFlag(RGW_INET_TEST_CONNECT) &&
                            gateway.GetCounterValue(RGW_CNT_PING_WINDOW) > 0) {
                            gateway.ClearFlag(RGW_INET_TEST_CONNECT);
                            test->RaiseSendPending();
                            syslog(LOG_DEBUG, "Internet Test:: Connecting to %s", ping.url.c_str());
                        }
                        break;
                    default: break;
                }
            }
        } else if (gateway.CheckFlag(RGW_INET_TEST_RUNNING)) {
            gateway.ClearFlag(RGW_INET_TEST_RUNNING);
            syslog(LOG_DEBUG, "Internet Test:: Completed");
        }
        if (gateway.stopRequested) break;
        answerLiveness(gateway);
        pauseMs(kIdleMs);
    }
    syslog(LOG_DEBUG, "PingProcessThread exit");
    // The connection itself goes with the gateway, after the poll thread has ended.
    if (WebConnection* test = gateway.TestConnection()) {
        test->RaiseReset();
        for (int i = 0; i < kCloseWaits && test->GetState() != WebConnection::kIdle; ++i) pauseMs(kCloseWaitMs);
    }
}

void RgwWorkerThreads::RemoteWebserverMonitorThread(RemoteGateway& gateway) {
    gateway.remoteInstance.SetStartCheck([&gateway] { return !gateway.CheckFlag(RGW_REMOTE_ACCESS_BLOCKED); });
    gateway.remoteInstance.WatchProcess(gateway.stopRequested, [&gateway] {
        gateway.LoadCounter(RGW_CNT_INTERROGATION, kInterrogationSeconds);
    });
}

void RgwWorkerThreads::WiFiDWebserverMonitorThread(RemoteGateway& gateway) {
    gateway.wifidInstance.WatchProcess(gateway.stopRequested, nullptr);
}

void RgwWorkerThreads::StopWebServerInstances(RemoteGateway& gateway) {
    for (QoProcessObj* instance : {&gateway.remoteInstance, &gateway.wifidInstance}) {
        if (instance->Pid() == 0) continue;
        pauseMs(kStopPauseMs);
        instance->KillChild();
    }
}
