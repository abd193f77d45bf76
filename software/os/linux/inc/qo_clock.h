// The system clock in whole seconds, read under a process-wide lock.
#pragma once

#include <cstdint>

// Creates the clock mutex on first use and locks it: 0, or -1 when it cannot.
int lock_my_mutex();

// Seconds since 1970-01-01 00:00:00 UTC (CLOCK_REALTIME), 0 when the lock fails. Held in
// 64 bits so it does not wrap in 2038; narrow it only where a frame format demands.
int64_t QO_API_Get_Time_EPOC_UTC();
