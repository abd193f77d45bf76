// qo_debug_logger as it runs: started by pid under a temporary root, its clock set through
// the clock file, the syslog daemon played by the test writing syslog.txt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "DebugLogRing.h"
#include "broker_test_support.h"
#include "qo_file_trace.h"
#include "qo_net_rig.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "logfile_support.h"
#include "qo_test_support.h"

namespace {

using brokertest::kPatienceMs;

const char* const kBuild = "Build \"01.03.0372\"\n";
const char* const kConf =
    "# syslog configuration\n"
    "*.err\t\t /dev/console\n"
    "# LNX_VUM_DEBG_LOGGER log level\n"
    "*.notice\t\t /vum/data/logs/debug/syslog.txt\n"
    "# end\n";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

using logfiletest::gunzip;

// The time line's seconds move with the real clock while a test runs: compare without them.
std::string noSeconds(std::string text) {
    if (text.size() > 19 && text[13] == ':' && text[16] == ':') text.replace(17, 2, "ss");
    return text;
}

std::string asctimeOf(time_t when) {
    struct tm broken {};
    gmtime_r(&when, &broken);
    char text[64];
    asctime_r(&broken, text);
    return text;
}

// A root with the debug folder and the syslog configuration, and a clock set to half past
// an hour, so no test meets a change of hour by chance.
class DebugLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((root() + "/vum").c_str(), 0755);
        mkdir((root() + "/vum/data").c_str(), 0755);
        mkdir((root() + "/vum/data/logs").c_str(), 0755);
        mkdir(debug().c_str(), 0755);
        mkdir((root() + "/etc").c_str(), 0755);
        qotest::writeFile(root() + "/etc/syslog.conf", kConf);
        const time_t real = time(nullptr);
        now_ = real - real % 3600 + 1800;
        clock_.set((long long)(now_ - real));
    }

    virtual std::string root() const { return dir_.path(); }
    std::string debug() const { return root() + "/vum/data/logs/debug"; }
    std::string file(const std::string& name) const { return debug() + "/" + name; }

    // `tracer`: a command the program runs under (strace).
    void TearDown() override {
        if (logger_ && loggerPid_ != logger_->pid()) qotest::stopTraced(*logger_);
    }

    void startLogger(const std::vector<std::string>& options = {}, const std::vector<std::string>& tracer = {}) {
        std::vector<std::string> argv = tracer;
        argv.push_back(QO_DEBUG_LOGGER_PROGRAM);
        argv.insert(argv.end(), options.begin(), options.end());
        logger_ = std::make_unique<qotest::ProgramProcess>(
            "debug_logger", root(), argv,
            std::map<std::string, std::string>{{"QO_CLOCK_FILE", clock_.path()}, {"QO_TIME_SCALE", "100"},
                                               {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
        // The broker thread starts after the alarm handler is in place.
        ASSERT_TRUE(logger_->waitForLog("Pushpull Obj allocated", kPatienceMs)) << logger_->log();
        loggerPid_ = tracer.empty() ? logger_->pid() : qotest::tracedProgram(logger_->pid());
        ASSERT_GT(loggerPid_, 0);
    }

    // SIGALRM until the next hourly turn has begun (its marker line). The program clears its
    // flag at the end of a turn, so a signal that lands while the last turn is ending is
    // absorbed by it.
    void startTurn() {
        const char* const marker = "Marker -- Debug log hourly new File:";
        const int before = qotest::countOf(logger_->log(), marker);
        for (int attempt = 0; attempt < 10; ++attempt) {
            ASSERT_EQ(kill(loggerPid_, SIGALRM), 0);
            if (logger_->waitFor([&] { return qotest::countOf(logger_->log(), marker) > before; }, 2000)) return;
        }
        FAIL() << "no turn began\n" << logger_->log();
    }

    // One hourly turn: SIGALRM, then the new current file with its two lines.
    void turn(const std::string& newFile) {
        ASSERT_NO_FATAL_FAILURE(startTurn());
        ASSERT_TRUE(logger_->waitFor([&] { return !exists(file("tempLogFile.txt")) &&
                                                  qotest::readFile(file(newFile)).find(kBuild) != std::string::npos; },
                                     kPatienceMs))
            << logger_->log();
    }

    qotest::TempDir dir_;
    qotest::ClockFile clock_;
    time_t now_ = 0;
    std::unique_ptr<qotest::ProgramProcess> logger_;
    pid_t loggerPid_ = -1;  // the program itself, also under a tracer
};

TEST_F(DebugLoggerTest, AlarmMovesTheHourIntoTheCurrentFileAndPacksIt) {
    qotest::writeFile(file("syslog.txt"), "first line\nsecond line\n");
    // strace records the file calls: the hour's text is on the disk before its temporary
    // copy goes.
    const std::string calls = root() + "/calls.txt";
    startLogger({}, qotest::fileTraceCommand(calls, {file("DEBG0000.LOG"), file("DEBG0000.LOG.tmp"), debug()}));
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0000.LOG")); }, kPatienceMs)) << logger_->log();
    EXPECT_EQ(noSeconds(qotest::readFile(file("DEBG0000.LOG"))), noSeconds(asctimeOf(now_) + kBuild));

    turn("DEBG0001.LOG");
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0000.LOG.gz")) && !exists(file("DEBG0000.LOG")); },
                                 kPatienceMs));
    const std::string hourText = gunzip(file("DEBG0000.LOG.gz"));
    EXPECT_EQ(noSeconds(hourText), noSeconds(asctimeOf(now_) + kBuild + "first line\nsecond line\n"));
    const std::string next = qotest::readFile(file("DEBG0001.LOG"));
    EXPECT_EQ(next.substr(next.find('\n') + 1), kBuild);
    EXPECT_EQ(next.substr(0, 4), asctimeOf(now_).substr(0, 4));
    // The daemon finds its file again, empty.
    EXPECT_EQ(qotest::readFile(file("syslog.txt")), "");
    EXPECT_EQ(qotest::replaceFault(qotest::readFile(calls), file("DEBG0000.LOG")), "") << qotest::readFile(calls);
}

