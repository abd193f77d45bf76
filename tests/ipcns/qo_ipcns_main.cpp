// The main of every test binary that uses queues or named semaphores: each runs in an IPC
// namespace of its own with a queue prefix of its own, so parallel test runs never meet.
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <syslog.h>

int main(int argc, char** argv) {
    qotest::useStandInsUnlessSet();
    qotest::enterOwnIpcNamespace("qot");
    qo::openLog("qo_test", 0, LOG_USER);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
