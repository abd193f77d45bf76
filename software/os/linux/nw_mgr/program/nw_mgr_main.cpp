#include "nw_mgr_main.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "NetworkManager.h"
#include "nw_supplicant.h"
#include "qo_backtrace.h"
#include "qo_kx4_eeprom.h"
#include "qo_settings.h"

NwMgrOptions parseNwMgrOptions(int argc, char** argv) {
    NwMgrOptions options;
    opterr = 0;
    optind = 1;
    for (int option; (option = getopt(argc, argv, "m:g:s:d:y:r:w:j:")) != -1;) {
        switch (option) {
            case 'm':
                options.suffix += optarg;
                break;
            case 'r':
                options.recoverEnableCount = (int)std::strtol(optarg, nullptr, 10);
                break;
            case 'w':
                options.enableWaitTime = (int)std::strtol(optarg, nullptr, 10);
                break;
            default:  // -g, -s, -j, -d, -y and unknown letters change nothing
                break;
        }
    }
    return options;
}

void qo_nx_mgr_cleanup(int signal_number) {
    syslog(LOG_CRIT, "Received the signal %d", signal_number);
    stopSupplicant();
    QO_KX4_clean_up("sem.eep");
    syslog(LOG_CRIT, "Process Terminated");
    // The crash handler ends the process: status 0 for SIGTERM.
}

int nw_mgr_main(int argc, char** argv) {
    qo::openLog("qo_nw_mgr", LOG_ODELAY, LOG_USER);
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_nx_mgr_cleanup);
    if (argc > 2) syslog(LOG_INFO, "Too many arguments supplied.\n");
    const NwMgrOptions options = parseNwMgrOptions(argc, argv);
    try {
        std::unique_ptr<NetworkManager> manager(new NetworkManager());
        manager->init(options.suffix);
        manager->execute(options.suffix, options.recoverEnableCount, options.enableWaitTime);
        manager->terminate();
    } catch (const std::exception& error) {
        syslog(LOG_CRIT, "Exception is %s", error.what());
    }
    return 0;
}
