// A web gateway instance the remote gateway starts and watches: its program, the arguments it
// was last started with and its process. One child at most runs per record: every start
// stops the child still recorded before it makes the next one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QoProcessObj {
public:
    // programPath is a fixed path under the root folder ("/vum/bin/qo_webserver_gateway").
    explicit QoProcessObj(const std::string& programPath);
    QoProcessObj(const QoProcessObj&) = delete;
    QoProcessObj& operator=(const QoProcessObj&) = delete;

    // Asked under the lock just before every start (the monitor's restarts included); a start
    // it refuses makes no child.
    void SetStartCheck(std::function<bool()> check);

    // Stores the arguments, pauses 10 s, then under the lock stops a child still recorded and
    // starts the program with the arguments stored last. 0 when a child was made, else -1.
    int StartProcess(const std::string& a1, const std::string& a2, const std::string& a3);
    // Pauses 5 s, then KillChild(). Always 0.
    int StopProcess();
    // Under the lock: SIGTERM to the recorded child and a wait for it; no child afterwards.
    void KillChild();
    // The monitor's loop: restarts a child that ended (onRestart runs after each restart) until
    // stop is set, then stops the child after 5 s.
    void WatchProcess(const std::atomic<bool>& stop, const std::function<void()>& onRestart);

    pid_t Pid() const;
    std::vector<std::string> Arguments() const;

private:
    int startLocked(const std::atomic<bool>* stop);
    void killLocked();

    const std::string path_;
    mutable std::mutex lock_;
    std::vector<std::string> arguments_;  // lock_
    pid_t pid_ = 0;                        // lock_
    std::function<bool()> startCheck_;     // lock_
};
