// The programs at rest write little to the system log: the real broker, jek_sim with a board
// scenario, and every program that runs on a controller at rest and can run in the test's
// namespaces (the bus bridge, the web gateway, the debug logger, the firmware manager, the
// download manager, the remote gateway against httpstub as its relay, the log consumer, the
// USB manager, and the network manager on a system bus with the supplicant's stand-in) under
// one root, their lines taken by a syslog socket of the test's. Once the boards are up, the
// lines at notice and above of all programs together stay within 100 KB an hour (syslog's
// notice file lives on flash and is turned over by size: a line that repeats every second
// would push out everything else). The boards: the two small ones of the bring-up, and eight
// that report all a board can (every alert set, the longest names and identity texts) with
// the full parameter lists and features a controller's tree keeps for them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "http_stub.h"
#include "link_rig.h"
#include "nw_supplicant_bus.h"
#include "qo_notify_listener.h"
#include "qo_program.h"
#include "qo_runner_folder.h"
#include "qo_syslog_socket.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 6;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
// The programs that hear only small nodes (dlm, fwm, usb, interfaces, serverAssigned) keep
// their queues small, so all fit the test's queue memory.
const std::map<std::string, std::string> kSmallQueues = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
const char kConf[] = "# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n";
constexpr double kBytesAnHour = 100 * 1024;

struct Boards {
    const char* name;
    const char* scenario;
    int count;
    int alerts;  // the alerts they set (each board all it can hold: 9 alarms, 29 errors, 5 infos)
    // What a full controller's tree holds for the boards beyond what they report (their
    // parameter lists with every descriptor, their features), as the web application installs
    // it: one publish a line; "" for none.
    const char* installed;
};

// Names the case in gtest's and ctest's lists.
void PrintTo(const Boards& boards, std::ostream* out) { *out << boards.name; }

class ProgramsAtRest : public ::testing::TestWithParam<Boards> {};

std::map<std::string, std::string> withRunner(const qotest::RunnerFolder& runner) {
    std::map<std::string, std::string> environment = kEnvironment;
    environment["QO_RUNNER_DIR"] = runner.path();
    return environment;
}

}  // namespace

