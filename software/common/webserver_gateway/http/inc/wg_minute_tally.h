// Log lines that a client's requests would write once each, summed instead: one line per
// subject and minute, "<subject>: <n> in a minute", written when the subject's minute is
// over. A flood then costs the log a line a minute per subject. The subjects are the
// program's own texts (an address the server read, a session's slot), never a client's.
// Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class WgMinuteTally {
public:
    using Clock = std::chrono::steady_clock;
    // Beyond: counted under `overflow`. A few, as every subject is a line a minute: a flood
    // from a thousand addresses must not write a thousand lines a minute.
    static constexpr size_t kMaxSubjects = 8;

    // `level`: the level of the lines; `overflow`: the subject that counts what comes when
    // kMaxSubjects are being counted.
    WgMinuteTally(int level, std::string overflow);

    // One more of the subject; writes the lines of every subject whose minute has ended. True
    // for the first of the subject's minute (a caller may then say more, once a minute).
    bool count(const std::string& subject);
    // Writes the lines of every subject whose minute has ended.
    void flush();

private:
    struct Count {
        Clock::time_point since;
        unsigned long count = 0;
    };
    void flushLocked(Clock::time_point now);
    const int level_;
    const std::string overflow_;
    std::mutex lock_;
    std::map<std::string, Count> counts_;  // guarded by lock_
};
