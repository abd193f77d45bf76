// qo_remote_gateway as a program, by pid, inside the network rig (its PID namespace keeps the
// stale-instance kill to this test's own processes), against the real broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "qo_program.h"
#include "qo_runner_folder.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "rgw_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::kPatienceMs;

const char* const kReady = "waiting for message...";
// The gateway retries its queues until they can be made: while other tests hold the user's
// queue memory, that takes longer than anything else here.
constexpr int kReadyMs = (int)qotest::kQueueMemoryWaitMs;

using rgwtest::kBrokerGeometry;

std::unique_ptr<qotest::ProgramProcess> gateway(const qotest::TempDir& root, const std::vector<std::string>& options,
                                                const std::string& runner = "", const std::string& scale = "20") {
    std::vector<std::string> argv = {RGW_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    // The start-up answers come in one burst: queues deeper than the tests' default, with
    // smaller messages, within the queue memory a test may hold.
    std::map<std::string, std::string> environment = {
        {"QO_TIME_SCALE", scale}, {"QO_MQ_MAXMSG", "16"}, {"QO_MQ_MSGSIZE", "4096"}};
    if (!runner.empty()) environment["QO_RUNNER_DIR"] = runner;
    return std::unique_ptr<qotest::ProgramProcess>(new qotest::ProgramProcess("rgw", root.path(), argv, environment));
}

void sendToControlQueue(const std::string& text) { ASSERT_TRUE(qotest::sendToQueue("/rgw_CQ", text)); }

// What lets the gateway forward to the relay: the tunnel up, the system's identity and the
// account registered; fails the test (fatally: call it in ASSERT_NO_FATAL_FAILURE) unless the
// broker took it all.
void publishRelayReady(Component& from) {
    from.request("publish", R"({"interfaces":[{"id":1,"adapterType":"openvpn","wifiStatus":{"status":"associated"},)"
                            R"("info":{"status":{"ip":"10.8.0.6"}}}]})");
    from.request("publish", R"({"serverAssigned":{"identities":{"sysId":"SYS42"}}})");
    from.request("publish", R"({"rgw":{"aapState":"registered"}})");
    ASSERT_TRUE(from.settle());
}

// The gateway of serial number SN1 forwarding to the relay on 127.0.0.1:80, its outside
// programs run by the stand-ins of `runner`.
std::unique_ptr<qotest::ProgramProcess> relayGateway(const qotest::TempDir& root, const qotest::RunnerFolder& runner) {
    return gateway(root, {"-e", "SN1", "-s", "127.0.0.1", "-p", "80"}, runner.path());
}

// The relay stand-in on port 80 (the relay's script, then listening or refusing connects) and
// the gateway forwarding to it.
struct RelayRun {
    explicit RelayRun(bool listen) {
        qotest::HttpStub::Options options;
        options.port = 80;
        relay = std::make_unique<qotest::HttpStub>(
            rgwtest::relayScript() + (listen ? "{\"listen\": true}\n" : "{\"listen\": false}\n"), options);
    }
    // Starts the gateway (again) and waits until it reads its queue; fails the test, fatally
    // (call it in ASSERT_NO_FATAL_FAILURE), unless the stand-in runs and the gateway is ready.
    void start() {
        ASSERT_TRUE(relay->running());
        program = relayGateway(root, runner);
        ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
    }
    std::unique_ptr<qotest::HttpStub> relay;
    qotest::RunnerFolder runner;
    qotest::TempDir root;
    std::unique_ptr<qotest::ProgramProcess> program;
};

TEST(RemoteGatewayProgram, OptionErrorsRebuildTheObjectAndReadOn) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
        const char* settings;
    } cases[] = {
        // The unknown option rebuilds the object: the address before it is lost, the port
        // after it kept; an empty argument changes nothing.
        {{"-s", "127.0.0.1", "-x", "-p", "8080", "-e", "", "-l"}, "Unknown option `-x'.",
         "RGW settings: sysId MOQSerialNumber, relay server '' port 8080, exchange log on"},
        {{"-e", "SN1", "-r"}, "Unknown option `-r'.",
         "RGW settings: sysId MOQSerialNumber, relay server '' port 0, exchange log off"},
        {{"-p", "81", "-s"}, "Option -s requires an argument (Relay Server address).",
         "RGW settings: sysId MOQSerialNumber, relay server '' port 0, exchange log off"},
        {{"-e", "SN7", "-s", "relay.example/x", "-p", "80"}, "Relay Server address refused",
         "RGW settings: sysId SN7, relay server '' port 80, exchange log off"},
    };
    BrokerProcess broker({}, kBrokerGeometry);
    for (const Case& c : cases) {
        qotest::TempDir root;
        auto program = gateway(root, c.options);
        ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
        const std::string log = program->log();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find(c.settings), std::string::npos) << log;
        sendToControlQueue("exit");
        EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
        EXPECT_NE(program->log().find("Remote Gateway finally exited"), std::string::npos);
    }
}

