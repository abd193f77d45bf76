// The wired side in process, inside the network rig: eth0's addressing with the real ip and
// udhcpc against a real udhcpd in "lan", the checks on addresses and ping summaries, the VPN
// client's certificate dates and server line, and the wired manager's refusals.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "InterfaceStaticConfig.h"
#include "MOQEthernetMgr.h"
#include "OpenvpnMgr.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_net_rig.h"

namespace {

using nwtest::runReal;
using nwtest::ScopedEnv;

// The strings go in unchecked, so a test can hand over bad addresses or an empty router or name
// server and see how the code under test takes them.
QoInterfaceStatus staticConfig(const std::string& ip, const std::string& mask, const std::string& router,
                               const std::string& dns) {
    QoInterfaceStatus config("staticConfig");
    config.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
    config.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
    config.setIp(ip);
    config.setSubnetMask(mask);
    config.setRouter(router);
    config.setDns(dns);
    return config;
}

// eth0 and lan0 up (lan0 at 10.1.0.1/24), a temporary root with the real ip, pidof and
// udhcpc; everything undone at the end.
class WiredRig : public ::testing::Test {
protected:
    WiredRig() : runner_({"ip", "pidof", "udhcpc"}), rootEnv_("QO_ROOT", root_.path()) { runner_.useHere(); }
    // A fatal failure inside lanUp() returns from lanUp() alone; the wrapper makes SetUp stop as
    // well, so no test runs on a half-built network.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
        ASSERT_EQ(runReal({"ip", "link", "set", "eth0", "up"}), 0);
    }
    // Runs after a failed assertion too, so it relies on nothing a test has done: udhcpd_ is still
    // -1 when no server was started. The DHCP clients are killed before the addresses are flushed,
    // since a live client could put its address back.
    void TearDown() override {
        if (udhcpd_ > 0) qotest::stopPeer("lan", udhcpd_);
        for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
        qotest::runInPeer("lan", {"ip", "addr", "flush", "dev", "lan0"});
        qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "down"});
        runReal({"ip", "addr", "flush", "dev", "eth0"});
        runReal({"ip", "addr", "flush", "dev", "wlan0"});
        runReal({"ip", "route", "flush", "table", "main"});
    }
    // A failed assertion here leaves this function but not the test that called it; TearDown then
    // finds no positive pid and skips the stop.
    void startDhcpServer() {
        udhcpd_ = nwtest::startLanDhcpServer(root_.path());
        ASSERT_GT(udhcpd_, 0);
    }
    // Read afresh at each call, so a count taken before a step can be compared with one taken
    // after it.
    std::string record() const { return qotest::readFile(root_.path() + "/standins.log"); }

    // Members are built in this order, whatever the constructor's list says: root_ must come
    // before rootEnv_, which takes its path. Destruction runs the other way, so rootEnv_ goes
    // before the folder it names.
    qotest::TempDir root_;
    qotest::RunnerFolder runner_;
    ScopedEnv rootEnv_;
    pid_t udhcpd_ = -1;
};

