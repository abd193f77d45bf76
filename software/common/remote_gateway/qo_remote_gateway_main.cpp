// The program: the gateway object built, run and ended; SIGTERM taken on a thread of its own.
#include "RemoteGateway.h"

#include "qo_own_queues.h"
#include "qo_settings.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace {

constexpr long kSignalPauseMs = 10000;

void RemoteGateWayCleanup(int signal) {
    syslog(LOG_DEBUG, "REMOTE-GATEWAY Receivied Signal %d ", signal);
    {
        std::lock_guard<std::mutex> life(rgLifeLock);
        if (rg != nullptr) rg->stopRequested = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kSignalPauseMs)));
    // Held until the end: the main thread never destroys the object under this path.
    rgLifeLock.lock();
    if (rg != nullptr) {
        // The main thread leaves the control queue first: its receive would otherwise go on
        // into a closed queue and a freed buffer. The wait is bounded like the pause.
        if (!rg->StopControlQueueUse(qo::scaled(kSignalPauseMs)))
            syslog(LOG_ERR, "REMOTE-GATEWAY control loop still running at the end");
        rg->RGTerminate();
    }
    syslog(LOG_DEBUG, "REMOTE-GATEWAY Receivied Exit");
    std::fflush(nullptr);
    qo_remove_own_queues();
    _exit(0);
}

// SIGTERM is blocked in every thread and taken here, so the cleanup runs as ordinary code.
void signalThread(sigset_t set) {
    pthread_setname_np(pthread_self(), "RgwSignal");
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&set, &info);
        if (signal != SIGTERM) continue;
        syslog(LOG_ERR, "RGW:SignalHandler(): signo = %d, errno = %d", info.si_signo, info.si_errno);
        syslog(LOG_ERR, "!!!!!! In SignalHandler on SIGTERM.. Terminating Remote Gateway !!!!!!!");
        RemoteGateWayCleanup(SIGTERM);
    }
}

}  // namespace

int qo_remote_gateway_main(int argc, char** argv) {
    qo::openLog("qo_remote_gateway", LOG_ODELAY, LOG_USER);
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
    std::thread(signalThread, stopSet).detach();

    try {
        for (;;) {
            RemoteGateway* made = new RemoteGateway();
            {
                std::lock_guard<std::mutex> life(rgLifeLock);
                delete rg;
                rg = made;
            }
            const bool ready = rg->RGInit(argc, argv) == 1;
            if (ready) rg->RGExecute();
            {
                std::lock_guard<std::mutex> life(rgLifeLock);
                rg->RGTerminate();
                if (ready) {
                    delete rg;
                    rg = nullptr;
                }
            }
            if (ready) break;
            // A bad option: a fresh object reads the options after it.
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "Standard exception in RGW: %s", e.what());
    }
    syslog(LOG_DEBUG, "Remote Gateway finally exited");
    return 0;
}
