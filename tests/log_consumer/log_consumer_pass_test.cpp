// The log consumer's upload pass, transfer log, options and log-type table, in this process
// under a temporary root. The HTTP side is played by a recording uploader that "connects"
// at once and acknowledges or refuses each file as the case says.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "LogConsumer.h"
#include "LogConsumerOptions.h"
#include "LogConsumerShared.h"
#include "LogUploadReply.h"
#include "QoLogFinder.h"
#include "log_consumer_types.h"
#include "qo_settings.h"
#include "logfile_support.h"
#include "qo_test_support.h"

namespace {

// Drives the upload loop on a second thread and judges it by what it leaves behind: the sends
// recorded by the uploader, the modes of the files and the flags in the global logConsumerShared.
// A loop test first fills folders, then calls startLoop(), polls for a result and joins the thread
// through endLoop() or waitEnded() before it reads the records without a lock. Two mutexes are in
// play, the uploader's own for its records and logsMutex for the shared flags. The later tests
// need no thread and call the transfer log, folder finder, option parser, type table and reply
// verdict directly.
struct Sent {
    std::string path, type, shortName;
    servers server;
};

// The loop thread calls the overrides while the test thread reads the records, so both sides take
// `mutex` as long as the loop runs. `refuse` is set before the thread starts and is read without
// any other protection.
class RecordingUploader : public LogUploader {
public:
    void start() override {}
    void stop() override {}
    void initConnections() override {}
    void connect(servers server, const std::string& host, int port) override {
        std::lock_guard<std::mutex> lock(mutex);
        connects.push_back(host + ":" + std::to_string(port));
        // The attempt is already in `connects` at this point, but the done flag stays unset. To
        // the loop, a refused connect therefore looks like a connection that is not up yet.
        if (server == kDataUploadSrv && dataUploadDown) {
            ++dataUploadRefused;
            return;
        }
        // logsMutex is taken while `mutex` is held. Code that takes both must keep this order, and
        // a caller that already holds logsMutex would deadlock here.
        std::lock_guard<std::mutex> shared(logConsumerShared.logsMutex);
        (server == kDataUploadSrv ? logConsumerShared.dataUploadConnectDone : logConsumerShared.relayServerConnectDone) =
            true;
    }
    int sendFile(const std::string& path, const std::string& type, servers server,
                 const std::string& shortName) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the verdict, so refused attempts count in sentCount() too: one refusal
        // followed by one success gives 2.
        sent.push_back({path, type, shortName, server});
        // Zero means the file was taken, and an unset `refuse` takes every file. The predicate
        // runs with `mutex` held, so it must not call sentCount().
        return refuse && refuse(path) ? 1 : 0;
    }
    size_t sentCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    std::mutex mutex;
    std::vector<std::string> connects;
    std::vector<Sent> sent;
    std::function<bool(const std::string&)> refuse;
    bool dataUploadDown = false;  // its connects fail until cleared; guarded by mutex
    int dataUploadRefused = 0;    // guarded by mutex
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    // The file-type bits are kept, which is why a regular file of mode 0644 compares as 0100644. A
    // failed stat gives 0, which matches none of the expected modes.
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

void mkdirs(const std::string& path) {
    // Makes every parent in turn: "/a/b" tries "/", then "/a", and the call after the loop makes
    // "/a/b". Results are ignored because most parents exist already.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

using logfiletest::gunzip;

// A root of its own, fast pauses, the shared state at its start values.
class LogConsumerTest : public ::testing::Test {
public:
    void SetUp() override {
        // The environment has to be in place before reloadSettings(), which is what makes the new
        // root and time scale take effect.
        setenv("QO_ROOT", root_.path().c_str(), 1);
        setenv("QO_TIME_SCALE", "1000", 1);
        qo::reloadSettings();
        // The state is global to the process, so an inactivityExit left by an earlier test would
        // otherwise end this test's loop after its first pass.
        logConsumerShared.reset();
    }
    void TearDown() override {
        unsetenv("QO_ROOT");
        unsetenv("QO_TIME_SCALE");
        qo::reloadSettings();
    }
    std::string logs(const std::string& folder) const {
        const std::string path = root_.path() + "/vum/data/logs/" + folder;
        mkdirs(path);
        return path;
    }
    // A file ready to send: mode exactly 0644.
    std::string ready(const std::string& folder, const std::string& name, mode_t mode = 0644) {
        const std::string path = logs(folder) + "/" + name;
        qotest::writeFile(path, "content of " + name);
        // An explicit chmod makes the mode exact whatever the umask is; the loop compares modes
        // exactly, so a stray bit would change which files are sent.
        chmod(path.c_str(), mode);
        return path;
    }
    // Starts the upload loop with the tunnel up and an address, on a thread of its own.
    void startLoop(bool associated = true, const std::string& address = "127.0.0.1",
                   std::function<bool(const std::string&)> refuse = nullptr) {
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.wifiAssociated = associated;
        }
        auto owned = std::make_unique<RecordingUploader>();
        // Ownership moves into the consumer below, so this raw pointer is good only until
        // consumer_ is replaced by the next startLoop() or destroyed.
        uploader_ = owned.get();
        uploader_->refuse = refuse;
        uploader_->dataUploadDown = dataUploadDown_;
        consumer_ = std::make_unique<LogConsumer>(std::move(owned));
        consumer_->init(buildLogTypeTable(), 0, address, 8080);
        // Cleared before the thread exists. Done afterwards, it could wipe out the true set by a
        // loop that ended at once, and waitEnded() would time out.
        ended_ = false;
        // The previous loop must have been joined by now, since assigning to a std::thread that is
        // still joinable terminates the process.
        loop_ = std::thread([this] {
            consumer_->execute();
            ended_ = true;
        });
    }
    // Ends the loop at the end of its pass, as the broker thread's inactivity exit does.
    void endLoop() {
        {
            // The inner block releases logsMutex before the join. The loop needs that mutex to
            // make progress, so joining with it held would hang.
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.inactivityExit = true;
        }
        if (loop_.joinable()) loop_.join();
    }
    bool waitEnded() {
        // Unlike endLoop(), this does not ask the loop to stop. It suits tests whose files or
        // flags make the loop end by itself, and the result is taken before the join.
        const bool ended = qotest::waitUntil([&] { return ended_.load(); }, 20000);
        if (loop_.joinable()) loop_.join();
        return ended;
    }
    // Waits until the loop has begun `count` more passes (false when it did not, or ended):
    // each pass marks the state "registered" as it begins, so the mark is cleared and waited
    // for again. Two make sure one whole pass ran after the call.
    bool passesBegin(int count) {
        // Takes logsMutex itself, so it must not be called with that lock held; the clearing below
        // has a block of its own for this reason.
        const auto marked = [&] {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            return logConsumerShared.aapStateStr == "registered";
        };
        for (int i = 0; i < count; ++i) {
            {
                std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
                logConsumerShared.aapStateStr.clear();
            }
            // The wait also stops when the loop ends, so the mark is checked once more to tell a
            // new pass from a loop that is gone.
            if (!qotest::waitUntil([&] { return marked() || ended_.load(); }, 20000) || !marked()) return false;
        }
        return true;
    }
    void TearDownLoop() {
        if (loop_.joinable()) endLoop();
    }
    // Covers a test that left early on a failed ASSERT: destroying loop_ while it is joinable
    // would terminate the whole test program. After endLoop() or waitEnded() it does nothing.
    ~LogConsumerTest() override { TearDownLoop(); }

    qotest::TempDir root_;
    RecordingUploader* uploader_ = nullptr;
    std::unique_ptr<LogConsumer> consumer_;
    std::thread loop_;
    // Written by the loop thread and polled by the test thread without a lock, hence atomic.
    std::atomic<bool> ended_{false};
    bool dataUploadDown_ = false;  // the next startLoop's data-upload server refuses connects
};

TEST_F(LogConsumerTest, TwentyFilesPerTypeAndPassTheRestInTheNext) {
    ready("debug", "keep.txt");  // keeps the debug row counted, so the loop goes on
    std::vector<std::string> files;
    for (int k = 0; k < 25; ++k) files.push_back(ready("wg", "wg" + std::to_string(100 + k) + ".gz"));
    // Capture has to begin before the loop starts, or lines of the first pass could be missed.
    qotest::StderrCapture log;
    startLoop();
    ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 25; }, 20000));
    endLoop();
    // One pass stops at 20 files and a later one sends the other 5, below the limit, so the
    // message appears once.
    EXPECT_EQ(qotest::countOf(log.text(), "Ending sending of files for type lg, max number attempted sent = 20"), 1);
    // 0100400 is a regular file of mode 0400, the mark of a sent file. The last file is marked
    // only after its send was counted, so this check has to follow the join in endLoop().
    for (const std::string& f : files) EXPECT_EQ(modeOf(f), 0100400u) << f;
    for (const Sent& s : uploader_->sent) {
        EXPECT_EQ(s.type, "lg");
        EXPECT_EQ(s.server, kDataUploadSrv);
        EXPECT_EQ(s.path, root_.path() + "/vum/data/logs/wg/" + s.shortName);
    }
}

