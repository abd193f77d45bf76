// qo_nw_mgr as a program, by pid, inside the network rig, against the real broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <chrono>
#include <fstream>

#include "broker_test_support.h"
#include "nw_test_support.h"
#include "qo_net_rig.h"
#include "qo_notify_listener.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::kPatienceMs;
using nwtest::eth0Address;

std::unique_ptr<qotest::ProgramProcess> networkManager(const qotest::TempDir& root,
                                                       const std::vector<std::string>& options,
                                                       std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> argv = {NW_MGR_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    environment["QO_TIME_SCALE"] = "50";
    return std::unique_ptr<qotest::ProgramProcess>(new qotest::ProgramProcess("nw_mgr", root.path(), argv, environment));
}

// Sends a text straight into the program's own queue.
void sendToQueue(const std::string& queue, const std::string& text) {
    mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_WRONLY);
    ASSERT_NE(mq, (mqd_t)-1) << queue;
    ASSERT_EQ(mq_send(mq, text.c_str(), text.size() + 1, 1), 0);
    mq_close(mq);
}

TEST(NetworkManagerProgram, RegistersOnItsSuffixedQueueAndPublishesTheMac) {
    BrokerProcess broker({"-m", "AB"});
    qotest::TempDir root;
    auto program = networkManager(root, {"-m", "A", "-m", "B", "-g", "3", "-j", "x", "-d", "1", "-y", "2"});
    ASSERT_TRUE(program->waitForLog("MAC address write to /system/ports", kPatienceMs)) << program->log();

    const std::string mac = eth0Address();
    ASSERT_FALSE(mac.empty());
    // A probe of the same broker instance reads port 8.
    QoPushpullApi probeApi("AB");
    qotest::RawQueue probeQueue("/nwProbe", 4, 8192);
    ASSERT_EQ(probeApi.comp_register(QO_CMPID_DEBUG_LOGGER, "/nwProbe", nullptr), 0);
    std::string reply;
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            probeApi.get(QO_CMPID_DEBUG_LOGGER, "/system/ports");
            unsigned priority = 0;
            return probeQueue.receive(reply, priority, 1000) && reply.find(mac) != std::string::npos;
        },
        kPatienceMs))
        << reply;
    EXPECT_NE(reply.find("{\"id\":8,\"port\":{\"address\":\"" + mac + "\"}}"), std::string::npos) << reply;

    sendToQueue("/qo_nw_mgrAB", "exit2");
    EXPECT_TRUE(program->waitForLog("Unknown message", kPatienceMs));
    sendToQueue("/qo_nw_mgrAB", "exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
    EXPECT_NE(program->log().find("Network Manager at the end"), std::string::npos);
}

TEST(NetworkManagerProgram, WithoutTheBrokerFiveAttemptsThenStartUpGoesOn) {
    qotest::TempDir root;
    qotest::NotifyListener serviceManager;
    auto program = networkManager(root, {}, {{"NOTIFY_SOCKET", serviceManager.path()}});
    ASSERT_TRUE(program->waitForLog("waiting for message...", kPatienceMs)) << program->log();
    EXPECT_EQ(qotest::countOf(program->log(), "Register failed"), 10);
    EXPECT_NE(qotest::readFile(root.path() + "/standins.log").find("wpa_supplicant -B -u -iwlan0 -c"),
              std::string::npos);
    // The loop hands the watchdog's message on: the service manager hears from it.
    EXPECT_TRUE(serviceManager.waitFor("WATCHDOG=1", 1, kPatienceMs)) << program->log();
    sendToQueue("/qo_nw_mgr", "exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

TEST(NetworkManagerProgram, WithoutItsQueueTheLoopPausesBetweenFailedReceives) {
    qotest::TempDir root;
    // A message size above the kernel's ceiling: the queue cannot be made.
    auto program = networkManager(root, {}, {{"QO_MQ_MSGSIZE", "20000000"}});
    const std::string failed = "Queue receive failed";
    ASSERT_TRUE(program->waitForLog(failed, kPatienceMs)) << program->log();
    EXPECT_NE(program->log().find("Message queue failed to open"), std::string::npos);
    const auto seen = std::chrono::steady_clock::now();
    const int before = qotest::countOf(program->log(), failed);
    ASSERT_TRUE(program->waitFor([&] { return qotest::countOf(program->log(), failed) >= before + 3; }, kPatienceMs));
    // The next three lines all come after `seen`, with two pauses of a second, divided by the
    // time scale of 50, between them.
    EXPECT_GE(qotest::msSince(seen), 40);
    EXPECT_EQ(program->stop(), 0);
}

TEST(NetworkManagerProgram, RequestsFromTheTree) {
    BrokerProcess broker;
    Component bridge(QO_CMPID_JEKBUS, "/jekProbe");
    // Left in the tree before the start: the reboot is carried out, the old clock is not.
    bridge.request("publish",
                   R"({"systemCommandRequest":{"date":"date +%s -s @1600000000","reboot":"REBOOT"}})");
    ASSERT_TRUE(bridge.settle());
    qotest::TempDir root;
    auto program = networkManager(root, {});
    const std::string record = root.path() + "/standins.log";
    ASSERT_TRUE(qotest::waitUntil([&] { return qotest::readFile(record).find("reboot\n") != std::string::npos; },
                                  kPatienceMs))
        << program->log();
    EXPECT_EQ(qotest::readFile(record).find("date"), std::string::npos);
    EXPECT_NE(qotest::readFile(record).find("killall -15 qo_pushpull_data\nkillall -15 qo_JEKBUS\nreboot\n"),
              std::string::npos);

    // A new clock request is carried out.
    bridge.request("publish", R"({"systemCommandRequest":{"date":"date +%s -s @1700000000","reboot":"NONE"}})");
    ASSERT_TRUE(qotest::waitUntil(
        [&] { return qotest::readFile(record).find("date +%s -s @1700000000\nsync\nhwclock --systohc\n") != std::string::npos; },
        kPatienceMs))
        << program->log();
    // A factory reset reports that the data files are gone.
    bridge.request("subscribe", "/systemCommandRequest");
    ASSERT_TRUE(bridge.settle());
    bridge.request("publish", R"({"systemCommandRequest":{"reboot":"FACTORY_RESET"}})");
    std::string report;
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            report = bridge.next(200);
            return report.find("\"reboot_status\":\"CLEARED_FACTORY_DATA\"") != std::string::npos;
        },
        kPatienceMs))
        << program->log();

    EXPECT_EQ(program->stop(), 0);
    EXPECT_NE(program->log().find("Process Terminated"), std::string::npos);
}

}  // namespace
