// The network utilities and the MAC repair inside the network rig: real ip, ifconfig and
// pidof on the rig's eth0 and wlan0, processes planted in the rig's PID namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "nw_mac.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_net_rig.h"
#include "qo_runner.h"

namespace {

using nwtest::eth0Address;
using nwtest::runReal;
using nwtest::ScopedEnv;

// The gateway of the last default route "ip route" lists in the main table, or "".
std::string lastListedDefaultGateway() {
    // The runner folder is put in use before qo::run, because the command names ip without a path.
    qotest::RunnerFolder runner({"ip"});
    runner.useHere();
    const qo::RunResult listed = qo::run({"ip", "-4", "route", "show", "table", "main", "default"});
    std::string gateway, line;
    std::istringstream lines(listed.output);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (word == "via" && words >> word) gateway = word;
    }
    return gateway;
}

TEST(NetworkRig, HoldsEthernetAndWifiWithPeersOutsideThePidNamespace) {
    ASSERT_TRUE(qotest::inNetworkRig());
    EXPECT_EQ(access("/sys/class/net/eth0", F_OK), 0);
    EXPECT_EQ(access("/sys/class/net/wlan0", F_OK), 0);
    // lan0 must be missing here although the peer call below finds it: the interface exists only
    // on the peer's side.
    EXPECT_NE(access("/sys/class/net/lan0", F_OK), 0);
    // A peer sleeps in "lan"; pidof inside the rig does not see it.
    const pid_t peer = qotest::startPeer("lan", {"sleep", "30"});
    ASSERT_GT(peer, 0);
    qotest::RunnerFolder runner({"pidof"});
    runner.useHere();
    // Asked while the peer still sleeps, so the empty list shows the separate PID namespace and
    // not a process that has ended.
    EXPECT_TRUE(pidsOf("sleep").empty());
    EXPECT_EQ(qotest::runInPeer("lan", {"ip", "link", "show", "lan0"}), 0);
    // 128 + SIGTERM is 143, the shell's form for death by signal 15: the peer was still sleeping
    // when it was stopped and had not run out its 30 seconds.
    EXPECT_EQ(qotest::stopPeer("lan", peer), 128 + SIGTERM);
}