TEST_F(LogConsumerTest, OnlyFinishedGzFilesOfMode0644AreSent) {
    ready("debug", "keep.txt");
    const std::string plain = ready("wg", "a.gz");
    // The name contains ".gz" without ending in it, and this file is expected to be sent as well.
    // It makes up the count of 2 below together with a.gz.
    const std::string tmp = ready("wg", "a.gz.tmp");
    const std::string log = ready("wg", "a.log");
    // Readable like the others, but 0664 is not exactly 0644, so it stays.
    const std::string group = ready("wg", "b.gz", 0664);
    const std::string held = ready("wg", "held.gz");
    // Another process writes `held.gz` still.
    const pid_t writer = fork();
    // The child does nothing but keep the file open. It was forked before startLoop(), so no loop
    // thread is running that could hold a mutex at the fork, and _exit keeps it out of the test
    // program's own exit handling.
    if (writer == 0) {
        const int fd = open(held.c_str(), O_WRONLY | O_APPEND);
        (void)fd;
        pause();
        _exit(0);
    }
    // Waits until the child's open shows up in /proc, where stat follows the descriptor link to
    // the file and the inode numbers can be compared. Without this the loop could meet held.gz
    // before it is open and send it.
    ASSERT_TRUE(qotest::waitUntil([&] {
        for (int fd = 0; fd < 64; ++fd) {
            struct stat st, target;
            const std::string link = "/proc/" + std::to_string(writer) + "/fd/" + std::to_string(fd);
            if (stat(link.c_str(), &st) == 0 && stat(held.c_str(), &target) == 0 && st.st_ino == target.st_ino)
                return true;
        }
        return false;
    }, 20000));
    startLoop();
    ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 2; }, 20000));
    // A few more whole passes: the held file and the others stay.
    ASSERT_TRUE(passesBegin(4));
    EXPECT_EQ(uploader_->sentCount(), 2u);
    EXPECT_EQ(modeOf(held), 0100644u);
    EXPECT_EQ(modeOf(group), 0100664u);
    EXPECT_EQ(modeOf(log), 0100644u);
    EXPECT_EQ(modeOf(plain), 0100400u);
    EXPECT_EQ(modeOf(tmp), 0100400u);

    kill(writer, SIGKILL);
    // Once the child is reaped its descriptor is closed, and a later pass finds the file free to
    // send.
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 3; }, 20000));
    endLoop();
    EXPECT_EQ(uploader_->sent.back().shortName, "held.gz");
    EXPECT_EQ(modeOf(held), 0100400u);
}

