// The Wi-Fi Direct group with qo_nw_mgr as a program: the broker, a real bus with the
// wpa_supplicant stand-in, real ip, udhcpd, dumpleases and iptables in the rig, and a real
// udhcpc in "phone" behind the group interface. Each case waits on conditions only.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "broker_test_support.h"
#include "nw_supplicant_bus.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "nw_wfd_network.h"
#include "qo_net_rig.h"
#include "qo_program.h"
#include "qo_runner_folder.h"
#include "qo_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;

constexpr int kPatienceMs = 20000;
const char* const kPhoneMac = "02:7e:57:00:00:01";
const char* const kGroupInterface = "p2p-wlan0-0";
const char* const kDns = "10.9.9.9,10.8.8.8";

using nwtest::realOutput;

bool udhcpdRunning() { return !realOutput({qotest::realProgram("pidof"), "udhcpd"}).empty(); }

int masqueradeRules() {
    return qotest::countOf(realOutput({qotest::realProgram("iptables"), "-t", "nat", "-S", "POSTROUTING"}),
                           "-A POSTROUTING -o eth0 -j MASQUERADE");
}

class WifiDirectGroup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qotest::runRealProgram({"ip", "addr", "flush", "dev", "eth0"}), 0);
        qotest::runRealProgram({"iptables", "-t", "nat", "-F", "POSTROUTING"});
        writeFile("/var/lib/misc/udhcpd.leases", "");
        bus.reset(new nwtest::SupplicantBus(root.path()));
        ASSERT_TRUE(bus->ready());
        ASSERT_TRUE(bus->makeGroupInterface(kPhoneMac));
        ASSERT_EQ(qotest::runInPeer("phone", {"ip", "link", "set", "phone0", "up"}), 0);
        mkdir((root.path() + "/etc").c_str(), 0755);
    }
    void TearDown() override {
        if (program) {
            EXPECT_EQ(program->stop(), 0);
        }
        program.reset();
        std::istringstream pids(realOutput({qotest::realProgram("pidof"), "udhcpd"}));
        for (int pid = 0; pids >> pid;) kill(pid, SIGKILL);
        bus.reset();
        qotest::runRealProgram({"iptables", "-t", "nat", "-F", "POSTROUTING"});
        qotest::runRealProgram({"ip", "addr", "flush", "dev", "eth0"});
        qotest::runRealProgram({"ip", "addr", "flush", "dev", "wlan0"});
    }
    static void writeFile(const std::string& path, const std::string& text) { qotest::writeFile(path, text); }

    void startProgram(int timeScale) {
        std::map<std::string, std::string> environment = bus->environment();
        environment["QO_RUNNER_DIR"] = runner.path();
        environment["QO_TIME_SCALE"] = std::to_string(timeScale);
        environment["QO_WFD_DNS"] = kDns;
        // Every queue of the user draws on one memory budget shared with other test runs: a
        // program whose queue could not be made starts again once there is room.
        for (int attempt = 0; attempt < 10; ++attempt) {
            program.reset(new qotest::ProgramProcess("nw_mgr", root.path(), {NW_MGR_PROGRAM}, environment));
            ASSERT_TRUE(program->waitForLog("wifiD:: publishWifiDirectDefaults 2::", kPatienceMs)) << program->log();
            if (program->log().find("Message queue failed to open") == std::string::npos) return;
            program->stop();
            program.reset();
            usleep(500000);
        }
        FAIL() << "no room for the program's queue";
    }

    // Publishes the document every second until the condition holds (the program's small
    // queue may be full while its loop is busy, and the broker then drops the notification).
    bool publishUntil(Component& sender, const std::string& document, const std::function<bool()>& condition) {
        int round = 0;
        return qotest::waitUntil(
            [&] {
                if (condition()) return true;
                if (round++ % 100 == 0) sender.request("publish", document);
                return false;
            },
            kPatienceMs);
    }

    // The answer to a get of the path, once it holds every text and none of the absent ones.
    bool treeShows(const std::string& path, const std::vector<std::string>& texts, std::string& last,
                   const std::vector<std::string>& absent = {}) {
        return qotest::waitUntil(
            [&] {
                probe.request("get", path);
                last = probe.next(1000);
                for (const std::string& text : texts)
                    if (last.find(text) == std::string::npos) return false;
                for (const std::string& text : absent)
                    if (last.find(text) != std::string::npos) return false;
                return true;
            },
            kPatienceMs);
    }

    // One click as the program receives it: published again only while the program has not
    // received it (a repeated click would start the group twice).
    bool click(const char* status) {
        const int before = logCount("Received center Button");
        const std::string document = std::string(R"({"centerButton":{"status":")") + status + R"("}})";
        for (int attempt = 0; attempt < 10; ++attempt) {
            probe.request("publish", document);
            if (program->waitFor([&] { return logCount("Received center Button") > before; }, 2000)) return true;
        }
        return false;
    }

    int logCount(const std::string& text) const { return qotest::countOf(program->log(), text); }

    // Wi-Fi Direct "ON", then version 2: the group starts on its default plan. (The start-up
    // get of the same node may find the program's small queue full and be dropped, so the
    // test publishes it until the program has taken it; before version 2 it starts nothing.)
    void startGroup() {
        ASSERT_TRUE(publishUntil(probe, R"({"system":{"wifiDirect":{"APDetails":{"status":"ON"}}}})",
                                 [&] { return logCount("wifiD::APDetails") >= 1; }))
            << program->log();
        ASSERT_TRUE(publishUntil(probe, R"({"system":{"status":{"systemWideVersion":2,"state":"OPERATION"}}})",
                                 [&] { return logCount("processSystemStatusObject sysWideVersion 2") >= 1; }))
            << program->log();
        ASSERT_TRUE(program->waitFor([&] { return logCount("vumWiFi_GroupAdd:: interfaceName p2p") >= 1; }, kPatienceMs)) << program->log();
        std::string tree;
        ASSERT_TRUE(treeShows("/system/wifiDirect", {R"("p2pStatus":"started")", R"("p2pIp":"172.16.0.1")"}, tree))
            << tree << program->log();
        ASSERT_EQ(bus->callsOf("AddPersistentGroup").size(), 1u);
        ASSERT_EQ(bus->callsOf("GroupAdd").size(), 1u);
    }

    // udhcpc in "phone": the address it got, or "".
    std::string phoneLease() {
        const int status = qotest::runInPeer(
            "phone", {qotest::realProgram("udhcpc"), "-i", "phone0", "-n", "-q", "-t", "10", "-T", "1"});
        if (status != 0) return "";
        for (int i = 0; i < 40; ++i) {
            const std::string address = "172.16.0." + std::to_string(20 + i % 20);
            if (qotest::runInPeer("phone", {"/bin/sh", "-p", "-c", "ip -4 addr show phone0 | grep -q 'inet " + address + "/'"}) ==
                0)
                return address;
        }
        return "";
    }

    qotest::TempDir root;
    BrokerProcess broker;
    Component probe{QO_CMPID_DEBUG_LOGGER, "/wfdProbe", 4, 8192};
    std::unique_ptr<nwtest::SupplicantBus> bus;
    qotest::RunnerFolder runner{{"ip", "pidof", "udhcpd", "dumpleases", "iptables"}};
    std::unique_ptr<qotest::ProgramProcess> program;
};

