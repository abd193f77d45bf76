// Runs the command given in IPC, mount and network namespaces of its own: fresh /dev/shm
// (named semaphores live there, which no IPC namespace separates) and /tmp, a
// loopback device only, queue limits raised and the stand-ins for every outside program, so commands
// that a user types against tools/run.sh can run as a test beside another run of the same.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "qo_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: qo_ns_run COMMAND [ARG...]\n");
        return 2;
    }
    // The namespace's queues show in /tmp/mqueue (some machines have no /dev/mqueue).
    if (!qotest::enterOwnIpcNamespace("ns") || !qotest::enterOwnMountNamespace() ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0 || mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
        mkdir("/tmp/mqueue", 01777) != 0 || mount("mqueue", "/tmp/mqueue", "mqueue", 0, nullptr) != 0 ||
        !qotest::enterOwnNetNamespace()) {
        perror("qo_ns_run: cannot enter namespaces of its own (run as root)");
        return 1;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
