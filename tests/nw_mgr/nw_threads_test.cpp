// The wired manager's two threads on one MOQEthernetMgr, inside the network rig with the real
// broker: the monitor thread sees the cable come and go (lan0 down and up in "lan") and
// flushes eth0 while the main thread applies the commands the loop would hand it,
// publishes, runs the internet test and starts and stops the VPN. Built with the thread
// sanitizer, an access outside the manager's lock shows up here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MOQEthernetMgr.h"
#include "broker_test_support.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_net_rig.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::kPatienceMs;
using nwtest::ScopedEnv;

QoInterfaceConfig command(QoInterfaceConfig::commandEnum which) {
    QoInterfaceConfig config;
    config.setCommand(which);
    return config;
}

// The "associate" the monitor announces for a DHCP interface.
QoInterfaceConfig dhcpAssociate() {
    QoInterfaceStatus dhcp("staticConfig");
    dhcp.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
    dhcp.setIpConfig(QoInterfaceStatus::kIpConfigDhcp);
    QoInterfaceConfig config = command(QoInterfaceConfig::kCommandAssociate);
    config.setStaticConfig(dhcp);
    return config;
}

QoInterfaceConfig configureStatic() {
    QoInterfaceStatus wanted("staticConfig");
    wanted.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
    wanted.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
    wanted.setIp("10.1.0.5");
    wanted.setSubnetMask("255.255.255.0");
    wanted.setRouter("10.1.0.1");
    wanted.setDns("10.1.0.1");
    QoInterfaceConfig config = command(QoInterfaceConfig::kCommandConfigureStatic);
    config.setStaticConfig(wanted);
    return config;
}

bool leased() { return nw_ioctl_get_ip("eth0").rfind("10.1.0.1", 0) == 0; }
bool tunnelUp() { return access("/sys/class/net/tun0", F_OK) == 0; }

TEST(WiredThreads, MonitorAndMainThreadShareOneManager) {
    // The VPN stand-in's tun0 needs the tunnel device.
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    BrokerProcess broker;
    // The program's two ids, so the manager's publications come from registered components.
    Component main(QO_CMP_ID_NETWORK_MANAGER, "/threadsMain", 4, 8192);
    Component ethernet(QO_CMP_ID_NM_ETHERNET, "/threadsEth", 4, 8192);
    Component probe(QO_CMPID_DEBUG_LOGGER, "/threadsProbe", 8, 8192);
    probe.request("subscribe", "/interfaces");
    ASSERT_TRUE(probe.settle());

    qotest::TempDir root;
    ScopedEnv rootSetting("QO_ROOT", root.path());
    ScopedEnv scale("QO_TIME_SCALE", "100");
    ScopedEnv inetHost("QO_INET_TEST_HOST", "10.1.0.1");
    mkdir((root.path() + "/vum").c_str(), 0755);
    mkdir((root.path() + "/vum/oci").c_str(), 0755);
    qotest::writeFile(root.path() + "/vum/oci/ociClient.ovpn", "client\ndev tun\nremote 10.1.0.1 1194\n");
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping"});
    runner.useHere();
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    const pid_t udhcpd = nwtest::startLanDhcpServer(root.path());
    ASSERT_GT(udhcpd, 0);

    std::string heard;  // every notification of /interfaces so far
    auto hear = [&](const std::string& text) {
        return qotest::waitUntil(
            [&] {
                heard += probe.next(100);
                return heard.find(text) != std::string::npos;
            },
            kPatienceMs);
    };
    {
        MOQEthernetMgr eth0(QO_CMP_ID_NETWORK_MANAGER);
        // The monitor's first cycle finds the cable and announces it; the main thread
        // meanwhile publishes and asks about the VPN.
        ASSERT_TRUE(qotest::waitUntil(
            [&] {
                eth0.PublishStatustoPushpull(QO_CMPID_RESERVED, false);
                EXPECT_FALSE(eth0.openVpnRunning());
                heard += probe.next(100);
                return heard.find("\"associate\"") != std::string::npos;
            },
            kPatienceMs));

        // What the loop does with the monitor's "associate": DHCP, the internet test,
        // then the VPN it asks for.
        QoInterfaceConfig associate = dhcpAssociate();
        eth0.ProcessConfigNode(associate);
        ASSERT_TRUE(leased()) << nw_ioctl_get_ip("eth0");
        eth0.StartOpenVpn();
        ASSERT_TRUE(qotest::waitUntil([&] { return eth0.openVpnRunning(); }, kPatienceMs));
        EXPECT_TRUE(tunnelUp());

        // Cable pulled: the monitor flushes eth0 and announces it; the main thread keeps
        // reading the manager's state until then (publishing what changed), and then stops
        // the VPN as the loop would.
        heard.clear();
        ASSERT_EQ(qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "down"}), 0);
        ASSERT_TRUE(qotest::waitUntil(
            [&] {
                eth0.PublishStatustoPushpull(QO_CMPID_RESERVED, false);
                eth0.PublishBackuptoPushpull(QO_CMPID_RESERVED, false);
                heard += probe.next(20);
                return heard.find("\"disassociate\"") != std::string::npos;
            },
            kPatienceMs));
        EXPECT_EQ(nw_ioctl_get_ip("eth0"), "0.0.0.0");
        QoInterfaceConfig disassociate = command(QoInterfaceConfig::kCommandDisassociate);
        eth0.ProcessConfigNode(disassociate);
        EXPECT_FALSE(eth0.openVpnRunning());
        EXPECT_TRUE(qotest::waitUntil([] { return !tunnelUp(); }, kPatienceMs));

        // Plugged in again: announced anew.
        heard.clear();
        ASSERT_EQ(qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "up"}), 0);
        ASSERT_TRUE(hear("\"associate\""));

        // A static address applied by the main thread while the monitor keeps looking.
        QoInterfaceConfig wanted = configureStatic();
        eth0.ProcessConfigNode(wanted);
        EXPECT_EQ(nw_ioctl_get_ip("eth0"), "10.1.0.5");
        eth0.StopOpenVpn();
        eth0.stopMonitor();
    }
    EXPECT_FALSE(tunnelUp());
    qotest::stopPeer("lan", udhcpd);
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
    qotest::runInPeer("lan", {"ip", "addr", "flush", "dev", "lan0"});
    qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "down"});
    nwtest::runReal({"ip", "addr", "flush", "dev", "eth0"});
    nwtest::runReal({"ip", "route", "flush", "table", "main"});
}

}  // namespace
