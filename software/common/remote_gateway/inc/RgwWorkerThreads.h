// The gateway's worker set: the data-message thread forwarding data-tree documents to the
// relay, the ping thread (new HTTP client after a new tunnel, the internet test, its liveness
// answer), the watchdog and one-second timers, the control-data handlers with their
// publishing operations, the queue-failure recovery and the two web gateway monitors.
#pragma once

#include "RgwWorkers.h"

#include <ctime>
#include <mutex>
#include <string>

class QoLogError;
class QoRgwCommand;
class QoRgwConfigSec;
class QoServerAssigned;
class QoWifiDirect;

class RgwWorkerThreads : public RgwWorkers {
public:
    // The default service host: the notification URL given in plain HTTP on it is made https.
    RgwWorkerThreads();

    void DataMsgProcessingThread(RemoteGateway& gateway) override;
    void PingProcessThread(RemoteGateway& gateway) override;
    void RemoteWebserverMonitorThread(RemoteGateway& gateway) override;
    void WiFiDWebserverMonitorThread(RemoteGateway& gateway) override;
    void PeriodicTimer(RemoteGateway& gateway) override;
    void WatchdogTimer(RemoteGateway& gateway) override;
    void DoHealthCheckupOfThreads(RemoteGateway& gateway) override;

    void ProcessInterfaceDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj, bool afterRestart) override;
    void ProcessLogsJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessSystemlDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessRgwJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessServerAssignedJsonObject(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ProcessErrorRecoveryObj(RemoteGateway& gateway, qoJsonObj* obj) override;
    void ClearErrorRecoveryCounts(RemoteGateway& gateway) override;
    void StopWebServerInstances(RemoteGateway& gateway) override;

    void ProcessSystemWifidJsonObject(RemoteGateway& gateway, QoWifiDirect* wifiDirect);
    void ProcessRgwConfigDataJsonObject(RemoteGateway& gateway, QoRgwConfigSec* config);
    void ProcessRgwCommandJsonObject(RemoteGateway& gateway, QoRgwCommand* command);
    void ProcessLogError(RemoteGateway& gateway, QoLogError* report);
    // Posts the clearing word to the control queue in the first three seconds after local
    // midnight, once for each second of the clock.
    void HandleErrorRecoveryResetCounts(RemoteGateway& gateway);

    // Publishing operations under the control component (any thread).
    void PublishRGWUpStatus();
    virtual void UpdateRgwServerConnectionStatus(bool connected);
    void UpdateRgwInternetStatus(bool available);
    void UpdateInterrogationStatus(bool assigned);
    void PublishCommandLineRelayServerUrl(RemoteGateway& gateway);
    void PublishCommandLineUrlsNode(RemoteGateway& gateway);

    // One document published under the component through a broker client of its own, so any
    // thread may call it. 0 on success.
    int Publish(int component, const std::string& document);

private:
    // The remote instance's start on the tunnel address, with its interrogation window.
    void startRemoteInstance(RemoteGateway& gateway);

    std::mutex publishLock_;
    std::string serviceHost_;
    time_t lastClearing_ = 0;  // the periodic timer's thread only
};
