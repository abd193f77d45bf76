// The service manager of the chaos run: starts each program by pid under the run's root, as
// its unit does, and starts it again a fixed pause after it ended, however it ended
// (Restart=always, RestartSec=5, divided by the time scale). Kills go by pid.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chaos_time.h"
#include "qo_program.h"

namespace chaos {

struct ProgramSpec {
    std::string name;  // the log files are <name>.<start>.log under the root
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
};

class ChaosSupervisor {
public:
    enum class Event { Ended, Started };
    // Told of every end (killed by the run or not) and every start after the first.
    using Listener = std::function<void(const std::string& name, Event event, Clock::time_point at)>;

    struct Counts {
        int kills = 0;
        int stops = 0;  // SIGSTOPs: the program hung, then continued
        int ownEnds = 0;  // ends the run did not cause
        int starts = 0;
        std::vector<int> ownEndStatus;
    };

    ChaosSupervisor(std::string root, TimeScale time, double restartSeconds);
    ~ChaosSupervisor();  // stops every program (SIGTERM, then SIGKILL)
    ChaosSupervisor(const ChaosSupervisor&) = delete;
    ChaosSupervisor& operator=(const ChaosSupervisor&) = delete;

    void setListener(Listener listener) { listener_ = std::move(listener); }
    // Starts the program now.
    void add(const ProgramSpec& spec);
    // SIGKILL to the program's pid; the end is reported at once and its start follows after
    // the pause. False when it was not running.
    bool kill(const std::string& name);
    // SIGSTOP to the program's pid: it hangs, holding its queue, until resume(). False when
    // it was not running.
    bool pause(const std::string& name);
    // SIGCONT to a program that pause() stopped.
    void resume(const std::string& name);
    // Notices programs that ended and starts those whose pause has passed.
    void tick();
    void stopAll();

    bool running(const std::string& name);
    bool allRunning();
    // The log of the program's current (or last) start.
    std::string log(const std::string& name) const;
    std::string logFile(const std::string& name) const;
    const Counts& counts(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    struct Slot {
        ProgramSpec spec;
        std::unique_ptr<qotest::ProgramProcess> process;
        bool down = false;
        bool killed = false;
        Clock::time_point startAt;
        Counts counts;
    };
    Slot& slot(const std::string& name);
    const Slot& slot(const std::string& name) const;
    void start(Slot& slot);
    void ended(Slot& slot, Clock::time_point at);

    std::string root_;
    TimeScale time_;
    double restartSeconds_;
    Listener listener_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace chaos
