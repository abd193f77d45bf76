// The gateway's control-data handlers, its web gateway instances and its queue-failure
// recovery, in process with the broker, the relay stand-in on port 80 and the web gateway
// stand-in of the runner folder (it records its starts and SIGTERMs).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "broker_test_support.h"
#include "qo_clock.h"
#include "qo_runner_folder.h"
#include "qo_settings.h"
#include "rgw_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using rgwtest::kPatienceMs;
using rgwtest::sendTo;

// A second of the gateway is 20 ms: the 10-s start pause is 200 ms, the 300-s interrogation
// window 6 s.
constexpr long kScale = 50;

const char* const kRemote = "-i10.8.0.6 -p80 -sRemote";

std::string tunnel(const std::string& status, const std::string& ip) {
    return R"({"interfaces":[{"id":1,"adapterType":"openvpn","wifiStatus":{"status":")" + status +
           R"("},"info":{"status":{"ip":")" + ip + R"("}}}]})";
}

std::string remoteAccess(const std::string& value) {
    return R"({"system":{"parameters":[{"id":0,"parameter":{"pid":1051,"value":")" + value + R"("}}]}})";
}

std::string wifiDirect(const std::string& status, const std::string& ip) {
    std::string details = R"("p2pStatus":")" + status + "\"";
    if (!ip.empty()) details += R"(,"p2pIp":")" + ip + "\"";
    return R"({"system":{"wifiDirect":{"APDetails":{)" + details + "}}}}";
}

std::string command(const std::string& code) { return R"({"rgw":{"command":{"code":")" + code + R"("}}})"; }

std::string logError(int code, long component) {
    return R"({"errorRecovery":{"logError":{"errorCode":)" + std::to_string(code) +
           R"(,"componentId":)" + std::to_string(component) + "}}}";
}

// The broker, the stand-ins and the gateway, with a component that watches what the gateway
// publishes.
class Rig {
public:
    Rig() : broker_({}, rgwtest::kBrokerGeometry) {
        runner_.useHere();
        log_ = root_.path() + "/standins.log";
        setenv("QO_STANDIN_LOG", log_.c_str(), 1);
        qotest::HttpStub::Options options;
        options.port = 80;
        stub_.reset(new qotest::HttpStub(rgwtest::relayScript(), options));
        watcher_.reset(new Component(QO_CMP_ID_USBMGR, "/rgwWatch", 16, 4096));
        watcher_->request("subscribe", "/rgw;/fwm;/system;/remoteStatus;/errorRecovery;/serverAssigned");
        EXPECT_TRUE(watcher_->settle());
    }
    ~Rig() {
        gateway_.reset();
        unsetenv("QO_STANDIN_LOG");
    }
    void start() { gateway_.reset(new rgwtest::RunningGateway(kScale, root_.path())); }
    RemoteGateway& gateway() { return **gateway_; }
    rgwtest::RunningGateway& running() { return *gateway_; }
    qotest::HttpStub& stub() { return *stub_; }
    qotest::ClockFile& clock() { return clock_; }

