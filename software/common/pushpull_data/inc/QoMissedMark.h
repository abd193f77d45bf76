// When the broker sets the mark of one component's dropped messages (QoBrokerWatch::
// mark_missed) during one fill episode (from the backlog's start until it is written out):
// at the first drop; at a later drop only once a period has passed since the last mark, as
// the component may have taken it meanwhile; and once more at the episode's end when drops
// came after the last mark. So every drop is followed by a mark, and a hung component costs
// one mark a period instead of a queue open at every publish.
//
// Used by the broker's request thread only.
#pragma once

#include <chrono>

class QoMissedMark {
public:
    using Clock = std::chrono::steady_clock;

    explicit QoMissedMark(Clock::duration period) : period_(period) {}

    // Messages were dropped now: true when the mark is to be set (then call `marked`).
    bool dropped(Clock::time_point now = Clock::now());
    // The mark was set at `now`: the drops so far are covered.
    void marked(Clock::time_point now = Clock::now());
    // The episode ends: true when drops since the last mark still need one.
    bool unmarkedAtEnd() const { return unmarked_; }

private:
    Clock::duration period_;
    bool everMarked_ = false;
    Clock::time_point lastMark_{};
    bool unmarked_ = false;  // drops since the last mark
};
