// The publish verdict attacked the way a Basic client or a stranger on the shop's network
// would: the real broker and qo_webserver_gateway, and for what the boards receive the bus
// bridge with jek_sim; plain HTTP from second loopback addresses (127.0.0.2, 127.0.0.3).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "handler_rig.h"
#include "link_rig.h"
#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;
using wgtest::treeGet;
// The passcodes the tests give the tree.
using wgtest::kBasic, wgtest::kExpert, wgtest::kPasscodes;

// The passcodes the quick setup publishes.
const char kDefaultExpert[] = "736158";

const char kNeedsExpert[] = "Publish: Access Restriction - Expert passcode required";
const char kNameTwice[] = "Publish: a name is written twice in Data";

using Client = wgtest::SourcedClient;

// ---- The gateway and the broker ----

class VerdictTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        startGateway({"-e"});
        serve();
        publishPasscodes(kPasscodes);
    }
};

TEST_F(VerdictTest, ADocumentIsForwardedAsItWasJudged) {
    brokertest::Component watcher((eQO_CMP_IDs_)1352, "/wgverdictwatch", 3, 8192);
    watcher.request("subscribe", "/parameterUpdate;/command");
    ASSERT_TRUE(watcher.settle());
    Client mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(mallory.connect());
    ASSERT_EQ(mallory.access(kBasic, "Basic"), "Access: success - Basic [mallory]");
    // The verdict read "PID" (1024, Basic's), the bridge would read "pid" (1028, Expert's).
    for (const char* twice : {R"({"parameterUpdate":{"PID":1024,"pid":1028,"value":"9"}})",
                              R"({"command":{"CMDID":2,"cmdID":4}})", R"({"command":{"cmdID":2,"cmdID":4}})",
                              R"({"command":{"cmdID":2},"system":{"info":{"name":"a","NAME":"b"}}})"})
        EXPECT_EQ(mallory.published(twice), std::string("400 ") + kNameTwice) << twice;
    // Text the programs read as another id than its leading digits (4, service mode).
    EXPECT_EQ(mallory.published(R"({"command":{"cmdID":"0.4e1"}})"), "400 Publish: couldn't read Data");
    // What passes is the parsed form, whatever the client's spacing and escapes.
    EXPECT_EQ(mallory.published(R"({ "parameterUpdate" : { "pid" : 1024, "value" : "3\u0035" } })"),
              "200 Publish: success [mallory]");
    const std::string forwarded = watcher.next();
    EXPECT_NE(forwarded.find(R"({"parameterUpdate":{"pid":1024,"value":"35"}})"), std::string::npos) << forwarded;
    EXPECT_EQ(watcher.drain(300).size(), 0u);
}

TEST_F(VerdictTest, AnAlertClearOpensNothingBesideIt) {
    Client mallory = Client("127.0.0.2", "mallory"), eve = Client("127.0.0.3", "eve");
    ASSERT_TRUE(mallory.connect());
    ASSERT_EQ(mallory.access(kBasic, "Basic"), "Access: success - Basic [mallory]");
    const char* const attacks[] = {
        R"({"system":{"status":{"state":"CONFIGURATION"},"x":{"clearedBy":"user"}}})",
        (R"({"system":{"status":{"operatingMode":"Service"},)"
         R"("alarms":{"active":[{"id":0,"alert":{"clearedBy":"user"}}]}}})"),
        R"({"interfaces":[{"id":0,"config":{"ip":"10.6.6.6"},"x":{"clearedBy":"user"}}]})",
        R"({"system":{"wifiDirect":{"wifiDirectConfig":{"command":"wifiDirectEnable"}},"x":{"clearedBy":"user"}}})",
        R"({"privateNode":{"expert":{"pin":"470113"},"x":{"clearedBy":"user"}}})",
        R"({"errorRecovery":{"resetProcess":{"componentId":1205},"x":{"clearedBy":"user"}}})",
    };
    for (const char* attack : attacks)
        EXPECT_EQ(mallory.published(attack), std::string("400 ") + kNeedsExpert) << attack;
    // At its own place the clear is Basic's. The stranger's session is opened only now: idle
    // for ten seconds it would end, which Mallory's seven requests may outlast on a loaded
    // machine.
    const std::string clear = R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":6,"clearedBy":"user"}}]}}})";
    ASSERT_TRUE(eve.connect());
    EXPECT_EQ(eve.published(clear), "400 Publish: Access Restriction - Basic passcode required");
    EXPECT_EQ(mallory.published(clear), "200 Publish: success [mallory]");
    // No reset was taken: the instance is still up.
    EXPECT_EQ(gateway->waitExit(2000), -1) << gateway->log();
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgverdictread", 3, 8192);
    EXPECT_EQ(treeGet(reader, "/system/status/state").find("CONFIGURATION"), std::string::npos);
}

