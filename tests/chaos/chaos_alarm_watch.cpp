/*
 * Times how long the tree takes to agree with the boards after each start. Starts add windows, and
 * one equal comparison closes all that are open, since agreement answers every earlier start. Each
 * comparison, end or query first passes the windows through judge, so lateness is settled before a
 * window is dropped.
 */
#include "chaos_alarm_watch.h"

#include <algorithm>
#include <cstdio>

namespace chaos {

namespace {

constexpr size_t kDetailLines = 12;

}  // namespace

AlarmWatch::AlarmWatch(Clock::duration limit, TimeScale time) : limit_(limit), time_(time) {}

void AlarmWatch::started(const std::string& why, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(lock_);
    windows_.push_back({why, at, false});
    ++figures_.windows;
}

// A window already counted as a mismatch adds its time but not an agreement. With a 15 s limit,
// equality after 12 s counts as agreed; after 20 s it leaves one mismatch and a longest time of at
// least 20 s.
void AlarmWatch::close(const Window& window, Clock::time_point at) {
    figures_.longestToAgree = std::max(figures_.longestToAgree, time_.seconds(at - window.start));
    if (!window.counted) ++figures_.agreed;
}

void AlarmWatch::compared(bool equal, Clock::time_point at, const std::string& difference) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!equal) lastDifference_ = difference;
    // Agreeing past the limit (no answer from the tree until then) is a mismatch too.
    judge(at);
    if (!equal) return;
    for (const Window& window : windows_) close(window, at);
    windows_.clear();
}

void AlarmWatch::judge(Clock::time_point at) {
    for (Window& window : windows_) {
        // Exactly at the limit is still in time. The counted flag keeps later calls from adding
        // the same window again.
        if (window.counted || at - window.start <= limit_) continue;
        window.counted = true;
        ++figures_.mismatches;
        // Past 12 lines, mismatches are still counted but no longer described.
        if (figures_.details.size() < kDetailLines) {
            char line[300];
            std::snprintf(line, sizeof line, "%s at %.1f s: not agreed within %.0f s (last seen: %s)",
                          window.why.c_str(), time_.seconds(window.start - begin_), time_.seconds(limit_),
                          lastDifference_.empty() ? "no answer from the tree" : lastDifference_.c_str());
            figures_.details.push_back(line);
        }
    }
}

void AlarmWatch::ended(Clock::time_point at) {
    std::lock_guard<std::mutex> guard(lock_);
    judge(at);
    for (const Window& window : windows_) {
        if (window.counted)
            // Never agreed: its time to agree runs at least to here.
            figures_.longestToAgree = std::max(figures_.longestToAgree, time_.seconds(at - window.start));
        else
            ++figures_.cutShort;
    }
    windows_.clear();
}

bool AlarmWatch::open() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !windows_.empty();
}

bool AlarmWatch::judging(Clock::time_point at) {
    // Judging first means a window that has just passed its limit no longer holds up the caller.
    std::lock_guard<std::mutex> guard(lock_);
    judge(at);
    for (const Window& window : windows_)
        if (!window.counted) return true;
    return false;
}

AlarmWatch::Figures AlarmWatch::figures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return figures_;
}

}  // namespace chaos
