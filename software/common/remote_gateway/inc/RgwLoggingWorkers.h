// The parts of the worker set not built yet: the ping thread's liveness answer, and a log
// line for the web gateway supervision and the control documents. RgwWorkerThreads builds on
// it with the data-message thread and the timers.
#pragma once

#include "RgwWorkers.h"

class RgwLoggingWorkers : public RgwWorkers {
public:
    void PingProcessThread(RemoteGateway& gateway) override;
    void RemoteWebserverMonitorThread(RemoteGateway& gateway) override;
    void WiFiDWebserverMonitorThread(RemoteGateway& gateway) override;
    void ProcessInterfaceDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessLogsJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessSystemlDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessRgwJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessServerAssignedJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessErrorRecoveryObj(RemoteGateway& gateway, qoJsonObj* obj) override;
    void StopWebServerInstances(RemoteGateway& gateway) override;
};
