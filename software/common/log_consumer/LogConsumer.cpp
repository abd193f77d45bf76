/*
 * Runs the upload loop: each pass brings up missing connections, walks the table of log types and
 * sends the ready files of each row whose time window and server allow it. The file mode is the
 * record of progress: a file with mode 0644 waits to be sent, and a successful upload changes it
 * to 0400 so later passes skip it. init fills the table and shared settings before execute starts
 * the uploader and repeats pass until it returns false. State shared with other threads sits in
 * logConsumerShared, is copied out under logsMutex, and the lock is dropped before sleeping or
 * sending.
 */
#include "LogConsumer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "LogConsumerShared.h"
#include "QoLogFinder.h"
#include "QoOpenFiles.h"
#include "qo_clock.h"
#include "qo_settings.h"

namespace {

const int kMaxSendAttempts = 20;
const int kMaxFinderFiles = 20;
const int kPauseBeforeSendSeconds = 5;
const int kPauseAfterFailureSeconds = 10;
// With delays of 0 to 54 and a window of five minutes, the latest window is minutes 54 to 58, so
// no window runs past the end of the hour.
const int kWindowMinutes = 5;
const int kDelayRange = 55;
const char* const kExtension = ".gz";
const char* const kDebugExitName = "test_debug_exit.txt.gz";
// Compared with the whole st_mode, so it holds the regular-file bit as well as the permissions
// 0644.
const mode_t kReadyMode = 0100644;
const mode_t kSentMode = 0400;

// These pauses pass through qo::scaled, while the sleeps taken from the shared sleepSeconds do
// not.
void pauseSeconds(int seconds) { std::this_thread::sleep_for(qo::scaled(std::chrono::seconds(seconds))); }

// For "/tmp/a.gz" the last slash is at 4, so the result is "a.gz"; a path without a slash comes
// back whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Log finder entries are used as paths as they stand, while getFileList gives bare names that need
// the folder in front.
std::string fullPathOf(const std::string& entry, const std::string& folder, bool useLogFinder) {
    return useLogFinder ? entry : folder + "/" + entry;
}

// Uses the monotonic clock, so a change of the wall clock does not disturb the activity time. Only
// whole seconds are stored, and a failed clock read leaves the old value.
void recordActivity() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        syslog(LOG_ERR, "socket thread: clock_gettime() failed %d", errno);
        return;
    }
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    logConsumerShared.lastActivityTime.tv_sec = now.tv_sec;
}

}  // namespace

// Takes ownership of the uploader, which must not be null. HttpLogUploader keeps a pointer to this
// logger, so the logger has to live as long as the uploader uses it.
LogConsumer::LogConsumer(std::unique_ptr<LogUploader> uploader) : uploader_(std::move(uploader)) {
    uploader_->useTransferLog(logger);
}

void LogConsumer::init(const std::vector<logConsumerType>& table, int sleepSeconds, const std::string& address,
                       int port) {
    // The rows are this object's own copy; pass later writes the random delays into them.
    logInfo = table;
    bool associated;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        associated = logConsumerShared.wifiAssociated;
    }
    if (associated)
        uploader_->initConnections();
    else
        syslog(LOG_DEBUG, "wifi not associated");
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.sleepSeconds = sleepSeconds;
        logConsumerShared.dataUploadServerAddr = address;
        logConsumerShared.relayServerAddr = address;
        logConsumerShared.dataUploadServerPort = port;
        logConsumerShared.relayServerPort = port;
    }
    syslog(LOG_DEBUG, "Starting. server = %s, ip = %d", address.c_str(), port);
}

