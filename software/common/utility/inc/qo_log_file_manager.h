// A text log in one file, folder/name, turned over by the UTC hour or the UTC day: the first
// append of a new period packs the file into folder/SSSSSSSSSS_name.gz (the epoch seconds of
// the turnover, at least ten digits; folder/SSSSSSSSSS-N_name.gz when an archive of that
// second exists already, so none is ever replaced), starts the file anew with its header
// line, and removes archives of the file that are older than seven days. A file removed
// under a running manager is only logged at the turnover, and the new file is started.
//
// Set up (name, header, enableLogging, or the public members directly) before appends begin;
// appends and the turnover they trigger are serialised by _logArchiveMutex, so several threads
// may append to one manager.
#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

enum eArchiveType_t {
    ArchivePerHour = 0,
    ArchivePerDay = 1,
};

class QoUtilLogFileManager {
public:
    explicit QoUtilLogFileManager(eArchiveType_t archiveType);
    ~QoUtilLogFileManager();
    QoUtilLogFileManager(const QoUtilLogFileManager&) = delete;
    QoUtilLogFileManager& operator=(const QoUtilLogFileManager&) = delete;

    void setLogName(const std::string& path, const std::string& name);
    void setLogFileHeader(const std::string& header);
    void setLogFileHeader(const std::stringstream& header);
    // Logging on when the folder and the name are set; creates the folder (one level) when
    // it is missing. With either empty it logs a warning and logging stays off.
    void enableLogging();

    // Turns the file over before an append would take it past `bytes` as well (0: by time
    // only), and keeps at most `archives` archives of it, the newest (0: no count limit), so a
    // flood of entries cannot fill the partition.
    void setSizeLimits(size_t bytes, size_t archives);

    // Appends the text (up to a NUL) and flushes; nothing while logging is off.
    QoUtilLogFileManager& operator<<(const std::string& text);
    QoUtilLogFileManager& operator<<(const char* text);
    QoUtilLogFileManager& operator<<(std::stringstream& text);

    // Packs folder/name into a new archive and removes it; `path` is not used. Called under
    // _logArchiveMutex by the turnover.
    void archiveLogFile(const std::string& path);
    // Archives the current file, then opens it anew with its header. Under _logArchiveMutex.
    void createNewLogFile();

    // Set by the owner (the web gateway sets the first four directly).
    bool _logEnabled;
    std::string _logHeader;
    std::string _logPathName;
    std::string _logFileName;

    std::ofstream _currentLog;
    // The UTC hour (0..23, hourly) or day of the month (1..31, daily) the file was started in.
    int _currentLogCreationTime;
    // The period the file belongs to: UTC hours or days since 1970. The turnover compares
    // this, so a file is also turned over a day or a month later at the same hour or day.
    long _currentLogPeriod;
    std::mutex _logArchiveMutex;
    eArchiveType_t _archiveTime;
    // The clock of turnovers, archive names and archive ages: the controller's clock
    // (qo_clock_time) unless a test sets it.
    time_t (*_clock)(time_t*);

private:
    void append(const char* text, size_t length);
    long periodOf(time_t when) const;
    int creationValueOf(time_t when) const;
    std::string archiveNameFor(time_t now) const;
    void removeOldArchives(time_t now);

    bool _archiveFailed;  // the last archiving could not pack the file (under _logArchiveMutex)
    size_t _maxFileBytes = 0;
    size_t _maxArchives = 0;
    uint64_t _currentLogBytes = 0;  // the open file's length (under _logArchiveMutex)
};
