// qo_nw_mgr as a program, by pid, inside the network rig, against the real broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>

#include "broker_test_support.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_json.h"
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
    // The caller's values win. The program's start asks for about a dozen nodes and hears
    // its own publications back before its loop reads: a queue of the rig's 8 overflows while
    // a slow (sanitized, loaded) start runs its commands, and the broker then drops what the
    // test or the program itself sent.
    environment.emplace("QO_TIME_SCALE", "50");
    environment.emplace("QO_MQ_MAXMSG", "32");
    return std::unique_ptr<qotest::ProgramProcess>(new qotest::ProgramProcess("nw_mgr", root.path(), argv, environment));
}

// Sends a text straight into the program's own queue.
void sendToQueue(const std::string& queue, const std::string& text) {
    ASSERT_TRUE(qotest::sendToQueue(queue, text, 1)) << queue;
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

// Messages waiting in the program's queue (0 when it cannot be opened).
long waitingIn(const std::string& queue) {
    const mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_RDONLY | O_NONBLOCK);
    if (mq == (mqd_t)-1) return 0;
    struct mq_attr attributes {};
    mq_getattr(mq, &attributes);
    mq_close(mq);
    return attributes.mq_curmsgs;
}

// Publishes the document until the condition holds: again when a second has passed and the
// program has read all it was sent, for the broker drops a notification to a queue that stays
// full. Not while the queue holds anything: under load the program may take seconds for one
// message, and a document sent every second would pile up ahead of what it sends itself.
bool publishUntil(Component& probe, const std::string& document, const std::function<bool()>& condition) {
    auto last = std::chrono::steady_clock::now();
    bool sent = false;
    return qotest::waitUntil(
        [&] {
            if (condition()) return true;
            if (!sent || (qotest::msSince(last) >= 1000 && waitingIn("/qo_nw_mgr") == 0)) {
                probe.request("publish", document);
                last = std::chrono::steady_clock::now();
                sent = true;
            }
            return false;
        },
        kPatienceMs);
}

// The answer to a get of the path, once it holds every text (false after the patience).
bool treeShows(Component& probe, const std::string& path, const std::vector<std::string>& texts, std::string& last) {
    return qotest::waitUntil(
        [&] {
            probe.request("get", path);
            last = probe.next(1000);
            for (const std::string& text : texts)
                if (last.find(text) == std::string::npos) return false;
            return true;
        },
        kPatienceMs);
}

// The element of the interfaces array with the id, as its own text ("" when there is none).
// Read by id, not from where the id stands in the tree's text: a member's place there is
// where it was first published, and the tunnel's status may come before its config.
std::string interfaceElement(const std::string& text, int id) {
    const size_t start = text.find('{');
    JSONNODE* tree = json_parse(start == std::string::npos ? "" : text.c_str() + start);
    JSONNODE* list = tree ? json_get(tree, "interfaces") : nullptr;
    std::string found;
    for (json_index_t i = 0; list && i < json_size(list) && found.empty(); ++i) {
        JSONNODE* element = json_at(list, i);
        JSONNODE* member = json_get(element, "id");
        if (!member || json_as_int(member) != id) continue;
        json_char* written = json_write(element);
        found = written ? written : "";
        json_free(written);
    }
    json_delete(tree);
    return found;
}

