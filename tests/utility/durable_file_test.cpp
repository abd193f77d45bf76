// The durable rewrite of a small state file: the result on disk, and, recorded by strace on a
// real process, the order write -> sync -> rename -> sync of the folder and a kill at each of
// those steps leaving the old or the new content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qo_durable_file.h"
#include "qo_file_trace.h"
#include "qo_program.h"
#include "qo_test_support.h"

namespace {

constexpr int kPatienceMs = 20000;

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

mode_t rightsOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DurableFile, ReplacesTheContentAndSetsTheRights) {
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char* leftover;  // a temporary file left by a killed writer, or null
        mode_t mode;
    } cases[] = {
        {"new file", nullptr, nullptr, 0644},
        {"old file", "3", nullptr, 0644},
        {"owner only", "3", nullptr, 0600},
        {"temporary left by a kill", "3", "torn", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qotest::TempDir folder;
        const std::string path = folder.path() + "/reset.txt";
        if (c.before) qotest::writeFile(path, c.before);
        if (c.leftover) {
            qotest::writeFile(path + ".tmp", c.leftover);
            chmod((path + ".tmp").c_str(), 0666);
        }
        ASSERT_TRUE(qo::replaceFile(path, "0", c.mode));
        EXPECT_EQ(qotest::readFile(path), "0");
        EXPECT_EQ(rightsOf(path), c.mode);
        EXPECT_FALSE(exists(path + ".tmp"));
    }
}

TEST(DurableFile, AFailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
    qotest::TempDir folder;
    // A folder in the file's place: the rename fails.
    const std::string taken = folder.path() + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    EXPECT_FALSE(qo::replaceFile(taken, "new"));
    EXPECT_FALSE(exists(taken + ".tmp"));
    // No folder: nothing can be written.
    EXPECT_FALSE(qo::replaceFile(folder.path() + "/missing/reset.txt", "new"));
    EXPECT_FALSE(exists(folder.path() + "/missing"));
}

// Runs the host under the strace command; its exit status (137 when killed), or -1.
int runTraced(const std::string& root, std::vector<std::string> command, const std::string& way,
              const std::string& path, const std::string& text) {
    command.insert(command.end(), {DURABLE_FILE_HOST, way, path, text});
    qotest::ProgramProcess run("traced", root, command);
    return run.waitExit(kPatienceMs);
}

TEST(DurableFile, TheRecordShowsEachWayOfWriting) {
    struct Case {
        const char* way;
        bool sound;
        const char* fault;  // part of what the record shows for a faulty way
    } cases[] = {
        {"replace", true, ""},
        {"in-place", false, "in place"},
        {"unsynced", false, "before its content was synced"},
        {"folder-unsynced", false, "folder was not synced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        qotest::TempDir root;
        const std::string path = root.path() + "/state/reset.txt";
        ASSERT_EQ(mkdir((root.path() + "/state").c_str(), 0755), 0);
        qotest::writeFile(path, "2");
        const std::string log = root.path() + "/record.txt";
        ASSERT_EQ(runTraced(root.path(), qotest::replaceTraceCommand(log, path), c.way, path, "0"), 0);
        EXPECT_EQ(qotest::readFile(path), "0");
        const std::string fault = qotest::replaceFault(qotest::readFile(log), path);
        if (c.sound)
            EXPECT_EQ(fault, "") << qotest::readFile(log);
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault << "\n" << qotest::readFile(log);
    }
}

TEST(DurableFile, AKillAtEachStepLeavesTheOldOrTheNewContent) {
    for (const qotest::ReplaceStep& step : qotest::replaceSteps()) {
        SCOPED_TRACE(step.name);
        qotest::TempDir root;
        const std::string path = root.path() + "/state/reset.txt";
        ASSERT_EQ(mkdir((root.path() + "/state").c_str(), 0755), 0);
        qotest::writeFile(path, "2");
        const std::string log = root.path() + "/record.txt";
        EXPECT_EQ(runTraced(root.path(), qotest::replaceKillCommand(log, path, step), "replace", path, "0"), 137)
            << "not killed there: " << qotest::readFile(log);
        EXPECT_EQ(qotest::readFile(path), step.newContent ? "0" : "2");
    }
}

}  // namespace
