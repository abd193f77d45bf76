// The debug logger's broker thread: registers 0x40000019 with its queue "/debug_logger",
// follows /logs and acts on debugloglevel (the syslog level line, through the pacer) and flush.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "SyslogLevelConf.h"
#include "SyslogLevelPacer.h"

class QoPushpullApi;
class QoPushpullReceiveQueue;

class DebugLoggerPushpull {
public:
    // The level line is rewritten at most once in this many ms (divided by QO_TIME_SCALE).
    static constexpr long kLevelPauseMs = 5000;

    DebugLoggerPushpull(bool publishDebug, const SyslogLevelConf& conf);
    ~DebugLoggerPushpull();

    // The thread's body: set-up, then the receive loop until stop(). Returns at once after a
    // failed registration, publish or subscription (the hourly turn goes on without it).
    void run();
    void stop();

    // Acts on one received document.
    void handle(const std::string& text);

private:
    bool publishDebug_;
    SyslogLevelPacer level_;
    std::unique_ptr<QoPushpullApi> api_;
    std::unique_ptr<QoPushpullReceiveQueue> queue_;
    std::atomic<bool> stop_{false};
};