TEST(RemoteGatewayProgram, StaleRegistrationsGetNothingAfterTheStart) {
    BrokerProcess broker({}, kBrokerGeometry);
    // A crashed run's components, still registered and subscribed.
    Component control(QO_CMPID_REMOTE_GATEWAY_CM, "/staleCQ");
    Component data(QO_CMPID_REMOTE_GATEWAY_DM, "/staleDQ");
    Component extra(QO_CMPID_REMOTE_GATEWAY_RM, "/staleRM");
    control.request("subscribe", "/rgw;");
    data.request("subscribe", "/system/info;");
    extra.request("subscribe", "/system/info;");
    ASSERT_TRUE(control.settle());
    ASSERT_TRUE(data.settle());
    ASSERT_TRUE(extra.settle());

    qotest::TempDir root;
    auto program = gateway(root, {"-e", "SN1"});
    ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
    ASSERT_TRUE(program->waitForLog("Registration of component id 1303 and queue /rgw_DQ with pushpull Success",
                                    kPatienceMs))
        << program->log();
    Component publisher(QO_CMPID_DEBUG_LOGGER, "/rgwPublisher");
    publisher.request("publish", R"({"rgw":{"aapState":"registered"}})");
    publisher.request("publish", R"({"system":{"info":{"name":"Store 2"}}})");
    ASSERT_TRUE(publisher.settle());
    // The answers to the gateway's gets under 1301 reached its own queue, none the old one.
    EXPECT_TRUE(program->waitForLog("Received : >>>>> {\"rgw\":{\"configSec\"", kPatienceMs)) << program->log();
    EXPECT_TRUE(control.drain().empty());
    EXPECT_TRUE(data.drain().empty());
    EXPECT_TRUE(extra.drain().empty());
    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

// The gateway started with no broker, once it has failed to register `failures` times.
std::unique_ptr<qotest::ProgramProcess> registeringGateway(const qotest::TempDir& root, int failures) {
    auto program = gateway(root, {});
    const std::string failed = "Registration of component id 1301 and queue /rgw_CQ with pushpull Failed";
    EXPECT_TRUE(program->waitFor([&] { return qotest::countOf(program->log(), failed) >= failures; }, kPatienceMs))
        << program->log();
    return program;
}

TEST(RemoteGatewayProgram, WithTheBrokerDownRegistrationIsRetried) {
    qotest::TempDir root;
    // The constructor's clearing attempt, then at least two of the control loop's.
    auto program = registeringGateway(root, 3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(program->log().find("Push pull GET API failed"), std::string::npos);
    EXPECT_EQ(program->log().find(kReady), std::string::npos);
    BrokerProcess broker({}, kBrokerGeometry);
    EXPECT_TRUE(program->waitForLog("Registration of component id 1301 and queue /rgw_CQ with pushpull Success",
                                    kPatienceMs))
        << program->log();
    EXPECT_TRUE(program->waitForLog(kReady, kReadyMs));
    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

// SIGTERM before the control queue exists (the broker down, the gateway still registering):
// nothing to post the stop to, and still the run ends, with 0.
TEST(RemoteGatewayProgram, SigtermWhileRegisteringEndsWithZero) {
    qotest::TempDir root;
    auto program = registeringGateway(root, 2);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
    const std::string log = program->log();
    EXPECT_NE(log.find("****REMOTE-GATEWAY EXITS****"), std::string::npos) << log;
    EXPECT_NE(log.find("REMOTE-GATEWAY Receivied Exit"), std::string::npos) << log;
    EXPECT_EQ(log.find(kReady), std::string::npos) << log;
}

TEST(RemoteGatewayProgram, StaleRemoteInstanceKilledAndSigtermEndsWithZero) {
    BrokerProcess broker({}, kBrokerGeometry);
    qotest::RunnerFolder runner({"pgrep"});
    qotest::TempDir plantRoot;
    qotest::ProgramProcess remote("remote", plantRoot.path(), {PLANTED_WEBSERVER, "-i10.8.0.6", "-p80", "-sRemote"});
    qotest::ProgramProcess wifid("wifid", plantRoot.path(), {PLANTED_WEBSERVER, "-i192.168.7.1", "-p80", "-sWIFID"});
    qotest::TempDir root;
    auto program = gateway(root, {"-e", "SN1"}, runner.path());
    EXPECT_EQ(remote.waitExit(kPatienceMs), 128 + SIGKILL) << program->log();
    ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
    EXPECT_NE(program->log().find("Old WebServer Process killed"), std::string::npos);
    EXPECT_TRUE(wifid.running());

    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
    const std::string log = program->log();
    EXPECT_NE(log.find("!!!!!! In SignalHandler on SIGTERM.. Terminating Remote Gateway !!!!!!!"), std::string::npos);
    EXPECT_NE(log.find("****REMOTE-GATEWAY EXITS****"), std::string::npos);
    EXPECT_NE(log.find("REMOTE-GATEWAY Receivied Exit"), std::string::npos) << log;
}

// SIGTERM while the relay options are bad (no host the gateway takes, no port, on the command
// line and in the tree) and the control loop waits on its queue with nothing else to come:
// the ping thread waits for a relay port meanwhile. The run still ends, with 0, after the
// workers' pause (10 s, 5 s at this time scale); a stop that waited for the loop's next
// message instead (its health check: a minute, 30 s here) or for a port that never comes
// takes far longer.
TEST(RemoteGatewayProgram, SigtermEndsTheRunWhileTheRelayOptionsAreBad) {
    BrokerProcess broker({}, kBrokerGeometry);
    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    others.request("publish", R"({"rgw":{"configSec":{"relayServerUrl":"relay.example/x","relayServerPort":0}}})");
    ASSERT_TRUE(others.settle());
    qotest::TempDir root;
    auto program = gateway(root, {"-e", "SN1", "-s", "relay.example/x"}, "", "2");
    ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
    EXPECT_NE(program->log().find("relay server '' port 0"), std::string::npos) << program->log();
    // Published after the gateway's start-up requests, so it comes after their answers: once
    // it is handled and the loop waits again, nothing else is on its way.
    const std::string last = R"({"rgw":{"configSec":{"relayServerUrl":"relay.example/y"}}})";
    others.request("publish", last);
    ASSERT_TRUE(others.settle());
    ASSERT_TRUE(program->waitFor(
        [&] {
            const std::string log = program->log();
            const size_t handled = log.find("Received : >>>>> " + last);
            return handled != std::string::npos && log.find(kReady, handled) != std::string::npos;
        },
        kPatienceMs))
        << program->log();
    EXPECT_NE(program->log().find("Relay Server address refused"), std::string::npos) << program->log();

    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->waitExit(15000), 0) << program->log();
    const std::string log = program->log();
    EXPECT_NE(log.find("!!!!!! In SignalHandler on SIGTERM.. Terminating Remote Gateway !!!!!!!"), std::string::npos)
        << log;
    EXPECT_NE(log.find("****REMOTE-GATEWAY EXITS****"), std::string::npos) << log;
    EXPECT_NE(log.find("REMOTE-GATEWAY Receivied Exit"), std::string::npos) << log;
}

// Both web gateway instances running (the stand-in of the runner folder), then the run ends
// in each of its three ways: every instance gets exactly one SIGTERM and the program ends 0.
TEST(RemoteGatewayProgram, EveryEndStopsEachInstanceOnce) {
    enum End { kExitWord, kSigterm, kOwnInstanceFailures };
    BrokerProcess broker({}, kBrokerGeometry);
    for (End end : {kExitWord, kSigterm, kOwnInstanceFailures}) {
        qotest::RunnerFolder runner;
        qotest::TempDir root;
        auto program = gateway(root, {"-e", "SN1", "-s", "127.0.0.1"}, runner.path());
        ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
        sendToControlQueue(
            R"({"interfaces":[{"id":1,"wifiStatus":{"status":"associated"},"info":{"status":{"ip":"10.8.0.6"}}}]})");
        sendToControlQueue(R"({"system":{"wifiDirect":{"APDetails":{"p2pStatus":"started","p2pIp":"192.168.7.1"}}}})");
        const std::string standins = root.path() + "/standins.log";
        ASSERT_TRUE(program->waitFor(
            [&] {
                const std::string log = qotest::readFile(standins);
                return log.find("start -i10.8.0.6 -p80 -sRemote") != std::string::npos &&
                       log.find("start -i192.168.7.1 -p80 -sWIFID") != std::string::npos;
            },
            kPatienceMs))
            << program->log();
        switch (end) {
            case kExitWord: sendToControlQueue("exit"); break;
            case kSigterm: ASSERT_EQ(kill(program->pid(), SIGTERM), 0); break;
            case kOwnInstanceFailures:
                for (int i = 0; i < 5; ++i)
                    sendToControlQueue(R"({"errorRecovery":{"logError":{"errorCode":24,"componentId":1073741857}}})");
                break;
        }
        EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
        const std::string log = qotest::readFile(standins);
        EXPECT_EQ(qotest::countOf(log, " start "), 2) << log;
        EXPECT_EQ(qotest::countOf(log, " TERM"), 2) << log;
        // One SIGTERM for each child.
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(" start ") == std::string::npos) continue;
            const std::string pid = line.substr(0, line.find(" start "));
            EXPECT_EQ(qotest::countOf(log, pid + " TERM"), 1) << log;
        }
    }
}

