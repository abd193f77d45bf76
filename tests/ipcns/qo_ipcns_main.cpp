// The main of every test binary that uses queues or named semaphores. As root it moves the
// process into a new IPC namespace, where the queue limits can be raised without touching
// the machine's; in every case it sets a queue prefix of its own (named semaphores live in
// /dev/shm, which no IPC namespace separates), so parallel test runs never meet.
#include "qo_settings.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void writeSysctl(const char* file, const char* value) {
    FILE* out = fopen(file, "w");
    if (!out) return;
    fputs(value, out);
    fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && unshare(CLONE_NEWIPC) == 0) {
        writeSysctl("/proc/sys/fs/mqueue/msg_max", "256");
        writeSysctl("/proc/sys/fs/mqueue/msgsize_max", "1048576");
    }
    std::string prefix = "qot" + std::to_string(getpid()) + "_";
    setenv("QO_IPC_PREFIX", prefix.c_str(), 1);
    qo::reloadSettings();
    qo::openLog("qo_test", 0, LOG_USER);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
