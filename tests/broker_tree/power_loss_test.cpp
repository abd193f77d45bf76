// Power cuts during saves. A process killed in the middle of a save leaves the page cache
// behind, so it shows nothing of what a power loss would lose. Here the file operations of
// two saves are recorded with strace; then, for a cut after each of them, the folders that a
// power loss could leave are rebuilt (what was written but not yet synced may be lost, in
// part or whole, and folder changes not yet synced likewise) and a start is made from each.
// It must load the tree being saved or the one before it, and once a save has returned, that
// save's tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "qo_file_trace.h"
#include "tree_test_support.h"

using namespace treetest;
using namespace std::chrono_literals;

namespace {

// Marks travel through the trace as opens of paths holding this text. The reader looks for it
// anywhere in an opened path, so no real file may carry it in its name.
const char kMark[] = "qo-power-mark-";

// One operation on the saved tree's folder, as the disk sees it.
struct FileOp {
    enum Kind { kCreate, kTruncate, kWrite, kRename, kUnlink, kSyncFile, kSyncFolder, kSyncAll, kMark };
    explicit FileOp(Kind k) : kind(k) {}
    Kind kind;
    // A number the reader hands out itself, counting from 1, not the one of the file system. It
    // stays -1 for operations that concern no single file.
    int inode = -1;    // create, truncate, write, sync of a file
    std::string name;  // create, rename (from), unlink; the mark's text
    std::string to;    // rename
    size_t offset = 0; // write: where; truncate: the new length
    std::string bytes; // write

    // The split follows what each fsync covers: the content of a file is kept by an fsync of that
    // file, its name by an fsync of the folder. A create therefore counts as a folder change.
    bool isData() const { return kind == kTruncate || kind == kWrite; }
    bool isFolder() const { return kind == kCreate || kind == kRename || kind == kUnlink; }
    std::string describe() const {
        switch (kind) {
            case kCreate: return "create " + name + " #" + std::to_string(inode);
            case kTruncate: return "truncate #" + std::to_string(inode) + " to " + std::to_string(offset);
            case kWrite:
                return "write #" + std::to_string(inode) + " " + std::to_string(bytes.size()) + " bytes at " +
                       std::to_string(offset);
            case kRename: return "rename " + name + " -> " + to;
            case kUnlink: return "unlink " + name;
            case kSyncFile: return "fsync #" + std::to_string(inode);
            case kSyncFolder: return "fsync folder";
            case kSyncAll: return "sync";
            case kMark: return "mark " + name;
        }
        return "?";
    }
};

// A folder: names to inodes, inodes to their content.
struct Folder {
    std::map<std::string, int> names;
    std::map<int, std::string> content;

    // Operations may be left out of a replay, so each case has to cope with a state its
    // predecessors did not prepare. Marks and syncs change nothing here.
    void apply(const FileOp& op) {
        switch (op.kind) {
            case FileOp::kCreate:
                names[op.name] = op.inode;
                content[op.inode].clear();
                break;
            case FileOp::kTruncate:
                // Also lengthens the file, with zero bytes, when the new length is beyond the end.
                content[op.inode].resize(op.offset, '\0');
                break;
            case FileOp::kWrite: {
                std::string& text = content[op.inode];
                // A write past the end fills the gap with zeros: with 3 bytes present, 2 bytes at
                // offset 5 give a length of 7, and bytes 3 and 4 are zero. The gap also appears
                // when an earlier write was lost.
                if (text.size() < op.offset + op.bytes.size()) text.resize(op.offset + op.bytes.size(), '\0');
                text.replace(op.offset, op.bytes.size(), op.bytes);
                break;
            }
            case FileOp::kRename: {
                auto from = names.find(op.name);
                if (from == names.end()) break;
                const int inode = from->second;
                names.erase(from);
                // Takes over the target name if it exists. The replaced inode keeps its content in
                // the map but has no name any more, so files() leaves it out.
                names[op.to] = inode;
                break;
            }
            case FileOp::kUnlink:
                names.erase(op.name);
                break;
            default:
                break;
        }
    }
    // Joins names to content. Data whose create was lost does not show up, and a name whose data
    // was lost shows up as an empty or older file.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : names) {
            auto text = content.find(entry.second);
            out[entry.first] = text == content.end() ? "" : text->second;
        }
        return out;
    }
};

