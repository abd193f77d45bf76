// The loop-back test mode (-t): the program answers for the boards and the network manager.
// A stand-in network manager publishes, a probe follows what the gateway publishes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "wg_gateway_rig.h"

namespace {

using wgtest::member;

class LoopBackTest : public wgtest::GatewayRig {
protected:
    // The probe subscribes before the gateway starts, so nothing it publishes is missed.
    void follow(const std::vector<std::string>& paths) {
        probe = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1352, "/wglbprobe", 3, 8192);
        for (const std::string& path : paths) probe->request("subscribe", path);
        ASSERT_TRUE(probe->settle());
    }
    // The next message holding the text, "" when none came in time.
    std::string await(const std::string& text) {
        std::string found;
        brokertest::waitUntil([&] {
            const std::string message = probe->next(200);
            if (message.find(text) != std::string::npos) found = message;
            return !found.empty();
        });
        return found;
    }
    // The gateway in loop-back mode, once the broker has taken its subscriptions of the mode's
    // own nodes, which follow those every gateway makes: a change published before them would
    // reach nobody.
    void startLoopBack(const std::vector<std::string>& options, const std::string& timeScale = "1",
                       const std::string& queueLength = "3") {
        ASSERT_NO_FATAL_FAILURE(startGateway(options, timeScale, queueLength));
        const std::string last =
            "Subscription Passed for \"/devices\", comp_id = " + std::to_string((int)QO_CMPID_WEBSERVER_GATEWAY);
        ASSERT_TRUE(broker->waitForLog(last)) << broker->log();
    }
    std::unique_ptr<brokertest::Component> probe;
};

TEST_F(LoopBackTest, ParameterEchoCommandsSpareIoAndWifiDirect) {
    follow({"/system/parameters", "/system/status", "/system/primarySpareIORead", "/system/wifiDirect", "/devices",
            "/system/alarms"});
    startLoopBack({"-t"});
    // The default tree holds no pid 1024: a list holding it comes first.
    publish(R"({"system":{"parameters":[{"id":3,"parameter":{"pid":1024,"value":"20"}}]}})");
    publish(R"({"parameterUpdate":{"deviceAddress":"1","pid":1024,"value":"35"}})");
    std::string echo = await(R"("value":"35")");
    EXPECT_NE(echo.find(R"("pid":1024)"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("id":3)"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"({"system":{"parameters":[)"), std::string::npos) << echo;

    // A board parameter comes back in its devices entry; a spare output write as its read.
    publish(R"({"devices":[{"id":1,"device":{"deviceAddress":"1","parameters":[{"id":4,"parameter":{"pid":2003,"value":"1"}}]}}]})");
    publish(R"({"parameterUpdate":{"deviceAddress":"1","pid":2003,"value":"7"}})");
    echo = await(R"("value":"7")");
    EXPECT_EQ(echo.find(R"({"devices":[)"), 0u) << echo;
    EXPECT_NE(echo.find(R"("id":1}]})"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("pid":2003)"), std::string::npos) << echo;
    publish(R"({"devices":[{"id":2,"device":{"spareIOWrite":[{"id":0,"spareIOPort":"do4","spareIOActiveStatus":"enabled"}]}}]})");
    echo = await("spareIORead");
    EXPECT_NE(echo.find(R"("id":2)"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("spareIOPort":"do4")"), std::string::npos) << echo;

    publish(R"({"command":{"cmdID":5}})");
    EXPECT_NE(await(R"("operatingMode":"Service")"), "");
    publish(R"({"command":{"cmdID":6}})");
    EXPECT_NE(await(R"("operatingMode":"Off")"), "");
    publish(R"({"command":{"cmdID":1}})");
    EXPECT_NE(await(R"("screenLock":"LOCK")"), "");

    publish(R"({"system":{"primarySpareIOWrite":[{"id":0,"spareIOPort":"ai7","deviceAddress":"2"}]}})");
    echo = await("primarySpareIORead");
    EXPECT_NE(echo.find(R"("function":"humiditySensor")"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("spareIOPort":"ai7")"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("deviceAddress":"2")"), std::string::npos) << echo;

    publish(R"({"system":{"wifiDirect":{"wifiDirectConfig":{"command":"setSSID","value":"shop"}}}})");
    EXPECT_NE(await(R"("ssid":"shop")"), "");
    publish(R"({"system":{"wifiDirect":{"wifiDirectConfig":{"command":"wifiDirectDisable"}}}})");
    EXPECT_NE(await(R"("status":"OFF")"), "");

    // A cleared alarm comes back marked for update, in its list alone: a whole /system
    // document would not fit a broker message.
    publish(R"({"system":{"alarms":{"active":[{"id":0,"alert":{"code":17,"clearedBy":"user","update":false}}]},)"
            R"("info":{"name":"shop"}}})");
    echo = await(R"("update":true)");
    EXPECT_NE(echo.find(R"("code":17)"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("shop"), std::string::npos) << echo;
}

// The published humidity values, in order, until `count` have arrived.
std::vector<int> humidities(brokertest::Component& probe, size_t count) {
    std::vector<int> values;
    brokertest::waitUntil([&] {
        const std::string message = probe.next(200);
        const std::string value = member(message, "primaryHumidityValue");
        if (!value.empty()) values.push_back(std::atoi(value.c_str()));
        return values.size() >= count;
    });
    return values;
}

TEST_F(LoopBackTest, HumidityRunsThroughItsThreeStretches) {
    follow({"/system/status"});
    startLoopBack({"-t"}, "100");
    std::vector<int> expected;
    for (int v = 25; v <= 44; ++v) expected.push_back(v);
    expected.insert(expected.end(), 25, 300);
    for (int v = 70; v <= 84; ++v) expected.push_back(v);
    expected.push_back(25);
    expected.push_back(26);
    EXPECT_EQ(humidities(*probe, expected.size()), expected);
}

TEST_F(LoopBackTest, AControllerUploadReportsItsSimulatedProgress) {
    follow({"/fwm"});
    startLoopBack({"-e", "-t", "-f1"}, "20", "6");
    serve();
    session("web", "Expert");
    const std::string file = broker->path("/package");
    qotest::writeFile(file, "package");
    for (const char* name : {"VUM_01_02_0345.hash", "VUM_01_02_0345.zip"}) {
        const wgtest::CurlReply r = wgtest::curl({"-H", "User-Token: " + token, "-F",
                                                  "file=@" + file + ";filename=" + name,
                                                  "http://127.0.0.1/api/v1/Endpoints/web/Upload/Jek/250"});
        ASSERT_EQ(r.status, 200) << name << r.head << r.body;
    }
    const std::string announced = await("fwmusbupdate");
    EXPECT_NE(announced.find(R"("status":"IN_PROGRESS")"), std::string::npos) << announced;
    EXPECT_NE(announced.find(R"("progress":25)"), std::string::npos) << announced;
    std::vector<std::string> steps;
    for (const char* progress : {R"("progress":50)", R"("progress":75)", R"("progress":100)"})
        steps.push_back(await(progress));
    EXPECT_EQ(steps[0].find("FIRMWARE_UPDATE_COMPLETE"), std::string::npos) << steps[0];
    EXPECT_EQ(steps[1].find("FIRMWARE_UPDATE_COMPLETE"), std::string::npos) << steps[1];
    EXPECT_NE(steps[2].find(R"("status":"FIRMWARE_UPDATE_COMPLETE")"), std::string::npos)
        << steps[2] << "\ngateway:\n" << gateway->log() << "\nbroker:\n" << broker->log();
    EXPECT_EQ(probe->drain(500).size(), 0u);  // and then no more
}

}  // namespace
