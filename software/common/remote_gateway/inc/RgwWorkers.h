// The remote gateway's worker threads, timer work, control-data handlers and web gateway
// instance supervision, behind one interface: the program runs whichever set it is given
// (RgwWorkerThreads; tests may wrap it).
#pragma once

class RemoteGateway;
class qoJsonObj;

class RgwWorkers {
public:
    virtual ~RgwWorkers() = default;

    // Thread bodies; each returns when the gateway asks its threads to stop.
    virtual void DataMsgProcessingThread(RemoteGateway& gateway) = 0;
    virtual void PingProcessThread(RemoteGateway& gateway) = 0;
    virtual void RemoteWebserverMonitorThread(RemoteGateway& gateway) = 0;
    virtual void WiFiDWebserverMonitorThread(RemoteGateway& gateway) = 0;

    // Timer work: every second, and every 30 seconds.
    virtual void PeriodicTimer(RemoteGateway& gateway) = 0;
    virtual void WatchdogTimer(RemoteGateway& gateway) = 0;
    // "HealthCheckUp" on the control queue.
    virtual void DoHealthCheckupOfThreads(RemoteGateway& gateway) = 0;

    // Control documents, by node.
    // `afterRestart`: the answer to the get of "/interfaces" sent after a broker restart
    // (tagged RemoteGateway::kRestartInterfacesTag), acted on only when it reports the tunnel
    // associated: a new broker answers its default (disassociated, no address) until the
    // network manager publishes again, and that publish comes as a notice.
    virtual void ProcessInterfaceDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj, bool afterRestart) = 0;
    virtual void ProcessLogsJsonObject(RemoteGateway& gateway, qoJsonObj* obj) = 0;
    virtual void ProcessSystemlDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) = 0;
    virtual void ProcessRgwJsonObject(RemoteGateway& gateway, qoJsonObj* obj) = 0;
    virtual void ProcessServerAssignedJsonObject(RemoteGateway& gateway, qoJsonObj* obj) = 0;
    virtual void ProcessErrorRecoveryObj(RemoteGateway& gateway, qoJsonObj* obj) = 0;
    // The word the periodic timer posts at local midnight, handled on the main thread.
    virtual void ClearErrorRecoveryCounts(RemoteGateway& gateway) = 0;

    // The end of a run: both web gateway instances stopped.
    virtual void StopWebServerInstances(RemoteGateway& gateway) = 0;
};