// The relay refuses connections, then listens: every alarm change the bus bridge published
// meanwhile (before the tunnel, while the control loop waits out the tunnel's start, while the
// relay connection backs off) reaches it once, and a change after that once as well.
TEST(RemoteGatewayProgram, AlarmChangesKeptWhileTheRelayRefusesArriveOnceWhenItListens) {
    BrokerProcess broker({}, kBrokerGeometry);
    RelayRun run(false);
    ASSERT_NO_FATAL_FAILURE(run.start());
    qotest::HttpStub& relay = *run.relay;
    auto& program = run.program;
    // The answer to the get made after the data subscription: the broker has that too.
    const std::string assigned = "Received : >>>>> {\"serverAssigned\"";
    ASSERT_TRUE(program->waitFor([&] { return qotest::countOf(program->log(), assigned) >= 3; }, kPatienceMs))
        << program->log();

    Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
    const std::string kept = "RGW: document of system.alarms kept for the relay";
    // A change of the active alarm `id`; the first three are kept, one each.
    auto alarm = [&](int id, int code) {
        bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":)" + std::to_string(id) +
                                      R"(,"alert":{"code":)" + std::to_string(code) + "}}]}}}");
        ASSERT_TRUE(bridge.settle());
        if (id > 2) return;
        EXPECT_TRUE(program->waitFor([&] { return qotest::countOf(program->log(), kept) >= id + 1; }, kPatienceMs))
            << program->log();
    };
    auto arrived = [&](int code) { return rgwtest::publishesWith(relay, "\"code\":" + std::to_string(code) + "}"); };

    alarm(0, 21);
    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    ASSERT_NO_FATAL_FAILURE(publishRelayReady(others));
    // The control loop is in the tunnel's start pauses now (a second at this time scale).
    alarm(1, 22);
    ASSERT_TRUE(program->waitForLog("Unable to Connect to Server. Backing Off", kPatienceMs)) << program->log();
    alarm(2, 23);
    EXPECT_EQ(relay.recordCount("\"event\": \"request\""), 0);

    ASSERT_TRUE(relay.setScript(rgwtest::relayScript() + "{\"listen\": true}\n"));
    EXPECT_TRUE(program->waitFor([&] { return arrived(21) >= 1 && arrived(22) >= 1 && arrived(23) >= 1; },
                                 kPatienceMs))
        << relay.record() << program->log();
    alarm(3, 24);
    EXPECT_TRUE(program->waitFor([&] { return arrived(24) >= 1; }, kPatienceMs)) << relay.record();
    // A second more of the gateway's retries sends nothing twice: each change once, and the
    // current alarm state (counters and active list, without the history) once, asked once
    // the relay had taken the kept changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int id : {0, 1, 2, 3}) {
        const std::string alone = R"("active":[{"id":)" + std::to_string(id) + R"(,"alert":{"code":)" +
                                  std::to_string(21 + id) + "}}]";
        EXPECT_EQ(rgwtest::publishesWith(relay, alone), 1) << alone << "\n" << relay.record();
    }
    EXPECT_EQ(rgwtest::publishesWith(relay, "\"devices\":["), 1) << relay.record();
    EXPECT_EQ(rgwtest::publishesWith(relay, "\"history\":"), 0) << relay.record();
    EXPECT_NE(program->log().find("Setting WIFI ON"), std::string::npos);

    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