// A kill at each file step of an hourly turn (strace's fault injection), then a start and a
// turn more, as the service manager would: every archive under its name is whole, and each
// hour's text is in the files exactly once.
TEST_F(DebugLoggerTest, KillAtEachStepOfTheTurnLeavesWholeArchivesAndEachTextOnce) {
    const std::vector<std::string> names = {"DEBG0000.LOG", "DEBG0000.LOG.tmp", "DEBG0000.LOG.gz",
                                            "DEBG0000.LOG.packing", "DEBG0001.LOG", "DEBG0001.LOG.tmp",
                                            "tempLogFile.txt", "tempLogFile.txt.tmp", "syslog.txt"};
    // strace counts each call of the set on its own: the nth of one call at a time.
    const std::vector<std::string> calls = {"write", "fsync", "fdatasync", "rename", "unlink"};
    auto clear = [&] {
        for (const char* name : {"DEBG0000.LOG", "DEBG0000.LOG.gz", "DEBG0001.LOG", "DEBG0001.LOG.gz",
                                        "DEBG0002.LOG", "DEBG0002.LOG.gz", "DEBG0000.LOG.packing",
                                        "DEBG0001.LOG.packing", "tempLogFile.txt", "syslog.txt"})
            unlink(file(name).c_str());
    };
    auto countEverywhere = [&](const std::string& text, std::string& seen) {
        int count = 0;
        seen.clear();
        for (const char* name : {"DEBG0000.LOG", "DEBG0001.LOG", "DEBG0002.LOG", "tempLogFile.txt", "syslog.txt"}) {
            const std::string content = exists(file(name)) ? qotest::readFile(file(name)) : "";
            count += qotest::countOf(content, text);
            if (!content.empty()) seen += std::string(name) + ": " + content + "\n";
        }
        for (const std::string& archive : logfiletest::archives(debug())) {
            const std::string content = gunzip(archive);
            count += qotest::countOf(content, text);
            seen += archive + ": " + content + "\n";
        }
        return count;
    };
    // A gzip file read to its end without an error, holding a DEBG file's build line.
    auto whole = [](const std::string& path) {
        gzFile packed = gzopen(path.c_str(), "rb");
        if (!packed) return false;
        std::string text;
        char piece[512];
        int got;
        while ((got = gzread(packed, piece, sizeof piece)) > 0) text.append(piece, (size_t)got);
        gzclose(packed);
        return got == 0 && text.find(kBuild) != std::string::npos;
    };
    int points = 0;
    for (const std::string& call : calls) {
    bool completed = false;
    for (int point = 1; point <= 20 && !completed; ++point) {
        SCOPED_TRACE("kill at " + call + " " + std::to_string(point));
        clear();
        // The current file of this hour, continued at start: the start itself writes nothing.
        qotest::writeFile(file("DEBG0000.LOG"), asctimeOf(now_) + kBuild);
        qotest::writeFile(file("syslog.txt"), "first hour\n");
        std::vector<std::string> strace = {qotest::realProgram("strace"), "-f", "-qq", "-o", root() + "/calls.txt",
                                           "-e", "trace=" + call,
                                           "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(point)};
        for (const std::string& name : names) strace.insert(strace.end(), {"-P", file(name)});
        strace.insert(strace.end(), {"-P", debug()});
        ASSERT_NO_FATAL_FAILURE(startLogger({}, strace));
        // SIGALRM until the turn has begun or the program was killed in it.
        const char* const marker = "Marker -- Debug log hourly new File:";
        for (int attempt = 0; attempt < 10 && logger_->running(); ++attempt) {
            kill(loggerPid_, SIGALRM);
            if (logger_->waitFor([&] { return !logger_->running() || qotest::countOf(logger_->log(), marker) > 0; },
                                 2000))
                break;
        }
        logger_->waitFor([&] {
            return !logger_->running() || (exists(file("DEBG0000.LOG.gz")) && !exists(file("DEBG0000.LOG")));
        }, kPatienceMs);
        if (logger_->running()) {
            completed = true;  // the turn ran past its last call: every point was tried
            qotest::stopTraced(*logger_);
        } else {
            ASSERT_EQ(logger_->waitExit(kPatienceMs), 128 + SIGKILL) << logger_->log();
            ++points;
            // What the log consumer may upload before the program is back.
            for (const std::string& archive : logfiletest::archives(debug()))
                EXPECT_TRUE(whole(archive)) << archive << " left by the kill is not whole";
        }
        // The next run's lines in a file of their own: none of this run's read as its.
        const std::string log = logger_->logFile();
        logger_.reset();
        loggerPid_ = -1;
        unlink(log.c_str());

        // Started again; the daemon writes on into its file (or a new one).
        startLogger();
        qotest::writeFile(file("syslog.txt"), (exists(file("syslog.txt")) ? qotest::readFile(file("syslog.txt"))
                                                                           : std::string()) + "second hour\n");
        ASSERT_NO_FATAL_FAILURE(startTurn());
        std::string seen;
        ASSERT_TRUE(logger_->waitFor([&] {
            bool archived = false;
            for (const std::string& archive : logfiletest::archives(debug()))
                archived = archived || gunzip(archive).find("second hour\n") != std::string::npos;
            bool plain = false;  // its file is removed once packed
            for (const char* name : {"DEBG0000.LOG", "DEBG0001.LOG", "DEBG0002.LOG"})
                plain = plain || (exists(file(name)) &&
                                  qotest::readFile(file(name)).find("second hour\n") != std::string::npos);
            return archived && !plain && !exists(file("tempLogFile.txt"));
        }, kPatienceMs)) << logger_->log() << countEverywhere("", seen) << seen;
        for (const std::string& archive : logfiletest::archives(debug()))
            EXPECT_TRUE(whole(archive)) << archive << " is not whole";
        EXPECT_EQ(countEverywhere("first hour\n", seen), 1) << seen;
        EXPECT_EQ(countEverywhere("second hour\n", seen), 1) << seen;
        logger_->stop();
        const std::string lastLog = logger_->logFile();
        logger_.reset();
        loggerPid_ = -1;
        unlink(lastLog.c_str());
    }
    EXPECT_TRUE(completed) << "more calls of " << call << " in a turn than tried";
    }
    EXPECT_GE(points, 10);
}

TEST_F(DebugLoggerTest, AFileGrownPastItsBoundIsTurnedOverBeforeTheHour) {
    qotest::writeFile(file("syslog.txt"), "");
    setenv("QO_DEBUG_LOG_MAX_BYTES", "10000", 1);
    startLogger();
    unsetenv("QO_DEBUG_LOG_MAX_BYTES");
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0000.LOG")); }, kPatienceMs)) << logger_->log();
    // Below the bound nothing happens; past it the text moves on without any alarm.
    qotest::writeFile(file("syslog.txt"), std::string(9000, 'a') + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // five checks at this scale
    EXPECT_FALSE(exists(file("DEBG0001.LOG")));
    qotest::writeFile(file("syslog.txt"), std::string(12000, 'b') + "\n");
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0000.LOG.gz")) && !exists(file("DEBG0000.LOG")) &&
                                              exists(file("DEBG0001.LOG")); },
                                 kPatienceMs))
        << logger_->log();
    EXPECT_NE(gunzip(file("DEBG0000.LOG.gz")).find(std::string(12000, 'b')), std::string::npos);
    EXPECT_TRUE(logger_->waitForLog("turned early", 1000));
}

