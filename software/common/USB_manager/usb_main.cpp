// qo_usb: reports USB sticks in the usb node and writes the board information or the data
// dump to each stick mounted. Runs until a signal ends it.
#include <signal.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "USBManager.h"
#include "qo_backtrace.h"
#include "qo_kx4_eeprom.h"
#include "qo_settings.h"

namespace {

void qo_usbmgr_cleanup(int signal) {
    syslog(LOG_ERR, "Received the signal %d ", signal);
    QO_KX4_clean_up("sem.eep");
    syslog(LOG_ERR, "Process Terminated");
    // The handler ends the process (status 0 for SIGTERM).
}

}  // namespace

int main(int argc, char** argv) {
    // The mount signals are held from the very start: one sent during the start-up would
    // otherwise end the program; it is taken by the loop's wait instead.
    sigset_t mountSignals;
    sigemptyset(&mountSignals);
    sigaddset(&mountSignals, SIGUSR1);
    sigaddset(&mountSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &mountSignals, nullptr);

    qo::openLog("UsbMgr", LOG_ODELAY, LOG_USER);
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_usbmgr_cleanup);

    const std::string suffix = argc > 1 ? argv[1] : "";
    if (argc > 2) syslog(LOG_INFO, "Too many arguments supplied.\n");

    USBManager manager;
    manager.USBmgr_init(suffix);
    manager.USBmgr_execute(suffix);
    manager.closeQueue();
    syslog(LOG_NOTICE, "****USB-MANAGER EXITS****");
    return 0;
}
