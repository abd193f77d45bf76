// The ring of hourly debug files: the syslog daemon writes "syslog.txt" in the debug folder;
// every full hour its text moves into the current DEBGnnnn.LOG, the next number starts and
// the previous file is packed to ".gz". 192 numbers, 0000 to 0191, used in turn. A syslog
// file past QO_DEBUG_LOG_MAX_BYTES is turned over before its hour is up.
#pragma once

#include <ctime>
#include <string>

class DebugLogRing {
public:
    static constexpr int kRingSize = 192;

    // `folder` is the debug folder as the process sees it (with the root prefix).
    explicit DebugLogRing(const std::string& folder);

    // The start-up scan: finds the syslog file, the RAM-mode marker and the last DEBG file,
    // continues that file within its hour, packs it otherwise, and creates the current file.
    // 0, or -1 when the folder cannot be read or a needed file cannot be created.
    int start();

    // The hourly turn; also the early one of a file past its size bound.
    void turn();
    // The syslog file's size now; 0 when it is missing.
    long long syslogBytes() const;

    bool ramMode() const { return ram_; }
    int fileNum() const { return fileNum_; }
    const std::string& currentName() const { return current_; }
    // The syslog file as the daemon's configuration names it (no root prefix).
    std::string configuredSyslogPath() const;

    // Adds 1 to fileNum, wrapping to 0 at the ring's size; the file name of that number.
    static std::string nextLogFilename(int& fileNum);
    // The UTC time as asctime writes it, line feed included.
    static std::string timeText(time_t when);
    // The build line that follows the time in every DEBG file.
    static const char* buildLine();
    // Seconds from `when` to the next full hour (3600 on the full hour).
    static int secondsToNextHour(time_t when);

private:
    std::string inFolder(const std::string& name) const { return folder_ + "/" + name; }
    bool createLogFile(const std::string& name, const std::string& timeLine);
    // Moves the syslog file's text to the temporary file (appending when an earlier turn left
    // one whose copy failed).
    void takeSyslogText();
    // Appends the temporary file to the current DEBG file; true when written whole.
    bool appendTempToCurrent();
    void packAndRemove(const std::string& name);

    std::string folder_;
    std::string syslogFile_;
    std::string tempFile_;
    std::string current_;
    int fileNum_ = 0;
    bool ram_ = false;
};