// lan0 at 10.1.0.1 with a DHCP server, the VPN client file naming that address: eth0 leases,
// tests the internet (10.1.0.1 as the test host), starts the VPN (the stand-in's tun0), and
// loses all of it when the cable is pulled.
TEST(NetworkManagerProgram, WiredLeaseInternetTestVpnAndCablePull) {
    // The VPN stand-in's tun0 needs the tunnel device.
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    BrokerProcess broker;
    Component probe(QO_CMPID_DEBUG_LOGGER, "/wiredProbe", 4, 8192);
    qotest::TempDir root;
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    const pid_t udhcpd = nwtest::startLanDhcpServer(root.path());
    ASSERT_GT(udhcpd, 0);
    mkdir((root.path() + "/vum").c_str(), 0755);
    mkdir((root.path() + "/vum/oci").c_str(), 0755);
    qotest::writeFile(root.path() + "/vum/oci/ociClient.ovpn", "client\ndev tun\nremote 10.1.0.1 1194\n");
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping"});
    auto program = networkManager(root, {}, {{"QO_RUNNER_DIR", runner.path()}, {"QO_INET_TEST_HOST", "10.1.0.1"}});

    std::string tree;
    ASSERT_TRUE(treeShows(probe, "/interfaces",
                          {"\"id\":0", "\"adapterType\":\"ethernet\"", "\"status\":\"associated\"", "\"ip\":\"10.1.0.1"},
                          tree))
        << tree << program->log();
    EXPECT_EQ(nw_ioctl_get_ip("eth0").rfind("10.1.0.1", 0), 0u);
    ASSERT_TRUE(treeShows(probe, "/remoteStatus",
                          {"\"ethStatus\":\"connected\"", "\"inetAvailable\":\"available\"",
                           "\"remoteWebserverType\":\"error\"", "\"tunnelIpSet\":\"tun_ip_set\"",
                           "\"rmtServerOnline\":\"srvr_online\""},
                          tree))
        << tree << program->log();
    ASSERT_TRUE(treeShows(probe, "/interfaces", {"\"id\":1,\"adapterType\":\"openvpn\""}, tree)) << tree;
    const std::string tunnel = interfaceElement(tree, 1);
    EXPECT_NE(tunnel.find("\"ip\":\"10.8.0.6\""), std::string::npos) << tree;
    EXPECT_NE(tunnel.find("\"wifiStatus\":{\"status\":\"associated\"}"), std::string::npos) << tree;
    // A second enable starts no second client.
    probe.request("publish", R"({"interfaces":[{"id":1,"adapterType":"openvpn","config":{"command":"enable"}}]})");
    ASSERT_TRUE(probe.settle());
    ASSERT_TRUE(program->waitForLog("mBlockRemoteAccess = 0", kPatienceMs));
    EXPECT_EQ(qotest::countOf(qotest::readFile(root.path() + "/standins.log"), "openvpn "), 1)
        << qotest::readFile(root.path() + "/standins.log");

    // Remote access blocked (parameter 1051 at 1): the client is stopped and an "enable"
    // starts none; unblocked ("0"), the client starts again.
    const std::string standins = root.path() + "/standins.log";
    auto remoteAccess = [](const char* value) {
        return std::string(R"({"system":{"parameters":[{"id":50,"parameter":{"pid":1051,"value":")") + value +
               R"("}}]}})";
    };
    probe.request("publish", remoteAccess("1"));
    ASSERT_TRUE(qotest::waitUntil([] { return access("/sys/class/net/tun0", F_OK) != 0; }, kPatienceMs))
        << program->log();
    // Element 0 stays associated: the one "disassociated" is the tunnel's.
    ASSERT_TRUE(treeShows(probe, "/interfaces", {"\"status\":\"disassociated\""}, tree)) << tree;
    probe.request("publish", R"({"interfaces":[{"id":1,"adapterType":"openvpn","config":{"command":"enable"}}]})");
    ASSERT_TRUE(program->waitForLog("mBlockRemoteAccess = 1", kPatienceMs)) << program->log();
    EXPECT_EQ(access("/sys/class/net/tun0", F_OK), -1);
    EXPECT_EQ(qotest::countOf(qotest::readFile(standins), "openvpn "), 1) << qotest::readFile(standins);
    probe.request("publish", remoteAccess("0"));
    ASSERT_TRUE(qotest::waitUntil([] { return access("/sys/class/net/tun0", F_OK) == 0; }, kPatienceMs))
        << program->log();
    EXPECT_EQ(qotest::countOf(qotest::readFile(standins), "openvpn "), 2) << qotest::readFile(standins);
    ASSERT_TRUE(treeShows(probe, "/remoteStatus", {"\"tunnelIpSet\":\"tun_ip_set\""}, tree)) << tree;

    // Cable pulled: element 0 disassociated, eth0 flushed, the VPN stopped.
    ASSERT_EQ(qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "down"}), 0);
    ASSERT_TRUE(treeShows(probe, "/interfaces", {"\"id\":0", "\"status\":\"disassociated\""}, tree)) << tree;
    EXPECT_TRUE(qotest::waitUntil([] { return nw_ioctl_get_ip("eth0") == "0.0.0.0"; }, kPatienceMs));
    EXPECT_TRUE(qotest::waitUntil([] { return access("/sys/class/net/tun0", F_OK) != 0; }, kPatienceMs));
    EXPECT_EQ(program->stop(), 0);
    qotest::stopPeer("lan", udhcpd);
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
}

