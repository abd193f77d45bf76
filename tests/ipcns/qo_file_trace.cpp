/*
 * Runs programs under strace and judges from the record whether their file writes were made to
 * last. The command builders empty the record file and return the strace arguments that go before
 * the program's own. After the run, traceLines joins interrupted calls, traceCalls splits them
 * into name, arguments and result, and the fault checks walk those calls in order. Paths are
 * compared as plain text, so a path must be absolute and spelt as the program spells it. The kill
 * commands end the program at a chosen call, which killedCall then reads back from the record.
 */
#include "qo_file_trace.h"

#include "qo_net_rig.h"
#include "qo_program.h"
#include "qo_test_support.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

namespace qotest {

// A joined call stands where its resumption stood, so the result follows the order in which calls
// ended, not began. Halves are matched by process id, since lines of other threads can come
// between them. A call that is never resumed is left out.
std::vector<std::pair<std::string, std::string>> traceLines(const std::string& record) {
    std::vector<std::pair<std::string, std::string>> joined;
    std::map<std::string, std::string> unfinished;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string pid = line.substr(0, space);
        // strace pads the process id with blanks.
        const size_t begin = line.find_first_not_of(' ', space);
        if (begin == std::string::npos) continue;
        std::string text = line.substr(begin);
        const std::string pause = " <unfinished ...>";
        if (text.size() > pause.size() && text.compare(text.size() - pause.size(), pause.size(), pause) == 0) {
            // Only the pause mark is cut off: "write(3</a>, "x", 1" kept here and ") = 1" from the
            // resumption make one whole call again.
            unfinished[pid] = text.substr(0, text.size() - pause.size());
            continue;
        }
        if (text.rfind("<... ", 0) == 0) {
            const size_t resumed = text.find("resumed>");
            if (resumed == std::string::npos) continue;
            text = unfinished[pid] + text.substr(resumed + 8);
        }
        joined.emplace_back(pid, text);
    }
    return joined;
}

// A line needs an opening bracket and a later " = " to count as a call, which drops notices of
// signals and exits. The last " = " is taken because data shown in the arguments may hold the same
// characters.
std::vector<TraceCall> traceCalls(const std::string& record) {
    std::vector<TraceCall> calls;
    for (const auto& entry : traceLines(record)) {
        const std::string& text = entry.second;
        const size_t open = text.find('(');
        const size_t equals = text.rfind(") = ");
        const size_t spaced = text.rfind(" = ");
        if (open == std::string::npos || spaced == std::string::npos || spaced < open) continue;
        TraceCall call;
        call.name = text.substr(0, open);
        // strace pads short calls with blanks before the equals sign. In "close(3)   = 0" there is
        // no ") = ", so the search goes back over the blanks to the bracket at index 7; with the
        // opening one at index 5 the arguments are the one character "3".
        const size_t close = equals != std::string::npos ? equals : text.find_last_not_of(' ', spaced);
        call.arguments = text.substr(open + 1, close > open ? close - open - 1 : 0);
        // The number ends at the first character that is no digit: "3</a/b>" gives 3 and "-1
        // ENOENT (...)" gives -1. The checks below treat a negative result as a call that had no
        // effect.
        call.result = std::strtol(text.c_str() + spaced + 3, nullptr, 10);
        if (text.compare(spaced + 3, 1, "?") == 0) continue;  // killed inside the call
        calls.push_back(call);
    }
    return calls;
}

namespace {

// A call missing from this set cannot be seen by the checks. close is here for appendSyncFault,
// which must notice a descriptor closed before its sync.
const char kFileCalls[] =
    "trace=open,openat,creat,write,pwrite64,writev,ftruncate,fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,"
    "close";

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The quoted strings of a call's arguments, in order.
std::vector<std::string> quoted(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
        std::string value;
        // A backslash is dropped and the character after it kept, so an escaped quote does not end
        // the string. The loop stops on the closing quote, and the outer search goes on behind it.
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) ++at;
            value += text[at];
        }
        out.push_back(value);
    }
    return out;
}

// The path strace -y shows for the first argument, a descriptor: "3</a/b>" gives "/a/b".
std::string descriptorPath(const std::string& arguments) {
    const size_t open = arguments.find('<');
    const size_t comma = arguments.find(',');
    // A '<' behind the first comma belongs to a later argument, so it must not be taken for the
    // first one's path.
    if (open == std::string::npos || (comma != std::string::npos && comma < open)) return "";
    const size_t close = arguments.find('>', open);
    return close == std::string::npos ? "" : arguments.substr(open + 1, close - open - 1);
}



// The leak checker of the sanitizer builds cannot run under ptrace and would fail the program
// at its end.
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

// strace opens its record with the real user id when that differs from the effective one (a
// test run under another real user for its queue budget): the record is made beforehand,
// writable by all, in a folder all may pass through.
const std::string& openRecord(const std::string& log) {
    writeFile(log, "");
    chmod(log.c_str(), 0666);
    struct stat folder {};
    const std::string above = folderOf(log);
    // Group and others gain the right to pass through and nothing more: 0700 becomes 0711.
    if (stat(above.c_str(), &folder) == 0) chmod(above.c_str(), (folder.st_mode & 07777) | 0011);
    return log;
}

}  // namespace

