#include "qo_log_file_manager.h"

#include "qo_clock.h"
#include "qo_zlib_file.h"

#include <glob.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace {

const time_t kArchiveKeepSeconds = 604800;  // seven days
const int kMaxArchiveSuffix = 999;

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct tm utcOf(time_t when) {
    struct tm parts {};
    gmtime_r(&when, &parts);
    return parts;
}

}  // namespace

QoUtilLogFileManager::QoUtilLogFileManager(eArchiveType_t archiveType)
    : _logEnabled(false),
      _currentLogCreationTime(0),
      _currentLogPeriod(-1),
      _archiveTime(archiveType),
      _clock(qo_clock_time),
      _archiveFailed(false) {
    _currentLogCreationTime = utcOf(_clock(nullptr)).tm_hour;
}

QoUtilLogFileManager::~QoUtilLogFileManager() {
    if (_currentLog.is_open()) _currentLog.close();
}

void QoUtilLogFileManager::setLogName(const std::string& path, const std::string& name) {
    _logPathName = path;
    _logFileName = name;
}

void QoUtilLogFileManager::setLogFileHeader(const std::string& header) { _logHeader = header; }

void QoUtilLogFileManager::setLogFileHeader(const std::stringstream& header) { _logHeader = header.str(); }

void QoUtilLogFileManager::enableLogging() {
    if (_logPathName.empty() || _logFileName.empty()) {
        syslog(LOG_WARNING, "LOG: invalid param (%s:%s)", _logPathName.c_str(), _logFileName.c_str());
        return;
    }
    _logEnabled = true;
    struct stat info {};
    if (stat(_logPathName.c_str(), &info) != 0 && mkdir(_logPathName.c_str(), 0755) != 0 && errno != EEXIST)
        syslog(LOG_WARNING, "LOG: cannot create folder '%s' (errno %d)", _logPathName.c_str(), errno);
}

QoUtilLogFileManager& QoUtilLogFileManager::operator<<(const std::string& text) {
    append(text.c_str(), strnlen(text.c_str(), text.size()));
    return *this;
}

QoUtilLogFileManager& QoUtilLogFileManager::operator<<(const char* text) {
    if (text) append(text, strlen(text));
    return *this;
}

QoUtilLogFileManager& QoUtilLogFileManager::operator<<(std::stringstream& text) {
    const std::string whole = text.str();
    append(whole.c_str(), strnlen(whole.c_str(), whole.size()));
    return *this;
}

long QoUtilLogFileManager::periodOf(time_t when) const {
    return _archiveTime == ArchivePerDay ? (long)(when / 86400) : (long)(when / 3600);
}

int QoUtilLogFileManager::creationValueOf(time_t when) const {
    const struct tm parts = utcOf(when);
    return _archiveTime == ArchivePerDay ? parts.tm_mday : parts.tm_hour;
}

void QoUtilLogFileManager::setSizeLimits(size_t bytes, size_t archives) {
    _maxFileBytes = bytes;
    _maxArchives = archives;
}

void QoUtilLogFileManager::append(const char* text, size_t length) {
    if (!_logEnabled) return;
    try {
        std::lock_guard<std::mutex> lock(_logArchiveMutex);
        bool turnOver = !_currentLog.is_open() || _currentLogPeriod != periodOf(_clock(nullptr));
        if (!turnOver && _maxFileBytes != 0) {
            // A file holding no more than its header is never turned over for its size.
            const uint64_t size = _currentLogBytes;
            turnOver = size > _logHeader.size() && size + length > _maxFileBytes;
        }
        if (turnOver) createNewLogFile();
        if (_currentLog.is_open()) {
            _currentLog.write(text, (std::streamsize)length);
            _currentLog.flush();
            _currentLogBytes += length;
        } else {
            syslog(LOG_DEBUG, "LOG: file '%s' is not open", _logFileName.c_str());
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "LOG: %s@%d: Exception %s", "operator<<", __LINE__, e.what());
    }
}