TEST_F(LogConsumerTest, ReportsInSubfoldersGoToTheRelayUnderTheirBareName) {
    ready("debug", "keep.txt");
    const std::string nested = ready("reports/2024/june", "perf1.gz");
    startLoop();
    ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 1; }, 20000));
    endLoop();
    // The uploader gets the full nested path to read from, while the short name drops the
    // subfolders "2024/june".
    EXPECT_EQ(uploader_->sent[0].path, nested);
    EXPECT_EQ(uploader_->sent[0].shortName, "perf1.gz");
    EXPECT_EQ(uploader_->sent[0].type, "perf");
    EXPECT_EQ(uploader_->sent[0].server, kRelaySrv);
}

TEST_F(LogConsumerTest, FailedSendKeepsTheFileAndLeavesTheRowToTheNextPass) {
    ready("debug", "keep.txt");
    const std::string a = ready("clp", "a.gz");
    std::atomic<int> refusals{0};
    // True for the first call only: the counter goes from 0 to 1 there, and later calls see 1 or
    // more. It is atomic because the loop thread runs the lambda, and it is captured by reference,
    // so it must outlive the loop.
    startLoop(true, "127.0.0.1", [&](const std::string&) { return refusals++ < 1; });
    // Waits for the mode and not for a send count, because a count is reached before the file is
    // marked and a refused attempt raises it too.
    ASSERT_TRUE(qotest::waitUntil([&] { return modeOf(a) == 0100400u; }, 20000));
    endLoop();
    EXPECT_EQ(uploader_->sentCount(), 2u);  // refused once, sent on a later pass
}

