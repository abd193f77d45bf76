// Carries level changes into the syslog configuration from a thread of its own, so the broker
// thread never waits for a rewrite or a daemon restart. Only the newest level counts: changes
// that come while one is written, or within the pause after it, are folded into one, which is
// written when the pause is over. So the daemon is restarted at most once a pause, however
// fast the level changes, and the last change of a burst still lands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "SyslogLevelConf.h"

class SyslogLevelPacer {
public:
    // `pause`: the least time from the end of one rewrite to the start of the next.
    SyslogLevelPacer(const SyslogLevelConf& conf, std::chrono::milliseconds pause);
    ~SyslogLevelPacer();
    SyslogLevelPacer(const SyslogLevelPacer&) = delete;
    SyslogLevelPacer& operator=(const SyslogLevelPacer&) = delete;

    // Takes the level to write; a level still waiting is replaced. Never waits for a rewrite.
    void request(int level);

private:
    void run();

    SyslogLevelConf conf_;  // used by the thread only
    const std::chrono::milliseconds pause_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<int> pending_;  // lock_
    int folded_ = 0;              // lock_: requests replaced before they were written
    bool stop_ = false;           // lock_
    std::thread thread_;
};