TEST_P(ProgramsAtRest, NoticeLinesStayUnder100KBAnHour) {
    const Boards& boards = GetParam();
    qotest::RunnerFolder runner;
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string root = broker.root();
    qotest::SyslogSocket syslog(root, true);
    ASSERT_TRUE(syslog.ok());
    for (const char* folder : {"/etc", "/vum/data/logs/debug", "/vum/fw", "/vum/html"})
        qotest::makeFolders(root, folder);
    qotest::writeFile(root + "/etc/syslog.conf", kConf);
    linktest::LinkRig sim({"--scenario", boards.scenario}, kEnvironment, false, {}, root);
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, kEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log();
    qotest::ProgramProcess gateway("gateway", root, {GATEWAY_PROGRAM, "-sRemote", "-i127.0.0.1", "-p8080"},
                                   kEnvironment);
    qotest::ProgramProcess logger("debug_logger", root, {QO_DEBUG_LOGGER_PROGRAM}, kEnvironment);
    ASSERT_TRUE(logger.waitForLog("Subscribed to pushpull queue", brokertest::kPatienceMs)) << logger.log();
    qotest::ProgramProcess fwmgr("fwmgr", root, {QO_FWMGR_PROGRAM}, kEnvironment);
    qotest::ProgramProcess dlmgr("download_manager", root, {QO_DOWNLOAD_MANAGER_PROGRAM}, kSmallQueues);
    ASSERT_TRUE(dlmgr.waitForLog("DLMGR-MAIN:: Subscribe success", brokertest::kPatienceMs)) << dlmgr.log();
    // The relay's stand-in listens; at rest (no Wi-Fi station) the gateway does not call it.
    qotest::HttpStub relay("{\"listen\": true}\n");
    ASSERT_TRUE(relay.running());
    qotest::ProgramProcess rgw("rgw", root,
                               {RGW_PROGRAM, "-e", "SN1", "-s", "127.0.0.1", "-p", std::to_string(relay.port())},
                               withRunner(runner));
    ASSERT_TRUE(rgw.waitForLog("waiting for message...", brokertest::kPatienceMs)) << rgw.log();
    qotest::NotifyListener consumerManager;
    std::map<std::string, std::string> consumerEnvironment = kSmallQueues;
    consumerEnvironment["NOTIFY_SOCKET"] = consumerManager.path();
    qotest::ProgramProcess consumer("log_consumer", root, {QO_LOG_CONSUMER_PROGRAM}, consumerEnvironment);
    ASSERT_TRUE(consumerManager.waitFor("READY=1", 1, brokertest::kPatienceMs)) << consumer.log();
    qotest::ProgramProcess usb("usb", root, {QO_USB_PROGRAM}, kSmallQueues);
    ASSERT_TRUE(usb.waitForLog("USBMGR : waiting on signal...", brokertest::kPatienceMs)) << usb.log();
    // The network manager on a system bus of the test's own, with the supplicant's stand-in.
    nwtest::SupplicantBus bus(root);
    ASSERT_TRUE(bus.ready());
    std::map<std::string, std::string> networkEnvironment = withRunner(runner);
    for (const auto& item : bus.environment()) networkEnvironment[item.first] = item.second;
    qotest::ProgramProcess network("nw_mgr", root, {NW_MGR_PROGRAM}, networkEnvironment);
    ASSERT_TRUE(network.waitForLog("waiting for message...", brokertest::kPatienceMs)) << network.log();

    // Up: the firmware manager has handled the boards' devices document twice, so the bridge
    // publishes it as it does at rest.
    ASSERT_TRUE(fwmgr.waitFor([&] { return qotest::countOf(fwmgr.log(), "FWMGR-MAIN:: devicesObj") >= 2; },
                              brokertest::kPatienceMs))
        << fwmgr.log() << bridge.log();
    if (*boards.installed != '\0') {
        brokertest::Component installer(QO_CMPID_WEBSERVER_GATEWAY_C0, "/restInstaller", 2, 1024);
        std::istringstream documents(qotest::readFile(boards.installed));
        for (std::string document; std::getline(documents, document);) installer.request("publish", document);
        ASSERT_TRUE(installer.settle());
        // The bridge holds the lists: each board's parameter report goes out with them.
        ASSERT_TRUE(bridge.waitFor(
            [&] {
                return qotest::countOf(bridge.log(), "local param::: {\"devices\":[{\"device\":{\"parameters\":[{") >=
                       boards.count;
            },
            brokertest::kPatienceMs))
            << bridge.log();
    }
    // Every alert the boards sent is taken.
    ASSERT_TRUE(bridge.waitFor(
        [&] {
            const std::string log = bridge.log();
            return qotest::countOf(log, "Alarm Set") + qotest::countOf(log, "Error set") +
                       qotest::countOf(log, "Info set") >=
                   boards.alerts;
        },
        brokertest::kPatienceMs))
        << bridge.log();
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
    std::printf("at rest with %d boards: %zu lines, %zu bytes at notice and above in %.0f s: %.1f KB an hour\n",
                boards.count, lines.size(), bytes, hours * 3600, bytes / hours / 1024);
    EXPECT_LE(bytes, kBytesAnHour * hours) << lines.size() << " lines in " << hours * 3600 << " s:\n" << shown;
    for (qotest::ProgramProcess* program :
         {&bridge, &gateway, &logger, &fwmgr, &dlmgr, &rgw, &consumer, &usb, &network})
        EXPECT_TRUE(program->running()) << program->logFile() << "\n" << program->log();
}

INSTANTIATE_TEST_SUITE_P(Boards, ProgramsAtRest,
                         ::testing::Values(Boards{"TwoSmall", JEK_SIM_SCENARIO, 2, 0, ""},
                                           Boards{"EightLarge", JEK_SIM_EIGHT_BOARDS, 8, 8 * 43, JEK_SIM_EIGHT_DEVICES}),
                         [](const ::testing::TestParamInfo<Boards>& info) { return std::string(info.param.name); });
