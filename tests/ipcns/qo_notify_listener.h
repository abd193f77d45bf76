// A service manager's notification socket for a test: give path() to a program as
// NOTIFY_SOCKET and read what it sends ("READY=1", "WATCHDOG=1").
#pragma once

#include <string>
#include <vector>

#include "qo_test_support.h"

namespace qotest {

class NotifyListener {
public:
    NotifyListener();
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;
    const std::string& path() const { return path_; }
    // Every datagram received so far, oldest first.
    std::vector<std::string> messages();
    // Waits up to ms for a datagram that contains the text.
    bool waitFor(const std::string& text, int ms);

private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

}  // namespace qotest
