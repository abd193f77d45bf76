// Whether the tree's active alarms come back to the boards' after each restart: a window
// opens at each start of a program and closes at the first comparison that finds them
// equal. A window still open at its limit counts as a mismatch (once), and is followed to
// its agreement for the longest time to agree; one cut short by another end before its limit
// is not judged. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "chaos_time.h"

namespace chaos {

class AlarmWatch {
public:
    struct Figures {
        int windows = 0, agreed = 0, mismatches = 0, cutShort = 0;
        double longestToAgree = 0;  // controller seconds
        std::vector<std::string> details;
    };

    AlarmWatch(Clock::duration limit, TimeScale time);
    // A program started at `at`: the tree must agree within the limit.
    void started(const std::string& why, Clock::time_point at);
    // A comparison made at `at`.
    void compared(bool equal, Clock::time_point at, const std::string& difference);
    // A program ended at `at`, or the run did: windows past their limit without agreeing are
    // mismatches, the others are cut short.
    void ended(Clock::time_point at);
    bool open() const;
    // Whether a window still waits for its verdict at `at` (neither agreed nor past its limit).
    bool judging(Clock::time_point at);
    Figures figures() const;

private:
    struct Window {
        std::string why;
        Clock::time_point start;
        bool counted = false;  // as a mismatch
    };
    void close(const Window& window, Clock::time_point at);
    // Counts the windows past their limit as mismatches (under the lock).
    void judge(Clock::time_point at);

    const Clock::duration limit_;
    const TimeScale time_;
    const Clock::time_point begin_ = Clock::now();
    mutable std::mutex lock_;  // guards the members below: the run's loop and its reader report
    std::vector<Window> windows_;
    std::string lastDifference_;
    Figures figures_;
};

}  // namespace chaos
