// Fatal-signal handling: a signal of the trace list logs a demangled stack trace (lines
// beginning "[ST]:"), a signal of the callback list runs the program's callback, after the
// trace when it stands in both lists.
//
// Contract for every program: the callback cleans up (releases what it holds, logs) and
// returns; it does not exit. The handler then ends the process:
//   - SIGTERM: exit status 0 (an orderly stop), after the names of the program's own queues
//     are removed (qo_own_queues.h);
//   - a fault signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): exit status 128 + the signal,
//     so the faulting code is never resumed and the service manager sees a failure;
//   - a trace signal that is not in the callback list: exit status 1 after its trace;
//   - any other callback signal (SIGUSR1 ...): the handler returns and the program goes on.
// The trace and the callback of a trace or fault signal run under a 10-second alarm: a
// handler that hangs (a fault taken while the allocator's or the logger's lock was held)
// is ended by SIGALRM, so the process always ends and its service can restart it.
#pragma once

typedef void (*qo_bt_callback_t)(int signal_number);

// Installs the handler for every signal of both lists (int arrays ended by -1, or null; at
// most 15 entries of each are kept). 0, or -1 when a handler cannot be installed (handlers
// installed before stay installed). The process name is used in the log only.
int qo_bt_install(const char* process_name, const int* trace_signals, const int* callback_signals,
                  qo_bt_callback_t callback);

// For programs with nothing of their own to clean up: logs "[ST]: signal received %d".
void qo_bt_default_callback(int signal_number);

// Logs one trace line for a symbol line of the form module(name+offset) [address]; a line
// that does not parse so is logged whole. Used by the handler for every frame.
void qo_bt_log_frame(const char* symbol_line, void* address);
