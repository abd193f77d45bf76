// The broker's statistics file removed while the broker runs: once the clock (moved through
// QO_CLOCK_FILE) passes the turnover, rows go on in a new file with its header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "broker_test_support.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

// Waits up to ms for the file to hold the text `count` times.
bool waitForText(const std::string& file, const std::string& text, int ms, int count = 1) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (qotest::countOf(qotest::readFile(file), text) >= count) return true;
        usleep(20000);
    }
    return false;
}

}  // namespace

TEST(BrokerStatisticsFile, RemovedFileIsStartedAnewAtTheTurnover) {
    qotest::ClockFile clock;
    BrokerProcess broker({"-l"}, {{"QO_CLOCK_FILE", clock.path()}}, true,
                         {{"/vum/data/pushpull_stats.cfg", "1\n"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    const std::string file = broker.path("/vum/data/logs/ppstat/ppstats.csv");
    ASSERT_TRUE(waitForText(file, "UTC Time, Percent Active", 5000));
    ASSERT_EQ(unlink(file.c_str()), 0);

    // The statistics turn over by the UTC day: a day later the next row starts a new file.
    clock.set(86400);
    bus.request("publish", "{\"system\":{\"status\":{\"door\":\"open\"}}}");
    ASSERT_TRUE(waitForText(file, "UTC Time, Percent Active", 5000)) << broker.log();
    EXPECT_EQ(qotest::readFile(file).rfind("UTC Time, Percent Active", 0), 0u);
    EXPECT_TRUE(waitForText(file, "\n", 5000, 2));  // and a row under it
    EXPECT_TRUE(broker.waitForLog("LOG: file doesn't exist", 1000));
}
