#include "DebugLogRing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qo_clock.h"
#include "qo_durable_file.h"
#include "qo_settings.h"
#include "qo_zlib_file.h"

namespace {

const char* const kSyslogName = "syslog.txt";
const char* const kTempName = "tempLogFile.txt";
const char* const kRamMarker = "dbg2ram.txt";
const char* const kRamSyslog = "/var/log/syslog.txt";
const char* const kRamTemp = "/var/log/templog.txt";
const char* const kDebugFolder = "/vum/data/logs/debug";

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct tm utcNow(time_t* when = nullptr) {
    time_t now = qo_clock_time(nullptr);
    if (when) *when = now;
    struct tm broken {};
    gmtime_r(&now, &broken);
    return broken;
}

// Two decimal digits at text[at], or -1.
int twoDigits(const std::string& text, size_t at) {
    if (text.size() < at + 2 || !isdigit((unsigned char)text[at]) || !isdigit((unsigned char)text[at + 1]))
        return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Writes the whole buffer to the stream; false on a short write.
bool writeAll(FILE* out, const char* data, size_t length) {
    return length == 0 || fwrite(data, 1, length, out) == length;
}

// Flushes the stream's data to the disk and closes it; false when any of it failed.
bool syncAndClose(FILE* out) {
    bool ok = fflush(out) == 0;
    ok = fsync(fileno(out)) == 0 && ok;
    return fclose(out) == 0 && ok;
}

// Copies the whole stream `in` to `out`; `last` gets the last byte copied. False on an error.
bool copyStream(FILE* in, FILE* out, char& last) {
    char piece[65536];
    for (;;) {
        const size_t got = fread(piece, 1, sizeof piece, in);
        if (got == 0) return !ferror(in);
        if (!writeAll(out, piece, got)) return false;
        last = piece[got - 1];
    }
}

off_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// True when the file `path` already ends with the whole text of `source` (and, with
// `lineFeed`, the line feed a last line without one is given): a kill after the text was
// joined in and before its source went. An empty source is never taken as there.
bool endsWithFile(const std::string& path, const std::string& source, bool lineFeed) {
    const off_t sourceSize = sizeOf(source);
    const off_t size = sizeOf(path);
    if (sourceSize <= 0 || size < sourceSize) return false;
    FILE* whole = fopen(path.c_str(), "rb");
    FILE* part = whole ? fopen(source.c_str(), "rb") : nullptr;
    bool same = whole && part;
    char last = '\n';
    off_t tail = sourceSize;
    if (same && lineFeed) {
        same = fseeko(part, -1, SEEK_END) == 0 && fread(&last, 1, 1, part) == 1 && fseeko(part, 0, SEEK_SET) == 0;
        if (last != '\n') ++tail;
    }
    same = same && size >= tail && fseeko(whole, size - tail, SEEK_SET) == 0;
    char a[65536], b[65536];
    off_t left = sourceSize;
    while (same && left > 0) {
        const size_t want = (size_t)std::min<off_t>(left, (off_t)sizeof a);
        same = fread(a, 1, want, whole) == want && fread(b, 1, want, part) == want && memcmp(a, b, want) == 0;
        left -= (off_t)want;
    }
    if (same && tail > sourceSize) same = fread(a, 1, 1, whole) == 1 && a[0] == '\n';
    if (part) fclose(part);
    if (whole) fclose(whole);
    return same;
}

// `path` anew as its own text followed by the whole of `source` (with `lineFeed`, a last line
// without one gets it): written aside, synced, renamed over `path` and the folder synced, so a
// kill leaves the old text or the joined one, never a part. A missing `path` starts empty.
bool joinInto(const std::string& path, const std::string& source, bool lineFeed) {
    const std::string aside = path + ".tmp";
    FILE* out = fopen(aside.c_str(), "wb");
    if (!out) return false;
    bool ok = true;
    char last = '\n';
    if (FILE* own = fopen(path.c_str(), "rb")) {
        ok = copyStream(own, out, last);
        fclose(own);
    }
    FILE* in = ok ? fopen(source.c_str(), "rb") : nullptr;
    ok = ok && in;
    last = '\n';
    if (ok) ok = copyStream(in, out, last);
    if (in) fclose(in);
    if (ok && lineFeed && last != '\n') ok = writeAll(out, "\n", 1);
    ok = syncAndClose(out) && ok;
    ok = ok && rename(aside.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(aside.c_str());
        return false;
    }
    return qo::syncFolderOf(path);
}

// A packing left by a kill: its name holds no ".gz", so no reader takes it for an archive.
const char* const kPackingSuffix = ".packing";

}  // namespace

DebugLogRing::DebugLogRing(const std::string& folder) : folder_(folder) {}

const char* DebugLogRing::buildLine() {
    static char line[32];
    static bool made = false;
    if (!made) {
        snprintf(line, sizeof line, "Build \"%02d.%02d.%04d\"\n", 1, 3, 372);
        made = true;
    }
    return line;
}

std::string DebugLogRing::timeText(time_t when) {
    struct tm broken {};
    gmtime_r(&when, &broken);
    char text[64];
    if (!asctime_r(&broken, text)) return "\n";
    return text;
}

int DebugLogRing::secondsToNextHour(time_t when) {
    struct tm broken {};
    gmtime_r(&when, &broken);
    return 3600 - 60 * broken.tm_min - broken.tm_sec;
}

std::string DebugLogRing::nextLogFilename(int& fileNum) {
    fileNum = (fileNum + 1) % kRingSize;
    char name[16];
    snprintf(name, sizeof name, "DEBG%04d.LOG", fileNum);
    return name;
}

std::string DebugLogRing::configuredSyslogPath() const {
    return ram_ ? kRamSyslog : std::string(kDebugFolder) + "/" + kSyslogName;
}

bool DebugLogRing::createLogFile(const std::string& name, const std::string& timeLine) {
    // The first line tells a start which hour the file holds: it is there whole or not at all.
    return qo::replaceFile(inFolder(name), timeLine + buildLine());
}

int DebugLogRing::start() {
    DIR* dir = opendir(folder_.c_str());
    if (!dir) {
        syslog(LOG_ERR, "Unable to open Logging Directory \n");
        return -1;
    }
    bool sawSyslog = false, fullScan = true;
    std::string found;
    int foundNum = -1;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == 10 && name.find(kSyslogName) != std::string::npos) {
            sawSyslog = true;
        } else if (name.size() == 11 && name.find(kRamMarker) != std::string::npos) {
            ram_ = true;
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, kPackingSuffix) == 0) {
            unlink(inFolder(name).c_str());  // its plain file is still there and is packed anew
        } else if (name.size() == 12 && name.find(".LOG") != std::string::npos) {
            const std::string digits = name.substr(4, 4);
            if (digits.find_first_not_of("0123456789") == std::string::npos) {
                const int number = std::stoi(digits);
                // The ring holds 0 to 191: a 192 would lead to a number outside it.
                if (number < kRingSize) {
                    foundNum = number;
                    found = name;
                }
            }
        }
        if (ram_ && sawSyslog && foundNum >= 0) {
            fullScan = false;
            break;
        }
    }
    closedir(dir);

    if (fullScan && !sawSyslog) {
        FILE* created = fopen(inFolder(kSyslogName).c_str(), "w");
        if (!created) {
            syslog(LOG_ERR, "Unable to create Syslog file \n");
            return -1;
        }
        fputs("Syslog.txt Created \n", created);
        fclose(created);
    }

    // A turn killed after the hour's text was joined into its file and before the temporary
    // file went: the text is there, and carried on it would be there twice.
    const std::string temp = ram_ ? qo::path(kRamTemp) : inFolder(kTempName);
    if (!found.empty() && endsWithFile(inFolder(found), temp, true)) {
        syslog(LOG_NOTICE, "%s holds the hour's text already: temporary file removed", found.c_str());
        unlink(temp.c_str());
    }

    time_t now = 0;
    const struct tm current = utcNow(&now);
    if (found.empty()) {
        fileNum_ = 0;
        current_ = "DEBG0000.LOG";
    } else {
        fileNum_ = foundNum;
        bool sameHour = false, readable = false;
        if (FILE* in = fopen(inFolder(found).c_str(), "r")) {
            char line[128] = {0};
            const std::string first = fgets(line, sizeof line, in) ? line : "";
            fclose(in);
            static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            int month = -1;
            for (int m = 0; m < 12 && first.size() >= 7; ++m)
                if (first.compare(4, 3, kMonths[m]) == 0) month = m;
            int day = -1;
            if (first.size() >= 10 && isdigit((unsigned char)first[9])) {
                day = first[8] == ' ' ? first[9] - '0' : twoDigits(first, 8);
                if (day > 31) day = 0;
            }
            const int hour = twoDigits(first, 11);
            const int minute = twoDigits(first, 14);
            if (month < 0 || day < 0) {
                syslog(LOG_ERR, "Unable to get date from Log file \n");
            } else if (hour < 0 || hour > 23) {
                syslog(LOG_ERR, "Unable to get Hour from Log file \n");
            } else if (minute < 0 || minute > 59) {
                syslog(LOG_ERR, "Unable to get Minute from Log file \n");
            } else {
                readable = true;
                sameHour = hour == current.tm_hour && day == current.tm_mday && month == current.tm_mon;
            }
        } else {
            syslog(LOG_ERR, "Unable to get date from Log file \n");
        }
        if (readable && sameHour) {
            current_ = found;
        } else {
            // A file whose first line is no time stays as it is; one of another hour is packed.
            if (readable) packAndRemove(found);
            current_ = nextLogFilename(fileNum_);
        }
    }
    if (current_ != found && !createLogFile(current_, timeText(now))) {
        syslog(LOG_ERR, "Unable to create Log file \n");
        return -1;
    }
    sync();
    syslogFile_ = ram_ ? qo::path(kRamSyslog) : inFolder(kSyslogName);
    tempFile_ = ram_ ? qo::path(kRamTemp) : inFolder(kTempName);
    return 0;
}

