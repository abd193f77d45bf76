// The transfer log: for each upload the request header, the file size and the outcome, in
// "logconsumer.log", archived every UTC hour to a ".gz" beside it; archives older than seven
// days are deleted. Only the upload thread uses it.
#pragma once

#include <fstream>
#include <string>

class LogConsumerLogger {
public:
    LogConsumerLogger();

    static bool exists(const std::string& path, bool asDirectory);

    void enableLog();
    void startNewLog();
    void archiveLog();
    void removeOldArchives();
    static std::string getTimestamp();

    void logHeader(const std::string& text);
    void logFilesize(long size);
    void logResponse(const std::string& text);

    bool enabled() const { return logEnabled; }
    const std::string& folder() const { return folder_; }
    std::string currentPath() const { return folder_ + "/logconsumer.log"; }

    int currentHour = -1;  // UTC hour of the current file; the upload loop compares and stores it

private:
    bool logEnabled = false;
    std::ofstream currentLog;
    std::string logName;
    std::string folder_;
};
