// Runs the command given in IPC, mount and network namespaces of its own: fresh /dev/shm
// (named semaphores live there, which no IPC namespace separates) and /tmp, a
// loopback device only, queue limits raised and the stand-ins for every outside program, so commands
// that a user types against tools/run.sh can run as a test beside another run of the same.
//
//   qo_ns_run [--keep DIR]... COMMAND [ARG...]
//
// Each kept folder (the source and build folders) stays where it is and reachable by any
// user: under /tmp it is brought into the fresh /tmp, and a folder above it that others may
// not enter (root's home, mode 0700) is covered, in this namespace only, by an empty one
// they may enter, with the kept folder in its place. A command that gives up root (run.sh
// under the test's queue user) still finds its files wherever the project was cloned.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qo_test_support.h"

namespace {

// The highest folder above `path` (not / and not path itself) that others may not enter;
// "" for none.
std::string closedAbove(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        struct stat st {};
        if (stat(part.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) return part;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> kept;
    int first = 1;
    while (first + 1 < argc && strcmp(argv[first], "--keep") == 0) {
        char real[PATH_MAX];
        if (!realpath(argv[first + 1], real)) {
            perror(argv[first + 1]);
            return 2;
        }
        kept.push_back(real);
        first += 2;
    }
    // A folder before any kept inside it, so the inner one is put back within the outer.
    std::sort(kept.begin(), kept.end());
    if (first >= argc) {
        fprintf(stderr, "usage: qo_ns_run [--keep DIR]... COMMAND [ARG...]\n");
        return 2;
    }
    // The namespace's queues show in /tmp/mqueue (some machines have no /dev/mqueue).
    if (!qotest::enterOwnIpcNamespace("ns") || !qotest::enterOwnMountNamespace() ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) {
        perror("qo_ns_run: cannot enter namespaces of its own (run as root)");
        return 1;
    }
    // The kept folders wait in /dev/shm while /tmp and closed folders above them are covered.
    std::vector<std::string> staged;
    for (size_t i = 0; i < kept.size(); ++i) {
        staged.push_back("/dev/shm/.qo_keep" + std::to_string(i));
        if (mkdir(staged[i].c_str(), 0755) != 0 ||
            mount(kept[i].c_str(), staged[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            perror(("qo_ns_run: cannot keep " + kept[i]).c_str());
            return 1;
        }
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 || mkdir("/tmp/mqueue", 01777) != 0 ||
        mount("mqueue", "/tmp/mqueue", "mqueue", 0, nullptr) != 0) {
        perror("qo_ns_run: cannot mount a /tmp of its own");
        return 1;
    }
    std::set<std::string> covered;
    for (const std::string& path : kept) {
        const std::string closed = closedAbove(path);
        if (closed.empty() || covered.count(closed)) continue;
        if (mount("tmpfs", closed.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            perror(("qo_ns_run: cannot open " + closed).c_str());
            return 1;
        }
        covered.insert(closed);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        struct stat st {};
        const bool gone = stat(kept[i].c_str(), &st) != 0;
        if (gone && (!qotest::makeFolders("", kept[i]) ||
                     mount(staged[i].c_str(), kept[i].c_str(), nullptr, MS_MOVE, nullptr) != 0)) {
            perror(("qo_ns_run: cannot put back " + kept[i]).c_str());
            return 1;
        }
        if (!gone) umount2(staged[i].c_str(), MNT_DETACH);
        rmdir(staged[i].c_str());
    }
    if (!qotest::enterOwnNetNamespace()) {
        perror("qo_ns_run: cannot enter a network namespace of its own (run as root)");
        return 1;
    }
    execvp(argv[first], argv + first);
    perror(argv[first]);
    return 127;
}
