#include "qo_runner.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qo_runner_XXXXXX";
        dir_ = mkdtemp(tmpl);
        log_ = dir_ + "/calls.log";
        setenv("QO_STANDIN_LOG", log_.c_str(), 1);
        qotest::useStandInsUnlessSet();
        standins_ = qo::settings().runnerDir;
        ASSERT_FALSE(standins_.empty()) << "tests must run with stand-ins";
    }
    void TearDown() override {
        unsetenv("QO_STANDIN_STATUS_systemctl");
        // Tests may have pointed the runner at dir_, so the saved folder is put back and reloaded
        // before dir_ is deleted.
        setenv("QO_RUNNER_DIR", standins_.c_str(), 1);
        qo::reloadSettings();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::string log_;
    std::string standins_;
};

TEST_F(RunnerTest, StandInRecordsArgumentsWithoutAShell) {
    auto result = qo::run({"/bin/systemctl", "restart", "remote_gateway.service", "a b;reboot", "$(id)"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(log_), "systemctl restart remote_gateway.service a b;reboot $(id)\n");
}

TEST_F(RunnerTest, ExitStatusComesBack) {
    setenv("QO_STANDIN_STATUS_systemctl", "3", 1);
    EXPECT_EQ(qo::run({"systemctl", "isolate", "reboot.target"}).status, 3);
}

TEST_F(RunnerTest, ProgramWithoutStandInNeverRuns) {
    auto result = qo::run({"/sbin/no-such-program-here"});
    // 127 is the shell's status for a command not found. The log file may not exist at all, which
    // readFile also gives as "".
    EXPECT_EQ(result.status, 127);
    EXPECT_TRUE(readFile(log_).empty());
}

TEST_F(RunnerTest, OutputInputAndTimeLimit) {
    // A stand-in folder of this test's own, holding real cat and sleep.
    ASSERT_EQ(symlink("/bin/cat", (dir_ + "/cat").c_str()), 0);
    ASSERT_EQ(symlink("/bin/sleep", (dir_ + "/sleep").c_str()), 0);
    setenv("QO_RUNNER_DIR", dir_.c_str(), 1);
    qo::reloadSettings();
    qo::RunOptions feed;
    // More than a Linux pipe holds by default (65536 bytes): writing all input before reading any
    // output would block both sides.
    feed.input = std::string(200000, 'x');
    auto echoed = qo::run({"cat"}, feed);
    EXPECT_EQ(echoed.status, 0);
    EXPECT_EQ(echoed.output.size(), 200000u);

    qo::RunOptions limit;
    limit.timeoutSeconds = 1;
    EXPECT_EQ(qo::run({"sleep", "30"}, limit).status, -1);
}

TEST_F(RunnerTest, ProgramEndedByASignalGives128PlusTheSignal) {
    // A stand-in folder of this test's own, holding a real shell that ends itself.
    ASSERT_EQ(symlink("/bin/sh", (dir_ + "/sh").c_str()), 0);
    setenv("QO_RUNNER_DIR", dir_.c_str(), 1);
    qo::reloadSettings();
    // The status is 128 plus the signal's number: TERM is 15, so 143; KILL is 9, so 137.
    struct Case {
        const char* signal;
        int status;
    } cases[] = {{"TERM", 143}, {"KILL", 137}, {"INT", 130}, {"SEGV", 139}};
    for (const Case& c : cases) {
        auto result = qo::run({"sh", "-c", std::string("kill -s ") + c.signal + " $$"});
        EXPECT_EQ(result.status, c.status) << c.signal;
    }
}

TEST_F(RunnerTest, SpawnRunsInBackground) {
    pid_t pid = qo::spawn({"reboot"});
    ASSERT_GT(pid, 0);
    int status = 0;
    // The wait makes sure the program has ended before its log line is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(readFile(log_), "reboot\n");
}

}  // namespace