TEST_F(WifiDirectGroup, StartsWithAddressDhcpServerAndOneNatRule) {
    ASSERT_NO_FATAL_FAILURE(startProgram(50));
    ASSERT_NO_FATAL_FAILURE(startGroup());
    EXPECT_EQ(nw_ioctl_get_ip(kGroupInterface), "172.16.0.1");
    EXPECT_EQ(nw_ioctl_get_ipMask(kGroupInterface), "255.240.0.0");
    EXPECT_NE(bus->callsOf("AddPersistentGroup")[0].find(" mode:i=3"), std::string::npos);
    {
        nwtest::ScopedEnv dns("QO_WFD_DNS", kDns);
        EXPECT_EQ(qotest::readFile(root.path() + "/etc/udhcpd.conf"), udhcpdConfText(kGroupInterface, false));
    }
    EXPECT_TRUE(udhcpdRunning());
    EXPECT_EQ(qotest::readFile("/proc/sys/net/ipv4/ip_forward").substr(0, 1), "1");
    EXPECT_EQ(masqueradeRules(), 1);
    const std::string address = phoneLease();
    EXPECT_FALSE(address.empty());

    // A single click starts it again (stopped, then started): the two calls once more, and
    // no second NAT rule.
    ASSERT_TRUE(click("singleClick")) << program->log();
    ASSERT_TRUE(program->waitFor([&] { return logCount("vumWiFi_GroupAdd:: interfaceName p2p") >= 2; }, kPatienceMs)) << program->log();
    EXPECT_EQ(bus->callsOf("AddPersistentGroup").size(), 2u);
    EXPECT_EQ(bus->callsOf("GroupAdd").size(), 2u);
    ASSERT_TRUE(program->waitFor([&] { return logCount("vumWIFI GW IP 172.16.0.1 interfaceName") >= 2; },
                                 kPatienceMs))
        << program->log();
    EXPECT_TRUE(qotest::waitUntil([] { return udhcpdRunning(); }, kPatienceMs));
    EXPECT_EQ(masqueradeRules(), 1);

    // A double click removes the group and stops the DHCP server.
    ASSERT_TRUE(click("doubleClick")) << program->log();
    EXPECT_TRUE(qotest::waitUntil(
        [&] {
            return qotest::countOf(qotest::readFile(root.path() + "/standins.log"),
                                   "wpa_cli -ip2p-dev-wlan0 p2p_group_remove p2p-wlan0-0\n") == 2;
        },
        kPatienceMs))
        << qotest::readFile(root.path() + "/standins.log");
    EXPECT_TRUE(qotest::waitUntil([] { return !udhcpdRunning(); }, kPatienceMs));
    std::string tree;
    EXPECT_TRUE(treeShows("/system/wifiDirect", {R"("p2pStatus":"notStarted")"}, tree)) << tree;
}

