// The chaos run: the programs as tools/run.sh starts them (the broker, the bus bridge on
// jek_sim's two boards, the web gateway's Remote instance, the firmware manager, the debug
// logger), each started again 5 s after it ends as its unit does, while for the run's
// duration
//   - random SIGKILLs go to the broker, bridge, gateway, firmware manager and debug logger
//     (by pid, one at a time, 20 to 40 s apart); one fault in five is instead a SIGSTOP of
//     the bridge, gateway, firmware manager or debug logger for 40 s, then SIGCONT (a hung
//     program: the broker must not wait on it, nor the queue monitor reboot for it);
//   - a web client writes through the gateway's HTTP API once a second (a Publish of a field
//     an Operator may write, holding an increasing number) and records whether the gateway
//     acknowledged each write or reported a failure;
//   - the boards set and clear alarms (their own alarm records, every 5 to 10 s).
// It checks that every acknowledged write reaches the tree, allowing only for those lost
// with a broker end within the broker's save period (a change waits up to 35 s for the
// save), which it counts apart; that the tree's active alarms equal the boards' within 15 s
// of each restart and at the end; and that nothing asked for a reboot (the stand-ins'
// record). Every time above is the controller's, divided by --time-scale.
//
//   chaos_run [--duration=S] [--time-scale=N] [--seed=N] [--smoke] [--keep] [--verbose]
//
// --duration is wall-clock seconds (default 1200); --time-scale is handed to the programs as
// QO_TIME_SCALE and divides the run's own pauses and periods too; --keep leaves the run's
// root folder (every program's log per start, the frames, the saved tree, the run's own
// timeline chaos.log) and names it; --verbose prints that timeline as it goes.
// Prints its figures and "goal met", or the gap; exits non-zero when a goal is missed or a
// side could not run. --smoke kills each program once and stops one (10 s), each fault 3 s
// after the last one's end, at a time scale of 2 unless given (about 45 s).
//
// Runs in IPC and network namespaces of its own (as root), with the stand-ins for every
// outside program and a queue memory budget of its own.
#include <ftw.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chaos_alarm_watch.h"
#include "chaos_boards.h"
#include "chaos_supervisor.h"
#include "chaos_time.h"
#include "chaos_tree_reader.h"
#include "chaos_web_client.h"
#include "chaos_write_ledger.h"
#include "qo_test_support.h"
#include "wg_test_support.h"

namespace {

using chaos::Clock;

// The controller's own times.
constexpr double kRestartSeconds = 5;    // RestartSec of every unit
constexpr double kAgreeSeconds = 15;     // the tree's alarms back to the boards' after a restart
constexpr double kWriteSeconds = 1;      // the web client's period
constexpr double kReadSeconds = 0.5;     // the run's reads of the tree
constexpr double kKillMin = 20, kKillMax = 40;
constexpr double kToggleMin = 5, kToggleMax = 10;
// A stopped program hangs this long, then continues; one fault in this many is a stop.
constexpr double kStopSeconds = 40;
constexpr int kStopOneIn = 5;
// The smoke run: the first fault after this, then each one this long after the last restart
// had its verdict (or the stopped program continued); at a time scale of 2, as before the
// broker stopped waiting on full queues.
constexpr double kSmokeFirstKill = 5;
constexpr double kSmokeGap = 3;
constexpr long kSmokeScale = 2;
constexpr double kSmokeStopSeconds = 10;
constexpr double kSmokeLimitSeconds = 45;  // wall-clock: the smoke run's chaos ends by then
// The broker saves 5 s after the first change and each of the next six changes puts the save
// off by 5 s more: a change waits 35 s at most. Its timer is not divided by the time scale.
constexpr double kSaveWindowSeconds = 35 + 1;

// Queue geometry, within the run's own queue memory budget (800 KB), with room for a second
// broker request queue (a broker started anew may make its queue while the programs still
// hold the old one): 16-KB messages carry the /system documents (12 to 14 KB with the boards
// up). A program's queue holds most of what the broker sends it while the program is down
// for its 5 s (about 1.5 notifications a second for the firmware manager, 1 for the gateway
// and the bridge), as the controller's much larger queues do: what a full queue does not take
// waits in the broker's backlog for it. The run's reader takes smaller answers.
// The /system documents outgrow 16 KB with the alarm history (about 300 bytes an entry, 40 KB
// with the ring of 100 full): queues of such messages, several each, would pass the budget,
// so the bridge asks the node's members one by one when it does not fit.
constexpr long kMessageSize = 16384;
constexpr long kReaderMessageSize = 8192;

const char kPort[] = "8080";

// What the run's programs are called here and in its figures.
const std::vector<std::pair<std::string, std::string>> kPrograms = {{"broker", "broker"},
                                                                    {"bridge", "bridge"},
                                                                    {"gateway", "gateway"},
                                                                    {"fwmgr", "firmware manager"},
                                                                    {"debuglogger", "debug logger"}};

struct Options {
    double duration = 1200;
    long scale = 1;
    unsigned seed = 0;
    bool keep = false;
    bool verbose = false;
    bool smoke = false;
};

bool parse(int argc, char** argv, Options& options) {
    options.seed = std::random_device{}();
    bool scaleGiven = false, durationGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) -> const char* {
            const size_t length = std::strlen(flag);
            return arg.compare(0, length, flag) == 0 ? argv[i] + length : nullptr;
        };
        if (const char* v = value("--duration=")) {
            options.duration = std::atof(v);
            durationGiven = true;
        } else if (const char* v = value("--time-scale=")) {
            options.scale = std::atol(v);
            scaleGiven = true;
        } else if (arg == "--smoke") {
            options.smoke = true;
        } else if (const char* v = value("--seed=")) {
            options.seed = (unsigned)std::strtoul(v, nullptr, 10);
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return false;
        }
    }
    if (options.smoke) {
        if (!scaleGiven) options.scale = kSmokeScale;
        // Each program killed once, and the last one's restart judged: the run ends then, or
        // at this limit.
        if (!durationGiven) options.duration = kSmokeLimitSeconds;
    }
    return options.duration > 0 && options.scale >= 1;
}

