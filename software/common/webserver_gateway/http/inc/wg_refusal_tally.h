// Refused requests counted per client address and minute, written as one line per address
// when its minute is over, so a flood of refusals costs the log a line a minute and no text
// the client chose reaches it. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class WgRefusalTally {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxAddresses = 256;  // beyond: counted as "other addresses"

    // One refused request from the address (the server's text of the peer); writes the lines
    // of every address whose minute has ended.
    void refused(const std::string& address);
    // Writes the lines of every address whose minute has ended.
    void flush();

private:
    struct Count {
        Clock::time_point since;
        unsigned long count = 0;
    };
    void flushLocked(Clock::time_point now, bool all);
    std::mutex lock_;
    std::map<std::string, Count> counts_;  // guarded by lock_
};
