// In the configuration state the system, parameter-update and interfaces handlers leave the
// sending to the quick setup, and the devices handler copies the unit names into the ports.
#include <gtest/gtest.h>

#include "handler_rig.h"

namespace {

using handlertest::Frame;

// The quick setup's frames by sub-type, "128/6"; any other frame by its type.
std::vector<std::string> kinds(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const Frame& frame : frames)
        out.push_back(frame.type == 128 ? "128/" + std::to_string(std::stoi(frame.payload.substr(0, 2), nullptr, 16))
                                        : std::to_string(frame.type));
    return out;
}

TEST(ConfigurationState, QuickSetupSendsAndNamesGoToThePorts) {
    handlertest::HandlerRig rig(
        {R"({"system":{"info":{"name":"Store 12"},"time":{"currentTime":"1710511509"},)"
         R"("clock":{"localSetRtcTime":"1710511509","tz":"EST","offset":-18000,"enableDst":false},"ports":[)"
         R"({"id":0,"port":{"name":"COOLER-01","address":"1","valid":true,"enabled":true}},)"
         R"({"id":1,"port":{"name":"COOLER-02","address":"2","valid":true,"enabled":true}}]}})"},
        {"map"});
    rig.markWithVumLog();
    // The master board reports the configuration state.
    ASSERT_EQ(rig.sim().ctl("state 2 0x8").substr(0, 2), "ok");
    ASSERT_TRUE(rig.bridge().waitForLog("QuickSetup: publish state::", brokertest::kPatienceMs)) << rig.logs();
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return rig.get("/system/status").find("\"state\":\"CONFIGURATION\"") != std::string::npos;
    })) << rig.get("/system/status") << rig.logs();

    // Name and clock together: the configuration record only, no clock frame.
    EXPECT_EQ(kinds(rig.frames(R"({"system":{"info":{"name":"Cold Room"},"clock":{"offset":3600}}})")),
              std::vector<std::string>{"128/6"});
    EXPECT_EQ(kinds(rig.frames(R"({"system":{"clock":{"tz":"CST"}}})")), std::vector<std::string>{"128/7"});
    // A parameter update goes to the quick setup: no global frame.
    for (const std::string& kind : kinds(rig.frames(R"({"parameterUpdate":{"pid":1024,"value":"35.5"}})",
                                                    handlertest::kWebClientId)))
        EXPECT_NE(kind, "6");
    // Interface settings: the network record.
    EXPECT_EQ(kinds(rig.frames(R"({"interfaces":[{"id":0,"info":{"status":{"ip":"192.168.1.20",)"
                               R"("subnetMask":"255.255.255.0","router":"192.168.1.1","dns":"192.168.1.1"}}}]})")),
              std::vector<std::string>{"128/5"});
    // Unit names: no frame, the port of the same address renamed.
    EXPECT_TRUE(rig.frames(R"({"devices":[{"id":3,"device":{"deviceName":"Walk-in 2","deviceAddress":"2"}}]})")
                    .empty());
    const std::string ports = rig.get("/system/ports");
    EXPECT_NE(ports.find("{\"id\":1,\"port\":{\"name\":\"Walk-in 2\",\"address\":\"2\""), std::string::npos)
        << ports << rig.logs();
    EXPECT_NE(ports.find("\"name\":\"COOLER-01\""), std::string::npos) << ports;
}

}  // namespace