TEST(NetworkUtilities, RoutesAddressesAndCarrier) {
    qotest::RunnerFolder runner({"ip"});
    ASSERT_EQ(runReal({"ip", "link", "set", "eth0", "up"}), 0);
    ASSERT_EQ(runReal({"ip", "link", "set", "wlan0", "up"}), 0);
    ASSERT_EQ(qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "up"}), 0);
    ASSERT_EQ(runReal({"ip", "addr", "add", "10.1.0.2/24", "dev", "eth0"}), 0);
    ASSERT_EQ(runReal({"ip", "addr", "add", "10.2.0.2/16", "dev", "wlan0"}), 0);

    EXPECT_EQ(nw_ioctl_get_gateway("eth0"), "");  // no default route yet
    // The metrics must differ, because the kernel refuses a second IPv4 default route with the
    // same metric.
    ASSERT_EQ(runReal({"ip", "route", "add", "default", "via", "10.1.0.1", "dev", "eth0", "metric", "100"}), 0);
    ASSERT_EQ(runReal({"ip", "route", "add", "default", "via", "10.2.0.1", "dev", "wlan0", "metric", "200"}), 0);
    const std::string last = lastListedDefaultGateway();
    ASSERT_FALSE(last.empty());
    // The argument is no interface at all, yet the answer is the last listed default gateway: the
    // lookup does not filter by name. Comparing with the real listing keeps the test free of
    // assumptions about the order of the two routes.
    EXPECT_EQ(nw_ioctl_get_gateway("any name"), last);

    // A dump larger than the 8192-byte buffer gives no gateway instead of overrunning it.
    {
        const std::string batch = qotest::rigRoot() + "/routes.batch";
        std::string text;
        // 250 routes pass 8192 bytes as soon as each takes 33 bytes, and a netlink route message
        // is longer than that with its headers and destination alone. The loop stays below 256
        // because i is the third octet.
        for (int i = 0; i < 250; ++i) text += "route add 10.9." + std::to_string(i) + ".0/24 via 10.1.0.1\n";
        qotest::writeFile(batch, text);
        ASSERT_EQ(runReal({"ip", "-batch", batch}), 0);
        EXPECT_EQ(nw_ioctl_get_gateway("eth0"), "");
        // Each pass turns the first remaining "route add" into "route del", so 250 passes convert
        // the 250 lines. One pass more would find nothing, and replace would throw on the npos
        // position.
        for (int i = 0; i < 250; ++i) text.replace(text.find("route add"), 9, "route del");
        qotest::writeFile(batch, text);
        ASSERT_EQ(runReal({"ip", "-batch", batch}), 0);
        // The default routes were in the table all along, so the answer comes back once the dump
        // is small again. The empty result above came from the size alone.
        EXPECT_EQ(nw_ioctl_get_gateway("eth0"), last);
    }

    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "10.1.0.2");
    EXPECT_EQ(nw_ioctl_get_ipMask("eth0"), "255.255.255.0");
    EXPECT_EQ(nw_ioctl_get_ipMask("wlan0"), "255.255.0.0");
    EXPECT_EQ(nw_ioctl_get_ip("absent0"), "0.0.0.0");
    EXPECT_EQ(nw_ioctl_get_ipMask("absent0"), "");

    // eth0's peer is up, wlan0's is not.
    EXPECT_TRUE(qotest::waitUntil([] { return nw_sysfs_isInterfaceConnected("eth0") == 1; }, 5000));
    // wlan0 was set up at the start, so the 0 stands for a missing carrier and not for an
    // interface that is administratively down.
    EXPECT_EQ(nw_sysfs_isInterfaceConnected("wlan0"), 0);
    {
        qotest::StderrCapture log;
        EXPECT_EQ(nw_sysfs_isInterfaceConnected("absent0"), 0);
        EXPECT_NE(log.text().find("Failed opening /sys/class/net/absent0/carrier file"), std::string::npos);
        EXPECT_EQ(nw_sysfs_isInterfaceConnected(""), 0);
    }

    runner.useHere();
    EXPECT_EQ(CheckForInterface("wlan0"), 1);
    EXPECT_EQ(CheckForInterface("tun0"), 0);

    // Routes and addresses belong to the rig's kernel state and outlive the test, so they are
    // flushed for the cases that follow. The exit codes are not checked.
    runReal({"ip", "route", "flush", "table", "main"});
    runReal({"ip", "addr", "flush", "dev", "eth0"});
    runReal({"ip", "addr", "flush", "dev", "wlan0"});
}

TEST(NetworkUtilities, NameServersFrequenciesAndGroupInterface) {
    qotest::TempDir root;
    ScopedEnv rootSetting("QO_ROOT", root.path());
    EXPECT_EQ(nw_ioctl_get_dns("eth0").first, "");  // no file
    mkdir((root.path() + "/etc").c_str(), 0755);
    // Four rules in one text: a commented nameserver line is skipped, other keywords are ignored,
    // the first two servers are kept in file order, and the third is dropped.
    qotest::writeFile(root.path() + "/etc/resolv.conf",
                      "# nameserver 9.9.9.9\nsearch lan\nnameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\n");
    NameServers servers = nw_ioctl_get_dns("eth0");
    EXPECT_EQ(servers.first, "10.0.0.1");
    EXPECT_EQ(servers.second, "10.0.0.2");
    qotest::writeFile(root.path() + "/etc/resolv.conf", "nameserver 10.0.0.7\n");
    servers = nw_ioctl_get_dns("eth0");
    EXPECT_EQ(servers.first, "10.0.0.7");
    EXPECT_EQ(servers.second, "");

    // Channels 1 to 13 lie 5 MHz apart from 2412: 2437 is 25 MHz higher, so 1 + 5 = 6. 2484 is off
    // that grid and still maps to 14. 2413 lies between two channels, 5180 is outside the 2.4 GHz
    // band, and both give 0, as does 0 itself.
    const struct {
        int mhz, channel;
    } channels[] = {{2412, 1}, {2437, 6}, {2472, 13}, {2484, 14}, {2467, 12}, {2413, 0}, {5180, 0}, {0, 0}};
    for (const auto& c : channels) EXPECT_EQ(mapFrequencyToChannel(c.mhz), c.channel) << c.mhz;

    const std::string twoInterfaces =
        "phy#0\n\tInterface wlan0\n\t\tifindex 3\n\tInterface p2p-wlan0-0\n\t\tifindex 5\n\t\ttype P2P-GO\n";
    EXPECT_EQ(findGroupInterfaceIn(twoInterfaces), "p2p-wlan0-0");
    EXPECT_EQ(findGroupInterfaceIn("phy#0\n\tInterface wlan0\n\t\ttype managed\n"), "");
    ScopedEnv iwOutput("QO_STANDIN_OUT_iw", twoInterfaces);
    ScopedEnv standinLog("QO_STANDIN_LOG", root.path() + "/standins.log");
    EXPECT_EQ(FindInterface(), "p2p-wlan0-0");
    // Comparing the whole log shows that one command ran, with "dev" as its only argument.
    EXPECT_EQ(qotest::readFile(root.path() + "/standins.log"), "iw dev\n");
}