std::string display(const std::string& name) {
    for (const auto& program : kPrograms)
        if (program.first == name) return program.second;
    return name;
}

bool brokerServes(const std::string& log) {
    return log.find("Default and saved trees merged") != std::string::npos ||
           log.find("using default tree as data tree") != std::string::npos;
}

// Lines of the stand-ins' record that ask for a reboot.
int reboots(const std::string& root) {
    std::istringstream lines(qotest::readFile(root + "/standins.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 7, "reboot ") == 0 || line == "reboot" || line.find("reboot.target") != std::string::npos)
            ++count;
    return count;
}

std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

class CouldNotRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run's root: the folders and files tools/run.sh makes.
std::string makeRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/chaos_run.XXXXXX";
    if (!mkdtemp(&pattern[0])) throw CouldNotRun("no temporary folder");
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/data/logs/debug", "/vum/others", "/dev",
                               "/vum/html", "/etc", "/vum/fw"})
        if (mkdir((pattern + folder).c_str(), 0755) != 0) throw CouldNotRun("cannot make " + pattern + folder);
    qotest::writeFile(pattern + "/etc/syslog.conf",
                      "# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n");
    return pattern;
}

class ChaosRun {
public:
    ChaosRun(const Options& options, std::string root)
        : options_(options),
          root_(std::move(root)),
          time_((double)options.scale),
          timeline_(root_ + "/chaos.log"),
          random_(options.seed),
          supervisor_(root_, time_, kRestartSeconds),
          ledger_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSaveWindowSeconds)),
                  std::max(time_.of(kReadSeconds), Clock::duration(std::chrono::milliseconds(500))), time_),
          watch_(time_.of(kAgreeSeconds), time_) {}
    ~ChaosRun();

    int run();

private:
    std::map<std::string, std::string> environment(long maxMsg) const {
        return {{"QO_TIME_SCALE", std::to_string(options_.scale)},
                {"QO_MQ_MAXMSG", std::to_string(maxMsg)},
                {"QO_MQ_MSGSIZE", std::to_string(kMessageSize)}};
    }
    void bringUp();
    void onEvent(const std::string& name, chaos::ChaosSupervisor::Event event, Clock::time_point at);
    // The supervisor and the broker's readiness: the run's loop calls it every few ms.
    void step();
    // The reader's thread: the tree read every half second while the broker serves.
    void readLoop();
    void readTree();
    void chaos(Clock::time_point until);
    void settle();
    int report();
    // One line of the run's timeline, at the controller's time since the start.
    void note(const std::string& text);
    int readMs() const {
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_.of(1)).count();
        return (int)std::max(250L, ms);
    }

    const Options options_;
    const std::string root_;
    const chaos::TimeScale time_;
    const Clock::time_point begin_ = Clock::now();
    std::mutex noteLock_;     // guards timeline_: both threads note
    std::ofstream timeline_;
    std::mt19937 random_;
    chaos::ChaosSupervisor supervisor_;
    chaos::WriteLedger ledger_;
    chaos::AlarmWatch watch_;
    std::unique_ptr<chaos::ChaosBoards> boards_;
    std::unique_ptr<chaos::TreeReader> reader_;  // the reader's thread's once it runs
    std::unique_ptr<chaos::ChaosWebClient> client_;
    bool brokerStarting_ = false;         // the run's loop
    std::atomic<bool> brokerServing_{false};
    std::atomic<bool> reconnect_{false};  // the reader registers with a new broker
    std::atomic<bool> stopReading_{false};
    std::thread readerThread_;
    // The reader's figures (its thread's while it runs).
    long reads_ = 0, unanswered_ = 0, comparisons_ = 0;
    bool lastEqual_ = true;
    std::string lastDifference_;
    long toggleRefusals_ = 0;
    double chaosSeconds_ = 0;  // wall-clock
};

