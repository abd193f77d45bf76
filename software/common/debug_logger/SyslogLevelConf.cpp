#include "SyslogLevelConf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qo_runner.h"

const t_loglvl LogLevelstr[9] = {
    {"*.emerg", "Emergency", 7}, {"*.alert", "Alert", 7},   {"*.crit", "Critical", 6},
    {"*.err", "Error", 5},       {"*.warn", "Warning", 6},  {"*.notice", "Notice", 8},
    {"*.info", "Info", 6},       {"*.debug", "Debug", 7},   {"*.*", "All", 3},
};

namespace {

const char* const kMarker = "LNX_VUM_DEBG_LOGGER log level";

// One line with its line feed (the last may lack it); false at the end of the file.
bool readLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = fgetc(in)) != EOF) {
        line.push_back((char)c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace

SyslogLevelConf::SyslogLevelConf(const std::string& conf, const std::string& temp, const std::string& syslogFile)
    : conf_(conf), temp_(temp), syslogFile_(syslogFile) {}

bool SyslogLevelConf::apply(int level) {
    if (level < 0 || level > 8) level = 8;
    FILE* in = fopen(conf_.c_str(), "r");
    if (!in) {
        syslog(LOG_ERR, "Unable to Open syslog.conf \n");
        return false;
    }
    const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!out) {
        if (fd >= 0) close(fd);
        fclose(in);
        syslog(LOG_ERR, "Unable to Open syslog.conf / newsys.conf \n");
        return false;
    }
    // The new file takes the old one's access rights.
    struct stat old;
    if (fstat(fileno(in), &old) == 0) fchmod(fd, old.st_mode & 07777);
    std::string line;
    bool marker = false, ok = true;
    while (readLine(in, line)) {
        ok = fputs(line.c_str(), out) >= 0 && ok;
        if (line.find(kMarker) != std::string::npos) {
            marker = true;
            break;
        }
    }
    if (!marker) {
        syslog(LOG_ERR, "Didn't Get syslog.conf Marker \n");
        fclose(in);
        fclose(out);
        return false;
    }
    if (readLine(in, line)) {
        for (const t_loglvl& row : LogLevelstr) {
            if (line.compare(0, (size_t)row.len, row.str) == 0) {
                syslog(LOG_INFO, "Current Log Level Set to %s\n", row.Desc);
                break;
            }
        }
    }
    const std::string levelLine = std::string(LogLevelstr[level].str) + "\t\t " + syslogFile_ + "\n";
    ok = fputs(levelLine.c_str(), out) >= 0 && ok;
    while (readLine(in, line)) ok = fputs(line.c_str(), out) >= 0 && ok;
    fclose(in);
    // The old configuration stays until the new one is on the disk whole: a failure leaves
    // the daemon one or the other, never none.
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        syslog(LOG_ERR, "Unable to create temporary conf file\n");
        unlink(temp_.c_str());
        return false;
    }
    if (rename(temp_.c_str(), conf_.c_str()) != 0) {
        syslog(LOG_ERR, "Unable to Rename to syslog.conf file\n");
        unlink(temp_.c_str());
        return false;
    }
    sync();
    qo::run({"systemctl", "restart", "syslog.service"});
    return true;
}