TEST_F(WiredRig, StaticAddressRouteAndNameServer) {
    InterfaceStaticConfig eth0("eth0");
    eth0.CommandEnable();
    ASSERT_TRUE(eth0.UpdateCommandNode(staticConfig("10.1.0.5", "255.255.255.0", "10.1.0.1", "10.1.0.1")));
    eth0.InterfaceConnected();
    eth0.ExecuteCommand();
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "10.1.0.5");
    EXPECT_EQ(nw_ioctl_get_ipMask("eth0"), "255.255.255.0");
    EXPECT_EQ(nw_ioctl_get_gateway("eth0"), "10.1.0.1");
    // The log holds the command line and, indented after "<", what the command was given on
    // standard input.
    EXPECT_NE(record().find("resolvconf -a eth0.udhcpc\n  < nameserver 10.1.0.1\n"), std::string::npos) << record();
    EXPECT_EQ(eth0.statusAttributes().ipConfig, QoInterfaceStatus::kIpConfigStatic);
    // The node reports the configured addresses; the backup holds them too.
    QoInterfaceInfo info;
    ASSERT_TRUE(eth0.GetStatusNode(info, true));
    std::string text;
    info.toJson(text);
    EXPECT_NE(text.find("\"ip\":\"10.1.0.5\""), std::string::npos) << text;
    QoInterfaceBackupDetails backup;
    // The backup is handed out once: with nothing changed in between, the second call returns
    // false.
    ASSERT_TRUE(eth0.GetBackupNode(backup, false));
    EXPECT_FALSE(eth0.GetBackupNode(backup, false));

    // wlan0 addressed, the default route through it: flushing eth0 keeps the route and the
    // name server.
    ASSERT_EQ(runReal({"ip", "addr", "add", "10.2.0.5/24", "dev", "wlan0"}), 0);
    ASSERT_EQ(runReal({"ip", "link", "set", "wlan0", "up"}), 0);
    ASSERT_EQ(runReal({"ip", "route", "replace", "default", "via", "10.2.0.1", "dev", "wlan0", "onlink"}), 0);
    // Earlier steps may already have logged deletions, so the checks below compare with this
    // count: unchanged while wlan0 is addressed, one more when it is not.
    const int deletes = qotest::countOf(record(), "resolvconf -d eth0.udhcpc\n");
    eth0.FlushIPConfig();
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "0.0.0.0");
    // Asked about eth0, the reader still gives the gateway reached through wlan0: this checks that
    // the default route survived, not that eth0 has one of its own.
    EXPECT_EQ(nw_ioctl_get_gateway("eth0"), "10.2.0.1");
    EXPECT_EQ(qotest::countOf(record(), "resolvconf -d eth0.udhcpc\n"), deletes);

    // Without: both go.
    ASSERT_EQ(runReal({"ip", "addr", "flush", "dev", "wlan0"}), 0);
    ASSERT_EQ(runReal({"ip", "route", "replace", "default", "via", "10.2.0.1", "dev", "wlan0", "onlink"}), 0);
    // eth0 has had no address since the first flush; the route and the name server must go all the
    // same.
    eth0.FlushIPConfig();
    EXPECT_EQ(nw_ioctl_get_gateway("eth0"), "");
    EXPECT_EQ(qotest::countOf(record(), "resolvconf -d eth0.udhcpc\n"), deletes + 1);
}

TEST_F(WiredRig, DisableFlushesAndLeavesTheLinkUp) {
    InterfaceStaticConfig eth0("eth0");
    eth0.CommandEnable();
    // Without a router and a name server the configuration is still accepted, and the address
    // alone is set.
    ASSERT_TRUE(eth0.UpdateCommandNode(staticConfig("10.1.0.5", "255.255.255.0", "", "")));
    eth0.InterfaceConnected();
    eth0.ExecuteCommand();
    ASSERT_EQ(nw_ioctl_get_ip("eth0"), "10.1.0.5");
    eth0.CommandDisable();
    eth0.ExecuteCommand();
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "0.0.0.0");
    EXPECT_EQ(eth0.statusAttributes().networkStatus, QoInterfaceStatus::kNetworkStatusDisabled);
    // The kernel ends operstate with a newline, hence the cut to two characters; "down" and
    // "unknown" already differ from "up" within those two.
    EXPECT_EQ(qotest::readFile("/sys/class/net/eth0/operstate").substr(0, 2), "up");
}

TEST_F(WiredRig, DhcpLeasesFromTheServerAndRunsOneClientAtMost) {
    startDhcpServer();
    InterfaceStaticConfig eth0("eth0");
    // No configuration node is given in this test, and the interface then takes its address by
    // DHCP.
    eth0.CommandEnable();
    eth0.InterfaceConnected();
    eth0.ExecuteCommand();
    const std::string leased = nw_ioctl_get_ip("eth0");
    EXPECT_EQ(leased.rfind("10.1.0.1", 0), 0u) << leased;
    EXPECT_EQ(pidsOf("udhcpc").size(), 1u);
    eth0.UpdateStatus();
    EXPECT_EQ(eth0.statusAttributes().ip, leased);
    EXPECT_EQ(eth0.statusAttributes().router, "10.1.0.1");
    eth0.InterfaceAssociated();
    EXPECT_TRUE(eth0.IsAssociated());
    // An address is held: DHCP again starts no client.
    EXPECT_TRUE(eth0.ConfiureDHCPC());
    EXPECT_EQ(pidsOf("udhcpc").size(), 1u);
    // A link-local address does restart it, and the old client is stopped first.
    runReal({"ip", "addr", "flush", "dev", "eth0"});
    ASSERT_EQ(runReal({"ip", "addr", "add", "169.254.3.4/16", "dev", "eth0"}), 0);
    // The ip commands changed the address outside the object, so its status is refreshed before
    // ConfiureDHCPC is asked again.
    eth0.UpdateStatus();
    EXPECT_TRUE(eth0.ConfiureDHCPC());
    EXPECT_EQ(pidsOf("udhcpc").size(), 1u);
    eth0.InterfaceDisconnected();
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "0.0.0.0");
    EXPECT_FALSE(eth0.IsAssociated());
}