TEST_F(LogConsumerTest, EmptyDebugFolderOrTheExitMarkerEndsTheLoopAfterThePass) {
    struct Case {
        const char* name;
        std::function<void(LogConsumerTest&)> fill;
        size_t sends;
    };
    // The order matters, as the cases share one root: the first two need the debug folder empty,
    // also for rmdir to succeed, and the last leaves its file there.
    const Case cases[] = {
        {"empty debug folder", [](LogConsumerTest& t) { t.logs("debug"); }, 0},
        {"no debug folder", [](LogConsumerTest& t) { rmdir(t.logs("debug").c_str()); }, 0},
        {"exit marker", [](LogConsumerTest& t) { t.ready("debug", "test_debug_exit.txt.gz"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preceding case ended with resetLogConsumer set, which would make the check below
        // pass without the loop having done anything.
        logConsumerShared.reset();
        c.fill(*this);
        startLoop();
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(uploader_->sentCount(), c.sends);
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        EXPECT_TRUE(logConsumerShared.resetLogConsumer);
    }
}

// Each connection has a serving thread of its own, so the relay's can be up for a pass or more
// while the data-upload one is not yet: the debug folder goes unlisted then, which does not
// make it empty, and the program must not end over it.
TEST_F(LogConsumerTest, DebugFolderUnlistedForWantOfItsConnectionDoesNotEndTheLoop) {
    const std::string debug = ready("debug", "DEBG0000.LOG.gz");
    // Has to be set before startLoop(), which copies it into the new uploader before the thread
    // starts.
    dataUploadDown_ = true;
    startLoop();
    const auto refused = [&] {
        std::lock_guard<std::mutex> lock(uploader_->mutex);
        return uploader_->dataUploadRefused;
    };
    // Every pass tries the data-upload server again while the relay's connection is up.
    ASSERT_TRUE(qotest::waitUntil([&] { return refused() >= 5 || ended_.load(); }, 20000));
    EXPECT_FALSE(ended_.load());
    EXPECT_EQ(uploader_->sentCount(), 0u);
    {
        std::lock_guard<std::mutex> lock(uploader_->mutex);
        uploader_->dataUploadDown = false;
    }
    ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 1 || ended_.load(); }, 20000));
    ASSERT_EQ(uploader_->sentCount(), 1u) << "the loop ended";
    {
        std::lock_guard<std::mutex> lock(uploader_->mutex);
        EXPECT_EQ(uploader_->sent[0].path, debug);
    }
    // The file is marked sent once its upload has returned, after the stand-in counted it.
    EXPECT_TRUE(qotest::waitUntil([&] { return modeOf(debug) == 0100400u; }, 20000)) << std::oct << modeOf(debug);
}

TEST_F(LogConsumerTest, NoConnectionWithoutTheTunnelOrWithoutAnAddress) {
    ready("debug", "a.gz");
    for (bool associated : {false, true}) {
        for (const char* address : {"", "10.0.0.1"}) {
            SCOPED_TRACE(std::string(associated ? "tunnel up, " : "no tunnel, ") + "address '" + address + "'");
            logConsumerShared.reset();
            startLoop(associated, address);
            const bool connects = associated && *address;
            if (connects) {
                ASSERT_TRUE(qotest::waitUntil([&] { return uploader_->sentCount() == 1; }, 20000));
            } else {
                // A whole pass or more, each of which would connect if it could.
                ASSERT_TRUE(passesBegin(3));
            }
            // Copied before the flags below are raised, since a tunnel that comes up could start
            // connects which this case must not count.
            std::vector<std::string> connected;
            {
                std::lock_guard<std::mutex> lock(uploader_->mutex);
                connected = uploader_->connects;
            }
            // Without a connection no pass reaches its end: the tunnel comes up to end it.
            {
                std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
                logConsumerShared.wifiAssociated = true;
                // Set by hand because a case without a connection has no connect() to set it, and
                // the pass could not reach the check of inactivityExit.
                logConsumerShared.dataUploadConnectDone = true;
                logConsumerShared.inactivityExit = true;
            }
            ASSERT_TRUE(waitEnded());
            EXPECT_EQ(connected.empty(), !connects);
            if (connects) {
                EXPECT_EQ(connected[0], "10.0.0.1:8080");
            }
            // A sent file is left at mode 0400; putting 0644 back gives the next combination a
            // file that is ready again.
            chmod((root_.path() + "/vum/data/logs/debug/a.gz").c_str(), 0644);
        }
    }
}

