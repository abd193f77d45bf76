// The gateway's run: registration, start-up requests, threads and timers, the control loop,
// and the orderly end.
#include "RemoteGateway.h"

#include "RelayClientLoop.h"
#include "RgwPause.h"
#include "WebConnection.h"
#include "qo_json_obj_all.h"
#include "qo_log_redact.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_tagged_reply.h"

#include <pthread.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr long kRegisterPauseMs = 2000;
constexpr long kEndPauseMs = 1000;
constexpr long kPeriodicMs = 1000;
constexpr long kWatchdogMs = 30000;
// What the workers are given on SIGTERM before they are joined.
constexpr long kSignalPauseMs = 10000;

void sendWord(const MQParam& q, const char* word) {
    if (q.queue == (mqd_t)-1) return;
    mq_send(q.queue, word, std::strlen(word) + 1, 0);
}

}  // namespace

void RemoteGateway::InitializeHttpsClient() {
    std::lock_guard<std::mutex> guard(clientLock);
    if (clientLoop) return;
    syslog(LOG_DEBUG, "Mongoose Client Start");
    clientLoop.reset(new RelayClientLoop([this] { return ClientRoutineGate(); }));
    clientLoop->Start(false);
}

bool RemoteGateway::ClientRoutineGate() {
    if (CheckFlag(RGW_TUNNEL_CONNECTED)) return true;
    if (++clientPasses > 99) {
        syslog(LOG_DEBUG, "Client Routine: Requesting Interfaces status again******* \n");
        clientPasses = 0;
        // The poll thread's own client: the main thread's is not shared.
        QoPushpullApi api("");
        api.get(QO_CMPID_REMOTE_GATEWAY_CM, "/interfaces");
        api.terminate();
    }
    return false;
}

bool RemoteGateway::RebuildHttpsClient() {
    std::lock_guard<std::mutex> guard(clientLock);
    if (stopRequested) return false;
    if (clientLoop) {
        // Destroyed with both connections still on it: the old client reports each close to
        // its connection, which then holds no handle of the old client.
        clientLoop.reset();
        syslog(LOG_DEBUG, "Mongoose Client Closed: errno %d", errno);
    }
    syslog(LOG_DEBUG, "Mongoose Client Start");
    clientLoop.reset(new RelayClientLoop([this] { return ClientRoutineGate(); }));
    if (relayConnection) clientLoop->Add(relayConnection.get());
    if (testConnection) clientLoop->Add(testConnection.get());
    clientLoop->Start(false);
    return true;
}

WebConnection* RemoteGateway::MakeTestConnection() {
    std::lock_guard<std::mutex> guard(clientLock);
    if (testConnection) return testConnection.get();
    if (!clientLoop) return nullptr;
    testConnection.reset(new WebConnection(clientLoop->Client(), GetConnParams()));
    clientLoop->Add(testConnection.get());
    return testConnection.get();
}

void RemoteGateway::TickConnections() {
    std::lock_guard<std::mutex> guard(clientLock);
    if (clientLoop) clientLoop->Tick();
}

void RemoteGateway::startThread(std::thread& handle, const char* name, void (RgwWorkers::*body)(RemoteGateway&),
                                const char* failure) {
    try {
        std::shared_ptr<RgwWorkers> set = workers;
        handle = std::thread([this, set, body, name] {
            pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
            ((*set).*body)(*this);
        });
    } catch (const std::system_error& e) {
        syslog(LOG_ERR, failure, e.code().value());
    }
}

void RemoteGateway::CreateRetrieveAndPublishThreads() {
    InitializeHttpsClient();

    if (!relayConnection) {
        std::lock_guard<std::mutex> guard(clientLock);
        syslog(LOG_DEBUG, "HttpConn class entry");
        relayConnection.reset(new WebConnection(clientLoop->Client(), GetConnParams()));
        relayConnection->SetExchangeLog(rgwLogEnabled, nullptr);
        if (rgwLogEnabled && !relayConnection->HasExchangeLog())
            relayConnection->SetExchangeLog(true, WebConnection::MakeExchangeLog());
        clientLoop->Add(relayConnection.get());
        if (!controlQueue.api || controlQueue.api->get(QO_CMPID_REMOTE_GATEWAY_CM, "/logs") != 0)
            syslog(LOG_ERR, "get of %s with pushpull fail", "/logs");
    }

    if (dataThread.joinable()) {
        syslog(LOG_INFO, "DataMsgThreadHandle is already active");
    } else {
        if (CreateMsgQueandRegister("_DQ", QO_CMPID_REMOTE_GATEWAY_DM, &dataQueue) == 0) {
            RegisterComponentIdwithPushpull(QO_CMPID_REMOTE_GATEWAY_RM, dataQueue);
            SubscribeRGWPublishData(dataQueue);
        }
        startThread(dataThread, "DataMsgProcessingThread", &RgwWorkers::DataMsgProcessingThread,
                    "Unable to create DataMsgProcessingThread. Error %d.");
    }
    if (pingThread.joinable())
        syslog(LOG_INFO, "PingProcessThread is already active");
    else
        startThread(pingThread, "PingProcessThread", &RgwWorkers::PingProcessThread,
                    "Unable to create PingProcessThread. Error %d.");
    if (!remoteMonitorThread.joinable())
        startThread(remoteMonitorThread, "RemoteWebserverMonitorThread", &RgwWorkers::RemoteWebserverMonitorThread,
                    "Unable to create remote webserver monitor thread. Error %d");
    if (!wifidMonitorThread.joinable())
        startThread(wifidMonitorThread, "WiFiDWebserverMonitorThread", &RgwWorkers::WiFiDWebserverMonitorThread,
                    "Unable to create wifid webserver monitor thread. Error %d");

    stopRequested = false;
    if (controlQueue.api) controlQueue.api->get(QO_CMPID_REMOTE_GATEWAY_CM, "/serverAssigned");
}

