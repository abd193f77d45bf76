// Hosts the controller self-update thread alone, as the firmware manager will: starts it on
// "/imxFwMgr" and runs until SIGTERM or SIGINT.
#include <signal.h>
#include <syslog.h>

#include "imxFwmgr.h"
#include "qo_settings.h"

int main() {
    qo::openLog("imx_fwmgr_host", LOG_PID, LOG_USER);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    {
        imxFwmgr manager;
        if (manager.imxFwmgr_init("") != 0) return 1;
        int received = 0;
        sigwait(&signals, &received);
    }
    return 0;
}
