#include "csv_log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "csv_log_view.h"
#include "qo_durable_file.h"

namespace {

// The whole buffer, resuming after short writes and signals.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool utcFields(int64_t seconds, struct tm* fields) {
    const time_t value = (time_t)seconds;
    return gmtime_r(&value, fields) != nullptr;
}

}  // namespace

void getArchiveName(int64_t seconds, std::string& name) {
    struct tm fields {};
    if (!utcFields(seconds, &fields)) return;
    char text[40];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d.csv", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday);
    name = text;
}

bool csvlog_replace_whole(const std::string& path, const CsvLogPiece* pieces, int count) {
    const std::string work = path + ".temp";
    const int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool good = true;
    for (int i = 0; i < count && good; ++i) good = writeAll(fd, pieces[i].data, pieces[i].size);
    good = good && fsync(fd) == 0;
    good = close(fd) == 0 && good;
    // The folder too: without it a power cut may leave the old file under the name.
    if (good && rename(work.c_str(), path.c_str()) == 0) return qo::syncFolderOf(path);
    unlink(work.c_str());
    return false;
}

bool csvlog_replace_whole(const std::string& path, const std::string& content) {
    const CsvLogPiece whole{content.data(), content.size()};
    return csvlog_replace_whole(path, &whole, 1);
}

bool csvlog_append(const std::string& path, const std::string& text) {
    const bool existed = fileExists(path);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Each record synced: the boards do not send a record again once the link took it, so a
    // power cut must not lose one that was written (a new minute, a transaction or alarm row).
    bool good = writeAll(fd, text.data(), text.size()) && fdatasync(fd) == 0;
    good = close(fd) == 0 && good;
    return good && (existed || qo::syncFolderOf(path));
}

std::string csvlog_text(const std::string& text, bool quoted) {
    std::string out;
    out.reserve(text.size() + 2);
    if (quoted) out += '"';
    for (const char c : text) {
        const unsigned char byte = (unsigned char)c;
        if (byte < 0x20 || byte == 0x7F)
            out += ' ';
        else if (quoted && c == '"')
            out += "\"\"";
        else
            out += c;
    }
    if (quoted) out += '"';
    return out;
}

bool copyFile(const std::string& source, const std::string& destination) {
    const CsvLogView file(source);
    if (!file.ok()) return false;
    // An empty source still empties the destination, but counts as nothing copied.
    const CsvLogPiece whole{file.data(), file.size()};
    return csvlog_replace_whole(destination, &whole, 1) && file.size() > 0;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string csvlog_time_text(int64_t seconds, bool withSeconds) {
    struct tm f {};
    if (!utcFields(seconds, &f)) return std::string();
    char text[64];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%04d T %02d:%02d:%02d", f.tm_mon + 1, f.tm_mday, f.tm_year + 1900,
                      f.tm_hour, f.tm_min, f.tm_sec);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%04d T %02d:%02d", f.tm_mon + 1, f.tm_mday, f.tm_year + 1900,
                      f.tm_hour, f.tm_min);
    return text;
}