TEST_F(LogConsumerTest, TransferLogArchivesHourlyAndRemovesWeekOldArchives) {
    // 2026-06-04 03:55:00 UTC on the controller's clock.
    const time_t start = 1780545300;
    qotest::ClockFile clock;
    // The clock file takes an offset from the real time, so the faked clock keeps running.
    // Starting at second 0 leaves almost a minute before the stamps in the expected names would
    // change.
    clock.set((long long)(start - time(nullptr)));
    clock.useHere();
    logs("");  // the logger makes its own folder, not the ones above it
    const std::string folder = root_.path() + "/vum/data/logs/logconsumer";
    const std::string current = folder + "/logconsumer.log";
    LogConsumerLogger logger;
    ASSERT_TRUE(LogConsumerLogger::exists(folder, true));
    EXPECT_FALSE(LogConsumerLogger::exists(current, false));

    // What an earlier run left is archived, not overwritten.
    qotest::writeFile(current, "earlier run\n");
    logger.enableLog();
    // The archive is named after the moment of archiving, with no zero padding: 03:55 on 4 June
    // becomes 6_4_3_55.
    EXPECT_EQ(gunzip(folder + "/logconsumer_log__2026_6_4_3_55_.log.gz"), "earlier run\n");
    logger.logHeader("POST /v1/Upload HTTP/1.1\r\nHost: h\r\n");
    logger.logFilesize(42);
    logger.logResponse("Send error");
    logger.logResponse("Send passed");
    logger.logHeader("");
    logger.logFilesize(0);
    // The heading has no line end, so the first header follows it directly. logHeader() adds a
    // newline of its own, which gives the "\r\n\n".
    const std::string hour3 =
        "Log Consumer log file time 2026_6_4_3_55POST /v1/Upload HTTP/1.1\r\nHost: h\r\n\n"
        "Logged filesize: 42\nLogged response: Send error\nLogged response: Send passed\n\nLogged filesize: 0\n";
    EXPECT_EQ(qotest::readFile(current), hour3);

    // Archives a week old go at the next turn; younger ones stay.
    const time_t turn = start + 3600 + 60;  // 04:56
    // Ages are counted back from the coming turn and not from the present, since the clock is
    // moved there before the archives are judged. utimes takes the access time first and the
    // modification time second.
    auto age = [&](const std::string& name, long seconds) {
        qotest::writeFile(folder + "/" + name, "x");
        struct timeval times[2] = {{(time_t)(turn - seconds), 0}, {(time_t)(turn - seconds), 0}};
        utimes((folder + "/" + name).c_str(), times);
    };
    // 604800 is seven days in seconds. One file is 30 seconds past it and the other 30 seconds
    // short, a margin for the time the test itself takes.
    age("old.gz", 604800 + 30);
    age("young.gz", 604800 - 30);
    clock.set((long long)(turn - time(nullptr)));
    logger.startNewLog();
    // The entries written from 03:55 on go under the time of the turn, 04:56, and not under the
    // time their log began.
    EXPECT_EQ(gunzip(folder + "/logconsumer_log__2026_6_4_4_56_.log.gz"), hour3);
    EXPECT_FALSE(LogConsumerLogger::exists(folder + "/old.gz", false));
    EXPECT_TRUE(LogConsumerLogger::exists(folder + "/young.gz", false));
    EXPECT_EQ(qotest::readFile(current), "Log Consumer log file time 2026_6_4_4_56");

    // An archive that cannot be written keeps the entries in the plain file.
    logger.logFilesize(7);
    clock.set((long long)(start + 7200 + 120 - time(nullptr)));  // 05:57
    // A directory with the archive's exact name makes creating that file fail. The minute has to
    // match the clock set above: 03:55 plus 7320 seconds is 05:57.
    ASSERT_EQ(mkdir((folder + "/logconsumer_log__2026_6_4_5_57_.log.gz").c_str(), 0755), 0);
    logger.startNewLog();
    // The new heading is appended after the old content, so the entry of 7 bytes is still there,
    // behind the heading of 04:56.
    EXPECT_EQ(qotest::readFile(current),
              "Log Consumer log file time 2026_6_4_4_56Logged filesize: 7\nLog Consumer log file time 2026_6_4_5_57");
}