// Strips blanks only, not tabs or line ends; a text of nothing but blanks becomes empty.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The arguments of one traced call, split at its top-level commas.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < text.size()) {
                // Takes the escaped character along unseen, so that an escaped quote does not end
                // the string.
                current += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(Trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    // Without this check a call with no arguments, such as sync(), would yield one empty argument.
    if (!Trim(current).empty()) out.push_back(Trim(current));
    return out;
}

// The bytes of every quoted string in the text, one after the other (strace -xx writes each
// byte as \xHH). False when strace shortened a string.
bool Unquote(const std::string& text, std::string& bytes) {
    bytes.clear();
    size_t at = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] != '\\') {
                bytes += text[at];
                continue;
            }
            const char escape = text[++at];
            if (escape == 'x') {
                // For \x41 the two digits after the x are read as hex, giving the byte 0x41.
                // Moving on by 2 stops at the last digit, and the loop's own step passes it.
                bytes += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else if (escape == 'n') {
                bytes += '\n';
            } else if (escape == 't') {
                bytes += '\t';
            } else {
                bytes += escape;
            }
        }
        ++at;
        // strace puts the dots directly after the closing quote, so they are looked for there,
        // outside the string; dots within the data do not count.
        if (text.compare(at, 3, "...") == 0) return false;
    }
    return true;
}

// Turns an strace log of one process into the operations on the folder, starting from the
// files it held before.
class TraceReader {
public:
    // The files present before get the first inode numbers, and files created in the trace
    // continue from there, so no number is used twice.
    TraceReader(const std::string& folder, const std::map<std::string, std::string>& before) : folder_(folder) {
        for (const auto& file : before) {
            const int inode = nextInode_++;
            now_.names[file.first] = inode;
            now_.content[inode] = file.second;
        }
    }
    const Folder& start() const { return start_; }
    std::vector<FileOp> ops;
    std::string error;

    void read(const std::string& log) {
        // Keeps the state before the first operation, since now_ changes with each one.
        // AfterPowerCut replays onto this copy, so start() is of use only after read().
        start_ = now_;
        for (const auto& entry : qotest::traceLines(log)) handle(Trim(entry.second));
    }

private:
    struct Open {
        int inode = -1;
        // Tracked here because a traced write does not say where in the file it lands.
        size_t position = 0;
        bool folder = false;
    };

    // The name within the folder, or "" for a path elsewhere; a mark sets `mark`.
    std::string inFolder(const std::string& path, std::string* mark = nullptr) const {
        const size_t at = path.find(kMark);
        // sizeof counts the closing zero of the array, hence the -1: a path ending in
        // qo-power-mark-2 gives the mark "2".
        if (at != std::string::npos && mark) *mark = path.substr(at + sizeof kMark - 1);
        // The slash belongs to the comparison, otherwise a neighbour whose name merely begins like
        // the folder would match.
        if (path.compare(0, folder_.size() + 1, folder_ + "/") != 0) return "";
        const std::string name = path.substr(folder_.size() + 1);
        return name.find('/') == std::string::npos ? name : "";
    }

    // Applying at once keeps the names current for the calls that follow: an open after a rename
    // must find the inode under its new name.
    void add(const FileOp& op) {
        now_.apply(op);
        ops.push_back(op);
    }

    // Example: "close(3)      = 0" gives the name close, the one argument 3 and the result 0.
    // Lines of another form, such as signal notices, are dropped.
    void handle(const std::string& call) {
        // name(arguments) = result, the result often aligned with blanks
        const size_t open = call.find('(');
        const size_t equals = call.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos || equals < open) return;
        // Searches backwards from the blank before the equals sign, over the padding, to the
        // bracket that closes the arguments.
        const size_t close = call.find_last_not_of(' ', equals);
        if (call[close] != ')') return;
        const std::string name = call.substr(0, open);
        const std::vector<std::string> args = SplitArguments(call.substr(open + 1, close - open - 1));
        // Reading stops at the first character that is not part of the number, so "-1 ENOENT
        // (...)" gives -1.
        const long result = std::strtol(call.c_str() + equals + 3, nullptr, 10);
        // A missing argument gives an empty text. A shortened string would make the rebuilt files
        // wrong without notice, so it is kept as an error that the test checks after reading.
        auto text = [&](size_t i) {
            std::string bytes;
            if (i < args.size() && !Unquote(args[i], bytes)) error = "strace shortened a string: " + call.substr(0, 80);
            return bytes;
        };
        auto number = [&](size_t i) { return i < args.size() ? std::strtol(args[i].c_str(), nullptr, 0) : -1L; };

