// Run-time settings shared by every program, read once from the environment at first use.
//
//   QO_ROOT        folder that prefixes every fixed path (/vum/..., /etc/..., /dev/...); default none
//   QO_IPC_PREFIX  text put in front of every message-queue and semaphore name; default none
//   QO_MQ_MAXMSG   messages per queue; default 64
//   QO_MQ_MSGSIZE  bytes per queue message; default 262144
//   QO_LOG_STDERR  "1" copies every log line to stderr (LOG_PERROR); default off
//   QO_RUNNER_DIR  folder of stand-in programs that the command runner uses instead of the real ones
//   QO_CLOCK_FILE  file holding a signed offset in seconds added to the real-time clock (qo_clock.h);
//                  default none
//
// The defaults are the controller's own values, so a production start without any of
// these variables behaves exactly as the system is specified.
#pragma once

#include <string>

namespace qo {

struct Settings {
    std::string root;
    std::string ipcPrefix;
    long mqMaxMsg = 64;
    long mqMsgSize = 262144;
    bool logToStderr = false;
    std::string runnerDir;
    std::string clockFile;
};

// The settings of this process; read from the environment on the first call.
const Settings& settings();

// Re-reads the environment (tests change it between cases).
void reloadSettings();

// A fixed path ("/vum/data/saved_tree.json") under the root folder.
std::string path(const std::string& fixedPath);

// A queue or semaphore name ("/pushpull") with the prefix: "/" + prefix + name without its slash.
std::string ipcName(const std::string& name);

// openlog with LOG_PERROR added when log lines are to be copied to stderr.
void openLog(const char* ident, int option, int facility);

}  // namespace qo