TEST_F(WifiDirectGroup, StationActiveThenIdleThenActiveAgain) {
    // 600 ticks of 10 ms.
    ASSERT_NO_FATAL_FAILURE(startProgram(100));
    ASSERT_NO_FATAL_FAILURE(startGroup());
    const std::string address = phoneLease();
    ASSERT_FALSE(address.empty());
    // The server has written the lease (it does so every second).
    ASSERT_TRUE(qotest::waitUntil(
        [] {
            return realOutput({qotest::realProgram("dumpleases"), "-f", "/var/lib/misc/udhcpd.leases"}).find(kPhoneMac) !=
                   std::string::npos;
        },
        kPatienceMs));
    ASSERT_TRUE(bus->emit("StaAuthorized", kPhoneMac));
    // The tree's entries carry fields of their own around status and mac.
    const std::string mac = std::string(R"("mac":")") + kPhoneMac + "\"";
    std::string tree;
    ASSERT_TRUE(treeShows("/system/wifiDirect/APDetails", {mac, R"("numberOfConnections":1)"}, tree))
        << tree << program->log();
    EXPECT_NE(tree.find(R"("connectedDevices":[{"connectedDevice":{"status":"ACTIVE")"), std::string::npos) << tree;
    ASSERT_TRUE(program->waitForLog("\"deviceIp\":\"" + address + "\"", kPatienceMs)) << program->log();

    // 600 ticks without web activity: the slot is free.
    ASSERT_TRUE(program->waitForLog("Webpage session idle for 10 min for device " + address, kPatienceMs))
        << program->log();
    ASSERT_TRUE(treeShows("/system/wifiDirect/APDetails", {R"("numberOfConnections":0)"}, tree, {mac, R"("ACTIVE")"}))
        << tree;

    // The Wi-Fi Direct gateway reports activity from the phone's address.
    Component gateway(QO_CMPID_WEBSERVER_GATEWAY, "/wfdGateway", 4, 8192);
    const std::string report = R"({"connectionManagement":[{"id":0,"connectedDeviceInfo":{"deviceIp":")" + address +
                               R"(","deviceStatus":"ACTIVE"}}]})";
    ASSERT_TRUE(publishUntil(gateway, report, [&] { return logCount("Webpage session active again for IP") >= 1; }))
        << program->log();
    EXPECT_TRUE(treeShows("/system/wifiDirect/APDetails", {mac, R"("numberOfConnections":1)"}, tree)) << tree;
}