        if (name == "open" || name == "openat" || name == "creat") {
            const size_t p = name == "openat" ? 1 : 0;
            std::string mark;
            const std::string path = text(p);
            const std::string file = inFolder(path, &mark);
            if (!mark.empty()) {
                FileOp op(FileOp::kMark);
                op.name = mark;
                ops.push_back(op);
            }
            // Must come after the mark is recorded: marks are opens of files that do not exist, so
            // their result is negative.
            if (result < 0) return;
            const std::string flags =
                name == "creat" ? "O_WRONLY|O_CREAT|O_TRUNC" : (p + 1 < args.size() ? args[p + 1] : "");
            Open entry;
            // Remembers a descriptor of the folder itself, so that an fsync on it counts as one of
            // the folder changes.
            if (path == folder_) {
                entry.folder = true;
            } else if (!file.empty()) {
                auto known = now_.names.find(file);
                // O_CREAT on a name that already exists creates nothing, so only an unknown name
                // gives a create. The inode comes from now_, which reflects all calls so far.
                if (known == now_.names.end() && flags.find("O_CREAT") != std::string::npos) {
                    FileOp op(FileOp::kCreate);
                    op.name = file;
                    op.inode = nextInode_++;
                    add(op);
                    entry.inode = op.inode;
                } else if (known != now_.names.end()) {
                    entry.inode = known->second;
                    // The emptying is an operation of its own with length 0, the default offset.
                    // It can reach the disk without the writes after it, which leaves an empty
                    // file.
                    if (flags.find("O_TRUNC") != std::string::npos &&
                        (flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos)) {
                        FileOp op(FileOp::kTruncate);
                        op.inode = entry.inode;
                        add(op);
                    }
                }
            } else {
                return;
            }
            fds_[result] = entry;
            return;
        }
        if (name == "close") {
            // Descriptor numbers are reused. A stale entry would credit the writes of the next
            // file opened under this number to the old one.
            fds_.erase(number(0));
            return;
        }
        // Calls whose first argument is a path, and sync, get a meaningless lookup here; their
        // branches below do not use it.
        auto fd = fds_.find(number(0));
        if (name == "write" || name == "pwrite64" || name == "writev") {
            if (fd == fds_.end() || fd->second.inode < 0 || result <= 0) return;
            FileOp op(FileOp::kWrite);
            op.inode = fd->second.inode;
            // The result may be less than what was asked for: of 10 bytes with a result of 6, only
            // the first 6 were written, and the position moves by 6.
            op.bytes = text(1).substr(0, (size_t)result);
            // pwrite64 names its offset as the fourth argument and leaves the position of the
            // descriptor alone; the other two write at the position and move it.
            op.offset = name == "pwrite64" ? (size_t)number(3) : fd->second.position;
            if (name != "pwrite64") fd->second.position += (size_t)result;
            add(op);
            return;
        }
        if (name == "ftruncate") {
            if (fd == fds_.end() || fd->second.inode < 0 || result != 0) return;
            FileOp op(FileOp::kTruncate);
            op.inode = fd->second.inode;
            op.offset = (size_t)number(1);
            add(op);
            return;
        }
        if (name == "lseek") {
            // The result of lseek is the new position from the start of the file, whichever way
            // the offset was given.
            if (fd != fds_.end() && result >= 0) fd->second.position = (size_t)result;
            return;
        }
        if (name == "fsync" || name == "fdatasync") {
            // A failed fsync promises nothing, so it must not count as one.
            if (fd == fds_.end() || result != 0) return;
            FileOp op(fd->second.folder ? FileOp::kSyncFolder : FileOp::kSyncFile);
            op.inode = fd->second.inode;
            add(op);
            return;
        }
        if (name == "sync" || name == "syncfs") {
            if (result == 0) add(FileOp(FileOp::kSyncAll));
            return;
        }
        if (name == "rename" || name == "renameat" || name == "renameat2") {
            const bool at = name != "rename";
            // The *at forms have a folder descriptor before each path, which puts the paths at 1
            // and 3 instead of 0 and 1.
            const std::string from = inFolder(text(at ? 1 : 0));
            const std::string to = inFolder(text(at ? 3 : 1));
            if (result != 0 || from.empty() || to.empty()) return;
            FileOp op(FileOp::kRename);
            op.name = from;
            op.to = to;
            add(op);
            return;
        }
        if (name == "unlink" || name == "unlinkat") {
            const std::string file = inFolder(text(name == "unlinkat" ? 1 : 0));
            if (result != 0 || file.empty()) return;
            FileOp op(FileOp::kUnlink);
            op.name = file;
            add(op);
        }
    }

    std::string folder_;
    Folder now_, start_;
    std::map<long, Open> fds_;
    int nextInode_ = 1;
};

