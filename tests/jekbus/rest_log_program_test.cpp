// The programs at rest write little to the system log: the real broker, jek_sim with the
// bring-up scenario, the bus bridge, the web gateway, the debug logger and the firmware
// manager under one root, their lines taken by a syslog socket of the test's. Once the boards
// are up, the lines at notice and above of all programs together stay within 100 KB an hour
// (syslog's notice file lives on flash and is turned over by size: a line that repeats every
// second would push out everything else).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_program.h"
#include "qo_syslog_socket.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 6;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
const char kConf[] = "# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n";
constexpr double kBytesAnHour = 100 * 1024;

}  // namespace

TEST(ProgramsAtRest, NoticeLinesStayUnder100KBAnHour) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string root = broker.root();
    qotest::SyslogSocket syslog(root, true);
    ASSERT_TRUE(syslog.ok());
    for (const char* folder : {"/etc", "/vum/data/logs/debug", "/vum/fw", "/vum/html"})
        mkdir((root + folder).c_str(), 0755);
    qotest::writeFile(root + "/etc/syslog.conf", kConf);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, root);
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, kEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log();
    qotest::ProgramProcess gateway("gateway", root, {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p8080"},
                                   kEnvironment);
    qotest::ProgramProcess logger("debug_logger", root, {QO_DEBUG_LOGGER_PROGRAM}, kEnvironment);
    ASSERT_TRUE(logger.waitForLog("Subscribed to pushpull queue", brokertest::kPatienceMs)) << logger.log();
    qotest::ProgramProcess fwmgr("fwmgr", root, {QO_FWMGR_PROGRAM}, kEnvironment);
    // Up: the firmware manager has handled the boards' devices document twice, so the bridge
    // publishes it as it does at rest.
    ASSERT_TRUE(fwmgr.waitFor([&] { return qotest::countOf(fwmgr.log(), "FWMGR-MAIN:: devicesObj") >= 2; },
                              brokertest::kPatienceMs))
        << fwmgr.log() << bridge.log();
    // What the start leaves over (the first minute's summed lines among them) is written by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(70000 / kScale));

    const size_t from = syslog.kept();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(240000 / kScale));
    const double hours = qotest::msSince(start) * kScale / 3600000.0;
    const std::vector<std::string> lines = syslog.atOrAbove(LOG_NOTICE, from);
    size_t bytes = 0;
    std::string shown;
    for (const std::string& line : lines) {
        bytes += line.size();
        if (shown.size() < 6000) shown += line + "\n";
    }
    std::printf("at rest: %zu lines, %zu bytes at notice and above in %.0f s: %.1f KB an hour\n", lines.size(), bytes,
                hours * 3600, bytes / hours / 1024);
    EXPECT_LE(bytes, kBytesAnHour * hours) << lines.size() << " lines in " << hours * 3600 << " s:\n" << shown;
    for (qotest::ProgramProcess* program : {&bridge, &gateway, &logger, &fwmgr})
        EXPECT_TRUE(program->running()) << program->log();
}