// The broker killed and started again while the network stays as it was: the new broker does
// not hold the wired link, its address or the Ethernet state of remoteStatus (none is saved),
// and the network manager publishes them only on a change; it publishes them again once it
// notices the new broker.
TEST(NetworkManagerProgram, ABrokerStartedAnewHearsTheWiredStateAgain) {
    BrokerProcess broker;
    qotest::TempDir root;
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    const pid_t udhcpd = nwtest::startLanDhcpServer(root.path());
    ASSERT_GT(udhcpd, 0);
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping"});
    auto program = networkManager(root, {}, {{"QO_RUNNER_DIR", runner.path()}, {"QO_INET_TEST_HOST", "10.1.0.1"}});
    const std::vector<std::string> linked = {"\"id\":0,\"adapterType\":\"ethernet\"", "\"status\":\"associated\"",
                                             "\"ip\":\"10.1.0.1"};
    std::string tree;
    {
        Component probe(QO_CMPID_DEBUG_LOGGER, "/restartProbe", 4, 8192);
        ASSERT_TRUE(treeShows(probe, "/interfaces", linked, tree)) << tree << program->log();
        ASSERT_TRUE(treeShows(probe, "/remoteStatus", {"\"ethStatus\":\"connected\""}, tree)) << tree;
    }
    broker.killAndStartAgain(1000);
    Component probe(QO_CMPID_DEBUG_LOGGER, "/restartProbe", 4, 8192);
    EXPECT_TRUE(treeShows(probe, "/interfaces", linked, tree)) << tree << program->log();
    EXPECT_TRUE(treeShows(probe, "/remoteStatus", {"\"ethStatus\":\"connected\""}, tree)) << tree;
    EXPECT_TRUE(program->waitForLog("the interfaces' status published again", kPatienceMs)) << program->log();
    EXPECT_EQ(program->stop(), 0);
    qotest::stopPeer("lan", udhcpd);
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
}

