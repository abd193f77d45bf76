// The main of every test binary that uses queues or named semaphores: each runs in an IPC
// namespace of its own with a queue prefix of its own, so parallel test runs never meet.
// Built a second time with QO_TEST_NETNS for servers' tests: those also get a network
// namespace of their own (loopback only); and a third time with QO_TEST_NETRIG for the
// network programs' tests, which run inside the network rig (qo_net_rig.h), as a user of
// their own with root's capabilities with QO_TEST_OWN_USER.
#include "qo_settings.h"
#include "qo_test_support.h"
#ifdef QO_TEST_NETRIG
#include "qo_net_rig.h"
#endif

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>

int main(int argc, char** argv) {
#ifdef QO_TEST_OWN_USER
    // The network programs' tests start busybox applets (udhcpc, udhcpd, dumpleases), shells
    // and programs with $ORIGIN-relative library paths, which give root up or refuse those
    // paths when the real and effective user ids differ: after the rig is set up they become a
    // user of their own with root's capabilities (becomeOwnQueueUser).
    qotest::enterOwnIpcNamespace("qot", false);
    if (!qotest::enterNetworkRigAsOwnUser()) {
        fprintf(stderr, "cannot set up the network rig as a user of its own (run as root)\n");
        return 1;
    }
#else
    qotest::enterOwnIpcNamespace("qot");
#if defined(QO_TEST_NETNS) || defined(QO_TEST_NETRIG)
    if (!qotest::enterOwnNetNamespace()) {
        fprintf(stderr, "cannot enter a network namespace of its own (run as root)\n");
        return 1;
    }
#endif
#ifdef QO_TEST_NETRIG
    if (!qotest::enterNetworkRig()) {
        fprintf(stderr, "cannot set up the network rig (run as root)\n");
        return 1;
    }
#endif
#endif
    qo::openLog("qo_test", 0, LOG_USER);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    qotest::removeOwnSharedFiles();
    return status;
}
