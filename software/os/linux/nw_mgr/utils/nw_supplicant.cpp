/*
 * Starts, finds and stops wpa_supplicant through command-line tools and a signal. The start and a
 * delivered stop signal are each followed by a fixed pause, shortened or stretched by qo::scaled,
 * which blocks the calling thread.
 */
#include "nw_supplicant.h"

#include <signal.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "qo_runner.h"
#include "qo_settings.h"

namespace {

void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

int startSupplicant() {
    const int status = qo::run({"wpa_supplicant", "-B", "-u", "-iwlan0", "-c" + qo::path("/etc/wpa_supplicant.conf")}).status;
    if (status < 0)
        syslog(LOG_ERR, "wpa_supplicant start failed");
    else
        syslog(LOG_DEBUG, "wpa_supplicant start passed");
    pauseMs(2000);
    return status != 0 ? 1 : 0;
}

// Leaves pid as it was when no process is found.
int checkIfSupplicantRunning(std::string& pid) {
    std::string line = qo::run({"pidof", "-s", "wpa_supplicant"}).output;
    line = line.substr(0, line.find('\n')).substr(0, 100);
    int running = 0;
    if (std::strtol(line.c_str(), nullptr, 10) > 0) {
        pid = line;
        syslog(LOG_DEBUG, "wpa_supplicant Running %s %s", line.c_str(), pid.c_str());
        running = 1;
    }
    syslog(LOG_NOTICE, "checkIfSupplicantRunning %s", pid.c_str());
    return running;
}

int stopSupplicant() {
    std::string pid;
    if (!checkIfSupplicantRunning(pid)) return 0;
    syslog(LOG_WARNING, "wpa_supplicant exists");
    // The check above let only a pid greater than 0 through; kill with 0 would signal this
    // program's own process group.
    if (kill((pid_t)std::strtol(pid.c_str(), nullptr, 10), SIGTERM) >= 0) {
        syslog(LOG_NOTICE, "wpa_supplicant stopped %s", pid.c_str());
        pauseMs(3000);
    } else {
        syslog(LOG_ERR, "wpa_supplicant kill failed");
    }
    return 0;
}