// Plants processes named avahi-publish announcing the given service names.
class PlantedPublishers {
public:
    explicit PlantedPublishers(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl(PLANTED_PUBLISHER, "avahi-publish", "-s", name.c_str(), "_http._tcp", "80", (char*)nullptr);
                // Reached only when execl fails. _exit ends the child without running the exit
                // handlers and stream flushes it inherited from the test program.
                _exit(127);
            }
            pids.push_back(pid);
        }
        // fork returns before the child has become avahi-publish, so the constructor waits until
        // pidof sees as many as were planted. The count is exact: another process of that name in
        // the rig would keep it from matching.
        qotest::waitUntil([&] { return pidsOf("avahi-publish").size() == names.size(); }, 5000);
    }
    ~PlantedPublishers() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The signal that ended the process, 0 while it runs.
    int endedBy(size_t index) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the process runs, and the poll repeats for up to
        // 300 ms. Still running after that counts as alive, so each expected 0 costs the full
        // wait.
        if (!qotest::waitUntil([&] { return waitpid(pids[index], &status, WNOHANG) == pids[index]; }, 300)) return 0;
        pids[index] = -1;
        // A process that exited by itself gives -1, for instance after a failed execl, so it
        // cannot pass for one ended by a signal.
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    std::vector<pid_t> pids;
};

TEST(NetworkUtilities, ProcessesFoundAndStoppedByTheirPids) {
    qotest::RunnerFolder runner({"pidof"});
    runner.useHere();
    std::memset(g_KX4Manufacturing_Data.Serial_Number, 0, 16);
    // The serial starts with 1806, the piece in the first planted name; 4242 occurs nowhere in it.
    // That difference is what removePublish selects on below.
    std::memcpy(g_KX4Manufacturing_Data.Serial_Number, "1806151234567890", 16);

    {
        PlantedPublishers planted({"VUMwifi_1806.local", "VUMwifi_4242.local"});
        removePublish(0);  // the one that carries the serial piece, by SIGKILL
        EXPECT_EQ(planted.endedBy(0), SIGKILL);
        EXPECT_EQ(planted.endedBy(1), 0);
    }
    {
        PlantedPublishers planted({"VUMwifi_1806.local", "VUMwifi_4242.local"});
        removePublish(1);  // one that does not, by SIGTERM
        EXPECT_EQ(planted.endedBy(0), 0);
        EXPECT_EQ(planted.endedBy(1), SIGTERM);
    }
    {
        PlantedPublishers planted({"VUMwifi_4242.local"});
        // The string is both input and output: the process name goes in, and the pid as decimal
        // text replaces it when the process is found. When it is not found the name stays, as the
        // second query shows.
        std::string name = "avahi-publish";
        EXPECT_EQ(checkIfProcessRunning(name), 1);
        EXPECT_EQ(name, std::to_string(planted.pids[0]));
        killProcess("avahi-publish");
        EXPECT_EQ(planted.endedBy(0), SIGTERM);
        name = "avahi-publish";
        EXPECT_EQ(checkIfProcessRunning(name), 0);
        EXPECT_EQ(name, "avahi-publish");
    }

    // The length is given because the text holds null bytes, at which a plain C string would end:
    // 13 letters, a null, "-s" and a null make 17. This is how /proc shows a command line.
    const std::string prefix = std::string("avahi-publish\0-s\0", 17);
    // The piece follows the last underscore: "a_b_12" gives 12, and a name without one is read
    // from its start. An empty piece falls back to the second argument, 77, while a command line
    // without a name gives "" and not the fallback.
    EXPECT_EQ(publishNamePiece(prefix + "VUM_1806ABC.local" + '\0', "77"), "1806");
    EXPECT_EQ(publishNamePiece(prefix + "VUM_.local" + '\0', "77"), "77");
    EXPECT_EQ(publishNamePiece(prefix + "1806.local" + '\0', "77"), "1806");
    EXPECT_EQ(publishNamePiece(prefix + "a_b_12" + '\0', "77"), "12");
    EXPECT_EQ(publishNamePiece("avahi", "77"), "");
}

