// The service manager's side of sd_notify for tests: a datagram socket in a temporary folder
// whose path a program gets as NOTIFY_SOCKET; every state text it sends ("READY=1",
// "WATCHDOG=1") is kept with the time it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qo_test_support.h"

namespace qotest {

class NotifyListener {
public:
    struct Message {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    // Throws std::runtime_error when the socket cannot be made. `onArrival` runs on the
    // listener's thread with each state text as it arrives, to look at the program's state at
    // that moment (its queue, say).
    explicit NotifyListener(std::function<void(const std::string&)> onArrival = {});
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    // The value for NOTIFY_SOCKET.
    const std::string& path() const { return path_; }
    // Every message so far, in order of arrival.
    std::vector<Message> messages() const;
    // How many messages so far were exactly `text`.
    int count(const std::string& text) const;
    // Waits up to ms until `text` has arrived at least `times` times.
    bool waitFor(const std::string& text, int times, int ms) const;

private:
    void receive();

    TempDir dir_;
    std::string path_;
    std::function<void(const std::string&)> onArrival_;
    int socket_ = -1;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Message> messages_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace qotest