void RemoteGateway::armTimers() {
    SetFlag(RGW_HEALTH_TO_DATA_QUEUE);
    QoLoopTimers& timers = timerThread.timers();
    const long periodicMs = qo::scaled(kPeriodicMs), watchdogMs = qo::scaled(kWatchdogMs);
    timers.arm(timers.add("rgwPeriodic", [this] { workers->PeriodicTimer(*this); }), periodicMs, periodicMs);
    timers.arm(timers.add("rgwWatchdog", [this] { workers->WatchdogTimer(*this); }), watchdogMs, watchdogMs);
    if (!timerThread.start()) syslog(LOG_ERR, "Error in setting periodic timer");
}

void RemoteGateway::stopTimers() {
    // A tick may be running: none is left once this ends, and none starts again.
    timerThread.stop();
}

int RemoteGateway::RGExecute() {
    while (CreateMsgQueandRegister("_CQ", QO_CMPID_REMOTE_GATEWAY_CM, &controlQueue) != 0) {
        if (stopRequested || stopSignalled()) return 1;
        pauseMs(kRegisterPauseMs);
    }
    {
        const CONN_PARAM_S params = GetConnParams();
        syslog(LOG_DEBUG, "RGW settings: sysId %s, relay server '%s' port %d, exchange log %s", GetSysId().c_str(),
               params.host.c_str(), params.port, rgwLogEnabled ? "on" : "off");
    }
    GetRGWControlData(controlQueue);
    SubscribeRGWControlData(controlQueue);
    CreateRetrieveAndPublishThreads();
    armTimers();
    controlLoop();
    DeleteRetrieveAndPublishThreads();
    pauseMs(kEndPauseMs);
    return 1;
}

void RemoteGateway::controlLoop() {
    QoJsonObjFactory factory;
    for (;;) {
        // A stop signalled before the queue existed is only the flag; one signalled later
        // also posts kStopWord, which wakes the receive. The end goes before any word.
        if (stopSignalled()) {
            endOnSignal();
            break;
        }
        syslog(LOG_DEBUG, "waiting for message...");
        char* buffer = controlQueue.buffer.data();
        const ssize_t length = mq_receive(controlQueue.queue, buffer, (size_t)controlQueue.messageSize, nullptr);
        if (stopSignalled()) {
            endOnSignal();
            break;
        }
        if (length < 0) {
            const int error = errno;
            syslog(LOG_ERR, "Message received from Push-Pull is Invalid");
            // The queue is gone: nothing will ever arrive.
            if (error == EBADF) break;
            if (error != EINTR) pauseMs(100);
            continue;
        }
        buffer[length] = '\0';
        qo_follow_log_level(buffer);  // the gateway's own mask; the logs node goes on to its handler
        const std::string text(buffer, std::strlen(buffer));
        if (qo::logWanted(LOG_DEBUG)) {
            const std::string shown = qo_redact::forLog(text);
            syslog(LOG_DEBUG, "Received : >>>>> %s", shown.c_str());
        }
        if (text.empty()) continue;
        if (text == "exit") break;
        if (text.compare(0, 7, "IamOkay") == 0) {
            ResetWatchdogCounters(text);
            continue;
        }
        if (text == "HealthCheckUp") {
            workers->DoHealthCheckupOfThreads(*this);
            continue;
        }
        if (text == kClearCountsWord) {
            workers->ClearErrorRecoveryCounts(*this);
            continue;
        }
        const QoTaggedReply reply(text);
        const bool afterRestart = reply.answers(kRestartInterfacesTag);
        std::shared_ptr<qoJsonObj> object = factory.makeObj(afterRestart ? reply.document() : text);
        if (!object) continue;
        if (!afterRestart)
            ProcessCtrlDataJsonObject(object.get());
        else if (object->objType == kInterfacesWrapperObj)
            workers->ProcessInterfaceDataJsonObject(*this, object.get(), true);
        object.reset();
        if (GetControlWord() == "exit") {
            syslog(LOG_DEBUG, "Received Exit string");
            break;
        }
    }
}