// Six fields fill the six bytes; a seventh is refused before it is written: the byte after
// the six stays as it was (the sanitized build would also see the write).
TEST(MacAddress, ParserFillsSixBytesAndNoMore) {
    const struct {
        const char* mac;
        int valid;
    } cases[] = {
        {"36:30:30:30:30:30:30", 0},     // seven fields
        {"36:30:30:30:30:30:30:30", 0},  // eight
        {"36:30:30:30:30", 0},           // five
        {"36:30:61:46:30:39", 1},
    };
    for (const auto& c : cases) {
        uint8_t bytes[7] = {0, 0, 0, 0, 0, 0, 0xa5};
        EXPECT_EQ(parseEth0MacAddress(c.mac, bytes), c.valid) << c.mac;
        EXPECT_EQ(bytes[6], 0xa5) << c.mac;
    }
}

TEST(MacAddress, RepairOfTheProductionDefect) {
    qotest::RunnerFolder runner({"ifconfig"});
    runner.useHere();
    qotest::TempDir root;
    ScopedEnv rootSetting("QO_ROOT", root.path());
    // The defect left ASCII codes where address bytes belong: 36:30:41:42:43:44 spells "60ABCD",
    // so the repair gives 02:a7:c5 followed by 60:ab:cd. Rows that must stay as they are cover
    // serials starting 190126 (190125 is still repaired), a letter among the leading digits, a
    // short serial, text starting "63", the non-hex letter G (47), and an address already
    // repaired.
    const struct {
        const char* serial;
        const char* registerValue;
        const char* after;
    } cases[] = {
        {"1806150000000001", "36:31:30:30:30:30", "02:a7:c5:61:00:00"},
        {"1901250000000001", "36:30:41:42:43:44", "02:a7:c5:60:ab:cd"},
        {"1901260000000001", "36:31:30:30:30:30", "36:31:30:30:30:30"},
        {"1806A50000000001", "36:31:30:30:30:30", "36:31:30:30:30:30"},
        {"18061", "36:31:30:30:30:30", "36:31:30:30:30:30"},
        {"1806150000000001", "36:33:30:30:30:30", "36:33:30:30:30:30"},
        {"1806150000000001", "36:30:47:30:30:30", "36:30:47:30:30:30"},
        {"1806150000000001", "02:a7:c5:61:00:00", "02:a7:c5:61:00:00"},
    };
    for (const auto& c : cases) {
        nwtest::loadSerialNumber(c.serial);
        ASSERT_EQ(runReal({"ifconfig", "eth0", "hw", "ether", c.registerValue}), 0);
        // The return value is 1 for the rows left alone as well, so only the address read back
        // from eth0 tells whether a repair took place.
        EXPECT_EQ(productionMacIssueWorkaround(), 1);
        EXPECT_EQ(eth0Address(), c.after) << c.serial << " " << c.registerValue;
    }
    std::string mac;
    getMacAddress(mac);
    EXPECT_EQ(mac, "");
    mkdir((root.path() + "/vum").c_str(), 0755);
    mkdir((root.path() + "/vum/data").c_str(), 0755);
    qotest::writeFile(root.path() + "/vum/data/snum_mac.txt", "0002A7C56100\n");
    getMacAddress(mac);
    // The twelve digits are split into pairs and the line end is dropped; the case of the letters
    // is kept.
    EXPECT_EQ(mac, "00:02:A7:C5:61:00");
    // mac still holds the address read before, so the empty result shows that a blank line clears
    // the output.
    qotest::writeFile(root.path() + "/vum/data/snum_mac.txt", "\n");
    getMacAddress(mac);
    EXPECT_EQ(mac, "");
}

}  // namespace
