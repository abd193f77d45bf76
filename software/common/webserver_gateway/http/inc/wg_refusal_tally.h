// Refused requests counted per client address and minute, written as one line per address
// when its minute is over ("requests refused from <address>: <n> in a minute"), so a flood of
// refusals costs the log a line a minute and no text the client chose reaches it. Thread-safe.
#pragma once

#include <syslog.h>

#include <string>

#include "wg_minute_tally.h"

class WgRefusalTally {
public:
    static constexpr size_t kMaxAddresses = WgMinuteTally::kMaxSubjects;  // beyond: "other addresses"

    // One refused request from the address (the server's text of the peer); writes the lines
    // of every address whose minute has ended.
    void refused(const std::string& address);
    // Writes the lines of every address whose minute has ended.
    void flush() { tally_.flush(); }

private:
    WgMinuteTally tally_{LOG_WARNING, "requests refused from other addresses"};
};