    // Every document before this one has been handled.
    void settle() {
        gateway().ClearFlag(RGW_READY_FOR_PUBLISH);
        sendTo("/rgw_CQ", R"({"serverAssigned":{}})");
        ASSERT_TRUE(qotest::waitUntil([this] { return gateway().CheckFlag(RGW_READY_FOR_PUBLISH); }, kPatienceMs));
    }
    // Lines of the web gateway stand-in that hold the text.
    std::string standinLog() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int standin(const std::string& text) const { return qotest::countOf(standinLog(), text); }
    bool waitStandin(const std::string& text, int count) const {
        return qotest::waitUntil([&] { return standin(text) == count; }, kPatienceMs);
    }
    // The gateway's publishes seen so far holding the text (reads what has arrived).
    int seen(const std::string& text) {
        for (const std::string& m : watcher_->drain(50)) seen_.push_back(m);
        int n = 0;
        for (const std::string& m : seen_) n += m.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSeen(const std::string& text, int count = 1) {
        return qotest::waitUntil([&] { return seen(text) >= count; }, kPatienceMs);
    }

private:
    qotest::TempDir root_;
    qotest::ClockFile clock_;
    BrokerProcess broker_;
    qotest::RunnerFolder runner_;
    std::string log_;
    std::unique_ptr<qotest::HttpStub> stub_;
    std::unique_ptr<Component> watcher_;
    std::vector<std::string> seen_;
    std::unique_ptr<rgwtest::RunningGateway> gateway_;
};

TEST(RgwHandlers, TunnelStartsTheRemoteInstanceWhichItsMonitorRestarts) {
    Rig rig;
    rig.start();
    // No address to bind: nothing starts, and the tunnel counts as not connected.
    sendTo("/rgw_CQ", tunnel("associated", "0.0.0.0"));
    rig.settle();
    EXPECT_FALSE(rig.gateway().CheckFlag(RGW_TUNNEL_CONNECTED));
    sendTo("/rgw_CQ", tunnel("associated", "10.8.0.6"));
    ASSERT_TRUE(rig.waitStandin(std::string("start ") + kRemote + "\n", 1)) << rig.standinLog();
    rig.settle();
    EXPECT_TRUE(rig.gateway().CheckFlag(RGW_TUNNEL_CONNECTED));
    EXPECT_EQ(rig.standin("start"), 1);

    // A lost tunnel keeps the instance.
    sendTo("/rgw_CQ", tunnel("disassociated", ""));
    rig.settle();
    EXPECT_FALSE(rig.gateway().CheckFlag(RGW_TUNNEL_CONNECTED));
    EXPECT_EQ(rig.standin("TERM"), 0);
    const pid_t first = rig.gateway().remoteInstance.Pid();
    ASSERT_GT(first, 0);

    // Killed from outside: started again alike, the interrogation window reloaded, which
    // then runs out.
    rig.gateway().LoadCounter(RGW_CNT_INTERROGATION, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(rig.waitStandin(std::string("start ") + kRemote + "\n", 2));
    EXPECT_TRUE(qotest::waitUntil([&] { return rig.gateway().remoteInstance.Pid() != first; }, kPatienceMs));
    EXPECT_TRUE(rig.waitSeen(R"("sysIdAssigned":"interrogation_fail")"));
}

TEST(RgwHandlers, RemoteAccessBlockHoldsWheneverItArrived) {
    Rig rig;
    rig.start();
    const std::string start = std::string("start ") + kRemote;
    struct Step {
        std::string document;
        int starts, terms;
        bool tunnel;
    } steps[] = {
        // Blocked before any tunnel address: the tunnel then starts nothing.
        {remoteAccess("1"), 0, 0, false},
        {tunnel("associated", "10.8.0.6"), 0, 0, false},
        // Allowed again: started on the known address.
        {remoteAccess("0"), 1, 0, false},
        {remoteAccess("1"), 1, 1, false},
        {remoteAccess("0"), 2, 1, false},
        // Allowed while not blocked: nothing changes.
        {remoteAccess("0"), 2, 1, false},
    };
    for (const Step& step : steps) {
        sendTo("/rgw_CQ", step.document);
        rig.settle();
        EXPECT_TRUE(rig.waitStandin(start, step.starts)) << step.document << "\n" << rig.standinLog();
        EXPECT_TRUE(rig.waitStandin("TERM", step.terms)) << step.document;
        EXPECT_EQ(rig.gateway().CheckFlag(RGW_TUNNEL_CONNECTED), step.tunnel) << step.document;
    }
    // The monitor never restarts a blocked instance.
    sendTo("/rgw_CQ", remoteAccess("1"));
    rig.settle();
    EXPECT_TRUE(rig.waitStandin("TERM", 2));
    EXPECT_EQ(rig.gateway().remoteInstance.Pid(), 0);
}

TEST(RgwHandlers, WifiDirectInstanceFollowsItsAddress) {
    Rig rig;
    rig.start();
    struct Step {
        std::string document;
        int startsFirst, startsSecond, terms;
    } steps[] = {
        {wifiDirect("started", "192.168.7.1"), 1, 0, 0},
        {wifiDirect("started", "192.168.7.1"), 1, 0, 0},
        {wifiDirect("started", "192.168.7.2"), 1, 1, 1},
        {wifiDirect("notStarted", ""), 1, 1, 2},
        // No address: never "-i" alone, which would bind every address.
        {wifiDirect("started", ""), 1, 1, 2},
        {wifiDirect("started", "00.00.00.00"), 1, 1, 2},
    };
    for (const Step& step : steps) {
        sendTo("/rgw_CQ", step.document);
        rig.settle();
        EXPECT_TRUE(rig.waitStandin("start -i192.168.7.1 -p80 -sWIFID", step.startsFirst)) << step.document;
        EXPECT_TRUE(rig.waitStandin("start -i192.168.7.2 -p80 -sWIFID", step.startsSecond)) << step.document;
        EXPECT_TRUE(rig.waitStandin("TERM", step.terms)) << step.document;
    }
    EXPECT_EQ(rig.standin("start"), 2);
}

TEST(RgwHandlers, CommandsPublishWhatTheRelayAnswers) {
    Rig rig;
    rig.start();
    rig.gateway().SetFlag(RGW_TUNNEL_CONNECTED | RGW_READY_FOR_PUBLISH);
    sendTo("/rgw_CQ", command("getPIN"));
    EXPECT_TRUE(rig.waitSeen(R"("regPin":{"pin":"482915")"));
    sendTo("/rgw_CQ", command("getTime"));
    EXPECT_TRUE(rig.waitSeen(R"("setRtcTime":"1765700000")"));
    sendTo("/rgw_CQ", command("getFirmwareList"));
    EXPECT_TRUE(rig.waitSeen(R"("path":"/fw/vum_1_2_3.zip")"));
    EXPECT_TRUE(rig.waitSeen(R"("fwmFiles":[)"));

    // A reply that would close the list and add a node of its own is published as nothing.
    const std::string spliced =
        R"({"path": "/v1/Messages/RequestData", "body": "[]},\"systemCommandRequest\":{\"command\":\"reboot\"}, \"x\":{\"y\":[1"})"
        "\n" R"({"path": "/v1/getRegistrationPin", "body": "{\"pin\":\"777001\"}"})";
    ASSERT_TRUE(rig.stub().setScript(spliced));
    sendTo("/rgw_CQ", command("getFirmwareList"));
    sendTo("/rgw_CQ", command("getPIN"));
    EXPECT_TRUE(rig.waitSeen("777001"));
    EXPECT_EQ(rig.seen("systemCommandRequest"), 0);
    EXPECT_EQ(rig.seen("fwmFiles"), 1);
    // Unknown codes and commands whose preconditions fail do nothing.
    rig.gateway().ClearFlag(RGW_READY_FOR_PUBLISH);
    sendTo("/rgw_CQ", command("getTime"));
    sendTo("/rgw_CQ", command("getUrls"));
    rig.settle();
    EXPECT_EQ(rig.seen("setRtcTime"), 1);
}