// The gateway is killed while the relay is down and an alarm change waits in its memory; once
// started again and the relay listens, the relay is sent the current alarm state (before,
// nothing was sent until the alarms changed again, and the relay kept the old state).
TEST(RemoteGatewayProgram, CurrentAlarmStateReachesTheRelayAfterARestartDuringAnOutage) {
    BrokerProcess broker({}, kBrokerGeometry);
    RelayRun run(false);
    ASSERT_NO_FATAL_FAILURE(run.start());
    qotest::HttpStub& relay = *run.relay;
    auto& program = run.program;
    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    ASSERT_NO_FATAL_FAILURE(publishRelayReady(others));
    ASSERT_TRUE(program->waitForLog("Unable to Connect to Server. Backing Off", kPatienceMs)) << program->log();

    Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
    bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":41}}]}}})");
    ASSERT_TRUE(bridge.settle());
    ASSERT_TRUE(program->waitForLog("RGW: document of system.alarms kept for the relay", kPatienceMs))
        << program->log();
    ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
    ASSERT_EQ(program->waitExit(kPatienceMs), 128 + SIGKILL);

    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_TRUE(relay.setScript(rgwtest::relayScript() + "{\"listen\": true}\n"));
    // Only the current state can carry it: the kept change was lost with the killed gateway.
    EXPECT_TRUE(program->waitFor([&] { return rgwtest::publishesWith(relay, "\"code\":41,") >= 1; }, kPatienceMs))
        << relay.record() << program->log();
    EXPECT_NE(program->log().find("the current alarm state asked for it"), std::string::npos);

    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

// The alarm list as a shop's controller holds it, with its hundred entries of history, is
// many times more than a 4-KB message of the gateway's data queue: the current alarm state
// the relay is sent is what fits (counters and active list), never a change without data.
// After a relay outage in which the alarm was cleared, the relay is sent the current state
// again, and it shows the alarm cleared.
TEST(RemoteGatewayProgram, CurrentAlarmStateFitsTheQueueAndIsSentAgainAfterAnOutage) {
    BrokerProcess broker({}, kBrokerGeometry);
    Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
    for (int chunk = 0; chunk < 10; ++chunk) {
        std::string entries;
        for (int id = chunk * 10; id < chunk * 10 + 10; ++id)
            entries += (entries.empty() ? "" : ",") + std::string(R"({"id":)") + std::to_string(id) +
                       R"(,"alert":{"code":7,"isStillActive":false,"userMessage":")" + std::string(200, 'h') + "\"}}";
        bridge.request("publish", R"({"system":{"alarms":{"history":[)" + entries + "]}}}");
    }
    bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":41,"isStillActive":true}}],)"
                              R"("meta":{"numActiveAlerts":1},"devices":[{"id":0,"equipmentAddress":3,"meta":{"numActiveAlerts":1}}]}}})");
    ASSERT_TRUE(bridge.settle());

    RelayRun run(true);
    ASSERT_NO_FATAL_FAILURE(run.start());
    qotest::HttpStub& relay = *run.relay;
    auto& program = run.program;
    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    ASSERT_NO_FATAL_FAILURE(publishRelayReady(others));

    // The current state: the counters, each board's, and the active list, in one document
    // (none of the changes below carries all three).
    auto stateSends = [&] {
        std::vector<std::string> sent;
        for (const auto& request : rgwtest::requestsOf(relay))
            if (request.path == "/v1/Messages/Publish" && request.raw.find("\"meta\":{") != std::string::npos &&
                request.raw.find("\"devices\":[") != std::string::npos &&
                request.raw.find("\"active\":[") != std::string::npos)
                sent.push_back(request.raw);
        return sent;
    };
    auto states = [&] { return (int)stateSends().size(); };
    ASSERT_TRUE(program->waitFor([&] { return states() >= 1; }, kPatienceMs)) << relay.record() << program->log();
    const std::string first = stateSends().front();
    EXPECT_NE(first.find("\"code\":41,"), std::string::npos) << first;
    EXPECT_NE(first.find("\"isStillActive\":true"), std::string::npos) << first;
    EXPECT_NE(first.find("\"numActiveAlerts\":1"), std::string::npos) << first;

    // The relay goes away; the alarm is cleared meanwhile (the change kept in memory).
    const std::string kept = "RGW: document of system.alarms kept for the relay";
    const int keptBefore = qotest::countOf(program->log(), kept);
    // The connection kept open drops what it is sent; new ones are refused.
    ASSERT_TRUE(relay.setScript("{\"path\": \"*\", \"drop\": true}\n{\"listen\": false}\n"));
    bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":41,"isStillActive":false}}],)"
                              R"("meta":{"numActiveAlerts":0}}}})");
    ASSERT_TRUE(bridge.settle());
    ASSERT_TRUE(program->waitFor([&] { return qotest::countOf(program->log(), kept) > keptBefore; }, kPatienceMs))
        << program->log();
    bridge.request("publish", R"({"system":{"alarms":{"devices":[{"id":0,"meta":{"numActiveAlerts":0}}]}}})");
    ASSERT_TRUE(bridge.settle());
    const int before = states();
    ASSERT_TRUE(relay.setScript(rgwtest::relayScript() + "{\"listen\": true}\n"));
    EXPECT_TRUE(program->waitFor([&] { return states() > before; }, kPatienceMs)) << relay.record() << program->log();
    // The last state sent shows the alarm cleared and nothing counted.
    const std::string last = stateSends().back();
    EXPECT_NE(last.find("\"code\":41,"), std::string::npos) << last;
    EXPECT_EQ(last.find("\"isStillActive\":true"), std::string::npos) << last;
    EXPECT_EQ(last.find("\"numActiveAlerts\":1"), std::string::npos) << last;

    // No change without data ever went to the relay, and the history never did.
    int publishes = 0;
    for (const auto& request : rgwtest::requestsOf(relay)) {
        if (request.path != "/v1/Messages/Publish") continue;
        ++publishes;
        EXPECT_NE(request.raw.find("\"Data\":{"), std::string::npos) << request.raw;
    }
    EXPECT_GE(publishes, 3);
    EXPECT_EQ(rgwtest::publishesWith(relay, "\"history\":"), 0) << relay.record();

    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

// Twenty active alarms with their texts are more than a 4-KB message holds: the relay still
// gets the counters at once, and the active list in pieces that fit, every alarm in one of
// them; never a change without data.
TEST(RemoteGatewayProgram, AnActiveListLargerThanAMessageReachesTheRelayInPieces) {
    BrokerProcess broker({}, kBrokerGeometry);
    Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
    // Published as the bridge does, a few at a time: a request message holds 4 KB too.
    auto alarm = [](int id) {
        return R"({"id":)" + std::to_string(id) + R"(,"alert":{"code":)" + std::to_string(500 + id) +
               R"(,"isStillActive":true,"userMessage":")" + std::string(180, 'm') + "\"}}";
    };
    for (int id = 0; id < 20; id += 5)
        bridge.request("publish", R"({"system":{"alarms":{"active":[)" + alarm(id) + "," + alarm(id + 1) + "," +
                                      alarm(id + 2) + "," + alarm(id + 3) + "," + alarm(id + 4) + "]}}}");
    bridge.request("publish", R"({"system":{"alarms":{"meta":{"numActiveAlerts":20},)"
                              R"("devices":[{"id":0,"equipmentAddress":3,"meta":{"numActiveAlerts":20}}]}}})");
    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    ASSERT_TRUE(bridge.settle());
    RelayRun run(true);
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(publishRelayReady(others));

    // Every alarm's code in some publish, the counters in one.
    auto alarmsSent = [&] {
        int codes = 0;
        for (int id = 0; id < 20; ++id)
            if (rgwtest::publishesWith(*run.relay, "\"code\":" + std::to_string(500 + id) + ",") > 0) ++codes;
        return codes == 20 && rgwtest::publishesWith(*run.relay, "\"numActiveAlerts\":20") > 0;
    };
    EXPECT_TRUE(run.program->waitFor(alarmsSent, kPatienceMs)) << run.relay->record() << run.program->log();
    const auto requests = rgwtest::requestsOf(*run.relay);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const rgwtest::Recorded& r) {
                                return r.path == "/v1/Messages/Publish" && r.raw.find("\"Data\":{") == std::string::npos;
                            }),
              0)
        << run.relay->record();
    sendToControlQueue("exit");
    EXPECT_EQ(run.program->waitExit(kPatienceMs), 0) << run.program->log();
}

