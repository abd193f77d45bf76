// The process's options that the parts read: set by the start-up before any other thread
// runs, read without a lock after. The one exception is the loop-back test mode's simulated
// update progress, guarded by the instance's `lock`.
#pragma once

// -c: the idle limit of every session in the loop-back test mode, in seconds.
extern int g_connection_timeout;
// The communication log is written (-l; on by default).
extern bool g_mrs_com_log_enabled;
// -t: the loop-back test mode, which answers for the boards.
extern bool g_loop_back_test;
// Loop-back test mode: the simulated progress of a controller update (guarded by `lock`).
extern int g_vum_fw_update_percent_stub;
