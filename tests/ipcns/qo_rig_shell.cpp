// A shell (or the command given) inside the network rig: its own IPC namespace and queue
// prefix, its own network namespace with eth0 and wlan0 and their peers, its own PID
// namespace, QO_ROOT at the rig's root and the stand-ins for every outside program. The
// network manager is run only through here: it rewrites eth0. Lines written to
// $QO_ROOT/peer.cmd run in the peer namespaces ("phone udhcpc -i phone0 -n -q").
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qo_net_rig.h"
#include "qo_settings.h"
#include "qo_test_support.h"

int main(int argc, char** argv) {
    // The rig runs the network programs, whose busybox applets and shells give root up under
    // another real user id: root's stays.
    qotest::enterOwnIpcNamespace("rig", false);
    if (!qotest::enterOwnNetNamespace() || !qotest::enterNetworkRig()) {
        fprintf(stderr, "cannot set up the network rig (run as root)\n");
        return 1;
    }
    setenv("QO_ROOT", qotest::rigRoot().c_str(), 0);
    setenv("QO_MQ_MAXMSG", "8", 0);
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    fprintf(stderr, "network rig: QO_ROOT=%s, stand-ins record in $QO_ROOT/standins.log\n", getenv("QO_ROOT"));
    // Run as a child: this process holds the peer namespaces' sockets, and its end would
    // take the peer namespaces (and with them the veth pairs) down.
    const pid_t child = fork();
    if (child == 0) {
        if (argc > 1) {
            execvp(argv[1], argv + 1);
            perror(argv[1]);
        } else {
            execl("/bin/sh", "sh", "-p", (char*)nullptr);
            perror("/bin/sh");
        }
        _exit(127);
    }
    if (child < 0) return 1;
    // Commands for the peer namespaces, which only this process reaches: each line of
    // $QO_ROOT/peer.cmd is "<namespace> <shell command>"; the file is taken away once read and
    // every line's exit status is appended to $QO_ROOT/peer.out.
    const std::string commands = std::string(getenv("QO_ROOT")) + "/peer.cmd";
    const std::string taken = commands + ".taken";
    const std::string results = std::string(getenv("QO_ROOT")) + "/peer.out";
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return 1;
        if (rename(commands.c_str(), taken.c_str()) != 0) {
            usleep(100000);
            continue;
        }
        std::ifstream in(taken);
        std::string line;
        while (std::getline(in, line)) {
            const size_t blank = line.find(' ');
            if (blank == std::string::npos) continue;
            const int result = qotest::runInPeer(line.substr(0, blank), {"/bin/sh", "-p", "-c", line.substr(blank + 1)});
            std::ofstream(results, std::ios::app) << result << " " << line << "\n";
        }
        unlink(taken.c_str());
    }
}