// Whether operation j is on the disk for sure once the first `cut` operations were done: a
// later fsync of its file (data) or of the folder (folder changes), or a sync.
bool Synced(const std::vector<FileOp>& ops, size_t j, size_t cut) {
    for (size_t later = j + 1; later < cut; ++later) {
        const FileOp& sync = ops[later];
        if (sync.kind == FileOp::kSyncAll) return true;
        if (ops[j].isData() && sync.kind == FileOp::kSyncFile && sync.inode == ops[j].inode) return true;
        if (ops[j].isFolder() && sync.kind == FileOp::kSyncFolder) return true;
    }
    return false;
}

// The folders a power cut after the first `cut` operations may leave: everything synced, and
// of the rest every prefix in order, all folder changes without the data, and all data
// without the folder changes.
std::vector<Folder> AfterPowerCut(const Folder& start, const std::vector<FileOp>& ops, size_t cut) {
    std::vector<size_t> open;
    for (size_t j = 0; j < cut; ++j)
        if ((ops[j].isData() || ops[j].isFolder()) && !Synced(ops, j, cut)) open.push_back(j);
    std::vector<std::set<size_t>> kept;
    // The empty prefix loses everything unsynced; the full one loses nothing, like a killed
    // process.
    for (size_t n = 0; n <= open.size(); ++n) kept.emplace_back(open.begin(), open.begin() + (long)n);
    std::set<size_t> folderOnly, dataOnly;
    for (size_t j : open) (ops[j].isFolder() ? folderOnly : dataOnly).insert(j);
    kept.push_back(folderOnly);
    kept.push_back(dataOnly);

    std::vector<Folder> out;
    for (const std::set<size_t>& survivors : kept) {
        Folder folder = start;
        for (size_t j = 0; j < cut; ++j) {
            if (!ops[j].isData() && !ops[j].isFolder()) continue;
            // Replays in the recorded order onto a fresh copy of the start. A rename that survives
            // without the write before it thus puts an incomplete file under the final name, the
            // case an fsync before the rename prevents.
            if (survivors.count(j) || Synced(ops, j, cut)) folder.apply(ops[j]);
        }
        out.push_back(folder);
    }
    return out;
}

// A file that is missing or cannot be opened reads as empty; the wait for strace relies on this
// while there is no log yet.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The regular files of a folder with their content.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files[entry->d_name] = ReadWhole(path);
    }
    closedir(dir);
    return files;
}

