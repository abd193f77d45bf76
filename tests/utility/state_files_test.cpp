// Every small state file a program rewrites is replaced durably: each writer, run as a process
// under strace, replaces its file through a temporary file, synced, renamed over it, with the
// folder synced after; and killed at the entry of each of those steps it leaves the old
// content or the new one, never an empty or cut file. (The reboot count of the bus bridge and
// the saved tree of the broker are tested with those programs.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qo_file_trace.h"
#include "qo_program.h"
#include "qo_runner_folder.h"
#include "qo_test_support.h"

namespace {

constexpr int kPatienceMs = 20000;
const char kConf[] = "# kept\n# LNX_VUM_DEBG_LOGGER log level\n*.err\t\t /var/log/syslog.txt\n*.info /x\n";
const char kAbsent[] = "<absent>";

struct StateFile {
    std::string path;                              // under the root
    std::string old;                               // kAbsent: no file before
    std::function<bool(const std::string&)> isNew;  // the content the writer means to leave
};

struct Writer {
    const char* name;
    std::map<std::string, std::string> before;  // files made first (under the root)
    std::vector<StateFile> files;
};

std::function<bool(const std::string&)> equals(const std::string& text) {
    return [text](const std::string& found) { return found == text; };
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> table = {
        {"boot-bad",
         {{"/media/mmcblk0p1/mmcblk0p2.boot", "0"}},
         {{"/media/mmcblk0p1/mmcblk0p2.boot", "0", equals("9")}}},
        {"boot-select",
         {{"/media/mmcblk0p1/primary.boot", "2"}, {"/media/mmcblk0p1/mmcblk0p3.boot", "9"}},
         {{"/media/mmcblk0p1/primary.boot", "2", equals("3")},
          {"/media/mmcblk0p1/mmcblk0p3.boot", "9", equals("0")}}},
        {"udhcpd",
         {{"/etc/udhcpd.conf", "# the last plan\n"}},
         {{"/etc/udhcpd.conf", "# the last plan\n",
           [](const std::string& text) {
               return text.rfind("# Sample udhcpd configuration file", 0) == 0 && text.find("172.16.0.20") !=
                      std::string::npos && text.back() == '\n';
           }}}},
        {"syslog-conf",
         {{"/etc/syslog.conf", kConf}},
         {{"/etc/syslog.conf", kConf,
           equals("# kept\n# LNX_VUM_DEBG_LOGGER log level\n*.debug\t\t /vum/data/logs/debug/syslog.txt\n"
                  "*.info /x\n")}}},
        // A file whose first line is no time stays; the next one of the ring is started with
        // the time line and the build line.
        {"debug-ring",
         {{"/vum/data/logs/debug/DEBG0003.LOG", "no time\n"}, {"/vum/data/logs/debug/syslog.txt", ""}},
         {{"/vum/data/logs/debug/DEBG0004.LOG", kAbsent,
           [](const std::string& text) {
               const std::string build = "Build \"01.03.0372\"\n";
               return text.size() > build.size() + 20 && text.find('\n') == text.size() - build.size() - 1 &&
                      text.compare(text.size() - build.size(), build.size(), build) == 0;
           }}}},
    };
    return table;
}

std::string contentOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? qotest::readFile(path) : kAbsent;
}

void makeFiles(const std::string& root, const Writer& writer) {
    for (const auto& file : writer.before) {
        for (size_t slash = file.first.find('/', 1); slash != std::string::npos;
             slash = file.first.find('/', slash + 1))
            mkdir((root + file.first.substr(0, slash)).c_str(), 0755);
        qotest::writeFile(root + file.first, file.second);
    }
}

// The writer run under the strace command: its exit status (137 when killed), or -1.
int runWriter(const std::string& root, const std::string& runner, std::vector<std::string> command,
              const Writer& writer) {
    command.insert(command.end(), {STATE_FILE_WRITERS, writer.name});
    qotest::ProgramProcess run(writer.name, root, command, {{"QO_RUNNER_DIR", runner}});
    return run.waitExit(kPatienceMs);
}

TEST(StateFiles, EachWriterReplacesItsFileThroughASyncedTemporaryAndSyncsTheFolder) {
    qotest::RunnerFolder runner;
    for (const Writer& writer : writers()) {
        for (const StateFile& file : writer.files) {
            SCOPED_TRACE(std::string(writer.name) + " " + file.path);
            qotest::TempDir root;
            makeFiles(root.path(), writer);
            const std::string path = root.path() + file.path;
            const std::string log = root.path() + "/record.txt";
            ASSERT_EQ(runWriter(root.path(), runner.path(), qotest::replaceTraceCommand(log, path), writer), 0)
                << qotest::readFile(root.path() + "/" + writer.name + ".log");
            EXPECT_TRUE(file.isNew(contentOf(path))) << contentOf(path);
            EXPECT_EQ(qotest::replaceFault(qotest::readFile(log), path), "") << qotest::readFile(log);
        }
    }
}

TEST(StateFiles, AWriterKilledAtEachStepLeavesTheOldOrTheNewContent) {
    qotest::RunnerFolder runner;
    for (const Writer& writer : writers()) {
        for (const StateFile& file : writer.files) {
            for (const qotest::ReplaceStep& step : qotest::replaceSteps()) {
                SCOPED_TRACE(std::string(writer.name) + " " + file.path + ", killed at " + step.name);
                qotest::TempDir root;
                makeFiles(root.path(), writer);
                const std::string path = root.path() + file.path;
                const std::string log = root.path() + "/record.txt";
                EXPECT_EQ(runWriter(root.path(), runner.path(), qotest::replaceKillCommand(log, path, step), writer),
                          137)
                    << "not killed there: " << qotest::readFile(log);
                const std::string left = contentOf(path);
                EXPECT_TRUE(left == file.old || file.isNew(left)) << "left: \"" << left << "\"";
                // Before the rename nothing of the new content is in the file's place.
                if (std::string(step.calls).find("rename") != std::string::npos) {
                    EXPECT_EQ(left, file.old);
                }
            }
        }
    }
}

}  // namespace
