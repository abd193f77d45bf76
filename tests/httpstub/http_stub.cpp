/*
 * Runs the httpstub program as a child process and talks to it only through files in a temporary
 * folder. The constructor writes the script, starts the program and waits for the port file, which
 * supplies the port. After that, new rules go in through the control file, and what the stub did
 * is read back from its record, which is loaded afresh on each query.
 */
#include "http_stub.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qotest {

HttpStub::HttpStub(const std::string& script, const Options& options) {
    writeFile(dir_.path() + "/script.jsonl", script);
    std::vector<std::string> argv = {QO_PYTHON3, HTTPSTUB_PROGRAM, "--port", std::to_string(options.port),
                                     "--script", dir_.path() + "/script.jsonl", "--record", dir_.path() + "/record.jsonl",
                                     "--control", dir_.path() + "/control.jsonl", "--port-file", dir_.path() + "/port"};
    if (!options.tlsCert.empty()) {
        argv.insert(argv.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    }
    if (options.upload) {
        argv.push_back("--upload");
        if (options.keepRequests) argv.insert(argv.end(), {"--keep", dir_.path() + "/requests"});
    }
    process_.reset(new ProgramProcess("httpstub", dir_.path(), argv));
    // If the file does not appear within 20 seconds, port_ stays 0 and running() returns false;
    // the constructor itself reports nothing.
    const std::string portFile = dir_.path() + "/port";
    // Judged by the effective user: a run with a real user id of its own (for a queue budget
    // of its own) may not pass the root-owned temporary folder by its real id.
    if (waitUntil([&] { return faccessat(AT_FDCWD, portFile.c_str(), R_OK, AT_EACCESS) == 0; }, 20000))
        port_ = std::atoi(readFile(portFile).c_str());
}

HttpStub::~HttpStub() { process_->stop(2000); }

bool HttpStub::setScript(const std::string& script) {
    const std::string control = dir_.path() + "/control.jsonl";
    writeFile(control + ".tmp", script);
    // Renaming puts the finished file in place in one step, so the stub cannot read half-written
    // rules.
    if (rename((control + ".tmp").c_str(), control.c_str()) != 0) return false;
    // The record keeps earlier events, so the second call must wait for two "script" events;
    // waiting for one would succeed at once.
    ++scripts_;
    return waitForRecord("\"event\": \"script\"", scripts_, 10000);
}

std::string HttpStub::uploadScript() { return readFile(HTTPSTUB_UPLOAD_SCRIPT); }

std::string HttpStub::requestBytes(int n) const { return readFile(dir_.path() + "/requests/" + std::to_string(n) + ".req"); }

std::string HttpStub::record() const { return readFile(dir_.path() + "/record.jsonl"); }

int HttpStub::recordCount(const std::string& text) const { return countOf(record(), text); }

bool HttpStub::waitForRecord(const std::string& text, int count, int ms) const {
    return waitUntil([&] { return recordCount(text) >= count; }, ms);
}

bool HttpStub::makeCertificates(const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(QO_PYTHON3, QO_PYTHON3, HTTPSTUB_PROGRAM, "certs", folder.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    int status = 0;
    // A failed fork gives -1 and stops before waitpid, which would take -1 as any child.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qotest
