/*
 * Measures for how long making a queue has failed, across restarts of the process: the time of the
 * first failure is kept in a file until made() deletes it.
 */
#include "QoNoQueueWatch.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "qo_settings.h"

namespace {

constexpr long kLimitMs = 120000;

// Seconds since boot: the same clock for every start of the broker, whatever the date does.
long long bootSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (long long)now.tv_sec;
}

}  // namespace

std::string QoNoQueueWatch::file() { return qo::path("/var/volatile/tmp/pushpull_no_queue_since"); }

bool QoNoQueueWatch::failedLongEnough() {
    const std::string name = file();
    long long since = -1;
    {
        std::ifstream in(name);
        // A time ahead of the clock stems from an earlier boot, as the clock starts again at zero;
        // it is replaced like an unreadable one.
        if (!(in >> since) || since < 0 || since > bootSeconds()) since = -1;
    }
    if (since < 0) {
        since = bootSeconds();
        for (const char* folder : {"/var", "/var/volatile", "/var/volatile/tmp"}) mkdir(qo::path(folder).c_str(), 0755);
        std::ofstream out(name, std::ios::trunc);
        out << since << "\n";
        if (!out) syslog(LOG_ERR, "PushPullData: the time of its first queue failure cannot be kept in %s", name.c_str());
    }
    // Unscaled, a first failure at 100 s gives true from 220 s on.
    return (bootSeconds() - since) * 1000 >= qo::scaled(kLimitMs);
}

void QoNoQueueWatch::made() { (void)unlink(file().c_str()); }