ChaosRun::~ChaosRun() {
    stopReading_ = true;
    if (readerThread_.joinable()) readerThread_.join();
}

void ChaosRun::note(const std::string& text) {
    char line[400];
    std::snprintf(line, sizeof line, "[%8.1f s] %s\n", time_.seconds(Clock::now() - begin_), text.c_str());
    std::lock_guard<std::mutex> guard(noteLock_);
    timeline_ << line << std::flush;
    if (options_.verbose) std::fputs(line, stdout);
}

void ChaosRun::bringUp() {
    const Clock::duration patience = std::chrono::seconds(60);
    auto await = [&](const std::string& what, const std::function<bool()>& condition, const std::string& name) {
        if (!qotest::waitUntil(condition, (int)std::chrono::duration_cast<std::chrono::milliseconds>(patience).count()))
            throw CouldNotRun(what + " did not come up; its log:\n" + (name.empty() ? "" : tail(supervisor_.log(name), 30)));
    };
    // The queue monitor's limit stays the controller's: the broker's waits on a full queue
    // (1 s each) are not divided by the time scale either.
    supervisor_.add({"broker", {BROKER_PROGRAM}, environment(6)});
    await("the broker", [&] { return brokerServes(supervisor_.log("broker")); }, "broker");
    boards_.reset(new chaos::ChaosBoards(root_, environment(4), JEK_SIM_SCENARIO, UNIT_FRAMES));
    supervisor_.add({"bridge", {JEKBUS_PROGRAM}, environment(6)});
    await("the bridge", [&] { return supervisor_.log("bridge").find("Received system JSON") != std::string::npos; },
          "bridge");
    // The gateway's queue, and each session's (the same geometry).
    supervisor_.add({"gateway", {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", std::string("-p") + kPort}, environment(4)});
    // Three queues of this geometry.
    supervisor_.add({"fwmgr", {FW_MANAGER_PROGRAM}, environment(5)});
    supervisor_.add({"debuglogger", {DEBUG_LOGGER_PROGRAM}, environment(2)});
    await("the gateway", [&] { return wgtest::statusOf(std::string("http://127.0.0.1:") + kPort + "/none") != 0; },
          "gateway");
    reader_.reset(new chaos::TreeReader(QO_CMP_ID_USBMGR, "/chaosprobe", 4, kReaderMessageSize));
    long value = 0;
    chaos::AlarmSet alarms;
    await("the tree", [&] { return reader_->writtenValue(value, 1000) && reader_->activeAlarms(alarms, 1000); }, "broker");
    if (!supervisor_.allRunning()) throw CouldNotRun("a program ended during the start");
    brokerServing_ = true;
    note("all started");
}

void ChaosRun::onEvent(const std::string& name, chaos::ChaosSupervisor::Event event, Clock::time_point at) {
    if (event == chaos::ChaosSupervisor::Event::Ended) {
        note(display(name) + " ended");
        watch_.ended(at);
        if (name != "broker") return;
        brokerServing_ = false;
        brokerStarting_ = false;
        // The next broker starts from the saved tree as the dead one left it.
        const long saved = chaos::TreeReader::savedValue(root_);
        note("the saved tree holds write " + std::to_string(saved));
        ledger_.brokerEnded(at, saved < 0 ? -1 : saved);
        return;
    }
    note(display(name) + " started again");
    watch_.started(display(name) + " started again", at);
    if (name == "broker") brokerStarting_ = true;
}

void ChaosRun::step() {
    supervisor_.tick();
    if (brokerStarting_ && brokerServes(supervisor_.log("broker"))) {
        note("the broker serves");
        brokerStarting_ = false;
        // A component registers with each new broker, as every program must.
        reconnect_ = true;
        brokerServing_ = true;
    }
}

void ChaosRun::readLoop() {
    const Clock::duration period = std::max(time_.of(kReadSeconds), Clock::duration(std::chrono::milliseconds(50)));
    while (!stopReading_) {
        const Clock::time_point next = Clock::now() + period;
        if (brokerServing_) {
            if (reconnect_.exchange(false)) {
                reader_->reconnect();
                ledger_.brokerServing();
            }
            readTree();
        }
        while (!stopReading_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChaosRun::readTree() {
    const Clock::time_point sent = Clock::now();
    long value = 0;
    ++reads_;
    if (reader_->writtenValue(value, readMs())) {
        ledger_.treeShows(value, sent);
    } else {
        ++unanswered_;
        note("no answer to a get of the written field");
    }
    chaos::AlarmSet tree;
    const Clock::time_point at = Clock::now();
    if (!reader_->activeAlarms(tree, readMs())) {
        ++unanswered_;
        note("no answer to a get of the active alarms");
        return;
    }
    const chaos::AlarmSet boards = boards_->active();
    ++comparisons_;
    const bool equal = tree == boards;
    const std::string difference = "tree " + chaos::describe(tree) + ", boards " + chaos::describe(boards);
    if (equal != lastEqual_ || (!equal && difference != lastDifference_))
        note(std::string(equal ? "alarms agree: " : "alarms differ: ") + difference);
    lastEqual_ = equal;
    lastDifference_ = difference;
    watch_.compared(equal, at, difference);
}

void ChaosRun::chaos(Clock::time_point until) {
    auto within = [&](double low, double high) {
        return time_.of(std::uniform_real_distribution<double>(low, high)(random_));
    };
    // A record the bridge has acknowledged but not yet handled dies with it: no kill of the
    // bridge that soon after a toggle, since that loss is the kill's timing, not a fault.
    const Clock::duration quiet = std::max(time_.of(2), Clock::duration(std::chrono::milliseconds(500)));
    // The smoke run kills each program once and stops one, in an order of the seed, at the
    // shortest spacing.
    struct Fault {
        std::string program;
        bool stop;
    };
    std::vector<Fault> order;
    for (const auto& program : kPrograms) order.push_back({program.first, false});
    order.push_back({kPrograms[std::uniform_int_distribution<size_t>(1, kPrograms.size() - 1)(random_)].first, true});
    std::shuffle(order.begin(), order.end(), random_);
    size_t faults = 0;
    bool smokeGapSet = false;
    std::string stopped;  // the program hung now, if any
    Clock::time_point resumeAt;
    Clock::time_point nextKill = Clock::now() + (options_.smoke ? time_.of(kSmokeFirstKill) : within(kKillMin, kKillMax));
    Clock::time_point nextToggle = Clock::now() + within(kToggleMin, kToggleMax);
    Clock::time_point lastToggle = Clock::now() - quiet;
    while (Clock::now() < until) {
        step();
        const Clock::time_point now = Clock::now();
        if (!stopped.empty() && now >= resumeAt) {
            note("SIGCONT to the " + display(stopped));
            supervisor_.resume(stopped);
            stopped.clear();
            nextKill = now + (options_.smoke ? time_.of(kSmokeGap) : within(kKillMin, kKillMax));
            smokeGapSet = true;
        }
        // The smoke run ends once the last fault's restart has its verdict.
        if (options_.smoke && faults == order.size() && stopped.empty() && supervisor_.allRunning() &&
            !watch_.judging(now))
            break;
        if (now >= nextToggle) {
            if (!boards_->toggle(random_)) ++toggleRefusals_;
            note("boards' alarms now " + chaos::describe(boards_->active()));
            lastToggle = now;
            nextToggle = now + within(kToggleMin, kToggleMax);
        }
        if (stopped.empty() && now >= nextKill && (!options_.smoke || faults < order.size())) {
            Fault fault{"", false};
            if (options_.smoke) {
                fault = order[faults];
            } else {
                fault.stop = std::uniform_int_distribution<int>(1, kStopOneIn)(random_) == 1;
                // The broker is never the one stopped: a hung broker is no fault of another program.
                fault.program = kPrograms[std::uniform_int_distribution<size_t>(fault.stop ? 1 : 0,
                                                                               kPrograms.size() - 1)(random_)]
                                    .first;
            }
            // One fault at a time: every program is back, the broker serves and the last restart
            // has its verdict.
            if (!supervisor_.allRunning() || !brokerServing_ || watch_.judging(now) ||
                (fault.program == "bridge" && now - lastToggle < quiet)) {
                nextKill = now + std::chrono::milliseconds(100);
            } else if (options_.smoke && faults > 0 && !smokeGapSet) {
                // The last restart has its verdict: the next fault a short gap later.
                nextKill = now + time_.of(kSmokeGap);
                smokeGapSet = true;
            } else if (fault.stop) {
                smokeGapSet = false;
                note("SIGSTOP to the " + display(fault.program));
                if (supervisor_.pause(fault.program)) {
                    stopped = fault.program;
                    resumeAt = now + time_.of(options_.smoke ? kSmokeStopSeconds : kStopSeconds);
                }
                ++faults;
            } else {
                smokeGapSet = false;
                note("SIGKILL to the " + display(fault.program));
                supervisor_.kill(fault.program);
                ++faults;
                nextKill = now + (options_.smoke ? time_.of(kRestartSeconds) : within(kKillMin, kKillMax));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!stopped.empty()) {
        note("SIGCONT to the " + display(stopped));
        supervisor_.resume(stopped);
    }
}

void ChaosRun::settle() {
    // Every program back and the broker serving, then the web client stops and the end is
    // judged as a restart is: the writes reach the tree and the alarms agree within the limit.
    const Clock::time_point back = Clock::now() + time_.of(kRestartSeconds + kAgreeSeconds) + std::chrono::seconds(2);
    while (Clock::now() < back && !(supervisor_.allRunning() && brokerServing_)) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client_->stop();
    note("the end: no more kills, toggles or writes");
    const Clock::time_point end = Clock::now();
    watch_.started("the end of the run", end);
    while (Clock::now() < end + time_.of(kAgreeSeconds)) {
        step();
        if (ledger_.pending() == 0 && !watch_.open()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopReading_ = true;
    readerThread_.join();
    watch_.ended(Clock::now());
    ledger_.finish();
}

int ChaosRun::report() {
    const chaos::WriteLedger::Figures writes = ledger_.figures();
    const chaos::AlarmWatch::Figures alarms = watch_.figures();
    const int rebooted = reboots(root_);
    char kills[160];
    if (options_.smoke)
        std::snprintf(kills, sizeof kills, "smoke: each program killed once and one stopped %.0f s, %.0f s after the "
                      "last fault's end", kSmokeStopSeconds, kSmokeGap);
    else
        std::snprintf(kills, sizeof kills, "a fault every %.0f-%.0f s (one in %d a stop of %.0f s)", kKillMin,
                      kKillMax, kStopOneIn, kStopSeconds);
    std::printf("chaos run: %.0f s at time scale %ld (seed %u), %s, each program back %.0f s after it ends; times "
                "below are the controller's\n",
                chaosSeconds_, options_.scale, options_.seed, kills, kRestartSeconds);
    std::string killed, ownEnds, stops;
    int totalKills = 0, totalStops = 0;
    for (const auto& program : kPrograms) {
        const chaos::ChaosSupervisor::Counts& counts = supervisor_.counts(program.first);
        totalKills += counts.kills;
        totalStops += counts.stops;
        if (counts.stops > 0) stops += (stops.empty() ? "" : ", ") + program.second + " " + std::to_string(counts.stops);
        killed += (killed.empty() ? "" : ", ") + program.second + " " + std::to_string(counts.kills);
        for (int status : counts.ownEndStatus)
            ownEnds += (ownEnds.empty() ? "" : ", ") + program.second + " (status " + std::to_string(status) + ")";
    }
    std::printf("kills: %s (%d in all)\n", killed.c_str(), totalKills);
    std::printf("stopped (SIGSTOP, then SIGCONT): %s (%d in all)\n", stops.empty() ? "none" : stops.c_str(), totalStops);
    std::printf("ended of their own: %s\n", ownEnds.empty() ? "none" : ownEnds.c_str());
    std::string failures;
    for (const auto& failure : writes.failures)
        failures += (failures.empty() ? "" : "; ") + std::to_string(failure.second) + " " + failure.first;
    std::printf("web writes: %ld, %ld acknowledged, %ld reported failed to the client%s%s%s\n", writes.written,
                writes.acknowledged, writes.failed, failures.empty() ? "" : " (", failures.c_str(),
                failures.empty() ? "" : ")");
    std::string perEnd;
    for (long count : writes.lostPerBrokerEnd) perEnd += (perEnd.empty() ? "" : ", ") + std::to_string(count);
    std::printf("acknowledged writes lost with a broker end within its save period: %ld (per broker end: %s)\n",
                writes.lostWithKill, perEnd.empty() ? "no broker end" : perEnd.c_str());
    std::printf("acknowledged writes lost: %ld (acknowledged while the broker was down: %ld)\n", writes.lost,
                writes.lostWhileBrokerDown);
    for (const std::string& line : writes.lostDetails) std::printf("  lost: %s\n", line.c_str());
    std::printf("alarms: %d toggles by the boards, %ld comparisons; %d restarts and the end checked: %d agreed within "
                "%.0f s, %d alarm mismatches, %d cut short by the next end; longest time to agree again %.1f s\n",
                boards_->toggles(), comparisons_, alarms.windows, alarms.agreed, kAgreeSeconds, alarms.mismatches,
                alarms.cutShort, alarms.longestToAgree);
    for (const std::string& line : alarms.details) std::printf("  mismatch: %s\n", line.c_str());
    std::printf("tree reads: %ld, %ld gets unanswered\n", reads_, unanswered_);
    std::printf("reboots recorded: %d\n", rebooted);

    std::vector<std::string> unmeasured, gaps;
    if (writes.acknowledged == 0) unmeasured.push_back("no web write was acknowledged");
    if (comparisons_ == 0) unmeasured.push_back("the tree's alarms were never read");
    if (boards_->toggles() == 0) unmeasured.push_back("the boards toggled no alarm");
    if (toggleRefusals_ > 0) unmeasured.push_back(std::to_string(toggleRefusals_) + " toggles refused by jek_sim");
    if (options_.smoke && totalKills < (int)kPrograms.size()) unmeasured.push_back("not every program was killed");
    if (options_.smoke && totalStops == 0) unmeasured.push_back("no program was stopped");
    if (writes.lost > 0) gaps.push_back(std::to_string(writes.lost) + " acknowledged writes lost");
    if (alarms.mismatches > 0) gaps.push_back(std::to_string(alarms.mismatches) + " alarm mismatches");
    if (rebooted > 0) gaps.push_back(std::to_string(rebooted) + " reboots");
    if (!unmeasured.empty()) {
        std::string text;
        for (const std::string& item : unmeasured) text += (text.empty() ? "" : "; ") + item;
        std::printf("could not run a side: %s\n", text.c_str());
    }
    if (gaps.empty() && unmeasured.empty()) {
        std::printf("goal met\n");
        return 0;
    }
    std::string text;
    for (const std::string& item : gaps) text += (text.empty() ? "" : ", ") + item;
    if (!gaps.empty()) std::printf("goal not met: %s\n", text.c_str());
    return 1;
}

int ChaosRun::run() {
    supervisor_.setListener([this](const std::string& name, chaos::ChaosSupervisor::Event event,
                                   Clock::time_point at) { onEvent(name, event, at); });
    bringUp();
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(options_.duration));
    client_.reset(new chaos::ChaosWebClient(std::string("http://127.0.0.1:") + kPort, ledger_, time_.of(kWriteSeconds)));
    client_->start();
    readerThread_ = std::thread([this] { readLoop(); });
    pthread_setname_np(readerThread_.native_handle(), "chaos-reader");
    const Clock::time_point chaosStart = Clock::now();
    chaos(until);
    chaosSeconds_ = chaos::wallSeconds(Clock::now() - chaosStart);
    settle();
    return report();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: chaos_run [--duration=SECONDS] [--time-scale=N] [--seed=N] [--smoke] [--keep] [--verbose]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!qotest::enterOwnIpcNamespace("chaos") || !qotest::enterOwnNetNamespace()) {
        std::printf("could not run: no namespaces of its own (run as root)\n");
        return 1;
    }
    std::string root;
    int status = 1;
    try {
        root = makeRoot();
        ChaosRun run(options, root);
        status = run.run();
    } catch (const CouldNotRun& e) {
        std::printf("could not run: %s\n", e.what());
    } catch (const std::exception& e) {
        std::printf("could not run: %s\n", e.what());
    }
    if (!root.empty()) {
        if (options.keep)
            std::printf("the run's root (program logs per start, frames, saved tree): %s\n", root.c_str());
        else
            nftw(
                root.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); },
                16, FTW_DEPTH | FTW_PHYS);
    }
    return status;
}