// A configureStatic reaches eth0, the resolver entry and the stored backup; a restarted
// program applies it again; addresses that are not IPv4 run nothing.
TEST(NetworkManagerProgram, StaticConfigurationSurvivesARestartAndBadAddressesRunNothing) {
    BrokerProcess broker;
    Component probe(QO_CMPID_DEBUG_LOGGER, "/staticProbe", 4, 8192);
    qotest::TempDir root;
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    qotest::RunnerFolder runner({"ip", "pidof", "ping"});
    const std::map<std::string, std::string> environment = {{"QO_RUNNER_DIR", runner.path()},
                                                            {"QO_INET_TEST_HOST", "10.1.0.1"}};
    auto program = networkManager(root, {}, environment);
    ASSERT_TRUE(program->waitForLog("processing kCommandAssociate for eth0", kPatienceMs)) << program->log();
    ASSERT_TRUE(publishUntil(probe,
                             R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":{"command":"configureStatic",)"
                             R"("staticConfig":{"ip":"10.1.0.5","subnetMask":"255.255.255.0","router":"10.1.0.1","dns":"10.1.0.1"}}}]})",
                             [] { return nw_ioctl_get_ip("eth0") == "10.1.0.5"; }))
        << program->log();
    EXPECT_TRUE(qotest::waitUntil([] { return nw_ioctl_get_gateway("eth0") == "10.1.0.1"; }, kPatienceMs));
    const std::string record = root.path() + "/standins.log";
    EXPECT_TRUE(qotest::waitUntil(
        [&] { return qotest::readFile(record).find("resolvconf -a eth0.udhcpc\n  < nameserver 10.1.0.1\n") != std::string::npos; },
        kPatienceMs))
        << qotest::readFile(record);
    std::string tree;
    ASSERT_TRUE(treeShows(probe, "/interfaces",
                          {"\"backupDetails\"", "\"ipConfig\":\"static\"", "\"ip\":\"10.1.0.5\""}, tree))
        << tree;

    // Not IPv4: refused before anything runs.
    int refused = 0;
    for (const char* bad : {R"("ip":"10.1.0.6;reboot","subnetMask":"255.255.255.0")",
                            R"("ip":"10.1.0.6","subnetMask":"255.0.255.0")"}) {
        ++refused;
        ASSERT_TRUE(publishUntil(probe,
                                 std::string(R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":)") +
                                     R"({"command":"configureStatic","staticConfig":{)" + bad +
                                     R"(,"router":"10.1.0.1","dns":"10.1.0.1"}}}]})",
                                 [&] {
                                     return qotest::countOf(program->log(),
                                                            "command refused, an address of its staticConfig") >= refused;
                                 }));
    }
    EXPECT_EQ(nw_ioctl_get_ip("eth0"), "10.1.0.5");
    EXPECT_EQ(qotest::readFile(record).find("10.1.0.6"), std::string::npos);
    program->stop();

    // Restarted: the start flushes eth0, then the stored backup brings the address back.
    auto again = networkManager(root, {}, environment);
    ASSERT_TRUE(again->waitForLog("eth0 ip address flushed", kPatienceMs));
    EXPECT_TRUE(qotest::waitUntil([] { return nw_ioctl_get_ip("eth0") == "10.1.0.5"; }, kPatienceMs)) << again->log();
    again->stop();
}

