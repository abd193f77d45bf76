// The log consumer's command line: each argument a letter and its value run together
// (-d10, -s10.0.0.1); the second character selects the option, the value starts at the
// third. Every argument is echoed to standard output first.
#pragma once

#include <string>

#include "LogConsumerShared.h"

struct LogConsumerOptions {
    int sleepSeconds = 5;
    std::string address;  // both servers
    int port = 0;         // both servers

    // Reads the arguments; the flags (-r0, -f0, -l1) go straight into the shared state.
    static LogConsumerOptions parse(int argc, const char* const* argv, logConsumerSharedStruct& shared);
};
