// The lines about queues that fill, drop and take messages again, summed per queue and minute: a
// program that follows a fast-changing node fills its small queue at every change, and one
// line a stretch would write thousands an hour. The first line of a kind for a queue goes out
// at once; what follows within the minute is counted and written as one line with the counts
// once the minute has passed (at the next event of that queue, or by `flush`).
//
// Used by the broker's request thread only.
#pragma once

#include <chrono>
#include <map>
#include <string>

class QoFillNotices {
public:
    using Clock = std::chrono::steady_clock;

    // `period`: the span of one summed line (a minute, divided by QO_TIME_SCALE).
    explicit QoFillNotices(Clock::duration period) : period_(period) {}

    // A component's queue was found full and a backlog begun.
    void backlogBegun(const std::string& queue, Clock::time_point now = Clock::now());
    // A component's backlog was written out: what it held, replaced and dropped.
    void backlogEnded(const std::string& queue, long held, long replaced, long dropped,
                      Clock::time_point now = Clock::now());
    // A component's backlog went past its bound of `bound` bytes and its oldest state was
    // dropped, for the first time in that backlog (a warning).
    void backlogDropped(const std::string& queue, long bound, Clock::time_point now = Clock::now());
    // A web client's queue was found full: a run of skipped messages begun (the queue
    // monitor counts each skip).
    void skipsBegun(const std::string& queue, int client, Clock::time_point now = Clock::now());
    // A web client's queue takes messages again after `skipped` were skipped.
    void skipsEnded(const std::string& queue, long skipped, Clock::time_point now = Clock::now());

    // Writes the counted lines whose minute has passed.
    void flush(Clock::time_point now = Clock::now());
    // When the next counted line falls due (Clock::time_point::max() when nothing waits).
    Clock::time_point nextDue() const;

private:
    // One kind of line of one queue.
    struct Line {
        Clock::time_point last{};  // when it was last written
        bool written = false;      // once at all
        long events = 0;           // counted since
        long held = 0, replaced = 0, dropped = 0, skipped = 0;
        int client = 0;
        long bound = 0;
    };
    enum Kind { kBegun, kEnded, kSkipsBegun, kSkipsEnded, kDropped };
    // Counts the event in the line; true when the line is to be written now.
    bool due(Line& line, Clock::time_point now);
    void write(Kind kind, const std::string& queue, Line& line, Clock::time_point now);

    Clock::duration period_;
    std::map<std::pair<Kind, std::string>, Line> lines_;
    long waiting_ = 0;  // lines with counted events not yet written
};
