// From a published "associate" (DHCP) for eth0 to a subscriber's notification of eth0 with its
// lease, through the broker and qo_nw_mgr (with QO_TIME_SCALE), next to a bare
// `udhcpc -n -q` leasing wlan0 from a udhcpd of the same settings on the second veth pair
// (ap0 in "ap") in the same run. Rounds alternate; medians are compared. Ends with the ratio
// program / bare udhcpc; the goal is 2 at most.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "broker_test_support.h"
#include "nw_utils.h"
#include "qo_net_rig.h"
#include "qo_runner_folder.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::kPatienceMs;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A udhcpd in the peer namespace on its device, leasing from <prefix>.100-150.
pid_t startDhcpServer(const std::string& peer, const std::string& device, const std::string& prefix,
                      const std::string& folder) {
    const std::string conf = folder + "/udhcpd." + device + ".conf";
    qotest::writeFile(folder + "/udhcpd." + device + ".leases", "");
    qotest::writeFile(conf, "start " + prefix + ".100\nend " + prefix + ".150\ninterface " + device +
                                "\nlease_file " + folder + "/udhcpd." + device + ".leases\npidfile " + folder +
                                "/udhcpd." + device + ".pid\noption subnet 255.255.255.0\noption router " + prefix +
                                ".1\noption dns " + prefix + ".1\n");
    if (qotest::runInPeer(peer, {"ip", "addr", "add", prefix + ".1/24", "dev", device}) != 0) return -1;
    if (qotest::runInPeer(peer, {"ip", "link", "set", device, "up"}) != 0) return -1;
    return qotest::startPeer(peer, {qotest::realProgram("udhcpd"), "-f", conf});
}

// Waits for a notification holding the text; false after the patience.
bool hear(Component& probe, const std::string& text) {
    std::string heard;
    return qotest::waitUntil(
        [&] {
            heard += probe.next(50);
            return heard.find(text) != std::string::npos;
        },
        kPatienceMs);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[k] + 9));
    // Small queues, as in the tests: the user's queue memory is shared.
    setenv("QO_MQ_MAXMSG", "8", 0);
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    // In the rig as a user of its own, as the network manager's tests: busybox applets and
    // shells give root up when the real and effective user ids differ.
    qotest::enterOwnIpcNamespace("nwlb", false);
    if (!qotest::enterNetworkRigAsOwnUser()) {
        std::fprintf(stderr, "cannot set up the network rig (run as root)\n");
        return 1;
    }
    qo::openLog("nw_lease_bench", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_WARNING));

    qotest::TempDir root;
    const pid_t lanServer = startDhcpServer("lan", "lan0", "10.1.0", root.path());
    const pid_t apServer = startDhcpServer("ap", "ap0", "10.2.0", root.path());
    if (lanServer <= 0 || apServer <= 0 || qotest::runRealProgram({"ip", "link", "set", "wlan0", "up"}) != 0) {
        std::fprintf(stderr, "DHCP servers could not start\n");
        return 1;
    }
    BrokerProcess broker;
    Component probe(QO_CMPID_DEBUG_LOGGER, "/leaseProbe", 8, 8192);
    probe.request("subscribe", "/interfaces");
    probe.settle();
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping"});
    qotest::ProgramProcess program("nw_mgr", root.path(), {NW_MGR_PROGRAM},
                                   {{"QO_TIME_SCALE", "50"}, {"QO_RUNNER_DIR", runner.path()},
                                    {"QO_INET_TEST_HOST", "10.1.0.1"}});
    // The first lease of the start, before any round.
    if (!hear(probe, "\"ip\":\"10.1.0.1")) {
        std::fprintf(stderr, "eth0 did not lease at start\n%s", program.log().c_str());
        return 1;
    }
    // "disable" flushes eth0 and leaves it so ("disassociate" would lease again at once, the
    // cable being in); the "associate" then enables it and runs the DHCP client.
    const std::string disable =
        R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":{"command":"disable"}}]})";
    const std::string associate =
        R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":{"command":"associate",)"
        R"("staticConfig":{"networkStatus":"enabled","ipConfig":"dhcp"}}}]})";

    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        // Through the program: eth0 disabled (flushed), then asked for again; the clock runs
        // from the publish to the notification with the lease.
        probe.request("publish", disable);
        if (!hear(probe, "\"networkStatus\":\"disabled\"") ||
            !qotest::waitUntil([] { return nw_ioctl_get_ip("eth0") == "0.0.0.0"; }, kPatienceMs)) {
            std::fprintf(stderr, "eth0 was not given up\n");
            return 1;
        }
        probe.drain(100);
        const std::string client = "Executing command - udhcpc -i eth0 -n";
        const int clients = qotest::countOf(program.log(), client);
        auto start = std::chrono::steady_clock::now();
        probe.request("publish", associate);
        if (!hear(probe, "\"ip\":\"10.1.0.1")) {
            std::fprintf(stderr, "eth0 did not lease\n%s", program.log().c_str());
            return 1;
        }
        ours.push_back(msSince(start));
        // The lease came from a new client, not from the one before.
        if (qotest::countOf(program.log(), client) != clients + 1) {
            std::fprintf(stderr, "no new DHCP client for the associate\n%s", program.log().c_str());
            return 1;
        }

        // The bare client on wlan0.
        qotest::runRealProgram({"ip", "addr", "flush", "dev", "wlan0"});
        start = std::chrono::steady_clock::now();
        if (qotest::runRealProgram({"udhcpc", "-i", "wlan0", "-n", "-q"}) != 0 ||
            nw_ioctl_get_ip("wlan0").rfind("10.2.0.1", 0) != 0) {
            std::fprintf(stderr, "the bare udhcpc did not lease\n");
            return 1;
        }
        bare.push_back(msSince(start));
    }
    program.stop();
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
    qotest::stopPeer("lan", lanServer);
    qotest::stopPeer("ap", apServer);

    for (int round = 0; round < rounds; ++round)
        std::printf("round %d: program %.1f ms, bare udhcpc %.1f ms\n", round, ours[round], bare[round]);
    const double ourMedian = median(ours), bareMedian = median(bare);
    std::printf("associate to leased eth0 in the tree, %d rounds: program median %.1f ms; bare udhcpc -n -q median %.1f ms\n",
                rounds, ourMedian, bareMedian);
    std::printf("lease ratio to bare udhcpc: %.2f\n", ourMedian / bareMedian);
    qobench::goal("lease ratio to bare udhcpc", ourMedian / bareMedian, qobench::Bound::AtMost, 2);
    return qobench::exitStatus();
}
