// The default worker set: threads that live and end as the gateway expects, the relay
// connection's one-second tick and the thread counters, and a log line for everything else.
#pragma once

#include "RgwWorkers.h"

class RgwLoggingWorkers : public RgwWorkers {
public:
    void DataMsgProcessingThread(RemoteGateway& gateway) override;
    void PingProcessThread(RemoteGateway& gateway) override;
    void RemoteWebserverMonitorThread(RemoteGateway& gateway) override;
    void WiFiDWebserverMonitorThread(RemoteGateway& gateway) override;
    void PeriodicTimer(RemoteGateway& gateway) override;
    void WatchdogTimer(RemoteGateway& gateway) override;
    void DoHealthCheckupOfThreads(RemoteGateway& gateway) override;
    void ProcessInterfaceDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessLogsJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessSystemlDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessRgwJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessServerAssignedJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessErrorRecoveryObj(RemoteGateway& gateway, qoJsonObj* obj) override;
    void StopWebServerInstances(RemoteGateway& gateway) override;
};
