// The program's entry: options, crash and signal handling, the main object's life.
#pragma once

#include <string>

struct NwMgrOptions {
    std::string suffix;          // -m, repeated options concatenate
    int recoverEnableCount = 0;  // -r, 0: the station manager's default
    int enableWaitTime = 0;      // -w, 0: the station manager's default
};

// Reads "m:g:s:d:y:r:w:j:"; -g, -s, -j, -d and -y are accepted and unused, other letters skipped.
NwMgrOptions parseNwMgrOptions(int argc, char** argv);

int nw_mgr_main(int argc, char** argv);

// Runs for SIGTERM, SIGABRT, SIGILL and (after the trace) SIGSEGV.
void qo_nx_mgr_cleanup(int signal_number);
