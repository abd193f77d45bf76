// Log lines on stderr (QO_LOG_STDERR), so the tests can read what the manager logs.
#include <gtest/gtest.h>
#include <syslog.h>

#include "qo_settings.h"

int main(int argc, char** argv) {
    qo::openLog("logfile_test", 0, LOG_USER);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