// The kill comes as a call is entered, so a kill at the rename still finds the old content in
// place. Only the folder's sync comes after the rename, hence its two true flags.
const std::vector<ReplaceStep>& replaceSteps() {
    static const std::vector<ReplaceStep> steps = {
        {"opening the temporary file", "open,openat,creat", false, false},
        {"writing the temporary file", "write,pwrite64,writev", false, false},
        {"syncing the temporary file", "fsync,fdatasync", false, false},
        {"renaming it over the file", "rename,renameat,renameat2", false, false},
        {"syncing the folder", "fsync,fdatasync", true, true},
    };
    return steps;
}

// Building the command already empties the record, so an earlier one must be read before this. -f
// follows threads and puts the process id before each line, which traceLines cuts off, and -y adds
// the paths that descriptorPath reads. -E sets the variable for the program alone.
std::vector<std::string> replaceTraceCommand(const std::string& log, const std::string& path) {
    return {realProgram("strace"), "-f", "-qq", "-y", "-E", kNoLeakCheck, "-o", openRecord(log),
            "-e", kFileCalls, "-P", path, "-P", path + ".tmp", "-P", folderOf(path)};
}

std::vector<std::string> replaceKillCommand(const std::string& log, const std::string& path, const ReplaceStep& step) {
    // The temporary file and the folder are synced with the same calls, so the path filter alone
    // tells those two steps apart.
    const std::string on = step.onFolder ? folderOf(path) : path + ".tmp";
    return {realProgram("strace"), "-f", "-qq", "-y", "-E", kNoLeakCheck, "-o", openRecord(log),
            "-e", std::string("trace=") + step.calls,
            "-e", std::string("inject=") + step.calls + ":signal=KILL:when=1", "-P", on};
}

