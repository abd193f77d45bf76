// The communication log (wg_com_log.cpp): each request as received and each reply as built, one
// file per instance, turned over every hour and at 1 MB; bodies through the shared redaction.
// Started on the main thread before the serving threads run; written by the serving threads
// then (the file manager takes each entry in one locked write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Both entries of one exchange in one write.
    void exchange(uint64_t connId, const std::string& method, const std::string& uri, const std::string& query,
                  const std::string& body, int result, const std::string& reply, size_t length);

private:
    std::unique_ptr<QoUtilLogFileManager> file_;
};