void RemoteGateway::endOnSignal() {
    // The threads and timers still run meanwhile: each worker ends on stopRequested by itself
    // before the run's end joins it.
    stopRequested = true;
    pauseMs(kSignalPauseMs);
}

void RemoteGateway::ProcessCtrlDataJsonObject(qoJsonObj* obj) {
    switch (obj->objType) {
        case kInterfacesWrapperObj: workers->ProcessInterfaceDataJsonObject(*this, obj, false); break;
        case kLogsObj: workers->ProcessLogsJsonObject(*this, obj); break;
        case kSystemObj: workers->ProcessSystemlDataJsonObject(*this, obj); break;
        case kRgwObj: workers->ProcessRgwJsonObject(*this, obj); break;
        case kServerAssignedObj: workers->ProcessServerAssignedJsonObject(*this, obj); break;
        case kRootObj: {
            QoServerAssigned* assigned = nullptr;
            if (static_cast<QoRoot*>(obj)->getServerAssigned(&assigned) && assigned != nullptr)
                workers->ProcessServerAssignedJsonObject(*this, assigned);
            break;
        }
        case kErrorRecoveryObj: workers->ProcessErrorRecoveryObj(*this, obj); break;
        default: break;
    }
}

void RemoteGateway::joinWorkers() {
    stopRequested = true;
    {
        // The timers have stopped: a request waiting on a connection would wait for ever for
        // the ticks that end it, and the thread with it.
        std::lock_guard<std::mutex> guard(clientLock);
        for (const std::unique_ptr<WebConnection>* c : {&relayConnection, &testConnection})
            if (*c) (*c)->Cancel();
    }
    if (dataThread.joinable()) {
        sendWord(dataQueue, "exit");
        syslog(LOG_DEBUG, "DataMsgProcessingThread wait for exit");
        dataThread.join();
        syslog(LOG_DEBUG, "DataMsgProcessingThread terminated");
    }
    if (pingThread.joinable()) {
        syslog(LOG_DEBUG, "PingProcessThreadHandle wait for exit");
        pingThread.join();
        syslog(LOG_DEBUG, "PingProcessThreadHandle terminated");
    }
}

void RemoteGateway::DeleteRetrieveAndPublishThreads() {
    // The timers use the data queue and the relay connection that go below.
    stopTimers();
    stopRequested = true;
    // Nothing ticks the relay connection on now: a document waiting on it ends with no reply
    // (and stays kept), or the data thread would never be joined.
    if (relayConnection) relayConnection->Cancel();
    sendWord(dataQueue, "exit");
    syslog(LOG_DEBUG, "DataMsgProcessingThread wait for exit");
    if (dataThread.joinable()) dataThread.join();
    syslog(LOG_DEBUG, "DataMsgProcessingThread terminated");
    ClosMsgQueandDeRegister(&dataQueue);
    ClearFlag(RGW_RELAY_CONNECTED | RGW_INET_AVAILABLE);
    if (relayConnection) {
        syslog(LOG_DEBUG, "HttpConn delete");
        std::lock_guard<std::mutex> guard(clientLock);
        // The poll thread ends first: it may be inside the connection's routine.
        if (clientLoop) {
            clientLoop->Stop();
            clientLoop->Remove(relayConnection.get());
        }
        relayConnection.reset();
    }
    syslog(LOG_DEBUG, "PingProcessThreadHandle wait for exit");
    if (pingThread.joinable()) pingThread.join();
    syslog(LOG_DEBUG, "PingProcessThreadHandle terminated");
}

void RemoteGateway::RGTerminate() {
    if (terminated) return;
    terminated = true;

    // Timers first: their callbacks use the queues and the relay connection.
    stopTimers();
    // Every thread that may use the relay connection ends before it goes.
    joinWorkers();
    if (remoteMonitorThread.joinable()) remoteMonitorThread.join();
    if (wifidMonitorThread.joinable()) wifidMonitorThread.join();
    {
        std::lock_guard<std::mutex> guard(clientLock);
        if (clientLoop) clientLoop->Stop();
        for (std::unique_ptr<WebConnection>* c : {&relayConnection, &testConnection}) {
            if (!*c) continue;
            if (clientLoop) clientLoop->Remove(c->get());
            c->reset();
        }
        clientLoop.reset();
    }

    ClosMsgQueandDeRegister(&controlQueue);
    ComponentDeRegister(&dataQueue);
    ClosMsgQueandDeRegister(&dataQueue);

    syslog(LOG_INFO, "****REMOTE-GATEWAY EXITS****");
    workers->StopWebServerInstances(*this);
}

