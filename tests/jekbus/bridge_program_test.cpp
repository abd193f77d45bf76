// qo_JEKBUS as a program: its command line, a receive queue it cannot make, and its end on
// a signal. No broker runs, so the bridge waits between registration attempts. A message
// size above the kernel's ceiling (16 MB) makes a queue that cannot be created.
#include <gtest/gtest.h>

#include <signal.h>

#include "qo_program.h"
#include "qo_test_support.h"

namespace {

std::unique_ptr<qotest::ProgramProcess> bridge(const qotest::TempDir& root, const std::vector<std::string>& options,
                                               const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv = {JEKBUS_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::unique_ptr<qotest::ProgramProcess>(new qotest::ProgramProcess("bridge", root.path(), argv, environment));
}

TEST(BridgeProgram, UnknownOptionPrintsUsage) {
    qotest::TempDir root;
    auto program = bridge(root, {"-x"});
    EXPECT_EQ(program->waitExit(10000), 2);
    EXPECT_NE(program->log().find("usage:"), std::string::npos);
}

TEST(BridgeProgram, CheckPeriodIsStoredInEightBits) {
    qotest::TempDir root;
    auto program = bridge(root, {"-t", "300"});
    EXPECT_TRUE(program->waitForLog("CR31456: timer_check  300 44", 10000)) << program->log();
    EXPECT_EQ(program->stop(), 0);
}

TEST(BridgeProgram, ReceiveQueueThatCannotBeMadeEndsWithStatus1) {
    qotest::TempDir root;
    auto program = bridge(root, {}, {{"QO_MQ_MSGSIZE", "20000000"}});
    EXPECT_EQ(program->waitExit(10000), 1);
    EXPECT_NE(program->log().find("Unable to open message queue"), std::string::npos);
}

// The bound of a wait for something that must happen: a loaded machine running the
// sanitizer build may be slow, and each wait ends as soon as its condition holds.
constexpr int kPatienceMs = 20000;

TEST(BridgeProgram, SigtermEndsCleanlyAndAFaultDoesNot) {
    for (int signal_number : {SIGTERM, SIGSEGV}) {
        qotest::TempDir root;
        // Its five one-second tries to open the broker's queue come before the first
        // "waiting...": a twentieth of that here.
        auto program = bridge(root, {}, {{"QO_TIME_SCALE", "20"}});
        ASSERT_TRUE(program->waitForLog("waiting...", kPatienceMs)) << program->log();
        kill(program->pid(), signal_number);
        EXPECT_EQ(program->waitExit(kPatienceMs), signal_number == SIGTERM ? 0 : 128 + SIGSEGV) << program->log();
        EXPECT_NE(program->log().find("Process Terminated"), std::string::npos);
    }
}

}  // namespace
