#include "qo_program.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qo_test_support.h"

namespace qotest {

ProgramProcess::ProgramProcess(const std::string& name, const std::string& root, const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment, bool withInput,
                               bool ownIpcNamespace)
    : logFile_(root + "/" + name + ".log"), outFile_(root + "/" + name + ".out") {
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(&argument[0]);
    args.push_back(nullptr);
    // The environment is made here: the test's other threads (broker clients) may hold a
    // lock at the fork, so the child calls only what is safe after a fork (no setenv, no
    // allocation), or it may wait for that lock for ever before it starts the program.
    std::map<std::string, std::string> settings = environment;  // the caller's values win
    settings.emplace("QO_ROOT", root);
    settings.emplace("QO_LOG_STDERR", "1");
    settings.emplace("QO_STANDIN_LOG", root + "/standins.log");
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (settings.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& entry : settings) entries.push_back(entry.first + "=" + entry.second);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (withInput && pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Opened and emptied here, before the fork: a program started again under the same name
    // and root would otherwise leave the last run's lines in place until its child runs,
    // which a loaded machine may delay for a long while, and a wait for a log line would
    // take the old run's line for the new one's.
    const int err = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives a test that died
        const int in = withInput ? pipeEnds[0] : open("/dev/null", O_RDONLY);
        if (err < 0 || out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (ownIpcNamespace && unshare(CLONE_NEWIPC) != 0) _exit(125);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (err >= 0) close(err);
    if (out >= 0) close(out);
    if (withInput) {
        close(pipeEnds[0]);
        input_ = pipeEnds[1];
    }
}

ProgramProcess::~ProgramProcess() {
    closeInput();
    stop();
}

std::string ProgramProcess::log() const { return readFile(logFile_); }
std::string ProgramProcess::output() const { return readFile(outFile_); }

bool ProgramProcess::waitFor(const std::function<bool()>& condition, int ms) const {
    return waitUntil(condition, ms);
}

bool ProgramProcess::waitForLog(const std::string& text, int ms) const {
    return waitFor([&] { return log().find(text) != std::string::npos; }, ms);
}

bool ProgramProcess::waitForOutput(const std::string& text, int ms) const {
    return waitFor([&] { return output().find(text) != std::string::npos; }, ms);
}

void ProgramProcess::input(const std::string& text) {
    size_t sent = 0;
    while (input_ >= 0 && sent < text.size()) {
        const ssize_t n = write(input_, text.data() + sent, text.size() - sent);
        if (n <= 0) break;
        sent += (size_t)n;
    }
}

void ProgramProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

bool ProgramProcess::running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

int ProgramProcess::waitExit(int ms) {
    const auto start = std::chrono::steady_clock::now();
    while (running()) {
        if (msSince(start) >= ms) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ProgramProcess::stop(int termMs) {
    if (running()) kill(pid_, SIGTERM);
    if (waitExit(termMs) == -1 && running()) {
        kill(pid_, SIGKILL);
        waitExit(10000);
    }
    return status_;
}

long ProgramProcess::cpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace qotest