TEST(RgwHandlers, ServerAssignedSetsTheIdentityAndTheNotificationUrl) {
    Rig rig;
    rig.start();
    sendTo("/rgw_CQ",
           R"({"serverAssigned":{"identities":{"sysId":"SYS42"},"claimStatus":"claimed",)"
           R"("urlsSec":{"notification":"http://services.vum-cloud.invalid:80/notify"}}})");
    EXPECT_TRUE(rig.waitSeen(R"("sysIdAssigned":"assigned")"));
    EXPECT_TRUE(rig.waitSeen(R"("sysRegistered":"registered")"));
    EXPECT_TRUE(rig.waitSeen(R"("notification":"https://services.vum-cloud.invalid:80/notify")"));
    EXPECT_EQ(rig.gateway().GetSysId(), "SYS42");
    // The published URL comes back as a notification and is not made https again.
    rig.settle();
    rig.settle();
    EXPECT_EQ(rig.seen(R"("notification":"https://services.vum-cloud.invalid:80/notify")"), 1);
    EXPECT_EQ(rig.seen("httpss"), 0);
    // The placeholder identity publishes no assignment.
    sendTo("/rgw_CQ", R"({"serverAssigned":{"identities":{"sysId":"MOQSerialNumber"}}})");
    rig.settle();
    EXPECT_EQ(rig.seen(R"("sysIdAssigned":"assigned")"), 1);
}

TEST(RgwHandlers, QueueFailuresResetTheLocalInstanceFourTimesANight) {
    Rig rig;
    rig.clock().useHere();
    rig.start();
    // The first report makes the entry with its own number; four EMFILE more make a reset.
    for (int code : {23, 24, 24, 24, 24}) sendTo("/rgw_CQ", logError(code, 1200));
    EXPECT_TRUE(rig.waitSeen(R"("resetProcess":{"componentId":1200)"));

    // A success report sets the count back: five more failures are needed.
    const std::string reset1201 = R"("resetProcess":{"componentId":1201)";
    for (int i = 0; i < 4; ++i) sendTo("/rgw_CQ", logError(24, 1201));
    sendTo("/rgw_CQ", logError(0, 1201));
    for (int i = 0; i < 4; ++i) sendTo("/rgw_CQ", logError(24, 1201));
    rig.settle();
    EXPECT_EQ(rig.seen(reset1201), 0);
    sendTo("/rgw_CQ", logError(24, 1201));
    EXPECT_TRUE(rig.waitSeen(reset1201, 1));
    // Three more resets, then the fifth is refused.
    for (int i = 0; i < 20; ++i) sendTo("/rgw_CQ", logError(24, 1201));
    rig.settle();
    EXPECT_TRUE(rig.waitSeen(reset1201, 4));
    rig.settle();
    EXPECT_EQ(rig.seen(reset1201), 4);

    // Local midnight clears the counts: the component can be reset again.
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const long secondsToMidnight = 86400 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    rig.clock().set(secondsToMidnight - 2);
    // Reports sent after the first seconds of the day queue up behind the clearing.
    ASSERT_TRUE(qotest::waitUntil(
        [] {
            const time_t moved = qo_clock_time(nullptr);
            struct tm at {};
            localtime_r(&moved, &at);
            return at.tm_hour == 0 && at.tm_min == 0 && at.tm_sec >= 3;
        },
        kPatienceMs));
    for (int i = 0; i < 5; ++i) sendTo("/rgw_CQ", logError(24, 1201));
    EXPECT_TRUE(rig.waitSeen(reset1201, 5));
}

}  // namespace

// What a new user tries: the tunnel, the account state and serverAssigned arrive as the other
// programs publish them; an alarm change the bus bridge published before them reaches the
// relay once as a Publish after them, nothing of it before, and a later change once as well.
TEST(RgwHandlers, AlarmChangeReachesTheRelayOnceAfterTunnelAccountAndAssignment) {
    Rig rig;
    rig.start();
    Component bridge(QO_CMPID_JEKBUS, "/rgwBridge");
    const std::string alarm = R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":17}}]}}})";
    bridge.request("publish", alarm);
    ASSERT_TRUE(bridge.settle());
    rig.running().waitForDataThread();
    EXPECT_EQ(rgwtest::publishesWith(rig.stub(), R"("code":17)"), 0);

    Component others(QO_CMPID_DEBUG_LOGGER, "/rgwOthers");
    others.request("publish", tunnel("associated", "10.8.0.6"));
    others.request("publish", R"({"serverAssigned":{"identities":{"sysId":"SYS42"}}})");
    others.request("publish", R"({"rgw":{"aapState":"registered"}})");
    ASSERT_TRUE(others.settle());
    ASSERT_TRUE(qotest::waitUntil(
        [&] {
            return rig.gateway().CheckFlag(RGW_TUNNEL_CONNECTED) && rig.gateway().CheckFlag(RGW_READY_FOR_PUBLISH) &&
                   rig.gateway().CheckFlag(RGW_AAP_STATE_KNOWN);
        },
        kPatienceMs));
    EXPECT_TRUE(qotest::waitUntil([&] { return rgwtest::publishesWith(rig.stub(), R"("code":17)") >= 1; }, kPatienceMs))
        << rgwtest::publishesWith(rig.stub(), "alarms");

    bridge.request("publish", R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":18}}]}}})");
    ASSERT_TRUE(bridge.settle());
    EXPECT_TRUE(qotest::waitUntil([&] { return rgwtest::publishesWith(rig.stub(), R"("code":18)") >= 1; }, kPatienceMs))
        << rgwtest::publishesWith(rig.stub(), "alarms");
    // The current alarm state is the answer to a get asked once the kept change went out: it
    // may come after the next change.
    EXPECT_TRUE(qotest::waitUntil([&] { return rgwtest::publishesWith(rig.stub(), R"("devices":[)") >= 1; }, kPatienceMs));
    rig.settle();
    // Each change once; once the kept one was taken, the current alarm state (counters and
    // active list, without the history) once as well.
    EXPECT_EQ(rgwtest::publishesWith(rig.stub(), R"("active":[{"id":0,"alert":{"code":18}}])"), 1);
    EXPECT_EQ(rgwtest::publishesWith(rig.stub(), R"("active":[{"id":0,"alert":{"code":17}}])"), 1);
    EXPECT_EQ(rgwtest::publishesWith(rig.stub(), R"("devices":[)"), 1);
    EXPECT_EQ(rgwtest::publishesWith(rig.stub(), R"("history":)"), 0);
}
