#include "wg_refusal_tally.h"

#include <syslog.h>

#include "qo_settings.h"

void WgRefusalTally::refused(const std::string& address) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    flushLocked(now, false);
    // The peer text is the server's own dotted address; anything else is not written.
    std::string key = address.find_first_not_of("0123456789.") == std::string::npos && !address.empty()
                          ? address
                          : std::string("unknown address");
    if (!counts_.count(key) && counts_.size() >= kMaxAddresses) key = "other addresses";
    Count& c = counts_[key];
    if (c.count == 0) c.since = now;
    ++c.count;
}

void WgRefusalTally::flush() {
    std::lock_guard<std::mutex> guard(lock_);
    flushLocked(Clock::now(), false);
}

void WgRefusalTally::flushLocked(Clock::time_point now, bool all) {
    const auto minute = std::chrono::milliseconds(qo::scaled(60000));
    for (auto it = counts_.begin(); it != counts_.end();) {
        if (all || now - it->second.since >= minute) {
            syslog(LOG_WARNING, "requests refused from %s: %lu in a minute", it->first.c_str(), it->second.count);
            it = counts_.erase(it);
        } else {
            ++it;
        }
    }
}
