// qo_download_manager: fetches the firmware files the firmware manager asks for in the data
// tree. Runs until a signal ends it.
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "DownloadManager.h"
#include "qo_backtrace.h"
#include "qo_settings.h"

int dlmgr_main(int argc, char** argv) {
    qo::openLog("DlMgr", LOG_ODELAY, LOG_USER);
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_bt_default_callback);

    // The port is read and logged only; nothing else uses it.
    int port = 80;
    opterr = 0;
    int letter;
    while ((letter = getopt(argc, argv, "p:")) != -1) {
        switch (letter) {
            case 'p':
                port = optarg ? std::atoi(optarg) : 80;
                syslog(LOG_NOTICE, "DLMGR-MAIN:: Port read as %d \n", port);
                break;
            default:
                if (optopt != 'p') syslog(LOG_ERR, "DLMGR-MAIN:: Unknown port option `-%c'.\n", optopt);
                abort();
        }
    }
    syslog(LOG_NOTICE, "DLMGR-MAIN:: Port read as %d \n", port);
    try {
        DownloadManager manager("");
        manager.dlmgr_init("");
        return manager.dlmgr_execute("") == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        syslog(LOG_CRIT, "exception %s", e.what());
    }
    return 0;
}

int main(int argc, char** argv) { return dlmgr_main(argc, argv); }
