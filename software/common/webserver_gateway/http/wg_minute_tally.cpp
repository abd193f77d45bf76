/*
 * Counts events by subject and logs each total once the subject's minute is over. Totals are
 * written during a later count or flush, so a quiet tally needs flush to be called.
 */
#include "wg_minute_tally.h"

#include <syslog.h>

#include <utility>

#include "qo_settings.h"

WgMinuteTally::WgMinuteTally(int level, std::string overflow) : level_(level), overflow_(std::move(overflow)) {}

bool WgMinuteTally::count(const std::string& subject) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    flushLocked(now);
    // A known subject keeps its own entry when the table is full; new ones share the overflow
    // entry, so the table stays bounded.
    const std::string& key = counts_.count(subject) || counts_.size() < kMaxSubjects ? subject : overflow_;
    Count& c = counts_[key];
    if (c.count == 0) c.since = now;
    return ++c.count == 1;
}

void WgMinuteTally::flush() {
    std::lock_guard<std::mutex> guard(lock_);
    flushLocked(Clock::now());
}

void WgMinuteTally::flushLocked(Clock::time_point now) {
    const auto minute = std::chrono::milliseconds(qo::scaled(60000));
    for (auto it = counts_.begin(); it != counts_.end();) {
        if (now - it->second.since >= minute) {
            syslog(level_, "%s: %lu in a minute", it->first.c_str(), it->second.count);
            it = counts_.erase(it);
        } else {
            ++it;
        }
    }
}