class PowerLossTest : public TreeTest {
protected:
    void SetName(DataMgr& tree, const std::string& name) {
        ASSERT_EQ(0, Publish(tree, R"({"system":{"config":{"name":")" + name + R"("}}})", QO_INTERNAL));
    }
    // The name a start from the folder's files loads.
    std::string StartFrom(const std::map<std::string, std::string>& files) {
        const std::string folder = root->path("/vum/data");
        for (const auto& old : FilesIn(folder)) unlink((folder + "/" + old.first).c_str());
        for (const auto& file : files) {
            std::ofstream out(folder + "/" + file.first, std::ios::binary | std::ios::trunc);
            out << file.second;
        }
        DataMgr start;
        if (start.Init(nullptr) != 0) return "<no start>";
        const std::string text = Get(start, "/system/config/name");
        start.Terminate();
        const std::string prefix = R"({"system":{"config":{"name":")";
        if (text.compare(0, prefix.size(), prefix) != 0) return "<unreadable>";
        // Cuts off the 4 closing characters, a quote and three braces: a text of 34 characters
        // with the prefix of 29 leaves 34 - 29 - 4 = 1, the name itself.
        return text.substr(prefix.size(), text.size() - prefix.size() - 4);
    }
};

// Runs strace on the process and waits until it reports the process's calls; its pid, or -1.
pid_t TraceProcess(pid_t pid, const std::string& log) {
    const std::string target = std::to_string(pid);
    // Returns right after the fork; that strace has attached shows only in the log, which the
    // caller has to watch.
    const pid_t tracer = fork();
    if (tracer == 0) {
        // -xx gives the hex form that Unquote reads, and the large -s keeps whole writes in the
        // log. The reader sees only the calls listed here, so a further kind of call used by a
        // save needs an entry both here and in handle().
        execlp("strace", "strace", "-f", "-qq", "-xx", "-s", "16000000", "-o", log.c_str(), "-e",
               "trace=open,openat,creat,write,pwrite64,writev,lseek,ftruncate,fsync,fdatasync,sync,syncfs,"
               "rename,renameat,renameat2,unlink,unlinkat,close",
               "-p", target.c_str(), static_cast<char*>(nullptr));
        // Reached only if strace could not be run. _exit leaves the exit handlers and buffers
        // copied from the test process alone.
        _exit(127);
    }
    return tracer;
}

}  // namespace

