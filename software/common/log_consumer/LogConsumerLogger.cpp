/*
 * Keeps a plain-text transfer log and turns it into gzip archives. enableLog switches writing on
 * and opens the first file; a further startNewLog hands the current file to archiveLog, which
 * compresses it, removes the original and then prunes archives by age. The three log calls append
 * to the open stream and flush at once, and do nothing until logging is enabled. Progress and
 * failures of the log itself go to syslog.
 */
#include "LogConsumerLogger.h"

#include <glob.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "qo_clock.h"
#include "qo_settings.h"
#include "qo_zlib_file.h"

namespace {
const long kArchiveAgeSeconds = 604800;  // seven days
}

LogConsumerLogger::LogConsumerLogger() : folder_(qo::path("/vum/data/logs/logconsumer")) {
    if (!exists(folder_, true)) mkdir(folder_.c_str(), 0777);
}

// A failed stat reads as absent whatever its cause, and a symbolic link counts as what it points
// to.
bool LogConsumerLogger::exists(const std::string& path, bool asDirectory) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == S_IFREG || (asDirectory && (st.st_mode & S_IFMT) == S_IFDIR);
}

std::string LogConsumerLogger::getTimestamp() {
    const time_t now = qo_clock_time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char text[64];
    // The fields are not zero-padded: 5 March, 07:09 UTC ends in "3_5_7_9". Names therefore do not
    // sort by time, and pruning goes by modification time instead.
    snprintf(text, sizeof text, "%d_%d_%d_%d_%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
             utc.tm_min);
    return text;
}

void LogConsumerLogger::enableLog() {
    syslog(LOG_INFO, "Enabling logging");
    logEnabled = true;
    const time_t now = qo_clock_time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    currentHour = utc.tm_hour;
    startNewLog();
}

void LogConsumerLogger::startNewLog() {
    if (!logEnabled) return;
    // A file an earlier run left behind is archived, not overwritten.
    if (logName.empty() && exists(currentPath(), false)) logName = currentPath();
    // Closes the stream as well, so it must come before the open below: an ofstream that is still
    // open refuses a second open.
    archiveLog();
    syslog(LOG_INFO, "Starting log at %s", currentPath().c_str());
    // After a failed archive the old entries are still in the file: the new ones follow them.
    const bool kept = exists(currentPath(), false);
    currentLog.open(currentPath(), std::ios::out | (kept ? std::ios::app : std::ios::trunc));
    currentLog << "Log Consumer log file time " << getTimestamp();
    currentLog.flush();
    logName = currentPath();
}

void LogConsumerLogger::archiveLog() {
    syslog(LOG_INFO, "archiving log file '%s'", logName.c_str());
    // On a first start with no leftover file the name is empty, and there is nothing to compress
    // or prune.
    if (logName.empty() || !exists(logName, false)) return;
    if (currentLog.is_open()) {
        currentLog.flush();
        currentLog.close();
    }
    sync();
    syslog(LOG_INFO, "File system sync'd");
    // The pieces join to a name like "logconsumer_log__2030_3_5_7_9_.log.gz"; the ".gz" ending is
    // what removeOldArchives matches.
    const std::string archive = folder_ + "/logconsumer_log_" + "_" + getTimestamp() + "_" + ".log" + ".gz";
    if (qo_zlibCompress(logName.c_str(), archive.c_str()) != 0) {
        // The entries live only in the plain file then: it stays, and the next file replaces
        // it only after an archive of it was written.
        syslog(LOG_ERR, "Failed to archive %s", logName.c_str());
        unlink(archive.c_str());
        return;
    }
    if (unlink(logName.c_str()) != 0)
        syslog(LOG_ERR, "Failed to remove %s", logName.c_str());
    else
        syslog(LOG_INFO, "Removed current log file '%s' after archiving to '%s'", logName.c_str(), archive.c_str());
    removeOldArchives();
}

void LogConsumerLogger::removeOldArchives() {
    const std::string pattern = folder_ + "/" + "*.gz";
    glob_t found {};
    // No match is a non-zero result too, so an empty folder and a read error both end here with
    // nothing deleted.
    if (glob(pattern.c_str(), GLOB_ERR, nullptr, &found) != 0) {
        globfree(&found);
        return;
    }
    const time_t limit = qo_clock_time(nullptr) - kArchiveAgeSeconds;
    for (size_t k = 0; k < found.gl_pathc; ++k) {
        struct stat st;
        // An archive exactly seven days old is kept, and so is one whose age cannot be read.
        if (stat(found.gl_pathv[k], &st) != 0 || st.st_mtime >= limit) continue;
        syslog(LOG_INFO, "removing log archive file '%s'", found.gl_pathv[k]);
        unlink(found.gl_pathv[k]);
    }
    globfree(&found);
}

void LogConsumerLogger::logHeader(const std::string& text) {
    if (!logEnabled || !currentLog.is_open()) return;
    syslog(LOG_DEBUG, "Logging header");
    currentLog << text << "\n";
    currentLog.flush();
}

void LogConsumerLogger::logFilesize(long size) {
    if (!logEnabled || !currentLog.is_open()) return;
    syslog(LOG_DEBUG, "Logging filesize");
    currentLog << "Logged filesize: " << size << "\n";
    currentLog.flush();
}

void LogConsumerLogger::logResponse(const std::string& text) {
    if (!logEnabled || !currentLog.is_open()) return;
    syslog(LOG_DEBUG, "Logging response");
    currentLog << "Logged response: " << text << "\n";
    currentLog.flush();
}