// Copies the value out first, so logsMutex is not held during the sleep.
void LogConsumer::sleepSharedSeconds() {
    int seconds;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        seconds = logConsumerShared.sleepSeconds;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// Returns bare names in directory order, including subfolders. A folder that cannot be opened
// gives an empty list, which pass cannot tell from an empty folder.
std::vector<std::string> LogConsumer::getFileList(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        char text[64];
        snprintf(text, sizeof text, "%s", strerror(error));
        syslog(LOG_DEBUG, "opendir failed, errno: %d, err: %s", error, text);
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Every directory holds these two entries; keeping them would make an empty debug folder
        // count as two files.
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Returns 0 for a file that is ready to send, 1 when its mode is not exactly 0100644, such as one
// already sent, and -1 when it cannot be opened or examined or a process still has it open.
int LogConsumer::checkReadOnly(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    const bool haveStatus = fstat(fd, &st) == 0;
    // Closed before the search for holders, so this process's own descriptor does not make the
    // file look busy.
    close(fd);
    if (!haveStatus) return -1;
    if (st.st_mode != kReadyMode) return 1;
    const std::vector<pid_t> holders = QoOpenFiles::holders(path);
    if (holders.empty()) return 0;
    std::string pids;
    for (pid_t pid : holders) pids += " " + std::to_string(pid);
    syslog(LOG_DEBUG, "Attempt to upload %s still in Access\n", path.c_str());
    syslog(LOG_DEBUG, "fuser: %s \n", pids.c_str());
    return -1;
}

int LogConsumer::getNotReadOnlySize(const std::vector<std::string>& listing, const std::string& folder,
                                    bool useLogFinder) {
    int ready = 0;
    // The extension may stand anywhere in the entry, so "a.gz.1" is examined too; sendRow applies
    // the same test.
    for (const std::string& entry : listing)
        if (entry.find(kExtension) != std::string::npos && checkReadOnly(fullPathOf(entry, folder, useLogFinder)) == 0)
            ++ready;
    return ready;
}

int LogConsumer::sendFile(const std::string& filename, const std::string& filetype, servers logSrv,
                          const std::string& shortFilename) {
    return uploader_->sendFile(filename, filetype, logSrv, shortFilename);
}

// Blocks its thread until a pass returns false. The uploader is started before the first pass,
// which may already connect and send, and stopped after the last.
void LogConsumer::execute() {
    uploader_->start();
    bool logging;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logging = logConsumerShared.loggingEnabled;
    }
    if (logging) logger.enableLog();
    while (pass()) {
    }
    uploader_->stop();
    sleepSharedSeconds();
    syslog(LOG_INFO, "Exiting socket thread");
}

// Returns true to be called again and false to end the loop in execute. The connection settings
// are copied in one locked block, so address and port belong together.
bool LogConsumer::pass() {
    bool dataDone, relayDone, setDelay;
    std::string dataAddr, relayAddr, sysId;
    int dataPort, relayPort;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        dataDone = logConsumerShared.dataUploadConnectDone;
        dataAddr = logConsumerShared.dataUploadServerAddr;
        dataPort = logConsumerShared.dataUploadServerPort;
        relayDone = logConsumerShared.relayServerConnectDone;
        relayAddr = logConsumerShared.relayServerAddr;
        relayPort = logConsumerShared.relayServerPort;
        setDelay = logConsumerShared.setDelayMinutes;
        sysId = logConsumerShared.sysId;
        logConsumerShared.aapStateStr = "registered";
    }

    const time_t now = qo_clock_time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    // Starts a new transfer log whenever the UTC hour differs from the stored one.
    if (utc.tm_hour != logger.currentHour) {
        logger.startNewLog();
        logger.currentHour = utc.tm_hour;
    }

    if (setDelay) {
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            // Cleared so the delays are drawn once per request and then stay the same from pass to
            // pass.
            logConsumerShared.setDelayMinutes = false;
        }
        unsigned seed = (unsigned)now;
        // Adds the identity's bytes to the time, so "AB" adds 65 + 66 = 131. Units started in the
        // same second get different seeds if their byte sums differ.
        for (unsigned char byte : sysId) seed += byte;
        syslog(LOG_INFO, "Generating random delay values with a seed value of %d", (int)seed);
        srand(seed);
        for (logConsumerType& row : logInfo) {
            row.delayMinutes = (int16_t)(rand() % kDelayRange);
            syslog(LOG_INFO, "Log type %d set to delay %d", (int)row.filetype, (int)row.delayMinutes);
        }
    }

    // A connection that is down is opened again, but only through the tunnel.
    auto connectIfDown = [this](bool done, const std::string& address, int port, servers server,
                                const char* notDone) {
        // An empty address or port -1 means there is nothing to connect to yet.
        if (done || address.empty() || port == -1) return;
        syslog(LOG_DEBUG, "%s", notDone);
        bool associated;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            associated = logConsumerShared.wifiAssociated;
        }
        if (associated)
            uploader_->connect(server, address, port);
        else
            syslog(LOG_DEBUG, "wifi not associated");
    };
    connectIfDown(dataDone, dataAddr, dataPort, kDataUploadSrv, "Data upload mongoose connection not done");
    connectIfDown(relayDone, relayAddr, relayPort, kRelaySrv, "Relay server socket connection not done");

    bool dataUploadSockErr = false, relayServerSockErr = false;
    bool initialLogSending, alwaysBypass, skipPerFileDelay;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        // Read again, because the connect calls above may have changed the flags since the first
        // copy.
        dataUploadSockErr = !logConsumerShared.dataUploadConnectDone;
        relayServerSockErr = !logConsumerShared.relayServerConnectDone;
    }
    if (dataUploadSockErr) syslog(LOG_DEBUG, "data upload connection not done con = %d", 0);
    if (relayServerSockErr) syslog(LOG_DEBUG, "relay server connection not done con = %d", 0);
    // With both servers down no row could be sent, so the pass ends before the file count is
    // judged; a count of 0 here would end the loop.
    if (dataUploadSockErr && relayServerSockErr) {
        sleepSharedSeconds();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        initialLogSending = logConsumerShared.initialLogSending;
        alwaysBypass = logConsumerShared.alwaysBypassRandomDelay;
        skipPerFileDelay = logConsumerShared.skipPerFileDelay;
    }
    const bool bypassRandomDelay = initialLogSending || alwaysBypass;
    bool sendSuccess = false, debugExit = false;
    int totalNumFilesFound = 0;

    for (const logConsumerType& row : logInfo) {
        // A row passed over is not an empty folder: a debug folder counted as empty ends the
        // program.
        const auto passOver = [&] {
            if (row.filetype == kDebugFileType) ++totalNumFilesFound;
        };
        // The time is read anew for each row, since sending the previous row can take minutes: 20
        // files with a pause of 5 seconds each already need 100 seconds.
        const time_t rowTime = qo_clock_time(nullptr);
        struct tm rowUtc {};
        gmtime_r(&rowTime, &rowUtc);
        const int minute = rowUtc.tm_min;
        if (bypassRandomDelay) {
            syslog(LOG_INFO, "Bypassing random delay values for all log types\n");
        } else if (!row.useRandomDelay) {
            syslog(LOG_DEBUG, "Bypassing random delay values for log type %d\n", (int)row.filetype);
        } else if (row.delayMinutes <= minute && minute <= row.delayMinutes + kWindowMinutes - 1) {
            syslog(LOG_DEBUG, "Time is good for log type %d, checking to send, delay %d curr %d\n", (int)row.filetype,
                   (int)row.delayMinutes, minute);
        } else {
            passOver();
            continue;
        }
        if ((row.server == kDataUploadSrv && dataUploadSockErr) || (row.server == kRelaySrv && relayServerSockErr)) {
            // Not listed is not empty: the two connections come up on threads of their own, so
            // the relay's may be up a pass before the data-upload one, and a debug folder
            // counted as empty then would end the program with its files unsent.
            passOver();
            continue;
        }
        sendRow(row, sendSuccess, debugExit, totalNumFilesFound);
    }

    int sleepSeconds;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        // Only debug rows add to the count, so 0 means that the debug folder was listed and had no
        // entries, or that the table has no debug row.
        if (debugExit || totalNumFilesFound == 0) {
            syslog(LOG_INFO, "No files found in debug! Resetting");
            logConsumerShared.resetLogConsumer = true;
        }
        // The first successful upload ends the initial phase; from then on the random windows
        // apply unless alwaysBypassRandomDelay is set.
        if (sendSuccess) logConsumerShared.initialLogSending = false;
        if (logConsumerShared.resetLogConsumer) return false;
        if (logConsumerShared.inactivityExit) {
            syslog(LOG_WARNING, "LC thread: exit due to no activity %d", 1);
            return false;
        }
        sleepSeconds = logConsumerShared.sleepSeconds;
    }
    if (skipPerFileDelay)
        pauseSeconds(1);
    else
        std::this_thread::sleep_for(std::chrono::seconds(sleepSeconds));
    return true;
}

