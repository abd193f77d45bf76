// qo_debug_logger: keeps the system log in hourly DEBG files and its level in step with
// logs.debugloglevel. Runs until it is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DebugLogRing.h"
#include "DebugLoggerPushpull.h"
#include "SyslogLevelConf.h"
#include "qo_clock.h"
#include "qo_settings.h"

namespace {

volatile sig_atomic_t sigHourly = 0;
int wakePipe[2] = {-1, -1};

// Only a flag and a byte into the pipe; the turn runs on the main thread.
void Get_Hourly_AlrmSig(int signal) {
    if (signal != SIGALRM) return;
    sigHourly = 1;
    const int saved = errno;
    const char byte = 1;
    if (write(wakePipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void setAlarm(int seconds) {
    const long ms = qo::scaled((long)seconds * 1000L);
    struct itimerval timer {};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    qo::openLog("DebugLogger", LOG_NDELAY, LOG_USER);
    const std::string folder = qo::path("/vum/data/logs/debug");
    const bool isDebugPublish = argc == 2 && strcmp(argv[1], "-l") == 0;
    if (isDebugPublish) syslog(LOG_ALERT, "main:enabling debug mode");
    syslog(LOG_ALERT, "%s", DebugLogRing::buildLine());

    DebugLogRing ring(folder);
    if (ring.start() != 0) return -1;

    if (pipe2(wakePipe, O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "Unable to create the wake pipe: %s", strerror(errno));
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = Get_Hourly_AlrmSig;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    setAlarm(DebugLogRing::secondsToNextHour(qo_clock_time(nullptr)));

    SyslogLevelConf conf(qo::path("/etc/syslog.conf"), ring.configuredSyslogPath());
    DebugLoggerPushpull pushpull(isDebugPublish, conf);
    std::thread broker;
    try {
        broker = std::thread([&pushpull] { pushpull.run(); });
    } catch (const std::exception&) {
        syslog(LOG_ERR, "Create Thread Failed \n");
        return -1;
    }

    // Between the hourly turns the file is looked at every ten seconds: one grown past the
    // bound is turned over at once, so a flood of log lines cannot fill the data space.
    const long long maxBytes = qo::settings().debugLogMaxBytes;
    const int checkMs = (int)qo::scaled(10000L);
    for (;;) {
        pollfd wake{wakePipe[0], POLLIN, 0};
        const int ready = poll(&wake, 1, checkMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            char byte;
            const ssize_t got = read(wakePipe[0], &byte, 1);
            if (got < 0 && errno != EINTR) break;
        }
        if (!sigHourly && ring.syslogBytes() >= maxBytes) {
            syslog(LOG_ALERT, "Marker -- Debug log over %lld bytes, turned early", maxBytes);
            ring.turn();
        }
        if (sigHourly) {
            ring.turn();
            sigHourly = 0;
            setAlarm(3600);
        }
    }
    pushpull.stop();
    broker.join();
    return 0;
}
