// Every write of the chaos run's web client and its fate. The client writes increasing
// numbers into one field, so the tree holding n shows every write up to n made.
//   - a write the gateway refused or did not answer was reported as failed to its client;
//   - an acknowledged write is "seen" when the first read of the tree sent after it (with a
//     grace) finds its number or a later one, and lost when that read finds an earlier one;
//   - at a broker end, the acknowledged writes not in the saved tree the next broker starts
//     from are lost with that end: allowed when made (seen, or sent after the last read
//     that could show it) within the broker's save period before the end, lost otherwise;
//     so is one sent in the moment after the end (within the grace), which no program
//     could tell from a live broker yet; one sent later while the broker is down must fail;
//   - at the end of the run, an acknowledged write not judged yet is lost.
// Thread-safe: the web client reports, the run's loop reads the tree.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chaos_time.h"

namespace chaos {

class WriteLedger {
public:
    struct Figures {
        long written = 0, acknowledged = 0, failed = 0, lost = 0, lostWithKill = 0, lostWhileBrokerDown = 0;
        std::map<std::string, long> failures;  // reason: count
        std::vector<long> lostPerBrokerEnd;     // allowed losses of each broker end, in order
        std::vector<std::string> lostDetails;   // the first lost writes, one line each
    };

    // `saveWindow`: the longest a change may wait for the broker's save; `grace`: how long
    // after its acknowledgement a read may still miss a write.
    WriteLedger(Clock::duration saveWindow, Clock::duration grace, TimeScale time);

    // A write goes out now: its number.
    long send();
    void answered(long n, bool acknowledged, const std::string& failure);
    // A get sent at `at` found the field holding `value` (-1: no write of the run): it judges
    // the acknowledged writes answered a grace before.
    void treeShows(long value, Clock::time_point at);
    // The broker ended at `at`; the next one starts from the saved value (-1: none of the run's).
    void brokerEnded(Clock::time_point at, long saved);
    // The broker serves again.
    void brokerServing();
    // Every acknowledged write not seen by now is lost.
    void finish();
    // Acknowledged writes neither seen nor judged yet.
    long pending() const;
    Figures figures() const;

private:
    enum class Fate { Pending, Seen, LostWithKill, Lost };
    struct Write {
        long n = 0;
        Clock::time_point sent, answered;
        bool done = false;  // answered
        bool acknowledged = false;
        // Sent before a broker end and answered after it: it is judged against that end.
        bool crossedEnd = false;
        long savedAtEnd = -1;
        bool whileBrokerDown = false;
        Fate fate = Fate::Pending;
    };
    void lose(Write& write, const std::string& why);
    void loseWithEnd(Write& write);

    const Clock::duration saveWindow_, grace_;
    const TimeScale time_;
    const Clock::time_point begin_ = Clock::now();
    mutable std::mutex lock_;  // guards every member below
    long next_ = 0;
    std::map<long, Write> writes_;
    Clock::time_point lastRead_;
    bool brokerDown_ = false;
    Clock::time_point lastEnd_;  // of the broker, and what its saved tree held
    long lastEndSaved_ = -1;
    Figures figures_;
};

}  // namespace chaos