// Sends the ready files of one row, at most 20 per call. The three reference arguments gather
// results over all rows of a pass: the flags are only ever set to true and the count only grows.
void LogConsumer::sendRow(const logConsumerType& row, bool& sendSuccess, bool& debugExit, int& totalNumFilesFound) {
    const std::string typeName = logTypeName(row.filetype);
    std::vector<std::string> listing;
    if (row.useLogFinder)
        QoLogFinder(row.filepath).findFiles(false, kMaxFinderFiles, listing);
    else
        listing = getFileList(row.filepath);
    const bool debugRow = row.filetype == kDebugFileType;
    // Counts every entry, also files already sent or with another extension, so the folder must be
    // really empty before it counts as such.
    if (debugRow) totalNumFilesFound += (int)listing.size();

    const int ready = getNotReadOnlySize(listing, row.filepath, row.useLogFinder);
    syslog(LOG_DEBUG, "%d not read only files found for filetype %d at directory %s", ready, (int)row.filetype,
           row.filepath.c_str());
    if (ready > 5) syslog(LOG_INFO, "Backlog of over 5 unsent logs found for filetype %d, using short delays.",
                          (int)row.filetype);

    int sentAttempt = 0, readOnlyCount = 0, wrongExtCount = 0;
    for (size_t k = 0; k < listing.size() && sentAttempt <= kMaxSendAttempts - 1; ++k) {
        const std::string& entry = listing[k];
        if (entry.find(kExtension) == std::string::npos) {
            ++wrongExtCount;
            continue;
        }
        const std::string fullPath = fullPathOf(entry, row.filepath, row.useLogFinder);
        const std::string fileName = row.useLogFinder ? baseName(entry) : entry;
        // Tested before the mode, so the marker file takes effect even if it was sent earlier. The
        // remaining files and rows are still handled; pass acts on the flag at its end.
        if (fileName == kDebugExitName) debugExit = true;
        if (checkReadOnly(fullPath) != 0) {
            ++readOnlyCount;
            continue;
        }
        syslog(LOG_INFO, "Filename %s is not read only", fileName.c_str());
        syslog(LOG_DEBUG, "Sleeping %d seconds before next file send", kPauseBeforeSendSeconds);
        pauseSeconds(kPauseBeforeSendSeconds);
        // Counted before the result is known, so failed attempts use up the limit too; skipped
        // files do not.
        ++sentAttempt;
        if (sendFile(fullPath, typeName, row.server, fileName) == 0) {
            // The new mode is what stops a second upload: checkReadOnly then returns 1. If chmod
            // fails, the file still looks ready and a later pass sends it again.
            if (chmod(fullPath.c_str(), kSentMode) == 0) {
                syslog(LOG_INFO, "Sending %s went okay", fullPath.c_str());
                sendSuccess = true;
            } else {
                syslog(LOG_WARNING, "Failed to make %s read-only", fullPath.c_str());
            }
            recordActivity();
        } else {
            syslog(LOG_ERR, "Send %s failed. Sleeping %d seconds.", fullPath.c_str(), kPauseAfterFailureSeconds);
            pauseSeconds(kPauseAfterFailureSeconds);
            // One failure ends the row for this pass, because sendFile has already made its own
            // repeated attempts. The files left keep their mode and wait for a later pass.
            break;
        }
        // True after the 20th attempt, as 20 > 19. The loop condition would stop there as well;
        // leaving here adds the log line.
        if (sentAttempt > kMaxSendAttempts - 1) {
            syslog(LOG_DEBUG, "Ending sending of files for type %s, max number attempted sent = %d", typeName.c_str(),
                   sentAttempt);
            break;
        }
    }
    if (debugRow)
        syslog(LOG_DEBUG, "Debug type found %d files, %d read only, %d wrong extension, %d attempted sent",
               (int)listing.size(), readOnlyCount, wrongExtCount, sentAttempt);
}