TEST_F(DebugLoggerTest, RingWrapsFrom191To0000AndReplacesTheOldArchive) {
    qotest::writeFile(file("syslog.txt"), "");
    qotest::writeFile(file("DEBG0191.LOG"), asctimeOf(now_) + kBuild + "kept\n");
    qotest::writeFile(file("DEBG0000.LOG.gz"), "an archive of the last round");
    startLogger();
    qotest::writeFile(file("syslog.txt"), "hour 191\n");
    turn("DEBG0000.LOG");
    ASSERT_TRUE(logger_->waitFor([&] { return !exists(file("DEBG0191.LOG")); }, kPatienceMs));
    EXPECT_EQ(noSeconds(gunzip(file("DEBG0191.LOG.gz"))), noSeconds(asctimeOf(now_) + kBuild + "kept\nhour 191\n"));

    qotest::writeFile(file("syslog.txt"), "hour 0\n");
    turn("DEBG0001.LOG");
    ASSERT_TRUE(logger_->waitFor([&] { return !exists(file("DEBG0000.LOG")); }, kPatienceMs));
    EXPECT_EQ(gunzip(file("DEBG0000.LOG.gz")).substr(25), std::string(kBuild) + "hour 0\n");
}

// What the start-up scan makes of the file it finds.
TEST_F(DebugLoggerTest, StartUpScanContinuesPacksOrSkipsTheFoundFile) {
    struct Case {
        const char* name;
        const char* found;
        long firstLineAge;  // seconds before now; -1: a first line that is no time
        const char* current;
        bool foundPacked;
    };
    const Case cases[] = {
        {"same hour appends", "DEBG0005.LOG", 0, "DEBG0005.LOG", false},
        {"another hour packs", "DEBG0005.LOG", 7200, "DEBG0006.LOG", true},
        {"no time keeps it", "DEBG0005.LOG", -1, "DEBG0006.LOG", false},
        {"192 is outside the ring", "DEBG0192.LOG", 0, "DEBG0000.LOG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qotest::TempDir folder;
        DebugLogRing ring(folder.path());
        const std::string firstLine = c.firstLineAge < 0 ? "no time here\n" : asctimeOf(now_ - c.firstLineAge);
        qotest::writeFile(folder.path() + "/syslog.txt", "");
        qotest::writeFile(folder.path() + "/" + c.found, firstLine + kBuild + "old text\n");
        clock_.useHere();
        ASSERT_EQ(ring.start(), 0);
        EXPECT_EQ(ring.currentName(), c.current);
        EXPECT_EQ(exists(folder.path() + "/" + c.found + ".gz"), c.foundPacked);
        EXPECT_EQ(exists(folder.path() + "/" + c.found), !c.foundPacked);
        const std::string current = qotest::readFile(folder.path() + "/" + c.current);
        if (std::string(c.current) == c.found)
            EXPECT_EQ(current, firstLine + kBuild + "old text\n");
        else
            EXPECT_EQ(noSeconds(current), noSeconds(asctimeOf(now_) + kBuild));
    }
}

TEST_F(DebugLoggerTest, RamModeTakesTheHourFromVarLog) {
    mkdir((root() + "/var").c_str(), 0755);
    mkdir((root() + "/var/log").c_str(), 0755);
    qotest::writeFile(root() + "/var/log/syslog.txt", "in ram\n");
    qotest::writeFile(file("dbg2ram.txt"), "");
    setenv("QO_ROOT", root().c_str(), 1);
    setenv("QO_TIME_SCALE", "1000", 1);
    clock_.useHere();
    DebugLogRing ring(debug());
    ASSERT_EQ(ring.start(), 0);
    EXPECT_TRUE(ring.ramMode());
    EXPECT_EQ(ring.configuredSyslogPath(), "/var/log/syslog.txt");
    ring.turn();
    unsetenv("QO_ROOT");
    unsetenv("QO_TIME_SCALE");
    qo::reloadSettings();
    EXPECT_EQ(noSeconds(gunzip(file("DEBG0000.LOG.gz"))), noSeconds(asctimeOf(now_) + kBuild + "in ram\n"));
    EXPECT_EQ(qotest::readFile(root() + "/var/log/syslog.txt"), "");
    EXPECT_FALSE(exists(root() + "/var/log/templog.txt"));
}

TEST_F(DebugLoggerTest, RestartInTheSameHourAppendsToTheFoundFile) {
    qotest::writeFile(file("syslog.txt"), "");
    qotest::writeFile(file("DEBG0042.LOG"), asctimeOf(now_ - 600) + kBuild + "before the restart\n");
    startLogger();
    qotest::writeFile(file("syslog.txt"), "after the restart\n");
    turn("DEBG0043.LOG");
    // The plain file goes once its archive is whole.
    ASSERT_TRUE(logger_->waitFor([&] { return !exists(file("DEBG0042.LOG")); }, kPatienceMs));
    EXPECT_EQ(gunzip(file("DEBG0042.LOG.gz")),
              asctimeOf(now_ - 600) + kBuild + "before the restart\nafter the restart\n");
}

TEST_F(DebugLoggerTest, HourTextStaysWhenTheCurrentFileCannotBeWritten) {
    qotest::writeFile(file("syslog.txt"), "");
    startLogger();
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0000.LOG")); }, kPatienceMs));
    // A folder in the current file's place: no append can succeed.
    ASSERT_EQ(unlink(file("DEBG0000.LOG").c_str()), 0);
    ASSERT_EQ(mkdir(file("DEBG0000.LOG").c_str(), 0755), 0);
    qotest::writeFile(file("syslog.txt"), "precious\n");
    ASSERT_NO_FATAL_FAILURE(startTurn());
    ASSERT_TRUE(logger_->waitFor([&] { return exists(file("DEBG0001.LOG")); }, kPatienceMs)) << logger_->log();
    ASSERT_TRUE(logger_->waitForLog("Unable to compress DEBG0000.LOG", kPatienceMs));
    EXPECT_EQ(qotest::readFile(file("tempLogFile.txt")), "precious\n");

    // The next turn carries the kept text on, after the text of its own hour.
    qotest::writeFile(file("syslog.txt"), "next hour\n");
    turn("DEBG0002.LOG");
    ASSERT_TRUE(logger_->waitFor([&] { return !exists(file("DEBG0001.LOG")); }, kPatienceMs));
    EXPECT_NE(gunzip(file("DEBG0001.LOG.gz")).find("precious\nnext hour\n"), std::string::npos);
}

// With the broker: the level line follows logs.debugloglevel.
class DebugLoggerLevelTest : public DebugLoggerTest {
protected:
    std::string root() const override { return broker_.root(); }
    std::string conf() const { return qotest::readFile(root() + "/etc/syslog.conf"); }
    int restarts() const {
        return qotest::countOf(qotest::readFile(root() + "/standins.log"), "systemctl restart syslog.service");
    }
    brokertest::BrokerProcess broker_;
};

TEST_F(DebugLoggerLevelTest, EachLevelWritesItsSelectorAndRestartsOnce) {
    startLogger();
    // The get at start brings the tree's level: one rewrite already.
    ASSERT_TRUE(logger_->waitFor([&] { return restarts() == 1; }, kPatienceMs)) << logger_->log();
    brokertest::Component publisher(QO_CMP_ID_NETWORK_MANAGER, "/dl_publisher");
    const struct {
        const char* value;
        const char* selector;
    } rows[] = {{"emergency", "*.emerg"}, {"alert", "*.alert"}, {"critical", "*.crit"},
                {"lvlerror", "*.err"},    {"warning", "*.warn"}, {"notice", "*.notice"},
                {"info", "*.info"},       {"debug", "*.debug"},  {"error", "*.*"}};
    int expected = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        publisher.request("publish", std::string("{\"logs\":{\"debugloglevel\":\"") + row.value + "\"}}");
        ++expected;
        ASSERT_TRUE(logger_->waitFor([&] { return restarts() == expected; }, kPatienceMs)) << logger_->log();
        EXPECT_EQ(conf(), std::string("# syslog configuration\n*.err\t\t /dev/console\n"
                                      "# LNX_VUM_DEBG_LOGGER log level\n") +
                              row.selector + "\t\t /vum/data/logs/debug/syslog.txt\n# end\n");
    }
    EXPECT_FALSE(exists(root() + "/etc/tempsys.conf"));
}