// The internet test against the lan0 address (reachable), a silent address in its subnet, a
// name that does not resolve and an unrouted address; and the server type from the client
// file. eth0 gets a static address first.
TEST(NetworkManagerProgram, InternetTestReportsLossAndSwitchesTheVpn) {
    BrokerProcess broker;
    Component probe(QO_CMPID_DEBUG_LOGGER, "/inetProbe", 4, 8192);
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    qotest::RunnerFolder runner({"ip", "pidof", "ping"});
    const struct {
        const char* host;
        const char* client;  // the VPN client file, or null for none
        const char* inet;
        const char* server;
        const char* vpn;
    } cases[] = {
        {"10.1.0.1", "remote prod.vpn.vum.invalid 1194\n", "\"inetAvailable\":\"available\"",
         "\"remoteWebserverType\":\"prod\"", "\"command\":\"enable\""},
        {"10.1.0.77", "remote 10.1.0.1 1194\n", "\"inetAvailable\":\"error\"", "\"remoteWebserverType\":\"error\"",
         "\"command\":\"disable\""},
        {"online.vum.invalid", "client\n", "\"inetAvailable\":\"error\"", "\"rmtServerOnline\":\"no_ip_addr\"",
         "\"command\":\"disable\""},
        {"10.9.9.9", nullptr, "\"inetAvailable\":\"error\"", "\"remoteWebserverType\":\"error\"",
         "\"command\":\"disable\""},
    };
    for (const auto& c : cases) {
        qotest::TempDir root;
        if (c.client) {
            mkdir((root.path() + "/vum").c_str(), 0755);
            mkdir((root.path() + "/vum/oci").c_str(), 0755);
            qotest::writeFile(root.path() + "/vum/oci/ociClient.ovpn", c.client);
        }
        // Ten times faster, not fifty: eth0 starts on DHCP without a server here, and the
        // monitor's fallback (another DHCP associate after 30 periods without an address)
        // would come after 2.4 s, before a slow start has applied the static address.
        auto program = networkManager(root, {}, {{"QO_RUNNER_DIR", runner.path()}, {"QO_INET_TEST_HOST", c.host},
                                                 {"QO_TIME_SCALE", "10"}});
        // Its start done, what the test publishes reaches a loop that reads.
        ASSERT_TRUE(program->waitForLog("MAC address write to /system/ports", kPatienceMs)) << program->log();
        // Once eth0 holds its address, an associate runs the test.
        ASSERT_TRUE(publishUntil(probe,
                                 R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":{"command":"configureStatic",)"
                                 R"("staticConfig":{"ip":"10.1.0.5","subnetMask":"255.255.255.0","router":"10.1.0.1","dns":"10.1.0.1"}}}]})",
                                 [] { return nw_ioctl_get_ip("eth0") == "10.1.0.5"; }))
            << c.host << program->log() << broker.log();
        const std::string sent = "send openvpn config";
        ASSERT_TRUE(program->waitForLog(sent, kPatienceMs)) << c.host << program->log() << broker.log();
        const int before = qotest::countOf(program->log(), sent);
        ASSERT_TRUE(publishUntil(probe, R"({"interfaces":[{"id":0,"adapterType":"ethernet","config":{"command":"associate"}}]})",
                                 [&] { return qotest::countOf(program->log(), sent) > before; }));
        const std::string log = program->log();
        const std::string status = log.substr(log.rfind("setting ping failed status"));
        EXPECT_NE(status.find(c.inet), std::string::npos) << c.host << status.substr(0, 300);
        EXPECT_NE(status.find(c.server), std::string::npos) << c.host << status.substr(0, 300);
        const std::string vpn = log.substr(log.rfind(sent));
        EXPECT_NE(vpn.substr(0, vpn.find('\n')).find(c.vpn), std::string::npos) << c.host << vpn.substr(0, 300);
        program->stop();
    }
}

// A CA, a server and a client certificate made with openssl now, in the folder; false when a
// step fails.
bool makeVpnCertificates(const std::string& folder) {
    const std::string ca = folder + "/ca";
    auto key = [](const std::string& stem, const std::string& subject, const std::string& csr) {
        return qotest::runRealProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-keyout", stem + ".key", "-out", csr, "-subj", subject}) == 0;
    };
    if (qotest::runRealProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj",
                                "/CN=test vpn ca"}) != 0)
        return false;
    for (const char* who : {"server", "client"}) {
        const std::string stem = folder + "/" + who;
        // Key usages as the client's "remote-cert-tls server" checks them.
        qotest::writeFile(stem + ".ext", std::string(who) == "server"
                                             ? "keyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\n"
                                             : "keyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n");
        if (!key(stem, std::string("/CN=") + who, stem + ".csr") ||
            qotest::runRealProgram({"openssl", "x509", "-req", "-in", stem + ".csr", "-CA", ca + ".crt", "-CAkey",
                                    ca + ".key", "-CAcreateserial", "-out", stem + ".crt", "-days", "2", "-extfile",
                                    stem + ".ext"}) != 0)
            return false;
    }
    return true;
}

// A peer daemon stopped by pid when the test ends, whatever way it ends.
struct PeerGuard {
    std::string ns;
    pid_t pid;
    ~PeerGuard() {
        if (pid > 0) qotest::stopPeer(ns, pid);
    }
};