TEST(LogFinder, WalksSubfoldersSortedAndCutsAtTheLimit) {
    qotest::TempDir dir;
    mkdirs(dir.path() + "/b/c");
    // Created out of order on purpose, so that a sorted result cannot come from the order of
    // creation.
    for (const char* name : {"b/c/z.gz", "a.gz", "b/m.gz", "b/sent.gz", "x.txt", "b/c/y.gz.tmp"})
        qotest::writeFile(dir.path() + "/" + name, "x");
    chmod((dir.path() + "/b/sent.gz").c_str(), 0400);
    symlink((dir.path() + "/a.gz").c_str(), (dir.path() + "/link.gz").c_str());
    std::vector<std::string> files;
    ASSERT_TRUE(QoLogFinder(dir.path()).findFiles(false, 20, files));
    // Subfolders are walked at their own place in the name order, so b/c/z.gz comes before b/m.gz.
    // The file of mode 0400, the symbolic link and y.gz.tmp are left out; the wg row, which does
    // not use the finder, does send a name like a.gz.tmp.
    EXPECT_EQ(files, (std::vector<std::string>{dir.path() + "/a.gz", dir.path() + "/b/c/z.gz", dir.path() + "/b/m.gz"}));
    files.clear();
    // The limit cuts the sorted list, so the first two names remain and b/m.gz is dropped.
    ASSERT_TRUE(QoLogFinder(dir.path()).findFiles(true, 2, files));
    EXPECT_EQ(files, (std::vector<std::string>{dir.path() + "/a.gz", dir.path() + "/b/c/z.gz"}));
    files.clear();
    // A folder that does not exist is reported as false with nothing added, which a caller can
    // tell from a folder that is merely empty of matches.
    EXPECT_FALSE(QoLogFinder(dir.path() + "/none").findFiles(false, 20, files));
    EXPECT_TRUE(files.empty());
}

