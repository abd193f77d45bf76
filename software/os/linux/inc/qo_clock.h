// The controller's clock in whole seconds.
//
// Every time of day the programs act on comes from here, so a test can move a running
// program's clock without touching the machine's: the setting QO_CLOCK_FILE names a file
// holding a signed offset in seconds ("-3600", "+86400") that is added to the real-time
// clock. The file is read again whenever it changes, so rewriting it moves the clock at once.
// Without the setting, or with a missing, unreadable or malformed file, the offset is 0.
#pragma once

#include <cstdint>
#include <ctime>

// Creates the clock mutex on first use and locks it: 0, or -1 when it cannot.
int lock_my_mutex();

// Seconds since 1970-01-01 00:00:00 UTC (CLOCK_REALTIME plus the offset), 0 when the lock
// fails. Held in 64 bits so it does not wrap in 2038; narrow it only where a frame format
// demands.
int64_t QO_API_Get_Time_EPOC_UTC();

// The offset in seconds that QO_CLOCK_FILE adds to the real-time clock (0 without one).
int64_t qo_clock_offset();

// time() moved by the offset: the current time, also stored through `out` when not null.
time_t qo_clock_time(time_t* out);