void DebugLogRing::packAndRemove(const std::string& name) {
    const std::string path = inFolder(name);
    const std::string packed = path + ".gz";
    const std::string packing = path + kPackingSuffix;
    // Packed aside, synced and renamed in: the log consumer uploads any ".gz" it finds, so an
    // archive under its name is whole or not there. The plain file goes only after that.
    unlink(packing.c_str());
    bool ok = qo_zlibCompress(path.c_str(), packing.c_str()) == 0;
    if (ok) {
        const int fd = open(packing.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
    }
    ok = ok && rename(packing.c_str(), packed.c_str()) == 0 && qo::syncFolderOf(packed);
    if (ok) {
        unlink(path.c_str());
        qo::syncFolderOf(path);
    } else {
        syslog(LOG_ERR, "Unable to compress %s, kept", name.c_str());
        unlink(packing.c_str());
    }
}

void DebugLogRing::takeSyslogText() {
    if (!fileExists(tempFile_)) {
        if (rename(syslogFile_.c_str(), tempFile_.c_str()) != 0)
            syslog(LOG_ERR, "Unable to rename Syslog > tempLogFile \n");
        return;
    }
    // An earlier hour's text whose copy failed is still there: this hour's text joins it,
    // whole or not at all, and once only (a kill before the syslog file went left it joined).
    const bool joined = endsWithFile(tempFile_, syslogFile_, false) || joinInto(tempFile_, syslogFile_, false);
    if (joined)
        unlink(syslogFile_.c_str());
    else
        syslog(LOG_ERR, "Unable to rename Syslog > tempLogFile \n");
}

bool DebugLogRing::appendTempToCurrent() {
    const std::string current = inFolder(current_);
    if (!fileExists(tempFile_)) {
        syslog(LOG_ERR, "Unable to open Temporary log file");
        return false;
    }
    // Every line goes over with its line feed; a last line without one gets it. Joined whole
    // or not at all, and never twice (a kill before the temporary file went left it joined).
    if (endsWithFile(current, tempFile_, true)) return true;
    struct stat st;
    const bool usable = stat(current.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
    const bool ok = usable && joinInto(current, tempFile_, true);
    if (!ok) syslog(LOG_ERR, "Unable to Create DEBG%4d.LOG file", fileNum_);
    return ok;
}

long long DebugLogRing::syslogBytes() const {
    struct stat st;
    return stat(syslogFile_.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

void DebugLogRing::turn() {
    time_t now = 0;
    utcNow(&now);
    const std::string timeLine = timeText(now);

    takeSyslogText();
    syslog(LOG_ALERT, "Marker -- Debug log hourly new File:%d\n", fileNum_);
    std::this_thread::sleep_for(qo::scaled(std::chrono::seconds(1)));
    sync();
    if (!fileExists(syslogFile_)) {
        const int fd = open(syslogFile_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            syslog(LOG_ERR, "Unable to create Syslog file \n");
        else
            close(fd);
    }

    // The hour's text stays in the temporary file until it is written whole; the next turn
    // carries it on.
    if (appendTempToCurrent()) unlink(tempFile_.c_str());
    sync();

    const std::string previous = current_;
    current_ = nextLogFilename(fileNum_);
    if (!createLogFile(current_, timeLine)) syslog(LOG_ERR, "Unable to Create DEBG%4d.LOG file", fileNum_);
    sync();
    packAndRemove(previous);
}