TEST(LogConsumerOptionsTest, ArgumentsAsATable) {
    struct Case {
        std::vector<const char*> args;
        int sleepSeconds;
        const char* address;
        int port;
        bool logging;
    };
    // The letter is read from the second character whatever the first one is, so "xd10" sets 10. A
    // bare "-d" gives 0 and not the default 5, a repeated option keeps its last value, and the
    // unknown "-x5" changes nothing.
    const Case cases[] = {
        {{}, 5, "", 0, false},
        {{"-x5"}, 5, "", 0, false},
        {{"-s10.0.0.1", "-p8080"}, 5, "10.0.0.1", 8080, false},
        {{"-d0"}, 0, "", 0, false},
        {{"-d"}, 0, "", 0, false},
        {{"xd10"}, 10, "", 0, false},
        {{"-d3", "-d7"}, 7, "", 0, false},
        {{"-r1", "-f1", "-l0"}, 5, "", 0, false},
        {{"-l1"}, 5, "", 0, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"qo_log_consumer"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        logConsumerSharedStruct shared;
        testing::internal::CaptureStdout();
        const LogConsumerOptions options = LogConsumerOptions::parse((int)argv.size(), argv.data(), shared);
        const std::string echoed = testing::internal::GetCapturedStdout();
        std::string expected;
        for (const char* a : c.args) expected += std::string(a) + "\n";
        // Arguments are echoed one per line, unknown ones included, but not the program name in
        // argv[0].
        EXPECT_EQ(echoed, expected);
        EXPECT_EQ(options.sleepSeconds, c.sleepSeconds);
        EXPECT_EQ(options.address, c.address);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(shared.loggingEnabled, c.logging);
        // These two hold for every row, whether or not "-r1" or "-f1" was given.
        EXPECT_TRUE(shared.alwaysBypassRandomDelay);
        EXPECT_TRUE(shared.skipPerFileDelay);
    }
}

TEST(LogTypeTable, RowsInSendingOrder) {
    // A fixed root lets the expected paths be written out. The table has to be built before the
    // variable is unset and the settings are loaded again.
    setenv("QO_ROOT", "/r", 1);
    qo::reloadSettings();
    const std::vector<logConsumerType> table = buildLogTypeTable();
    unsetenv("QO_ROOT");
    qo::reloadSettings();
    struct Row {
        const char* folder;
        int code;
        const char* name;
        servers server;
        bool finder;
    };
    // The position is part of what is checked, since rows are compared index by index. Codes do
    // not follow the order, and a name can differ from its folder, as "lg" does for wg. The fifth
    // path does not depend on the root.
    const Row expected[] = {
        {"/r/vum/data/logs/reports", 9, "perf", kRelaySrv, true},
        {"/r/vum/data/logs/measurements", 8, "measmin", kDataUploadSrv, true},
        {"/r/vum/data/logs/history/installation", 10, "ireport", kRelaySrv, false},
        {"/r/vum/data/logs/clp", 11, "clp", kDataUploadSrv, false},
        {"\\moq\\logs\\test\\", 2, "Test", kDataUploadSrv, false},
        {"/r/vum/data/logs/debug", 0, "Debug", kDataUploadSrv, false},
        {"/r/vum/data/logs/qlink", 1, "Qlink", kDataUploadSrv, false},
        {"/r/vum/data/logs/UI", 3, "UI", kDataUploadSrv, false},
        {"/r/vum/data/logs/demand", 4, "Demand", kDataUploadSrv, false},
        {"/r/vum/data/logs/tcomp", 5, "TComp", kDataUploadSrv, false},
        {"/r/vum/data/logs/wg", 6, "lg", kDataUploadSrv, false},
        {"/r/vum/data/logs/rg", 7, "rg", kDataUploadSrv, false},
        {"/r/vum/data/logs/ppstat", 12, "pushpull", kDataUploadSrv, false},
        {"/r/vum/data/logs/diagnostics", 13, "diagnostics", kDataUploadSrv, true},
        {"/r/vum/data/logs/logconsumer", 14, "logconsumer", kDataUploadSrv, false},
    };
    // Fatal, because the loop below indexes `expected` by the table's size and would read past its
    // end if the table were longer.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(table[k].filepath, expected[k].folder);
        EXPECT_EQ((int)table[k].filetype, expected[k].code);
        EXPECT_STREQ(logTypeName(table[k].filetype), expected[k].name);
        EXPECT_EQ(table[k].server, expected[k].server);
        EXPECT_EQ(table[k].useLogFinder, expected[k].finder);
        EXPECT_TRUE(table[k].useRandomDelay);
        EXPECT_EQ(table[k].delayMinutes, 0);
    }
}

// Only a "200" takes a file, and only with no length or a length that is a decimal number.
TEST(UploadReply, OnlyA200WithAPlainLengthTakesTheFile) {
    // The status is compared as a whole, so "2000" is a bad code even with a good length. Spaces
    // around a number are accepted, but a sign is not: "-0" is refused although its value is zero,
    // and so are trailing letters as in "12abc".
    struct Case {
        const char* status;
        const char* length;  // nullptr: no Content-Length
        LogUploadVerdict verdict;
    } cases[] = {
        {"200", nullptr, LogUploadVerdict::kGood},
        {"200", "0", LogUploadVerdict::kGood},
        {"200", " 17 ", LogUploadVerdict::kGood},
        {"200", "-5", LogUploadVerdict::kBadLength},
        {"200", "-0", LogUploadVerdict::kBadLength},
        {"200", "12abc", LogUploadVerdict::kBadLength},
        {"200", "", LogUploadVerdict::kBadLength},
        {"201", nullptr, LogUploadVerdict::kBadCode},
        {"2000", "5", LogUploadVerdict::kBadCode},
        {"", nullptr, LogUploadVerdict::kNoStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + (c.length ? c.length : "none"));
        qo::http::HttpMessage reply;
        reply.isReply = true;
        // For a reply the message carries the status code in `uri`.
        reply.uri = c.status;
        // A null length adds no header at all, which is a different case from a header that is
        // present with a blank value.
        if (c.length) reply.headers.push_back({"Content-Length", c.length});
        EXPECT_EQ(judgeUploadReply(reply), c.verdict);
    }
}

}  // namespace
