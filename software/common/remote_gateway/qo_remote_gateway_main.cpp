// The program: the gateway object built, run and ended by the main thread, which owns it;
// SIGTERM taken on a thread of its own that only asks the main thread to end the run.
#include "RemoteGateway.h"
#include "RgwStopSignal.h"
#include "RgwWorkerThreads.h"

#include "qo_own_queues.h"
#include "qo_settings.h"

#include <syslog.h>

#include <cstdio>
#include <exception>
#include <memory>

int qo_remote_gateway_main(int argc, char** argv) {
    qo::openLog("qo_remote_gateway", LOG_ODELAY, LOG_USER);
    // First, so every thread started after has SIGTERM blocked.
    RgwStopSignal stop;

    try {
        for (;;) {
            std::unique_ptr<RemoteGateway> gateway(new RemoteGateway(std::make_shared<RgwWorkerThreads>(), &stop.asked()));
            const bool ready = gateway->RGInit(argc, argv) == 1;
            if (ready) gateway->RGExecute();
            gateway->RGTerminate();
            if (ready || stop.asked()) break;
            // A bad option: a fresh object reads the options after it.
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "Standard exception in RGW: %s", e.what());
    }
    if (stop.asked()) {
        syslog(LOG_DEBUG, "REMOTE-GATEWAY Receivied Exit");
        std::fflush(nullptr);
        qo_remove_own_queues();
    }
    syslog(LOG_DEBUG, "Remote Gateway finally exited");
    return 0;
}
