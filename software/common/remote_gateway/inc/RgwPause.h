// The gateway's fixed pauses, divided by QO_TIME_SCALE like every other pause of the system.
#pragma once

#include "qo_settings.h"

#include <chrono>
#include <thread>

inline void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }
