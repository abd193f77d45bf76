// The station Wi-Fi with qo_nw_mgr as a program, inside the network rig: the broker, a real
// bus with the wpa_supplicant stand-in, the real ip and udhcpc, a real udhcpd in "ap" behind
// ap0, and pp_probe publishing the requests and reading the tree as a user would.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "broker_test_support.h"
#include "nw_station_rig.h"
#include "qo_json.h"
#include "qo_program.h"

namespace {

using brokertest::BrokerProcess;
using nwtest::linkUp;
using nwtest::realOutput;

// Starts the manager as a separate process against a broker and a bus of its own, sends it
// requests through pp_probe, and follows their effect on the link, the bus calls, the logs and the
// published tree. SetUp makes only the bus: a test calls startProgram itself, after
// startAccessPoint when it needs a lease. Publishing returns before the manager has acted, so
// effects are polled for with a time limit. Tree reads go from interfaces through elementZero into
// the fixture's tree member, which owns the elements being looked at.
constexpr int kPatienceMs = 20000;
const std::string kProbeId = "0x40000019";

class StationProgram : public ::testing::Test {
protected:
    void SetUp() override {
        bus.reset(new nwtest::SupplicantBus(root.path()));
        ASSERT_TRUE(bus->ready());
    }
    void TearDown() override {
        // program is null when startProgram gave up. Otherwise a nonzero result of stop() fails
        // the test, even if its body passed.
        if (program) {
            EXPECT_EQ(program->stop(), 0);
        }
        program.reset();
        if (udhcpd > 0) qotest::stopPeer("ap", udhcpd);
        // pidof prints the ids separated by spaces, or nothing, so the loop kills the listed
        // clients and ends by itself on empty output. This comes before the flushes below, because
        // a living client could put an address back on wlan0.
        std::istringstream pids(realOutput({qotest::realProgram("pidof"), "udhcpc"}));
        for (int pid = 0; pids >> pid;) kill(pid, SIGKILL);
        bus.reset();
        qotest::runInPeer("ap", {"ip", "addr", "flush", "dev", "ap0"});
        qotest::runRealProgram({"ip", "addr", "flush", "dev", "wlan0"});
        // The next test needs the link down at its start: a link left up would satisfy a wait for
        // linkUp before the enable request had done anything.
        qotest::runRealProgram({"ip", "link", "set", "wlan0", "down"});
        qotest::runRealProgram({"ip", "route", "flush", "table", "main"});
    }

