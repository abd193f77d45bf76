#include "chaos_write_ledger.h"

#include <cstdio>

namespace chaos {

namespace {

constexpr size_t kDetailLines = 12;

}  // namespace

WriteLedger::WriteLedger(Clock::duration saveWindow, Clock::duration grace, TimeScale time)
    : saveWindow_(saveWindow), grace_(grace), time_(time) {}

long WriteLedger::send() {
    std::lock_guard<std::mutex> guard(lock_);
    Write& write = writes_[++next_];
    write.n = next_;
    write.sent = Clock::now();
    write.whileBrokerDown = brokerDown_;
    return next_;
}

void WriteLedger::answered(long n, bool acknowledged, const std::string& failure) {
    std::lock_guard<std::mutex> guard(lock_);
    Write& write = writes_[n];
    write.answered = Clock::now();
    // Sent in the moment after a broker end: no program could have known of it yet.
    if (write.whileBrokerDown && write.sent < lastEnd_ + grace_) {
        write.crossedEnd = true;
        write.savedAtEnd = lastEndSaved_;
    }
    write.done = true;
    write.acknowledged = acknowledged;
    ++figures_.written;
    if (!acknowledged) {
        ++figures_.failed;
        ++figures_.failures[failure];
        return;
    }
    ++figures_.acknowledged;
    // In flight when the broker ended: it may have reached the old broker's queue.
    if (!write.crossedEnd) return;
    if (write.n > write.savedAtEnd)
        loseWithEnd(write);
    else
        write.fate = Fate::Seen;
}

void WriteLedger::loseWithEnd(Write& write) {
    write.fate = Fate::LostWithKill;
    ++figures_.lostWithKill;
    if (!figures_.lostPerBrokerEnd.empty()) ++figures_.lostPerBrokerEnd.back();
}

void WriteLedger::treeShows(long value, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(lock_);
    if (at > lastRead_) lastRead_ = at;
    // The get went to the broker's queue after the write's Publish (both wait in it in the
    // order sent), so the answer shows whether the broker took the write: its number or a
    // later one's. Each write is judged by the first read sent after it.
    for (auto& entry : writes_) {
        Write& write = entry.second;
        if (!write.done || !write.acknowledged || write.fate != Fate::Pending) continue;
        if (write.answered + grace_ > at) continue;
        if (write.n <= value)
            write.fate = Fate::Seen;
        else
            lose(write, write.whileBrokerDown ? "acknowledged while the broker was down, not in the tree"
                                              : "not in the tree when read after it");
    }
}

void WriteLedger::lose(Write& write, const std::string& why) {
    write.fate = Fate::Lost;
    ++figures_.lost;
    if (write.whileBrokerDown) ++figures_.lostWhileBrokerDown;
    if (figures_.lostDetails.size() < kDetailLines) {
        char line[200];
        std::snprintf(line, sizeof line, "write %ld acknowledged at %.1f s: %s", write.n,
                      time_.seconds(write.answered - begin_), why.c_str());
        figures_.lostDetails.push_back(line);
    }
}

void WriteLedger::brokerEnded(Clock::time_point at, long saved) {
    std::lock_guard<std::mutex> guard(lock_);
    brokerDown_ = true;
    lastEnd_ = at;
    lastEndSaved_ = saved;
    figures_.lostPerBrokerEnd.push_back(0);
    for (auto& entry : writes_) {
        Write& write = entry.second;
        // A write sent before the end may have reached the old broker; one sent later is
        // judged by the reads of the new one.
        if (write.sent >= at) continue;
        if (!write.done) {
            write.crossedEnd = true;
            write.savedAtEnd = saved;
            continue;
        }
        if (!write.acknowledged) continue;
        if (write.fate != Fate::Pending && write.fate != Fate::Seen) continue;
        if (write.n <= saved) {
            write.fate = Fate::Seen;
            continue;
        }
        // No read after it could have shown it: it may have been made just before the end.
        const bool unread = write.answered + grace_ > lastRead_;
        const bool made = write.fate == Fate::Seen || unread;
        if (made && write.answered >= at - saveWindow_) {
            loseWithEnd(write);
        } else if (made) {
            char why[160];
            std::snprintf(why, sizeof why, "in the tree, but not saved in the %.0f s before the broker ended at %.1f s",
                          wallSeconds(saveWindow_), time_.seconds(at - begin_));
            lose(write, why);
        } else {
            char why[160];
            std::snprintf(why, sizeof why, "never in the tree (the broker ended at %.1f s)", time_.seconds(at - begin_));
            lose(write, why);
        }
    }
}

void WriteLedger::brokerServing() {
    std::lock_guard<std::mutex> guard(lock_);
    brokerDown_ = false;
}

void WriteLedger::finish() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : writes_)
        if (entry.second.done && entry.second.acknowledged && entry.second.fate == Fate::Pending)
            lose(entry.second, entry.second.whileBrokerDown ? "acknowledged while the broker was down, never in the tree"
                                                            : "never in the tree");
}

long WriteLedger::pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    long count = 0;
    for (const auto& entry : writes_)
        if (entry.second.done && entry.second.acknowledged && entry.second.fate == Fate::Pending) ++count;
    return count;
}

WriteLedger::Figures WriteLedger::figures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return figures_;
}

}  // namespace chaos