TEST_F(PowerLossTest, EveryCutInTwoSavesLoadsTheTreeBeingSavedOrTheOneBefore) {
    // Before: a saved tree "B" and its backup "A".
    SetName(*dm, "A");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    SetName(*dm, "B");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    // The tree is shut down before the folder is read, so that the files listed are final and the
    // writer works on the folder alone.
    dm->Terminate();
    dm.reset();
    const std::string folder = root->path("/vum/data");
    const std::map<std::string, std::string> before = FilesIn(folder);
    const std::string log = root->dir() + "/strace.log";
    // The first is already saved; save i writes trees[i]. Mark i stands before save i, and mark 3
    // closes the second save.
    const std::vector<std::string> trees = {"B", "C", "D"};

    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Knocks (a mark) until the parent, which sees the knocks once strace is attached,
        // says go; then two saves between marks.
        auto mark = [&](const std::string& text) { ::open((root->dir() + "/" + kMark + text).c_str(), O_RDONLY); };
        DataMgr tree;
        if (tree.Init(nullptr) != 0) _exit(2);
        // Sent only after Init, so that strace is attached to a tree already loaded and the trace
        // holds the saves rather than the start.
        if (write(ready[1], "r", 1) != 1) _exit(3);
        // Without this the read below would block and no knock would reach the trace. Now it
        // returns -1 until the parent's byte is there.
        fcntl(go[0], F_SETFL, O_NONBLOCK);
        char c = 0;
        for (int i = 0; read(go[0], &c, 1) != 1; ++i) {
            if (i > 60000) _exit(4);
            mark("knock");
            usleep(1000);
        }
        for (size_t i = 1; i < trees.size(); ++i) {
            mark(std::to_string(i));
            if (Publish(tree, R"({"system":{"config":{"name":")" + trees[i] + R"("}}})", QO_INTERNAL) != 0 ||
                tree.SaveDataTree(false) != 0)
                _exit(5);
        }
        mark(std::to_string(trees.size()));
        // Ends without running the destructor of the tree, so nothing it might do follows the last
        // mark.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    const pid_t tracer = TraceProcess(writer, log);
    ASSERT_GT(tracer, 0);
    bool attached = false;
    int tracerStatus = -1;
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < 60s;) {
        // Any content proves that strace is attached and reports calls, since the writer knocks
        // about every millisecond.
        if (!ReadWhole(log).empty()) {
            attached = true;
            break;
        }
        // Notices a strace that ended early instead of waiting out the minute. This also reaps it
        // and sets tracerStatus, whose -1 otherwise tells the code below that it still has to be
        // killed.
        if (waitpid(tracer, &tracerStatus, WNOHANG) == tracer) break;
        std::this_thread::sleep_for(5ms);
    }
    if (!attached) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        if (tracerStatus == -1) {
            kill(tracer, SIGKILL);
            waitpid(tracer, &tracerStatus, 0);
        }
        FAIL() << "strace could not trace the writer (exit status " << WEXITSTATUS(tracerStatus)
               << "; 127: strace is missing, tools/deps.sh installs it)";
    }
    ASSERT_EQ(1, write(go[1], "g", 1));
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    // strace ends by itself once the writer is gone. The log is read only after that, as its last
    // lines might be missing before.
    ASSERT_EQ(tracer, waitpid(tracer, &tracerStatus, 0));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

    TraceReader reader(folder, before);
    reader.read(ReadWhole(log));
    ASSERT_EQ("", reader.error);
    // Where each save begins and ends among the operations.
    std::map<std::string, size_t> marks;
    // Later marks of the same name overwrite earlier ones, which matters only for the many knocks.
    // The numbered marks occur once each.
    for (size_t j = 0; j < reader.ops.size(); ++j)
        if (reader.ops[j].kind == FileOp::kMark) marks[reader.ops[j].name] = j;
    // Checked for each mark because the lookups with [] below would quietly turn a missing one
    // into index 0.
    for (size_t i = 1; i <= trees.size(); ++i)
        ASSERT_TRUE(marks.count(std::to_string(i))) << ReadWhole(log).substr(0, 2000);
    std::string recorded;
    for (size_t j = marks["1"]; j < reader.ops.size(); ++j) recorded += reader.ops[j].describe() + "\n";
    SCOPED_TRACE("operations:\n" + recorded);
    ASSERT_EQ(reader.start().files(), before);

    LogCapture quiet;
    // The allowed trees belong to the key: the same files may be fine in the middle of a save and
    // wrong once it has returned, so they are tried again then.
    std::set<std::pair<std::map<std::string, std::string>, std::set<std::string>>> tried;
    int failures = 0;
    for (size_t save = 1; save < trees.size(); ++save) {
        const size_t first = marks[std::to_string(save)];
        const size_t done = marks[std::to_string(save + 1)];
        // A cut counts operations, so cut == done covers all before the closing mark. With marks
        // at 10 and 18 the cuts run from 11 to 18; 11 ends on the opening mark and is skipped, 12
        // adds the first operation of the save.
        for (size_t cut = first + 1; cut <= done; ++cut) {
            if (reader.ops[cut - 1].kind == FileOp::kMark && cut != done) continue;
            // Within a save, the tree being saved or the one before; once it returned, its own.
            const std::set<std::string> allowed =
                cut == done ? std::set<std::string>{trees[save]} : std::set<std::string>{trees[save - 1], trees[save]};
            // Replays from the very start for the second save too, so that changes the first save
            // left unsynced can still be lost here.
            for (const Folder& after : AfterPowerCut(reader.start(), reader.ops, cut)) {
                const std::map<std::string, std::string> files = after.files();
                if (!tried.insert({files, allowed}).second) continue;
                const std::string loaded = StartFrom(files);
                if (allowed.count(loaded)) continue;
                std::string left;
                for (const auto& file : files)
                    left += " " + file.first + "(" + std::to_string(file.second.size()) + " bytes)";
                ADD_FAILURE() << "power cut after \"" << reader.ops[cut - 1].describe() << "\" of the save of "
                              << trees[save] << ": the start loaded \"" << loaded << "\" from" << left;
                // Counts over both saves and stops at the fifth failure, as one fault tends to
                // show at many cuts.
                if (++failures >= 5) return;
            }
        }
    }
    // Gives the fixture a running tree again in place of the one reset at the beginning; it starts
    // from the files of the last trial.
    dm = std::make_unique<DataMgr>();
    ASSERT_EQ(0, dm->Init(nullptr));
}
