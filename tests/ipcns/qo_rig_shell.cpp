// A shell (or the command given) inside the network rig: its own IPC namespace and queue
// prefix, its own network namespace with eth0 and wlan0 and their peers, its own PID
// namespace, QO_ROOT at the rig's root and the stand-ins for every outside program. The
// network manager is run only through here: it rewrites eth0.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "qo_net_rig.h"
#include "qo_settings.h"
#include "qo_test_support.h"

int main(int argc, char** argv) {
    qotest::useStandInsUnlessSet();
    qotest::enterOwnIpcNamespace("rig");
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
            execl("/bin/sh", "sh", (char*)nullptr);
            perror("/bin/sh");
        }
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
