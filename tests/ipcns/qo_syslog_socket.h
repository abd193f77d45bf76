// A syslog daemon for the programs a test runs under its temporary root: a datagram socket at
// <root>/dev/log, read on a thread of its own so that no sender ever waits. It counts every
// line and, when asked to, keeps them with their priority ("<11>..." an error of LOG_USER,
// "<15>..." a debug line) for the test to look at.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qotest {

class SyslogSocket {
public:
    SyslogSocket(const std::string& root, bool keepLines);
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    bool ok() const { return thread_.joinable(); }
    long lines() const { return lines_.load(); }
    // Lines kept that start with the priority and hold the text.
    int count(const std::string& priority, const std::string& text);
    // How many lines are kept so far, and the kept lines from the `from`-th on whose level is
    // `level` or more important (LOG_NOTICE: notice, warning, error and worse).
    size_t kept();
    std::vector<std::string> atOrAbove(int level, size_t from = 0);

private:
    std::string path_;
    int fd_ = -1;
    bool keep_;
    std::atomic<bool> stop_{false};
    std::atomic<long> lines_{0};
    std::mutex lock_;
    std::vector<std::string> kept_;  // guarded by lock_
    std::thread thread_;
};

}  // namespace qotest