TEST_F(VerdictTest, ServerAddressesStayInTheServiceDomainBelowExpert) {
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgverdictread", 3, 8192);
    Client eve = Client("127.0.0.3", "eve"), alice = Client("127.0.0.1", "alice");
    ASSERT_TRUE(eve.connect());
    ASSERT_TRUE(alice.connect());
    // The relay, firmware and log addresses pointed at a server of the attacker's.
    for (const char* attack :
         {R"({"serverAssigned":{"urlsSec":{"notification":"http://relay.attacker.example:80"}}})",
          R"({"serverAssigned":{"urlsSec":{"firmwareDownload":"http://services.vum-cloud.invalid@10.6.6.6/"}}})",
          R"({"serverAssigned":{"claimStatus":"claimed","urlsSec":{"dataUpload":"http://10.6.6.6:80"}}})"})
        EXPECT_EQ(eve.published(attack), std::string("400 ") + kNeedsExpert) << attack;
    EXPECT_TRUE(gateway->waitForLog(
        "Publish: serverAssigned.urlsSec.notification outside the service domain needs Expert access", 1000));
    EXPECT_NE(gateway->log().find("Publish: serverAssigned.urlsSec.dataUpload outside the service domain"),
              std::string::npos);
    std::string urls = treeGet(reader, "/serverAssigned/urlsSec");
    EXPECT_EQ(urls.find("attacker"), std::string::npos) << urls;
    EXPECT_EQ(urls.find("10.6.6.6"), std::string::npos) << urls;
    // The service's own addresses below Expert.
    EXPECT_EQ(eve.published(R"({"serverAssigned":{"urlsSec":{"notification":"http://relay2.vum-cloud.invalid:80"}}})"),
              "200 Publish: success [eve]");
    EXPECT_TRUE(brokertest::waitUntil([&] {
        return treeGet(reader, "/serverAssigned/urlsSec").find("relay2.vum-cloud.invalid") != std::string::npos;
    }));
    // What the registration brings besides (identity, claim, tokens) is Expert's; Expert may
    // point the addresses anywhere.
    const std::string registration = R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"SYS42"},)"
                                     R"("security":{"userToken":{"encoded":"tok","type":"user"}}}})";
    EXPECT_EQ(eve.published(registration), std::string("400 ") + kNeedsExpert);
    ASSERT_EQ(alice.access(kExpert, "Expert"), "Access: success - Expert [alice]");
    EXPECT_EQ(alice.published(registration), "200 Publish: success [alice]");
    EXPECT_TRUE(brokertest::waitUntil(
        [&] { return treeGet(reader, "/serverAssigned/identities").find("SYS42") != std::string::npos; }));
    EXPECT_EQ(alice.published(R"({"serverAssigned":{"urlsSec":{"dataUpload":"http://10.1.2.3:80"}}})"),
              "200 Publish: success [alice]");
}

// ---- With the bus bridge and the simulated boards ----

constexpr int kScale = 10;

class BoardChainTest : public testing::Test {
protected:
    void SetUp() override {
        environment = {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, environment);
        for (const char* folder : {"/vum/html", "/vum/data", "/vum/data/logs", "/vum/fw"})
            mkdir(broker->path(folder).c_str(), 0755);
        nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/wgchainnm", 3, 12288);
        reader = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1353, "/wgchainread", 3, 12288);
        sim = std::make_unique<linktest::LinkRig>(std::vector<std::string>{"--scenario", JEK_SIM_SCENARIO}, environment,
                                                  false, std::vector<std::string>{}, broker->root());
        std::map<std::string, std::string> bridgeEnvironment = environment;
        bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
        bridge = std::make_unique<qotest::ProgramProcess>("bridge", broker->root(),
                                                          std::vector<std::string>{JEKBUS_PROGRAM}, bridgeEnvironment);
        for (const char* line :
             {"Received system JSON", "Received sys protected", "quickSetup_process_EV_config publish"})
            ASSERT_TRUE(bridge->waitForLog(line, brokertest::kPatienceMs)) << line << logs();
        // Real seconds for the gateway: sessions must not idle out on a loaded machine.
        std::map<std::string, std::string> gatewayEnvironment = environment;
        gatewayEnvironment["QO_TIME_SCALE"] = "1";
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            gateway = std::make_unique<qotest::ProgramProcess>(
                "gateway", broker->root(), std::vector<std::string>{GATEWAY_PROGRAM, "-e"}, gatewayEnvironment);
            gateway->waitFor([&] { return registered() || !gateway->running(); }, brokertest::kPatienceMs);
            if (registered()) break;
            const bool noMemory = gateway->log().find("Unable to open message queue") != std::string::npos;
            ASSERT_TRUE(noMemory && qotest::msSince(begin) < qotest::kQueueMemoryWaitMs) << gateway->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The boards' reports keep the gateway's small queue busy: a notice that found it full
        // is published again.
        ASSERT_TRUE(brokertest::waitUntil([&] {
            publish(R"({"interfaces":[{"id":0,"wifiStatus":{"status":"associated"},)"
                    R"("info":{"status":{"ip":"127.0.0.1"}}}]})");
            return qotest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1/none") != 0; }, 1000);
        })) << logs();
        ASSERT_TRUE(brokertest::waitUntil([&] {
            const int seen = wgtest::receipts(gateway->log(), kPasscodes);
            publish(kPasscodes);
            return qotest::waitUntil([&] { return wgtest::passcodesTaken(gateway->log(), kPasscodes, seen + 1); },
                                     1000);
        })) << gateway->log();
        ASSERT_TRUE(brokertest::waitUntil(
            [&] { return boardPasscodes().find(R"(["246810", "135791"])") != std::string::npos; }))
            << boardPasscodes();
    }
    void TearDown() override {
        if (bridge) {
            EXPECT_EQ(bridge->stop(), 0) << bridge->log();
        }
    }
    bool registered() const { return gateway->log().find("pushpull register success") != std::string::npos; }
    void publish(const std::string& document) {
        nm->request("publish", document);
        ASSERT_TRUE(nm->settle());
    }
    std::string boardPasscodes() { return sim->ctl("passcodes"); }
    // The data frames the boards received.
    std::vector<linktest::FrameEvent> received() { return linktest::only(sim->events(), "rx", "data"); }
    bool boardsGot(const handlertest::Frame& frame) {
        const auto events = received();
        return std::any_of(events.begin(), events.end(), [&](const linktest::FrameEvent& e) {
            return e.type == frame.type && e.payload == frame.payload;
        });
    }
    std::string state() { return treeGet(*reader, "/system/status/state"); }
    std::string logs() const {
        return "\n--- bridge\n" + (bridge ? bridge->log() : "") + "\n--- gateway\n" + (gateway ? gateway->log() : "") +
               "\n--- frames\n" + qotest::readFile(sim->root() + "/frames.log");
    }

    std::map<std::string, std::string> environment;
    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<brokertest::Component> nm, reader;
    std::unique_ptr<linktest::LinkRig> sim;
    std::unique_ptr<qotest::ProgramProcess> bridge, gateway;
};

// The chain a Basic client tried: the configuration state, then the quick-setup command
// from anyone, then the published default passcodes. Every link is refused; the boards
// receive nothing of it; commissioning keeps its rule.
TEST_F(BoardChainTest, BasicNeverBringsTheControllerIntoConfiguration) {
    Client mallory = Client("127.0.0.2", "mallory"), eve = Client("127.0.0.3", "eve");
    // The boards bring the controller into operation at their pace.
    ASSERT_TRUE(brokertest::waitUntil([&] { return state().find("OPERATION") != std::string::npos; })) << logs();
    ASSERT_TRUE(mallory.connect());
    ASSERT_EQ(mallory.access(kBasic, "Basic"), "Access: success - Basic [mallory]");

    for (const char* attack : {R"({"system":{"status":{"state":"CONFIGURATION"}}})",
                               R"({"system":{"status":{"state":"CONFIGURATION"},"x":{"clearedBy":"user"}}})",
                               R"({"command":{"cmdID":1}})", R"({"command":{"cmdID":20}})"})
        EXPECT_EQ(mallory.published(attack), std::string("400 ") + kNeedsExpert) << attack;
    // The service mode and an Expert parameter by a name written twice, or an id read two ways.
    EXPECT_EQ(mallory.published(R"({"command":{"CMDID":2,"cmdID":4}})"), std::string("400 ") + kNameTwice);
    EXPECT_EQ(mallory.published(R"({"parameterUpdate":{"PID":1024,"pid":1028,"value":"9"}})"),
              std::string("400 ") + kNameTwice);
    EXPECT_EQ(mallory.published(R"({"command":{"cmdID":"0.5e1"}})"), "400 Publish: couldn't read Data");
    // What Basic may do still reaches the boards: the box set point, 35.5 x 16.
    EXPECT_EQ(mallory.published(R"({"parameterUpdate":{"pid":1024,"value":"35.5"}})"),
              "200 Publish: success [mallory]");
    ASSERT_TRUE(brokertest::waitUntil([&] { return boardsGot(handlertest::globalParam(7, 568)); })) << logs();

    // The boards got no operating-mode request, no Maximum Runtime, no quick-setup frame.
    for (const linktest::FrameEvent& e : received()) {
        EXPECT_NE(e.type, 130) << e.line;
        EXPECT_FALSE(e.type == 128 && (e.payload.rfind("03", 0) == 0 || e.payload.rfind("04", 0) == 0)) << e.line;
    }
    EXPECT_FALSE(boardsGot(handlertest::globalParam(12, 9)));
    EXPECT_EQ(state().find("CONFIGURATION"), std::string::npos);

    // Outside the configuration state a stranger's quick-setup command is no ownership.
    ASSERT_TRUE(eve.connect());
    EXPECT_EQ(eve.published(R"({"command":{"cmdID":1}})"), std::string("400 ") + kNeedsExpert);
    EXPECT_EQ(eve.access(kDefaultExpert, "Expert"), "Access: Invalid Expert Pin");
    const std::string passcodes = boardPasscodes();
    EXPECT_EQ(passcodes.find(kDefaultExpert), std::string::npos) << passcodes;
    Client alice = Client("127.0.0.1", "alice");
    ASSERT_TRUE(alice.connect());
    EXPECT_EQ(alice.access(kExpert, "Expert"), "Access: success - Expert [alice]");

    // Commissioning as it was: the boards report the configuration state; the first client
    // to send the quick-setup command owns it, passcode or not, and its command publishes the
    // default passcodes (which commissioning must change).
    sim->ctl("state 2 0x8");
    ASSERT_TRUE(brokertest::waitUntil([&] { return state().find("CONFIGURATION") != std::string::npos; })) << logs();
    // The gateway follows the state as the tree announces it: until then the command is judged.
    EXPECT_TRUE(brokertest::waitUntil([&] {
        const std::string answer = eve.published(R"({"command":{"cmdID":1}})");
        if (answer.find("no active connection") != std::string::npos) eve.connect();  // idled out meanwhile
        return answer[0] == '2';
    })) << gateway->log();
    Client bob = Client("127.0.0.1", "bob");
    ASSERT_TRUE(bob.connect());
    EXPECT_EQ(bob.published(R"({"system":{"info":{"name":"x"}}})"),
              "400 Publish: failed [bob] blocked for quick-setup");
    // The owner, below Expert, still points no server address outside the service.
    EXPECT_EQ(eve.published(R"({"serverAssigned":{"urlsSec":{"notification":"http://relay.attacker.example"}}})"),
              std::string("400 ") + kNeedsExpert);
    EXPECT_TRUE(brokertest::waitUntil(
        [&] { return treeGet(*reader, "/privateNode/expert").find(kDefaultExpert) != std::string::npos; }))
        << logs();
}

// The relay's data ids may not write the system status or error recovery: what the tree
// refuses of theirs reaches no program, so the gateway keeps judging by the tree's state and
// mode, and does not end.
TEST_F(BoardChainTest, TheRelaysRefusedPublishesActNowhere) {
    Client mallory = Client("127.0.0.2", "mallory"), eve = Client("127.0.0.3", "eve");
    ASSERT_TRUE(brokertest::waitUntil([&] { return state().find("OPERATION") != std::string::npos; })) << logs();
    const std::string mode = treeGet(*reader, "/system/status/operatingMode");
    ASSERT_EQ(mode.find("Service"), std::string::npos) << mode;
    ASSERT_TRUE(mallory.connect());
    ASSERT_EQ(mallory.access(kBasic, "Basic"), "Access: success - Basic [mallory]");
    ASSERT_TRUE(eve.connect());
    const char kParameter[] = R"({"parameterUpdate":{"pid":1030,"value":"1"}})";
    const std::string kNeedsService = "400 Publish: Service Mode required to update the parameter";
    ASSERT_EQ(mallory.published(kParameter), kNeedsService);

    brokertest::Component relayData(QO_CMPID_REMOTE_GATEWAY_DM, "/wgchainrgwdq", 3, 12288);
    brokertest::Component relayRemote(QO_CMPID_REMOTE_GATEWAY_RM, "/wgchainrgwrm", 3, 12288);
    // The broker notifies in order and the gateway reads in order: once it has taken the
    // passcodes published after them, it has handled whatever it was sent of the relay's.
    const auto gatewayCaughtUp = [&] {
        return brokertest::waitUntil([&] {
            const int seen = wgtest::receipts(gateway->log(), kPasscodes);
            publish(kPasscodes);
            return qotest::waitUntil([&] { return wgtest::passcodesTaken(gateway->log(), kPasscodes, seen + 1); },
                                     1000);
        });
    };
    relayData.request("publish", R"({"system":{"status":{"state":"CONFIGURATION"}}})");
    relayRemote.request("publish", R"({"system":{"status":{"operatingMode":"Service"}}})");
    ASSERT_TRUE(relayData.settle());
    ASSERT_TRUE(relayRemote.settle());
    ASSERT_TRUE(gatewayCaughtUp()) << logs();
    EXPECT_EQ(eve.published(R"({"command":{"cmdID":1}})"), std::string("400 ") + kNeedsExpert);
    EXPECT_EQ(eve.published(R"({"system":{"config":{"name":"x"}}})"), std::string("400 ") + kNeedsExpert);
    EXPECT_EQ(mallory.published(kParameter), kNeedsService);
    EXPECT_NE(state().find("OPERATION"), std::string::npos);
    EXPECT_EQ(treeGet(*reader, "/system/status/operatingMode"), mode);

    relayData.request("publish", R"({"errorRecovery":{"resetProcess":{"componentId":1200}}})");
    ASSERT_TRUE(relayData.settle());
    ASSERT_TRUE(gatewayCaughtUp()) << logs();
    EXPECT_TRUE(gateway->running());
    EXPECT_EQ(gateway->log().find("Terminating Web-Server"), std::string::npos) << gateway->log();
    EXPECT_NE(treeGet(*reader, "/errorRecovery/resetProcess").find(R"("componentId":0)"), std::string::npos);
}

}  // namespace
