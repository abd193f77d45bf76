#include "SyslogLevelConf.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "qo_durable_file.h"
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

SyslogLevelConf::SyslogLevelConf(const std::string& conf, const std::string& syslogFile)
    : conf_(conf), syslogFile_(syslogFile) {}

bool SyslogLevelConf::apply(int level) {
    if (level < 0 || level > 8) level = 8;
    FILE* in = fopen(conf_.c_str(), "r");
    if (!in) {
        syslog(LOG_ERR, "Unable to Open syslog.conf \n");
        return false;
    }
    std::string text, line;
    bool marker = false;
    while (readLine(in, line)) {
        text += line;
        if (line.find(kMarker) != std::string::npos) {
            marker = true;
            break;
        }
    }
    if (!marker) {
        syslog(LOG_ERR, "Didn't Get syslog.conf Marker \n");
        fclose(in);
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
    text += std::string(LogLevelstr[level].str) + "\t\t " + syslogFile_ + "\n";
    while (readLine(in, line)) text += line;
    const bool read = !ferror(in);
    // The new file takes the old one's access rights.
    struct stat old;
    const mode_t mode = fstat(fileno(in), &old) == 0 ? (old.st_mode & 07777) : 0644;
    fclose(in);
    // The old configuration stays until the new one is on the disk whole: a failure leaves
    // the daemon one or the other, never none.
    if (!read || !qo::replaceFile(conf_, text, mode)) {
        syslog(LOG_ERR, "Unable to Rename to syslog.conf file\n");
        return false;
    }
    qo::run({"systemctl", "restart", "syslog.service"});
    return true;
}
