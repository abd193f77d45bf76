// The level line of the syslog configuration: the line after the marker line names the
// least important priority that reaches the debug file. Rewritten for a value of
// logs.debugloglevel, then the syslog service is restarted.
#pragma once

#include <string>

struct t_loglvl {
    const char* str;   // the selector written into the level line
    const char* Desc;  // what the log says of it
    int len;           // the selector's length, compared with the old line
};

// Indexed by the value of logs.debugloglevel; the last row ("error" and unknown texts)
// selects everything.
extern const t_loglvl LogLevelstr[9];

class SyslogLevelConf {
public:
    // conf is the file as the process sees it (with the root prefix); syslogFile is the path
    // the daemon writes to, as the level line names it.
    SyslogLevelConf(const std::string& conf, const std::string& syslogFile);

    // Rewrites the level line for the value (out of range counts as the last row) and
    // restarts the service. True when the new configuration is in place.
    bool apply(int level);

private:
    std::string conf_, syslogFile_;
};