// The run ends ("exit", SIGTERM) while the data thread waits to forward a document to a relay
// that refuses connects: after the first refusal the connection waits for its next try, which
// only the periodic timer would start, and each end stops the timers first. The wait ends
// with the run (before, the end waited for the data thread for ever), and the program ends 0.
TEST(RemoteGatewayProgram, EndsWhileAForwardWaitsForARefusingRelay) {
    enum End { kExitWord, kSigterm };
    for (End end : {kExitWord, kSigterm}) {
        SCOPED_TRACE(end == kExitWord ? "exit" : "SIGTERM");
        BrokerProcess broker({}, kBrokerGeometry);
        qotest::RunnerFolder runner;
        qotest::TempDir root;
        // Nothing listens on port 80 of the test's network: every connect is refused.
        auto program = relayGateway(root, runner);
        ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
        Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
        // An hour between tries (three minutes at this time scale): the refused forward is
        // still waiting when the end comes, however slow the machine.
        others.request("publish", R"({"rgw":{"configSec":{"connectRetryPeriod":3600000}}})");
        ASSERT_NO_FATAL_FAILURE(publishRelayReady(others));
        Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
        bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":21}}]}}})");
        ASSERT_TRUE(bridge.settle());
        ASSERT_TRUE(
            program->waitForLog("Connection with 127.0.0.1 Closed, Connection Retry Attempt = 9", kPatienceMs))
            << program->log();

        if (end == kExitWord)
            sendToControlQueue("exit");
        else
            ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
        const std::string log = program->log();
        EXPECT_NE(log.find("RGW: stopping: the request to the relay withdrawn"), std::string::npos) << log;
        EXPECT_NE(log.find("DataMsgProcessingThread terminated"), std::string::npos) << log;
        EXPECT_NE(log.find(end == kExitWord ? "Remote Gateway finally exited" : "REMOTE-GATEWAY Receivied Exit"),
                  std::string::npos)
            << log;
    }
}