// The real VPN client, started by the program, against a real server in "lan" that sits
// outside the program's PID namespace (so the start finds no "openvpn" running and a stop
// cannot reach the server): the tunnel comes up with the server's address and goes with a
// "disable", while the server runs on.
TEST(NetworkManagerProgram, RealVpnClientAgainstAServerInTheLan) {
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    if (qotest::realProgram("openvpn").empty()) GTEST_SKIP() << "no openvpn";
    BrokerProcess broker;
    Component probe(QO_CMPID_DEBUG_LOGGER, "/vpnProbe", 4, 8192);
    qotest::TempDir root;
    const std::string oci = root.path() + "/vum/oci";
    mkdir((root.path() + "/vum").c_str(), 0755);
    mkdir(oci.c_str(), 0755);
    ASSERT_TRUE(makeVpnCertificates(oci));
    ASSERT_NO_FATAL_FAILURE(nwtest::lanUp());
    PeerGuard dhcp{"lan", nwtest::startLanDhcpServer(root.path())};
    ASSERT_GT(dhcp.pid, 0);
    PeerGuard server{"lan", qotest::startPeer("lan", {qotest::realProgram("openvpn"), "--dev", "tun0", "--proto", "udp",
                                                      "--port", "1194", "--server", "10.8.0.0", "255.255.255.0",
                                                      "--topology", "subnet", "--ca", oci + "/ca.crt", "--cert",
                                                      oci + "/server.crt", "--key", oci + "/server.key", "--dh", "none",
                                                      "--verb", "3", "--log", root.path() + "/server.log"})};
    ASSERT_GT(server.pid, 0);
    qotest::writeFile(oci + "/ociClient.ovpn", "client\ndev tun\nproto udp\nremote 10.1.0.1 1194\nnobind\n"
                                               "remote-cert-tls server\nca " + oci + "/ca.crt\ncert " + oci +
                                                   "/client.crt\nkey " + oci + "/client.key\nverb 3\nlog " + root.path() +
                                                   "/client.log\n");
    qotest::RunnerFolder runner({"ip", "pidof", "udhcpc", "ping", "openvpn", "openssl"});
    auto program = networkManager(root, {}, {{"QO_RUNNER_DIR", runner.path()}, {"QO_INET_TEST_HOST", "10.1.0.1"}});

    std::string tree;
    ASSERT_TRUE(treeShows(probe, "/remoteStatus",
                          {"\"inetAvailable\":\"available\"", "\"tunnelIpSet\":\"tun_ip_set\"",
                           "\"rmtServerOnline\":\"srvr_online\""},
                          tree))
        << tree << program->log() << qotest::readFile(root.path() + "/server.log")
        << qotest::readFile(root.path() + "/client.log");
    ASSERT_TRUE(treeShows(probe, "/interfaces", {"\"id\":1,\"adapterType\":\"openvpn\"", "\"ip\":\"10.8.0."}, tree)) << tree;
    const std::string tunnel = interfaceElement(tree, 1);
    EXPECT_NE(tunnel.find("\"wifiStatus\":{\"status\":\"associated\"}"), std::string::npos) << tree;
    // The address the server handed out is the one on tun0 here.
    EXPECT_EQ(nw_ioctl_get_ip("tun0").rfind("10.8.0.", 0), 0u);
    EXPECT_NE(tunnel.find("\"ip\":\"" + nw_ioctl_get_ip("tun0") + "\""), std::string::npos) << tree;

    probe.request("publish", R"({"interfaces":[{"id":1,"adapterType":"openvpn","config":{"command":"disable"}}]})");
    EXPECT_TRUE(qotest::waitUntil([] { return access("/sys/class/net/tun0", F_OK) != 0; }, kPatienceMs))
        << program->log();
    ASSERT_TRUE(treeShows(probe, "/interfaces", {"\"status\":\"disassociated\""}, tree)) << tree;
    EXPECT_TRUE(pidsOf("openvpn").empty());
    // The server, out of the program's reach, still holds its tunnel.
    EXPECT_EQ(qotest::runInPeer("lan", {"ip", "link", "show", "tun0"}), 0);
    EXPECT_EQ(program->stop(), 0);
    for (int pid : pidsOf("udhcpc")) kill(pid, SIGKILL);
}

}  // namespace