    // Starts the manager with the given command line options and waits until it is ready. A fatal
    // assertion in here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // The time scale divides the program's periods: a wait of 10 s at scale 50 lasts 0.2 s.
    void startProgram(const std::vector<std::string>& options, int timeScale) {
        std::map<std::string, std::string> environment = bus->environment();
        environment["QO_RUNNER_DIR"] = runner.path();
        environment["QO_TIME_SCALE"] = std::to_string(timeScale);
        std::vector<std::string> argv = {NW_MGR_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        // Queue memory is shared with other test runs: start again once there is room.
        std::string lastLog;
        for (int attempt = 0; attempt < 30 && !program; ++attempt) {
            // The last attempt's log must not answer for this one before the program opens it.
            unlink((root.path() + "/nw_mgr.log").c_str());
            // A start that never logs the waiting line fails at once. One that logs it but could
            // not open its queue is stopped and reset to null, which keeps the loop going, up to
            // 30 attempts half a second apart.
            program.reset(new qotest::ProgramProcess("nw_mgr", root.path(), argv, environment));
            ASSERT_TRUE(program->waitForLog("waiting for message...", kPatienceMs)) << program->log();
            if (program->log().find("Message queue failed to open") == std::string::npos) break;
            lastLog = program->log();
            program->stop();
            program.reset();
            usleep(500000);
        }
        ASSERT_TRUE(program) << lastLog;
        ASSERT_NE(program->log().find("Initializing WiFi successful"), std::string::npos) << program->log();
    }

    // Runs pp_probe once to completion and returns its output. Only status 1 is retried, up to 20
    // times. Any other failure, or running out of attempts, is recorded without ending the test,
    // and the caller gets an empty string.
    std::string probe(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/stationProbe", "-w", "300"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // A small queue; one that finds no queue memory tries again (status 1: nothing was
        // queued, so nothing is sent twice).
        std::string log;
        for (int attempt = 0; attempt < 20; ++attempt) {
            qotest::ProgramProcess run("pp_probe", probeRoot.path(), argv,
                                       {{"QO_MQ_MAXMSG", "2"}, {"QO_MQ_MSGSIZE", "8192"}});
            const int status = run.waitExit(kPatienceMs);
            if (status == 0) return run.output();
            log = run.log();
            if (status != 1) break;
            usleep(500000);
        }
        ADD_FAILURE() << log;
        return "";
    }
    void publish(const std::string& document) { probe({"publish", kProbeId, document}); }
    // The tree's interfaces document, as pp_probe prints it.
    std::string interfaces() {
        const std::string text = probe({"get", kProbeId, "/interfaces"});
        const size_t start = text.find("{\"interfaces\"");
        // Cuts the document out of the surrounding output, from its opening brace to the end of
        // that line. Without a newline the length is larger than what remains, and substr then
        // stops at the end of the text.
        return start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
    }
    // Reads the tree afresh on each call. The returned pointer belongs to the tree member, so the
    // next call makes it invalid; it is null when the read failed or element 0 is not there.
    QoInterfaces* elementZero() {
        tree = nwtest::parse(interfaces());
        return nwtest::elementOf(tree, 0);
    }

    void startAccessPoint() {
        ASSERT_EQ(qotest::runInPeer("ap", {"ip", "addr", "add", "10.2.0.1/24", "dev", "ap0"}), 0);
        ASSERT_EQ(qotest::runInPeer("ap", {"ip", "link", "set", "ap0", "up"}), 0);
        qotest::writeFile(root.path() + "/ap.leases", "");
        qotest::writeFile(root.path() + "/ap.conf", "start 10.2.0.100\nend 10.2.0.150\ninterface ap0\nlease_file " +
                                                        root.path() + "/ap.leases\npidfile " + root.path() +
                                                        "/ap.pid\noption subnet 255.255.255.0\n");
        // The -f option keeps udhcpd in the foreground, so the pid kept here is the daemon's own
        // and TearDown can stop it.
        udhcpd = qotest::startPeer("ap", {qotest::realProgram("udhcpd"), "-f", root.path() + "/ap.conf"});
        ASSERT_GT(udhcpd, 0);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    BrokerProcess broker;
    qotest::TempDir root, probeRoot;
    qotest::RunnerFolder runner{{"ip", "udhcpc"}};
    std::unique_ptr<nwtest::SupplicantBus> bus;
    std::unique_ptr<qotest::ProgramProcess> program;
    std::shared_ptr<qoJsonObj> tree;
    pid_t udhcpd = -1;
};

// The password of the station request (element 2's config.apDetails) in a text holding the
// interfaces array; "<none>" when the text holds no such element or no such array.
std::string requestPassword(const std::string& text) {
    const size_t start = text.find('{');
    JSONNODE* tree = json_parse(start == std::string::npos ? "" : text.c_str() + start);
    std::string password = "<none>";
    JSONNODE* list = tree ? json_get(tree, "interfaces") : nullptr;
    for (json_index_t i = 0; list && i < json_size(list); ++i) {
        JSONNODE* element = json_at(list, i);
        JSONNODE* id = json_get(element, "id");
        if (!id || json_as_int(id) != 2) continue;
        JSONNODE* config = json_get(element, "config");
        JSONNODE* ap = config ? json_get(config, "apDetails") : nullptr;
        JSONNODE* value = ap ? json_get(ap, "password") : nullptr;
        if (value) {
            json_char* raw = json_as_string(value);
            password = raw ? raw : "";
            // json_as_string hands over an allocated copy, which has to be released here.
            json_free(raw);
        }
    }
    json_delete(tree);
    return password;
}

// Requests are written to element 2, while the manager's status and backup are read from element
// 0.
const char* const kEnable = R"({"interfaces":[{"id":2,"adapterType":"wifi","config":{"command":"enable"}}]})";
const char* const kAssociate =
    R"({"interfaces":[{"id":2,"adapterType":"wifi","config":{"command":"associate","apDetails":)"
    R"({"ssid":"Shop","password":"secret-pass","security":"WPA2-Personal"}}}]})";

TEST_F(StationProgram, AssociateThenCompletedGivesAnAddressAndAssociated) {
    ASSERT_NO_FATAL_FAILURE(startAccessPoint());
    ASSERT_NO_FATAL_FAILURE(startProgram({}, 20));
    probe({"register", kProbeId});
    publish(kEnable);
    // The link coming up shows that the enable request was handled before the associate request is
    // sent.
    ASSERT_TRUE(program->waitFor([&] { return linkUp("wlan0"); }, kPatienceMs)) << program->log();
    publish(kAssociate);
    ASSERT_TRUE(program->waitFor([&] { return !bus->callsOf("SelectNetwork").empty(); }, kPatienceMs))
        << program->log();
    // The network is added before it can be selected, so once SelectNetwork has been seen, the
    // AddNetwork call is already recorded.
    const auto added = bus->callsOf("AddNetwork");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(added[0].find("ssid:s=Shop psk:s=secret-pass key_mgmt:s=WPA-PSK"), std::string::npos) << added[0];
    ASSERT_TRUE(program->waitFor(
        [&] {
            QoInterfaceBackupDetails* backup = nullptr;
            QoInterfaceAPDetails* ap = nullptr;
            std::string ssid;
            QoInterfaces* element = elementZero();
            return element && element->getBackupDetails(&backup) && backup && backup->getApDetails(&ap) && ap &&
                   ap->getSsid(&ssid) && ssid == "Shop";
        },
        kPatienceMs));

    // Up to here nothing has reported a connection, so the backup seen above was stored at the
    // request and not at the association.
    ASSERT_TRUE(bus->setState("completed"));
    ASSERT_TRUE(program->waitFor([] { return nw_ioctl_get_ip("wlan0").rfind("10.2.0.1", 0) == 0; }, kPatienceMs))
        << program->log();
    ASSERT_TRUE(program->waitFor(
        [&] {
            QoInterfaces* element = elementZero();
            QoInterfaceWiFiStatus* status = nullptr;
            QoInterfaceWiFiStatus::statusEnum value = QoInterfaceWiFiStatus::kStatusError;
            return element && element->getWifiStatus(&status) && status && status->getStatus(&value) &&
                   value == QoInterfaceWiFiStatus::kStatusAssociated;
        },
        kPatienceMs));
    // The pass phrase is in no log line, and in no status element.
    EXPECT_EQ(program->log().find("secret-pass"), std::string::npos);
    EXPECT_EQ(broker.log().find("secret-pass"), std::string::npos);
    QoInterfaceInfo* info = nullptr;
    QoInterfaceAPDetails* ap = nullptr;
    std::string password;
    QoInterfaces* element = elementZero();
    ASSERT_TRUE(element && element->getInfo(&info) && info && info->getApDetails(&ap) && ap);
    ap->getPassword(&password);
    EXPECT_EQ(password, "");

    // Once the backup holds it, the request's pass phrase is cleared: in the tree, and in the
    // tree the broker saves.
    EXPECT_EQ(requestPassword(interfaces()), "");
    // The saved file is read only after the broker has ended with status 0, so it is not caught
    // half written.
    ASSERT_EQ(broker.stop(), 0) << broker.log();
    const std::string saved = qotest::readFile(broker.path("/vum/data/saved_tree.json"));
    EXPECT_EQ(requestPassword(saved), "") << saved;
    // The network name must have survived in the file: only the pass phrase is cleared.
    EXPECT_NE(saved.find("\"ssid\":\"Shop\""), std::string::npos) << saved;
}

// No access point is started and no "completed" state is set, so the association stays open and
// the retry keeps expiring. With a recovery count of 2 the fourth expiry starts the recovery. The
// retry period of 30 s is 0.6 s at scale 50, so this takes about 2.4 s.
TEST_F(StationProgram, RecoveryOptionsTakeTheLinkDownAtTheFourthExpiry) {
    ASSERT_NO_FATAL_FAILURE(startProgram({"-r", "2", "-w", "10"}, 50));
    EXPECT_NE(program->log().find("recoverEnableCount 2 wait time 10"), std::string::npos);
    probe({"register", kProbeId});
    publish(kEnable);
    publish(kAssociate);
    ASSERT_TRUE(program->waitForLog("doReEnableRecovery in progress", kPatienceMs)) << program->log();
    // Counted as soon as the recovery begins. The retry is not armed while it runs but starts
    // again afterwards, so a later count could be higher than four.
    EXPECT_EQ(qotest::countOf(program->log(), "NW-MGR::Reassociation command timeout"), 4);
    ASSERT_TRUE(program->waitForLog("doReEnableRecovery completed", kPatienceMs)) << program->log();
    EXPECT_TRUE(program->waitFor([] { return linkUp("wlan0"); }, kPatienceMs));
    // Four autoConnect notifications went through the loop before the recovery, one after.
    EXPECT_TRUE(program->waitFor(
        [&] { return qotest::countOf(program->log(), "\"signalType\":\"autoConnect\"") >= 5; }, kPatienceMs));
}

}  // namespace
