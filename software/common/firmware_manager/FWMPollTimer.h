// The firmware manager's periodic tick: a named thread on the monotonic clock, first tick
// 300 s after start, then every 120 s (both through QO_TIME_SCALE). It only calls the given
// function; the work of a tick runs on the main loop. Joined when destroyed.
#pragma once

#include <functional>

#include "qo_periodic_timer.h"

class FWMPollTimer : public QoPeriodicTimer {
public:
    FWMPollTimer(std::function<void()> onTick, long firstMs, long periodMs);
};
