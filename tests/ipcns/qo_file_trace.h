// A state file rewritten as it must be, seen from outside the program: strace records the
// calls on the file, its temporary file and its folder, and the record shows whether every
// replacement went write -> sync -> rename -> sync of the folder; strace's fault injection
// kills the program at the entry of each of those steps.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qotest {

class ProgramProcess;

// One completed call of an strace record (strace -f: a process id column, padded).
struct TraceCall {
    std::string name, arguments;
    long result = -1;
};
// The completed calls of a record, an interrupted call joined with its resumption; a call
// killed inside is left out.
std::vector<TraceCall> traceCalls(const std::string& record);
// The record's lines as process id and call text (its padding gone), a call interrupted by
// another process ("<unfinished ...>", then "<... name resumed>") joined into one line.
std::vector<std::pair<std::string, std::string>> traceLines(const std::string& record);

// One step of a replacement at which the writer is killed.
struct ReplaceStep {
    const char* name;     // for messages
    const char* calls;    // strace's syscall set
    bool onFolder;        // the call is on the folder (else on the temporary file)
    bool newContent;      // the file holds the new content after a kill here
};
// Opening, writing and syncing the temporary file, the rename, the sync of the folder.
const std::vector<ReplaceStep>& replaceSteps();

// The strace command to put before a program's argv: it records, into `log`, the file calls on
// `path`, on `path` + ".tmp" and on their folder.
std::vector<std::string> replaceTraceCommand(const std::string& log, const std::string& path);
// The strace command that kills the program (and its threads) at the first entry into `step`
// for `path`; strace then ends with status 128 + SIGKILL.
std::vector<std::string> replaceKillCommand(const std::string& log, const std::string& path, const ReplaceStep& step);

// The strace command that kills the program (and its threads) at the `when`-th entry into
// `call` (one system call's name) on any of `paths`, counted for each thread apart as strace
// counts; the record of those calls goes to `log`.
std::vector<std::string> killAtCallCommand(const std::string& log, const std::string& call, int when,
                                           const std::vector<std::string>& paths);
// The call a program run by killAtCallCommand was killed in ("write /a/b": the name and the
// path it was on), from its record; "" when it was not killed in one.
std::string killedCall(const std::string& record);

// The strace command that records, into `log`, the file calls on each of `paths`.
std::vector<std::string> fileTraceCommand(const std::string& log, const std::vector<std::string>& paths);
// The program strace started (its first child), for signals meant for the program; -1 while none.
pid_t tracedProgram(pid_t strace);
// Stops a program run under strace: SIGTERM to the program itself, SIGKILL after termMs, so
// none is left running once strace ends. The exit status strace ends with (the program's).
int stopTraced(ProgramProcess& strace, int termMs = 5000);

// How many calls of the record named in `names` completed without an error on `path` (given
// it by name, or a descriptor of it). strace writes a call's entry before its result, so the
// record may show a call the program has made only in part, or not yet, when its effect on
// the file already shows: wait for this before judging a record up to that call.
int completedCalls(const std::string& record, const std::vector<std::string>& names, const std::string& path);

// A check of a record for `path`: "" when it holds, otherwise what went wrong (appendSyncFault,
// replaceFault).
using TraceCheck = std::string (*)(const std::string& record, const std::string& path);
// stopTraced once `check` of the record in `log` holds for `path`, or after waitMs. A file's
// content shows before the sync that makes it last has returned: a program stopped as soon as
// the file looks right leaves that sync unfinished in the record.
int stopTracedOnceSynced(ProgramProcess& strace, const std::string& log, TraceCheck check, const std::string& path,
                         int waitMs);

// "" when the record of fileTraceCommand shows `path` written at least once and every
// descriptor that wrote to it synced after its last write and before it was closed (data
// appended that a power cut must not take); otherwise what went wrong.
std::string appendSyncFault(const std::string& record, const std::string& path);

// "" when the record of replaceTraceCommand shows `path` replaced at least once and every
// time through a temporary file in its folder, written, synced, renamed over it and the folder
// synced after; otherwise what went wrong.
std::string replaceFault(const std::string& record, const std::string& path);

}  // namespace qotest
