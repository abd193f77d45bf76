// qo_firmware_manager: takes firmware packages from the server's file list, USB sticks and
// web uploads, checks them and has them installed. Runs until a signal ends it.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "FirmwareManager.h"
#include "qo_backtrace.h"
#include "qo_kx4_eeprom.h"
#include "qo_settings.h"

namespace {

void qo_fwmgr_cleanup(int signal) {
    syslog(LOG_DEBUG, "Signal Received %d ", signal);
    QO_KX4_clean_up("sem.eep");
    syslog(LOG_ERR, "Process Terminated");
}

}  // namespace

int fwmgr_main(int argc, char** argv) {
    qo::openLog("FwMgr", LOG_ODELAY, LOG_USER);
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_fwmgr_cleanup);

    std::string serial;
    opterr = 0;
    int letter;
    while ((letter = getopt(argc, argv, "l:m:d:y:o:")) != -1) {
        switch (letter) {
            case 'l':
                FWMgrCore::BKUP_LOG = optarg && optarg[0] == 'y';
                syslog(LOG_ERR, "FWMGR-MAIN:: Log option read as %d \n", int(FWMgrCore::BKUP_LOG));
                break;
            case 'o':
                serial = optarg ? optarg : "";
                syslog(LOG_INFO, "FWMGR-MAIN:: HALT mode S.No. %s.\n", serial.c_str());
                break;
            case 'm':
            case 'd':
            case 'y':
                break;  // accepted, no function here
            default:
                syslog(LOG_INFO, "FWMGR-MAIN:: Unknown cmdline option `-%c'.\n", optopt);
                break;
        }
    }
    try {
        FirmwareManager manager;
        if (manager.fwmgr_init("", 0, serial) != 0) {
            syslog(LOG_CRIT, "FWMGR-MAIN:: cannot create the queue /fwmgr, exiting");
            return 1;
        }
        return manager.fwmgr_execute("") == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        syslog(LOG_CRIT, "exception %s", e.what());
    }
    return 0;
}

int main(int argc, char** argv) { return fwmgr_main(argc, argv); }
