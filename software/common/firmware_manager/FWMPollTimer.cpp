/*
 * Starts the periodic timer with the given callback and logs when it isn't running.
 */
#include "FWMPollTimer.h"

#include <syslog.h>

FWMPollTimer::FWMPollTimer(std::function<void()> onTick, long firstMs, long periodMs)
    : QoPeriodicTimer("fwmPollTimer", firstMs, periodMs, std::move(onTick)) {
    if (!running()) syslog(LOG_ERR, "FWMGR-CORE::%s@%d: Cannot create timer!", "CreatePollTimer", 846);
}
