// The communication log (wg_com_log.cpp): each request as received and each reply as built, one
// file per instance, turned over every hour and at 1 MB; bodies through the shared redaction.
// Each client address writes at most its share of an hour; past it, its exchanges are counted
// and the count written once the hour is over, so that one client's flood cannot turn the
// week of archives over. Started on the main thread before the serving threads run; written
// by the serving threads then (the file manager takes each entry in one locked write; the
// shares have a lock of their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QoUtilLogFileManager;

class WgComLog {
public:
    WgComLog();
    ~WgComLog();  // where the file manager is whole

    // Sets up <root>/vum/data/logs/wg/<fileName> (archiving an earlier run's file) and writes
    // the start marker.
    void start(const char* fileName);
    // Started: the entries below are written; before, they are dropped.
    bool started() const { return file_ != nullptr; }
    // One request entry and one reply entry.
    void request(uint64_t connId, const std::string& method, const std::string& uri, const std::string& query,
                 const std::string& body);
    void reply(int result, const std::string& reply, size_t length);
    // Both entries of one exchange in one write, within the share of the client's address.
    void exchange(const std::string& address, uint64_t connId, const std::string& method, const std::string& uri,
                  const std::string& query, const std::string& body, int result, const std::string& reply,
                  size_t length);

    // What one client address may write in an hour of the clock; how many addresses have a
    // share of their own (the others share one).
    static constexpr size_t kShareBytes = 96 * 1024;
    static constexpr size_t kShares = 256;

private:
    struct Share {
        size_t bytes = 0;        // written this hour
        unsigned long over = 0;  // exchanges not written this hour
    };
    // The lines that close the hour's shares spent, when the clock is in another hour; the
    // share of the address then. Called under shareLock_.
    std::string turnHour(time_t now);
    Share& shareOf(const std::string& address);

    std::unique_ptr<QoUtilLogFileManager> file_;
    std::mutex shareLock_;
    time_t hour_ = 0;                       // the hour the shares count (shareLock_)
    std::map<std::string, Share> shares_;  // by client address (shareLock_)
};
