/*
 * Turns the command line into an options value and, for the letters r, f and l, into flags of the
 * shared state; a repeated valued option overrides the earlier one.
 */
#include "LogConsumerOptions.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Decimal from the third character on; text that is no number reads as 0.
int valueOf(const std::string& argument) {
    // "-d10" reads "10" and gives 10; a bare "-d" gives 0, not the default of 5.
    return argument.size() > 2 ? std::atoi(argument.c_str() + 2) : 0;
}

// Sets one flag of the shared state under its lock, then says so in the log.
void setFlag(logConsumerSharedStruct& shared, bool& flag, const char* line) {
    {
        std::lock_guard<std::mutex> lock(shared.logsMutex);
        flag = true;
    }
    syslog(LOG_INFO, "%s", line);
}

}  // namespace

LogConsumerOptions LogConsumerOptions::parse(int argc, const char* const* argv, logConsumerSharedStruct& shared) {
    LogConsumerOptions options;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k] ? argv[k] : "";
        std::printf("%s\n", argument.c_str());
        // Null arguments arrive here as empty text; the check keeps argument[1] and substr(2)
        // within the string.
        if (argument.size() < 2) continue;
        switch (argument[1]) {
        case 'd':
            options.sleepSeconds = valueOf(argument);
            break;
        case 's':
            options.address = argument.substr(2);
            break;
        case 'p':
            options.port = valueOf(argument);
            break;
        case 'r':
            // A bare "-r" reads as 0 and sets the flag as "-r0" does; "-r1" leaves it as it was.
            if (valueOf(argument) == 0) setFlag(shared, shared.alwaysBypassRandomDelay, "Bypassing all random delays");
            break;
        case 'f':
            if (valueOf(argument) == 0) setFlag(shared, shared.skipPerFileDelay, "Bypassing delay between files");
            break;
        case 'l':
            if (valueOf(argument) == 1) setFlag(shared, shared.loggingEnabled, "Enabling logging");
            break;
        default:
            break;
        }
    }
    std::fflush(stdout);
    return options;
}