void QoUtilLogFileManager::createNewLogFile() {
    const std::string log = _logPathName + "/" + _logFileName;
    _archiveFailed = false;
    archiveLogFile(log);
    if (_archiveTime != ArchivePerDay) _archiveTime = ArchivePerHour;
    const time_t now = _clock(nullptr);
    _currentLogCreationTime = creationValueOf(now);
    _currentLogPeriod = periodOf(now);
    // A file that could not be packed is still there: it goes on, so nothing of it is lost,
    // and the next turnover packs it whole.
    const bool kept = _archiveFailed;
    _currentLog.clear();
    _currentLog.open(log, kept ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
    if (_currentLog.is_open() && !kept && !_logHeader.empty()) {
        _currentLog << _logHeader;
        _currentLog.flush();
    }
    // Counted from here on: asking the stream its position is a system call per entry.
    struct stat info {};
    _currentLogBytes = _currentLog.is_open() && stat(log.c_str(), &info) == 0 ? (uint64_t)info.st_size : 0;
}

void QoUtilLogFileManager::archiveLogFile(const std::string& /*path*/) {
    const std::string log = _logPathName + "/" + _logFileName;
    syslog(LOG_DEBUG, "LOG: archiving log file '%s'", log.c_str());
    // Closed before anything else: a file removed while it was open leaves the stream on the
    // removed file, and the new file could not be opened on a stream still open.
    if (_currentLog.is_open()) {
        _currentLog.flush();
        _currentLog.close();
    }
    struct stat info {};
    if (stat(log.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        syslog(LOG_DEBUG, "LOG: file doesn't exist '%s'", log.c_str());
        return;
    }
    sync();

    const time_t now = _clock(nullptr);
    const std::string archive = archiveNameFor(now);
    if (qo_zlibCompressNew(log.c_str(), archive.c_str()) != 0) {
        syslog(LOG_WARNING, "LOG: archiving failed, keeping '%s'", log.c_str());
        _archiveFailed = true;
        return;
    }
    syslog(LOG_INFO, "LOG: archived '%s'", archive.c_str());
    if (unlink(log.c_str()) != 0) syslog(LOG_WARNING, "LOG: remove archive failed: '%s'", archive.c_str());
    removeOldArchives(now);
}

std::string QoUtilLogFileManager::archiveNameFor(time_t now) const {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%010" PRIdMAX, (intmax_t)now);
    const std::string first = _logPathName + "/" + stamp;
    const std::string tail = "_" + _logFileName + ".gz";
    // When the clock was set back, an archive of the same second may exist already: it keeps
    // its name and the new one takes the first free "-N" after the seconds. Something other
    // than an archive at the name is not stepped over; the packing then fails and the file
    // is kept for the next turnover.
    std::string archive = first + tail;
    for (int n = 1; n <= kMaxArchiveSuffix && isRegularFile(archive); ++n)
        archive = first + "-" + std::to_string(n) + tail;
    return archive;
}

void QoUtilLogFileManager::removeOldArchives(time_t now) {
    const std::string pattern = _logPathName + "/*_" + _logFileName + ".gz";
    syslog(LOG_DEBUG, "LOG: removeOldArchives '%s'", pattern.c_str());
    glob_t found {};
    // Oldest first by the time they were written (several turnovers in one second carry
    // suffixes that do not sort by age), so a count limit removes the oldest.
    std::vector<std::pair<struct timespec, std::string>> archives;
    if (glob(pattern.c_str(), GLOB_ERR, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat info {};
            if (stat(found.gl_pathv[i], &info) == 0) archives.emplace_back(info.st_mtim, found.gl_pathv[i]);
        }
    }
    globfree(&found);
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
        if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
        return a.second < b.second;
    });
    const size_t surplus = _maxArchives != 0 && archives.size() > _maxArchives ? archives.size() - _maxArchives : 0;
    for (size_t i = 0; i < archives.size(); ++i) {
        const char* archive = archives[i].second.c_str();
        if (i >= surplus && archives[i].first.tv_sec >= now - kArchiveKeepSeconds) continue;
        syslog(LOG_INFO, "LOG: removing log archive '%s'", archive);
        if (unlink(archive) != 0) syslog(LOG_WARNING, "LOG: remove archive failed: '%s'", archive);
    }
}
