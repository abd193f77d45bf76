// The gateway's worker set: the data-message thread forwarding data-tree documents to the
// relay, the ping thread's liveness answer, the watchdog timer with the health check that
// feeds the service manager, and the one-second timer's thread counters, relay tick and relay
// state. The control-data handlers and the web gateway supervision are still the logging ones.
#pragma once

#include "RgwLoggingWorkers.h"

#include <mutex>

class RgwWorkerThreads : public RgwLoggingWorkers {
public:
    void DataMsgProcessingThread(RemoteGateway& gateway) override;
    void PeriodicTimer(RemoteGateway& gateway) override;
    void WatchdogTimer(RemoteGateway& gateway) override;
    void DoHealthCheckupOfThreads(RemoteGateway& gateway) override;

    // rgw.status.relayServerConnected, published under 1301 through a client of its own.
    virtual void UpdateRgwServerConnectionStatus(bool connected);

private:
    std::mutex publishLock_;
};