// The broker killed and back with its last save older than the tunnel: the new broker answers
// the tunnel's link as saved (disassociated, no address) until the network manager publishes
// again. The gateway, which asks the new broker for the interfaces, neither stops forwarding
// nor replaces the remote instance (which would end the remote sessions) while the network did
// not change; a change the network manager publishes afterwards is acted on as before.
TEST(RemoteGatewayProgram, BrokerRestartKeepsTheTunnelUntilTheNetworkManagerReportsAChange) {
    BrokerProcess broker({}, kBrokerGeometry);
    auto tunnel = [](const char* status, const char* ip) {
        return std::string(R"({"interfaces":[{"id":1,"adapterType":"openvpn","wifiStatus":{"status":")") + status +
               R"("},"info":{"status":{"ip":")" + ip + R"("}}}]})";
    };
    // The tree saved while the tunnel was down: the save the new broker starts from. (The
    // link alone starts no save: another change does.)
    auto networkManager = std::make_unique<Component>(QO_CMP_ID_NETWORK_MANAGER, "/rgwNm");
    networkManager->request("publish", tunnel("disassociated", ""));
    ASSERT_TRUE(networkManager->settle());
    {
        Component other(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
        other.request("publish", R"({"system":{"info":{"name":"Store 2"}}})");
        ASSERT_TRUE(other.settle());
    }
    const std::string savedPath = broker.path("/vum/data/saved_tree.json");
    std::string saved;
    ASSERT_TRUE(brokertest::waitUntil([&] {
        saved = qotest::readFile(savedPath);
        return saved.find("openvpn") != std::string::npos;
    })) << broker.log();

    qotest::RunnerFolder runner;
    qotest::TempDir root;
    auto program = gateway(root, {"-e", "SN1", "-s", "127.0.0.1"}, runner.path());
    ASSERT_TRUE(program->waitForLog(kReady, kReadyMs)) << program->log();
    networkManager->request("publish", tunnel("associated", "10.8.0.6"));
    ASSERT_TRUE(networkManager->settle());
    const std::string standins = root.path() + "/standins.log";
    auto recorded = [&](const std::string& text) { return qotest::countOf(qotest::readFile(standins), text); };
    ASSERT_TRUE(program->waitFor([&] { return recorded("start -i10.8.0.6 -p80 -sRemote") == 1; }, kPatienceMs))
        << program->log();

    networkManager.reset();  // its queue goes with it; registered anew with the new broker
    // A save may have followed the tunnel's publish: the crash lost it.
    broker.killAndStartAgain(1000, [&] { qotest::writeFile(savedPath, saved); });
    ASSERT_TRUE(program->waitForLog(
        "interfaces: the new broker holds no tunnel link yet; waiting for the network manager", kPatienceMs))
        << program->log();
    // The network manager publishes the unchanged tunnel again.
    networkManager = std::make_unique<Component>(QO_CMP_ID_NETWORK_MANAGER, "/rgwNm");
    networkManager->request("publish", tunnel("associated", "10.8.0.6"));
    ASSERT_TRUE(networkManager->settle());
    ASSERT_TRUE(program->waitForLog("WiFi already ON", kPatienceMs)) << program->log();
    EXPECT_EQ(program->log().find("WiFi WENT DOWN"), std::string::npos) << program->log();
    EXPECT_EQ(recorded(" start "), 1) << qotest::readFile(standins);
    EXPECT_EQ(recorded(" TERM"), 0) << qotest::readFile(standins);

    // A real change: the tunnel lost, then back with another address.
    networkManager->request("publish", tunnel("disassociated", ""));
    ASSERT_TRUE(networkManager->settle());
    ASSERT_TRUE(program->waitForLog("WiFi WENT DOWN", kPatienceMs)) << program->log();
    networkManager->request("publish", tunnel("associated", "10.8.0.7"));
    ASSERT_TRUE(networkManager->settle());
    EXPECT_TRUE(program->waitFor([&] { return recorded("start -i10.8.0.7 -p80 -sRemote") == 1; }, kPatienceMs))
        << program->log();
    EXPECT_EQ(recorded(" TERM"), 1) << qotest::readFile(standins);

    sendToControlQueue("exit");
    EXPECT_EQ(program->waitExit(kPatienceMs), 0) << program->log();
}

}  // namespace
