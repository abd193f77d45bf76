// One program of the system or a test tool, started by pid for a test: under a root folder
// (QO_ROOT) with its environment, its standard error in a log file and its standard output
// in another under that root, optionally fed on standard input; waited on by condition and
// stopped with SIGTERM, then SIGKILL.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qotest {

class ProgramProcess {
public:
    // Starts argv[0] with the arguments. `root` becomes QO_ROOT; the log lines go to
    // <root>/<name>.log (with QO_LOG_STDERR=1) and standard output to <root>/<name>.out.
    // With `withInput`, input() writes to the program's standard input; with
    // `ownIpcNamespace` (as root) the program runs in a new IPC namespace (queues of its own).
    ProgramProcess(const std::string& name, const std::string& root, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment = {}, bool withInput = false,
                   bool ownIpcNamespace = false);
    ~ProgramProcess();  // stop()
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const;
    std::string output() const;
    const std::string& logFile() const { return logFile_; }

    // Waits up to ms for the condition (checked every 10 ms); false when it never held.
    bool waitFor(const std::function<bool()>& condition, int ms) const;
    bool waitForLog(const std::string& text, int ms) const;
    bool waitForOutput(const std::string& text, int ms) const;

    void input(const std::string& text);
    void closeInput();

    bool running();
    // Waits up to ms for the end: the exit status (128 + signal when killed), or -1.
    int waitExit(int ms);
    // SIGTERM, and SIGKILL when it has not ended after termMs: the exit status.
    int stop(int termMs = 5000);
    // User plus system processor time so far, in clock ticks (/proc).
    long cpuTicks() const;

private:
    std::string logFile_, outFile_;
    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
};

}  // namespace qotest
