// qo_nw_mgr as a program, the one slow case: eth0 up without a DHCP server. Each real udhcpc
// round waits out its own discover time-outs (about 9 s) that the time scale cannot shorten.
#include <gtest/gtest.h>

#include <signal.h>

#include "broker_test_support.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_net_rig.h"
#include "qo_program.h"
#include "qo_runner_folder.h"
#include "qo_test_support.h"

namespace {

// Without a lease, thirty monitor cycles with eth0 connected but unaddressed bring a new
// "associate" and a second udhcpc round; element 0 never reports an address meanwhile.
TEST(NetworkManagerProgramSlow, DhcpRetriedAfterThirtyCyclesWithoutALease) {
    brokertest::BrokerProcess broker;
    brokertest::Component watch(QO_CMPID_DEBUG_LOGGER, "/dhcpWatch", 8, 8192);
    watch.request("subscribe", "/interfaces");
    ASSERT_TRUE(watch.settle());
    qotest::TempDir root;
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping"});
    qotest::ProgramProcess program("nw_mgr", root.path(), {NW_MGR_PROGRAM},
                                   {{"QO_TIME_SCALE", "50"}, {"QO_RUNNER_DIR", runner.path()},
                                    {"QO_INET_TEST_HOST", "10.1.0.1"}});
    const std::string round = "udhcpc -i eth0 -n";
    ASSERT_TRUE(program.waitForLog(round, brokertest::kPatienceMs)) << program.log();
    ASSERT_TRUE(program.waitForLog("eth0 udhcpc failed", 30000)) << program.log();
    // The retry: one associate published by the monitor, then udhcpc again.
    ASSERT_TRUE(program.waitForLog("ip is 0 or has avahi ip, publishing JSON", 30000)) << program.log();
    ASSERT_TRUE(program.waitFor([&] { return qotest::countOf(program.log(), round) >= 2; }, 30000)) << program.log();
    const std::string log = program.log();
    const std::string retry = log.substr(log.find("ip is 0 or has avahi ip, publishing JSON"));
    EXPECT_NE(retry.substr(0, retry.find('\n')).find("\"command\":\"associate\""), std::string::npos)
        << retry.substr(0, 400);
    // Not before thirty unaddressed cycles.
    EXPECT_GE(qotest::countOf(log.substr(0, log.find("ip is 0 or has avahi ip")), "ethernetConnected status.ip"), 30);
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "0.0.0.0");
    EXPECT_EQ(program.stop(), 0);
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
    qotest::runInPeer("lan", {"ip", "addr", "flush", "dev", "lan0"});
}

}  // namespace