std::vector<std::string> killAtCallCommand(const std::string& log, const std::string& call, int when,
                                           const std::vector<std::string>& paths) {
    // The killing call is traced as well as injected, as killedCall needs its line in the record.
    // For "fsync" and 2 the last option reads "inject=fsync:signal=KILL:when=2".
    std::vector<std::string> command = {realProgram("strace"), "-f", "-qq", "-y", "-E", kNoLeakCheck,
                                        "-o", openRecord(log), "-e", "trace=" + call,
                                        "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(when)};
    for (const std::string& path : paths) command.insert(command.end(), {"-P", path});
    return command;
}

std::string killedCall(const std::string& record) {
    // The call the kill came in shows no result ("= ?").
    for (const auto& entry : traceLines(record)) {
        const std::string& text = entry.second;
        const size_t open = text.find('(');
        const size_t result = text.rfind(" = ?");
        if (open == std::string::npos || result == std::string::npos) continue;
        const std::string name = text.substr(0, open), arguments = text.substr(open + 1);
        // A call given a name shows it; one given a descriptor shows the descriptor's path.
        const std::vector<std::string> names = quoted(arguments);
        // For a rename the first quoted name is the old one, so that is the path reported, not the
        // target.
        const bool named = name.compare(0, 4, "open") == 0 || name == "creat" || name.compare(0, 6, "rename") == 0;
        return name + " " + (named && !names.empty() ? names[0] : descriptorPath(arguments));
    }
    return "";
}

std::vector<std::string> fileTraceCommand(const std::string& log, const std::vector<std::string>& paths) {
    std::vector<std::string> command = {realProgram("strace"), "-f", "-qq", "-y", "-E", kNoLeakCheck,
                                        "-o", openRecord(log), "-e", kFileCalls};
    for (const std::string& path : paths) command.insert(command.end(), {"-P", path});
    return command;
}

// The kernel lists a thread's children as process ids parted by blanks, and the main thread has
// the id of its process. strtol reads the first of them.
pid_t tracedProgram(pid_t strace) {
    const std::string task = "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace);
    const std::string children = readFile(task + "/children");
    return children.empty() ? -1 : (pid_t)std::strtol(children.c_str(), nullptr, 10);
}

int stopTraced(ProgramProcess& strace, int termMs) {
    // Looked up before any signal is sent, because the child is no longer listed once it has ended
    // and been reaped.
    const pid_t program = tracedProgram(strace.pid());
    if (program > 0) kill(program, SIGTERM);
    int status = strace.waitExit(termMs);
    // A status of -1 is taken to mean that strace still runs. The second wait has the same limit,
    // so the two together can take twice termMs before strace itself is stopped.
    if (status == -1 && program > 0) {
        kill(program, SIGKILL);
        status = strace.waitExit(termMs);
    }
    return status == -1 ? strace.stop() : status;
}

int stopTracedOnceSynced(ProgramProcess& strace, const std::string& log, TraceCheck check, const std::string& path,
                         int waitMs) {
    // The outcome of the wait is dropped and the program is stopped either way, so the caller must
    // still judge the final record. The whole record is read again every 50 ms.
    waitUntil([&] { return check(readFile(log), path).empty(); }, waitMs, std::chrono::milliseconds(50));
    return stopTraced(strace);
}

int completedCalls(const std::string& record, const std::vector<std::string>& names, const std::string& path) {
    int count = 0;
    for (const TraceCall& call : traceCalls(record)) {
        if (call.result < 0 || std::find(names.begin(), names.end(), call.name) == names.end()) continue;
        const std::vector<std::string> given = quoted(call.arguments);
        // A call counts once even if it names the path twice. A rename counts whether the path is
        // its source or its target.
        if (descriptorPath(call.arguments) == path || std::find(given.begin(), given.end(), path) != given.end())
            ++count;
    }
    return count;
}

// A sync clears only the descriptor it was made on, even if another one is open on the same file.
// For a write and fsync on 3, then a write on 4 and its close, the answer is the fault of closing
// without a sync.
std::string appendSyncFault(const std::string& record, const std::string& path) {
    // Per descriptor (the threads of a program share them): written since its last sync.
    std::map<std::string, bool> unsynced;
    int writes = 0;
    for (const TraceCall& call : traceCalls(record)) {
        // Failed calls are passed over, so a sync that returned an error does not count as one.
        if (call.result < 0 || descriptorPath(call.arguments) != path) continue;
        // "3</a/b>, ..." gives "3". Once closed without a fault the number stands as synced, so a
        // later open may get the same number again.
        const std::string fd = call.arguments.substr(0, call.arguments.find('<'));
        if (call.name == "write" || call.name == "pwrite64" || call.name == "writev") {
            unsynced[fd] = true;
            ++writes;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            unsynced[fd] = false;
        } else if (call.name == "close" && unsynced[fd]) {
            return "closed after a write without a sync";
        }
    }
    for (const auto& entry : unsynced)
        if (entry.second) return "written and never synced";
    return writes == 0 ? "never written" : "";
}

// Walks the calls as a small state machine: a temporary file is unsynced or synced, and the folder
// is pending from a rename until its sync. Opening "/a/s.tmp" for writing, write, fsync, rename to
// "/a/s" and fsync of "/a" passes; without the last call the folder is still pending at the end,
// which is a fault.
std::string replaceFault(const std::string& record, const std::string& path) {
    const std::string folder = folderOf(path);
    // The folder itself is ruled out by name because "/" is its own folder: for the path "/b",
    // folderOf("/") would match too.
    auto inFolder = [&](const std::string& p) { return p != path && folderOf(p) == folder && p != folder; };
    struct Temporary {
        bool synced = false;
    };
    std::map<std::string, Temporary> temporaries;
    int replaced = 0;
    bool folderPending = false;
    for (const TraceCall& call : traceCalls(record)) {
        if (call.result < 0) continue;
        const std::vector<std::string> names = quoted(call.arguments);
        const std::string fdPath = descriptorPath(call.arguments);
        if (call.name == "open" || call.name == "openat" || call.name == "creat") {
            if (names.empty()) continue;
            const bool writing = call.name == "creat" || call.arguments.find("O_WRONLY") != std::string::npos ||
                                 call.arguments.find("O_RDWR") != std::string::npos;
            if (names[0] == path && writing) return "the file was opened for writing in place: " + call.arguments;
            // Opening a file for writing starts it as unsynced, even if it was synced under the
            // same name before.
            if (inFolder(names[0]) && writing) temporaries[names[0]] = Temporary();
        } else if (call.name == "write" || call.name == "pwrite64" || call.name == "writev" ||
                   call.name == "ftruncate") {
            if (fdPath == path) return "the file was written in place";
            auto found = temporaries.find(fdPath);
            // A write or truncation after the sync undoes it, so the order sync, write, rename is
            // reported.
            if (found != temporaries.end()) found->second.synced = false;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            if (fdPath == folder) folderPending = false;
            auto found = temporaries.find(fdPath);
            if (found != temporaries.end()) found->second.synced = true;
        } else if (call.name == "sync" || call.name == "syncfs") {
            folderPending = false;
            for (auto& entry : temporaries) entry.second.synced = true;
        } else if (call.name.compare(0, 6, "rename") == 0) {
            if (names.size() < 2 || names[1] != path) continue;
            // Two renames with no folder sync between them are a fault even if a sync follows the
            // second.
            if (folderPending) return "the file was replaced again before the folder was synced";
            auto found = temporaries.find(names[0]);
            if (found == temporaries.end()) return "renamed from " + names[0] + ", not a file written in its folder";
            if (!found->second.synced) return "renamed over the file before its content was synced";
            // The name is forgotten once renamed, so the next replacement has to open its
            // temporary file anew.
            temporaries.erase(found);
            ++replaced;
            folderPending = true;
        }
    }
    if (replaced == 0) return "the file was never replaced";
    if (folderPending) return "the folder was not synced after the rename";
    return "";
}

}  // namespace qotest
