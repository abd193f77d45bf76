/*
 * Runs the simulator and the link probe as child processes under one root directory, so that a
 * test can drive and watch the link. Commands reach the simulator through a Unix socket, and what
 * crossed the wire is read back from its frame log. That log is the only record of frames: each
 * query parses it again from the start, so no parsed events are kept between calls.
 */
#include "link_rig.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace linktest {

// root_ is declared before rootPath_, so its path already exists when an empty rootPath falls back
// to it.
LinkRig::LinkRig(const std::vector<std::string>& simOptions, const std::map<std::string, std::string>& environment,
                 bool probe, const std::vector<std::string>& probeOptions, const std::string& rootPath)
    : rootPath_(rootPath.empty() ? root_.path() : rootPath), environment_(environment) {
    std::vector<std::string> argv = {QO_PYTHON3, JEK_SIM_PROGRAM, "--port", port(), "--control", root() + "/sim.sock", "--log",
                                     root() + "/frames.log"};
    argv.insert(argv.end(), simOptions.begin(), simOptions.end());
    sim_.reset(new qotest::ProgramProcess("jek_sim", root(), argv, environment_));
    // The probe may start only after this, as it is given the simulator's port.
    if (!sim_->waitFor([&] { return qotest::readFile(root() + "/frames.log").find(" ready") != std::string::npos; },
                       20000))
        throw std::runtime_error("jek_sim did not start:\n" + sim_->log());
    if (probe) startProbe(probeOptions);
}

// With `probe` false in the constructor, probe_ stays null until this is called, so probe() and
// send() must wait for it.
void LinkRig::startProbe(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {LINK_PROBE_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(port());
    probe_.reset(new qotest::ProgramProcess("link_probe", root(), argv, environment_, true));
    if (!probe_->waitForOutput("link open", 10000))
        throw std::runtime_error("link_probe did not start:\n" + probe_->log());
}

// Uses one connection per command. A failed connect or write gives an empty string, not an
// exception.
std::string LinkRig::ctl(const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A simulator that stopped answering fails the command instead of holding the test.
    struct timeval patience {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = root() + "/sim.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == (ssize_t)line.size()) {
            char buffer[4096];
            // The reply has no length of its own: reading ends when the simulator closes the
            // connection, or at the timeout with whatever has arrived.
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, (size_t)n);
        }
    }
    close(fd);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}

namespace {

// Gives -1 when the key is absent. The leading space stops a match inside a longer word; the 2
// skips that space and the '='.
int numberAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 2);
}

}  // namespace

std::vector<FrameEvent> LinkRig::events() {
    std::vector<FrameEvent> result;
    std::istringstream lines(qotest::readFile(root() + "/frames.log"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        FrameEvent event;
        words >> event.time >> event.direction >> event.kind;
        if (event.direction != "rx" && event.direction != "tx") continue;
        event.type = numberAfter(line, "type");
        event.sequence = numberAfter(line, "seq");
        const size_t payload = line.find(" payload=");
        // The value starts 9 characters on, past " payload=". With no space after it, find gives
        // npos and the huge length is clipped to the line's end.
        if (payload != std::string::npos) event.payload = line.substr(payload + 9, line.find(' ', payload + 9) - payload - 9);
        event.line = line;
        result.push_back(event);
    }
    return result;
}

std::vector<FrameEvent> only(const std::vector<FrameEvent>& events, const std::string& direction,
                             const std::string& kind) {
    std::vector<FrameEvent> result;
    for (const FrameEvent& event : events)
        if (event.direction == direction && event.kind == kind) result.push_back(event);
    return result;
}

// Counts from the start of the log, so earlier frames are included. On timeout it returns the
// fewer events found, so callers check the size.
std::vector<FrameEvent> LinkRig::waitEvents(const std::string& direction, const std::string& kind, size_t count,
                                            int ms) {
    std::vector<FrameEvent> found;
    sim_->waitFor(
        [&] {
            found = only(events(), direction, kind);
            return found.size() >= count;
        },
        ms);
    return found;
}

}  // namespace linktest
