/*
 * Turns queue events that repeat into summed log lines, at most one per kind and queue in a
 * period. Each event method adds its figures to the line kept under its kind and queue, has due
 * count the event, and writes at once if the line is new or its period has passed. What is held
 * back goes out with the next event after the period or through flush, which the owner has to call
 * from time to time. waiting_ counts the lines with unwritten events, so that flush and nextDue
 * need not search when there are none.
 */
#include "QoFillNotices.h"

#include <syslog.h>

// Counts the event before deciding, so a line written now includes it. With a period of 60 s,
// events at 0, 10 and 20 s give a line at 0 and, from 60 s on, one that tells of 2 times.
bool QoFillNotices::due(Line& line, Clock::time_point now) {
    if (line.events++ == 0) ++waiting_;
    return !line.written || now - line.last >= period_;
}

void QoFillNotices::write(Kind kind, const std::string& queue, Line& line, Clock::time_point now) {
    const char* name = queue.c_str();
    // The count of stretches, told only when the line sums more than one.
    const std::string times = line.events > 1 ? " (" + std::to_string(line.events) + " times since the last line)" : "";
    switch (kind) {
        case kBegun:
            syslog(LOG_NOTICE, "Send message from pushpull to \"%s\" queue : queue full, its messages wait in the "
                   "broker%s", name, times.c_str());
            break;
        case kEnded:
            syslog(LOG_NOTICE, "Send message from pushpull to \"%s\" queue : takes messages again, %ld held, %ld "
                   "replaced by a newer value, %ld dropped%s", name, line.held, line.replaced, line.dropped,
                   times.c_str());
            break;
        case kSkipsBegun:
            syslog(LOG_WARNING, "Send message from pushpull to \"%s\" queue : web client %d, queue full, message "
                   "skipped, ERR_CODE : %d%s", name, line.client, 50003, times.c_str());
            break;
        case kDropped:
            syslog(LOG_WARNING, "Send message from pushpull to \"%s\" queue : messages it did not take dropped, "
                   "oldest state first, past its backlog of %ld bytes (replies and commands are kept); the component "
                   "is told to ask again, ERR_CODE : %d%s", name, line.bound, 50003, times.c_str());
            break;
        case kSkipsEnded:
            syslog(LOG_NOTICE, "Send message from pushpull to \"%s\" queue : takes messages again, %ld skipped%s", name,
                   line.skipped, times.c_str());
            break;
    }
    if (line.events != 0) --waiting_;
    line.last = now;
    line.written = true;
    line.events = 0;
    // The sums start again with each line; bound and client stay, as the next event of their kind
    // sets them anew.
    line.held = line.replaced = line.dropped = line.skipped = 0;
}

void QoFillNotices::backlogBegun(const std::string& queue, Clock::time_point now) {
    Line& line = lines_[{kBegun, queue}];
    if (due(line, now)) write(kBegun, queue, line, now);
}

void QoFillNotices::backlogEnded(const std::string& queue, long held, long replaced, long dropped,
                                 Clock::time_point now) {
    Line& line = lines_[{kEnded, queue}];
    // Added before due is asked, since write logs the sums and clears them.
    line.held += held;
    line.replaced += replaced;
    line.dropped += dropped;
    if (due(line, now)) write(kEnded, queue, line, now);
}

void QoFillNotices::backlogDropped(const std::string& queue, long bound, Clock::time_point now) {
    Line& line = lines_[{kDropped, queue}];
    line.bound = bound;
    if (due(line, now)) write(kDropped, queue, line, now);
}

void QoFillNotices::skipsBegun(const std::string& queue, int client, Clock::time_point now) {
    Line& line = lines_[{kSkipsBegun, queue}];
    line.client = client;
    if (due(line, now)) write(kSkipsBegun, queue, line, now);
}

void QoFillNotices::skipsEnded(const std::string& queue, long skipped, Clock::time_point now) {
    Line& line = lines_[{kSkipsEnded, queue}];
    line.skipped += skipped;
    if (due(line, now)) write(kSkipsEnded, queue, line, now);
}

void QoFillNotices::flush(Clock::time_point now) {
    if (waiting_ == 0) return;
    for (auto& entry : lines_) {
        Line& line = entry.second;
        // last holds a real time here: a line's first event is written at once, so only lines
        // written before can have events waiting.
        if (line.events != 0 && now - line.last >= period_) write(entry.first.first, entry.first.second, line, now);
    }
}

QoFillNotices::Clock::time_point QoFillNotices::nextDue() const {
    // The maximum stands for "nothing waits"; a caller must not add to it.
    Clock::time_point next = Clock::time_point::max();
    if (waiting_ == 0) return next;
    for (const auto& entry : lines_)
        if (entry.second.events != 0 && entry.second.last + period_ < next) next = entry.second.last + period_;
    return next;
}
