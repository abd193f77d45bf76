// The link as the tests drive it: jek_sim on a pty under a temporary root, and link_probe
// (the real link) on that pty, both started by pid.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qo_program.h"
#include "qo_test_support.h"

namespace linktest {

// One line of the simulator's frame log, parsed: direction ("rx", "tx"), kind ("data",
// "ack", "nak", "raw", "bad"), type, sequence, and the time in seconds.
struct FrameEvent {
    double time = 0;
    std::string direction, kind;
    int type = -1, sequence = -1;
    std::string payload;
    std::string line;
};

class LinkRig {
public:
    // Starts the simulator with the extra options and environment (QO_TIME_SCALE among
    // them), then, unless `probe` is false, link_probe on its port. Under `rootPath` when given
    // (a broker's, so that the bridge finds the port there), else under a root of its own.
    explicit LinkRig(const std::vector<std::string>& simOptions = {},
                     const std::map<std::string, std::string>& environment = {}, bool probe = true,
                     const std::vector<std::string>& probeOptions = {}, const std::string& rootPath = "");

    const std::string& root() const { return rootPath_; }
    std::string port() const { return rootPath_ + "/dev/ttymxc0"; }
    qotest::ProgramProcess& sim() { return *sim_; }
    qotest::ProgramProcess& probe() { return *probe_; }
    void startProbe(const std::vector<std::string>& options = {});

    // A command to the simulator: its answer ("ok ..." or "error: ...").
    std::string ctl(const std::string& command);
    std::vector<FrameEvent> events();
    // Waits up to ms until `count` events match; the matching events.
    std::vector<FrameEvent> waitEvents(const std::string& direction, const std::string& kind, size_t count,
                                       int ms = 10000);
    // Sends one frame through the link ("TT HEX").
    void send(const std::string& frame) { probe_->input(frame + "\n"); }

private:
    qotest::TempDir root_;
    std::string rootPath_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<qotest::ProgramProcess> sim_;
    std::unique_ptr<qotest::ProgramProcess> probe_;
};

std::vector<FrameEvent> only(const std::vector<FrameEvent>& events, const std::string& direction,
                             const std::string& kind);

}  // namespace linktest
