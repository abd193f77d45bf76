// The one way the system starts an outside program: fork and exec with an argument
// vector, never a shell. When the stand-in folder is set (QO_RUNNER_DIR), the program is
// looked up there by its base name and nowhere else, so a test can never reach the real
// reboot, systemctl, date or hwclock; a program without a stand-in fails with status 127.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qo {

struct RunResult {
    // Exit status of the program; 128 + signal when a signal ended it; 127 when it could
    // not be started; -1 when the runner itself failed (fork, pipe) or the time limit passed.
    int status = -1;
    std::string output;  // standard output and standard error, interleaved as written
};

struct RunOptions {
    std::string input;        // written to the program's standard input, which is then closed
    int timeoutSeconds = 0;   // 0: wait as long as it takes; else kill it after this long
    size_t maxOutput = 1 << 20;  // output beyond this is read and dropped
};

// The path exec uses for a program: the stand-in when a stand-in folder is set, else the
// program as given (a bare name is searched in PATH).
std::string resolveProgram(const std::string& program);

// Runs argv[0] with the arguments argv[1..] and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] in the background with standard input, output and error on /dev/null
// (unless QO_LOG_STDERR keeps stderr); returns its pid or -1. The caller reaps it.
pid_t spawn(const std::vector<std::string>& argv);

}  // namespace qo
