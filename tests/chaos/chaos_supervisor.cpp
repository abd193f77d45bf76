/*
 * Keeps a set of child programs alive and lets a caller kill, freeze or continue them by name.
 * Each program has a slot that is either up or down; ended() takes it down and sets the time of
 * its next start, and start() brings it up with a new process. There is no thread here: a program
 * that ends by itself is noticed, and a due restart happens, only when the caller runs tick().
 */
#include "chaos_supervisor.h"

#include <signal.h>

#include <stdexcept>

#include "qo_test_support.h"

namespace chaos {

ChaosSupervisor::ChaosSupervisor(std::string root, TimeScale time, double restartSeconds)
    : root_(std::move(root)), time_(time), restartSeconds_(restartSeconds) {}

ChaosSupervisor::~ChaosSupervisor() { stopAll(); }

void ChaosSupervisor::add(const ProgramSpec& spec) {
    std::unique_ptr<Slot> added(new Slot);
    added->spec = spec;
    start(*added);
    slots_.push_back(std::move(added));
}

void ChaosSupervisor::start(Slot& s) {
    ++s.counts.starts;
    // The start number makes each name distinct, such as "broker.1" and then "broker.2", so a
    // restart has its own log name.
    s.process.reset(new qotest::ProgramProcess(s.spec.name + "." + std::to_string(s.counts.starts), root_, s.spec.argv,
                                               s.spec.environment));
    s.down = false;
    s.killed = false;
}

bool ChaosSupervisor::kill(const std::string& name) {
    Slot& s = slot(name);
    // A program that ended by itself since the last tick() also gives false here, and that tick()
    // then counts it as its own end.
    if (s.down || !s.process->running()) return false;
    const Clock::time_point at = Clock::now();
    ::kill(s.process->pid(), SIGKILL);
    s.process->waitExit(10000);  // SIGKILL cannot be held off: the end is at hand
    ++s.counts.kills;
    // Must be set before ended(), which would otherwise count this kill among the program's own
    // ends.
    s.killed = true;
    ended(s, at);
    return true;
}

bool ChaosSupervisor::pause(const std::string& name) {
    Slot& s = slot(name);
    if (s.down || !s.process->running()) return false;
    ::kill(s.process->pid(), SIGSTOP);
    ++s.counts.stops;
    return true;
}

void ChaosSupervisor::resume(const std::string& name) {
    Slot& s = slot(name);
    if (!s.down) ::kill(s.process->pid(), SIGCONT);
}

void ChaosSupervisor::ended(Slot& s, Clock::time_point at) {
    s.down = true;
    // With a pause of 5 seconds and a scale of 10, the next start is due 0.5 s after `at`.
    s.startAt = at + time_.of(restartSeconds_);
    if (!s.killed) {
        ++s.counts.ownEnds;
        s.counts.ownEndStatus.push_back(s.process->waitExit(0));
    }
    // tick() may be iterating over slots_ during this call, so a listener must not call add().
    if (listener_) listener_(s.spec.name, Event::Ended, at);
}

void ChaosSupervisor::tick() {
    const Clock::time_point now = Clock::now();
    for (std::unique_ptr<Slot>& s : slots_) {
        if (!s->down && !s->process->running()) ended(*s, now);
        // The clock is read afresh, so a zero pause restarts the program in the same pass.
        if (s->down && Clock::now() >= s->startAt) {
            start(*s);
            if (listener_) listener_(s->spec.name, Event::Started, Clock::now());
        }
    }
}

void ChaosSupervisor::stopAll() {
    // The dependants first, the broker (added first) last, as a shutdown stops them.
    for (auto s = slots_.rbegin(); s != slots_.rend(); ++s)
        if ((*s)->process) (*s)->process->stop();
}

bool ChaosSupervisor::running(const std::string& name) {
    Slot& s = slot(name);
    return !s.down && s.process->running();
}

bool ChaosSupervisor::allRunning() {
    for (std::unique_ptr<Slot>& s : slots_)
        if (!running(s->spec.name)) return false;
    return true;
}

std::string ChaosSupervisor::log(const std::string& name) const { return slot(name).process->log(); }

std::string ChaosSupervisor::logFile(const std::string& name) const { return slot(name).process->logFile(); }

const ChaosSupervisor::Counts& ChaosSupervisor::counts(const std::string& name) const { return slot(name).counts; }

std::vector<std::string> ChaosSupervisor::names() const {
    std::vector<std::string> result;
    for (const std::unique_ptr<Slot>& s : slots_) result.push_back(s->spec.name);
    return result;
}

// Names must be unique, as the first match hides later ones.
ChaosSupervisor::Slot& ChaosSupervisor::slot(const std::string& name) {
    for (std::unique_ptr<Slot>& s : slots_)
        if (s->spec.name == name) return *s;
    throw std::logic_error("no program " + name);
}

const ChaosSupervisor::Slot& ChaosSupervisor::slot(const std::string& name) const {
    for (const std::unique_ptr<Slot>& s : slots_)
        if (s->spec.name == name) return *s;
    throw std::logic_error("no program " + name);
}

}  // namespace chaos