// A burst of changes faster than the daemon can be restarted: the newest one is written once
// the pause after the last rewrite is over (50 ms at this scale), the ones between are folded.
TEST_F(DebugLoggerLevelTest, ABurstIsFoldedAndItsLastLevelLands) {
    startLogger();
    ASSERT_TRUE(logger_->waitFor([&] { return restarts() == 1; }, kPatienceMs)) << logger_->log();
    brokertest::Component publisher(QO_CMP_ID_NETWORK_MANAGER, "/dl_publisher");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
        publisher.request("publish", std::string("{\"logs\":{\"debugloglevel\":\"") + (i % 2 ? "info" : "notice") + "\"}}");
    publisher.request("publish", "{\"logs\":{\"debugloglevel\":\"alert\"}}");
    ASSERT_TRUE(publisher.settle());
    const long sentMs = qotest::msSince(start);
    ASSERT_TRUE(logger_->waitFor([&] { return conf().find("*.alert\t\t ") != std::string::npos; }, kPatienceMs))
        << conf() << logger_->log();
    // One rewrite at once, then at most one a pause while the burst lasted, and the last.
    EXPECT_LE(restarts() - 1, 2 + (int)(sentMs / 50)) << sentMs << " ms";
}

TEST_F(DebugLoggerLevelTest, WithoutTheMarkerNothingChangesAndNothingRestarts) {
    const std::string unmarked = "*.info\t\t /var/log/messages\n";
    qotest::writeFile(root() + "/etc/syslog.conf", unmarked);
    startLogger();
    ASSERT_TRUE(logger_->waitForLog("Didn't Get syslog.conf Marker", kPatienceMs)) << logger_->log();
    brokertest::Component publisher(QO_CMP_ID_NETWORK_MANAGER, "/dl_publisher");
    publisher.request("publish", "{\"logs\":{\"debugloglevel\":\"info\"}}");
    ASSERT_TRUE(logger_->waitFor([&] { return qotest::countOf(logger_->log(), "Didn't Get syslog.conf Marker") == 2; },
                                 kPatienceMs));
    EXPECT_EQ(conf(), unmarked);
    EXPECT_EQ(restarts(), 0);
}