TEST_F(WifiDirectGroup, WiredGatewayOnTheGroupAddressMovesItToTheOtherPlan) {
    ASSERT_NO_FATAL_FAILURE(startProgram(50));
    ASSERT_NO_FATAL_FAILURE(startGroup());
    // A web client names the group.
    Component webClient(QO_CMPID_WEBSERVER_GATEWAY_C0, "/wfdWeb", 4, 8192);
    std::string tree;
    ASSERT_TRUE(publishUntil(webClient,
                             R"({"system":{"wifiDirect":{"wifiDirectConfig":{"command":"setSSID","value":"Shop 7"}}}})",
                             [&] { return logCount("value Shop 7") >= 1; }))
        << program->log();
    EXPECT_TRUE(treeShows("/system/wifiDirect", {R"("ssid":"Shop 7")"}, tree)) << tree;
    // A new SSID restarts the enabled group: its address plan runs again before the routes change.
    ASSERT_TRUE(program->waitFor([&] { return logCount("vumWIFI GW IP 172.16.0.1 interfaceName") >= 2; }, kPatienceMs))
        << program->log();

    // The default route's gateway takes the group's address. The kernel refuses a local
    // address as a gateway, so the group's address goes first; the route goes on wlan0, since
    // the wired manager flushes eth0 while it has no carrier, and the gateway is read from the
    // routing table whatever the interface.
    const size_t starts = bus->callsOf("AddPersistentGroup").size();
    ASSERT_EQ(qotest::runRealProgram({"ip", "addr", "del", "172.16.0.1/12", "dev", kGroupInterface}), 0);
    ASSERT_EQ(qotest::runRealProgram({"ip", "addr", "add", "10.77.0.2/24", "dev", "wlan0"}), 0);
    ASSERT_EQ(qotest::runRealProgram({"ip", "link", "set", "wlan0", "up"}), 0);
    ASSERT_EQ(qotest::runRealProgram({"ip", "route", "add", "default", "via", "172.16.0.1", "dev", "wlan0", "onlink"}),
              0);
    ASSERT_TRUE(qotest::waitUntil([&] { return bus->callsOf("AddPersistentGroup").size() > starts; }, kPatienceMs))
        << program->log();
    EXPECT_TRUE(qotest::waitUntil([] { return nw_ioctl_get_ip(kGroupInterface) == "192.168.0.1"; }, kPatienceMs))
        << program->log();
    EXPECT_EQ(nw_ioctl_get_ipMask(kGroupInterface), "255.255.0.0");
    EXPECT_TRUE(treeShows("/system/wifiDirect", {R"("p2pIp":"192.168.0.1")", R"("p2pStatus":"started")"}, tree))
        << tree;
    nwtest::ScopedEnv dns("QO_WFD_DNS", kDns);
    EXPECT_EQ(qotest::readFile(root.path() + "/etc/udhcpd.conf"), udhcpdConfText(kGroupInterface, true));
}

}  // namespace