TEST(WiredAddresses, OnlyIpv4AddressesAndContiguousMasks) {
    const struct {
        const char* ip;
        const char* mask;
        const char* router;
        bool accepted;
    } cases[] = {
        {"10.1.0.5", "255.255.255.0", "10.1.0.1", true},
        {"10.1.0.5", "255.255.255.0", "", true},
        {"10.1.0.5;reboot", "255.255.255.0", "10.1.0.1", false},
        {"10.1.0.5", "255.0.255.0", "10.1.0.1", false},
        {"10.1.0.5", "24", "10.1.0.1", false},
        {"10.1.0.5", "255.255.255.0", "$(reboot)", false},
        {"10.1.0.256", "255.255.255.0", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InterfaceStaticConfig::addressesAcceptable(staticConfig(c.ip, c.mask, c.router, "")), c.accepted)
            << c.ip << " " << c.mask << " " << c.router;
    }
}

TEST(WiredPing, PacketLossFromTheSummaryLine) {
    // Output without a summary line, even empty output, counts as total loss. The "+3 errors" row
    // moves the percentage from the third comma-separated field to the fourth, so its place in the
    // line can't be relied on.
    const struct {
        const char* output;
        int loss;
    } cases[] = {
        {"10 packets transmitted, 10 received, 0% packet loss, time 9ms\n", 0},
        {"10 packets transmitted, 7 received, 30% packet loss, time 9ms\n", 30},
        {"3 packets transmitted, 0 received, +3 errors, 100% packet loss, time 2ms\n", 100},
        {"ping: online.vum.invalid: Name or service not known\n", 100},
        {"ping: connect: Network is unreachable\n", 100},
        {"", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(packetLossOf(c.output), c.loss) << c.output;
}

// Writes the VPN client's files under a temporary root.
class VpnFiles : public ::testing::Test {
protected:
    VpnFiles() : rootEnv_("QO_ROOT", root_.path()) { std::filesystem::create_directories(root_.path() + "/vum/oci"); }
    void certificate(const std::string& text) { qotest::writeFile(root_.path() + "/vum/oci/client.crt", text); }
    void client(const std::string& text) { qotest::writeFile(root_.path() + "/vum/oci/ociClient.ovpn", text); }
    // Gives the date the given number of days from today, always at noon; a yearOverride other
    // than 0 replaces the year and keeps month and day. The month names come from a table because
    // strftime's would follow the locale.
    static std::string date(int daysFromToday, int yearOverride = 0) {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const time_t when = time(nullptr) + (time_t)daysFromToday * 86400;
        struct tm local {};
        localtime_r(&when, &local);
        char text[64];
        snprintf(text, sizeof text, "%s %2d 12:00:00 %d GMT", kMonths[local.tm_mon], local.tm_mday,
                 yearOverride ? yearOverride : local.tm_year + 1900);
        return text;
    }
    qotest::TempDir root_;
    ScopedEnv rootEnv_;
};

TEST_F(VpnFiles, CertificateDates) {
    const std::string before = "            Not Before: ", after = "            Not After : ";
    // Whole days count: a certificate ending today is still good, even when the test runs after
    // noon. In the 2016 row month and day are today's, so the year alone makes it expired. A
    // missing Not Before is tolerated, while a missing or unreadable Not After counts as expired.
    const struct {
        std::string text;
        bool expired;
        const char* what;
    } cases[] = {
        {before + date(-400) + "\n" + after + date(400) + "\n", false, "inside its dates"},
        {before + date(-400) + "\n" + after + date(0) + "\n", false, "last day today"},
        {before + date(-400) + "\n" + after + date(-1) + "\n", true, "ended yesterday"},
        {before + date(1) + "\n" + after + date(400) + "\n", true, "not yet valid"},
        {before + date(-400, 2015) + "\n" + after + date(0, 2016) + "\n", true, "Not After in 2016"},
        {after + date(400) + "\n", false, "no Not Before"},
        {before + date(-400) + "\n", true, "no Not After"},
        {before + date(-400) + "\n" + after + "Foo 14 12:00:00 2031 GMT\n", true, "bad month"},
        {before + date(-400) + "\n" + after + "Jun x 12:00:00 2031 GMT\n", true, "day not a number"},
        {before + date(-400) + "\n" + after + "Jun 14 2031\n", true, "too few words"},
    };
    for (const auto& c : cases) {
        certificate(c.text);
        OpenvpnMgr vpn;
        EXPECT_EQ(vpn.CheckForCertificateExpiry(), c.expired) << c.what;
    }
    std::filesystem::remove(root_.path() + "/vum/oci/client.crt");
    OpenvpnMgr vpn;
    EXPECT_TRUE(vpn.CheckForCertificateExpiry()) << "missing file";
}

TEST_F(VpnFiles, ServerTypeFromTheRemoteLine) {
    // The first remote line decides, and type 5 stands for a host that matches no known server.
    // One space separates the words: a second space gives an empty host, and a tab means the line
    // is not taken as a remote line at all. A host with other characters in it is found but
    // returned empty.
    const struct {
        const char* text;
        int type;
        int found;
        const char* host;
    } cases[] = {
        {"client\ndev tun\nremote dev.vpn.vum.invalid 1194\n", 1, 1, "dev.vpn.vum.invalid"},
        {"remote qaalpha.vpn.vum.invalid 1194\nremote prod.vpn.vum.invalid\n", 3, 1, "qaalpha.vpn.vum.invalid"},
        {"remote other.example.invalid 443\n", 5, 1, "other.example.invalid"},
        {"remote  dev.vpn.vum.invalid\n", 5, 1, ""},
        {"remote\n", 5, 1, ""},
        {"client\n# remote-cert-tls server\nremote-random\n", 5, 0, "unchanged"},
        {"remote dev.vpn.vum.invalid;reboot 1194\n", 5, 1, ""},
        {"remote\tdev.vpn.vum.invalid\n", 5, 0, "unchanged"},
    };
    for (const auto& c : cases) {
        client(c.text);
        OpenvpnMgr vpn;
        // Start values the call would not return itself: they show that found is set to 0 when
        // there is no remote line, while host is left alone.
        int found = -1;
        std::string host = "unchanged";
        EXPECT_EQ(vpn.GetServerType(found, host), c.type) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
    }
    {
        // The setting replaces the server names, and a name's place in the list, counted from 0,
        // is its type: b.test is second, so 1. The space before it is ignored.
        ScopedEnv servers("QO_VPN_SERVERS", "a.test, b.test,c.test,d.test,e.test");
        client("remote b.test 1194\n");
        OpenvpnMgr vpn;
        int found = 0;
        std::string host;
        EXPECT_EQ(vpn.GetServerType(found, host), 1);
    }
    std::filesystem::remove(root_.path() + "/vum/oci/ociClient.ovpn");
    OpenvpnMgr vpn;
    int found = -1;
    std::string host;
    EXPECT_EQ(vpn.GetServerType(found, host), 5);
    EXPECT_EQ(found, 0);
}

// A stop that follows the start at once, before the client shows in pidof under its name: the
// client still ends, and its tunnel with it, each time.
TEST_F(VpnFiles, StopRightAfterStartEndsTheClient) {
    qotest::RunnerFolder runner({"ip", "pidof"});
    runner.useHere();
    client("client\nremote dev.vpn.vum.invalid 1194\n");
    // Whether the stop overtakes the client's start is a matter of timing, so the pair is run
    // three times, each with a new manager.
    for (int round = 0; round < 3; ++round) {
        OpenvpnMgr vpn;
        vpn.StartOpenVpn();
        vpn.StopOpenVpn();
        EXPECT_TRUE(pidsOf("openvpn").empty()) << "round " << round;
        EXPECT_EQ(nw_ioctl_get_ip("tun0"), "0.0.0.0") << "round " << round;
        // A client that outlived its round is ended here, so that one failure is less likely to
        // show up again in the next round.
        for (int pid : pidsOf("openvpn")) kill(pid, SIGTERM);
    }
}

}  // namespace