TEST_F(DebugLoggerLevelTest, FlushSyncsAndLeavesTheConfigurationAlone) {
    startLogger({"-l"});
    // -l publishes "debug" at start: the line says so.
    ASSERT_TRUE(logger_->waitFor([&] { return conf().find("*.debug\t\t ") != std::string::npos; }, kPatienceMs))
        << logger_->log();
    ASSERT_TRUE(logger_->waitForLog("main:enabling debug mode", kPatienceMs));
    // The line is written before syslog is restarted, on the logger's level thread.
    ASSERT_TRUE(logger_->waitFor([&] { return restarts() == 1; }, kPatienceMs)) << logger_->log();
    // The tree's logs node carries an empty flush, so the get at start flushes once.
    auto flushes = [&] { return qotest::countOf(logger_->log(), "Dbg Log Flushed"); };
    auto syncs = [&] { return qotest::countOf(qotest::readFile(root() + "/standins.log"), "sync\n"); };
    ASSERT_TRUE(logger_->waitFor([&] { return flushes() == 1; }, kPatienceMs));
    const std::string before = conf();
    const int restartsBefore = restarts();
    const int syncsBefore = syncs();
    brokertest::Component publisher(QO_CMP_ID_NETWORK_MANAGER, "/dl_publisher");
    publisher.request("publish", "{\"logs\":{\"flush\":\"now\"}}");
    ASSERT_TRUE(logger_->waitFor([&] { return flushes() == 2; }, kPatienceMs)) << logger_->log();
    EXPECT_EQ(syncs(), syncsBefore + 1);
    EXPECT_EQ(conf(), before);
    EXPECT_EQ(restarts(), restartsBefore);
}

}  // namespace
