// Spare I/O and the Wi-Fi Direct relay from outside, after the boards' version-2 report: the
// real broker, jek_sim with its spare-I/O register images, qo_JEKBUS, pp_probe publishing
// and reading the tree, and the frames the boards received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_rig.h"

namespace {

using handlertest::Frame;

std::string zeros(int bytes) { return std::string((size_t)(2 * bytes), '0'); }

// The boards report compatible version 2: spare I/O on, the Wi-Fi Direct relay sending.
void versionTwo(handlertest::HandlerRig& rig) {
    ASSERT_EQ(rig.sim().ctl("version 2").rfind("ok", 0), 0u);
    ASSERT_TRUE(rig.bridge().waitForLog("going to publish system wide version", brokertest::kPatienceMs))
        << rig.logs();
}

// Waits until the node as pp_probe reads it holds every text; the last reading.
std::string waitForNode(handlertest::HandlerRig& rig, const std::string& path, const std::vector<std::string>& texts) {
    std::string node;
    brokertest::waitUntil([&] {
        node = rig.get(path);
        for (const std::string& text : texts)
            if (node.find(text) == std::string::npos) return false;
        return true;
    });
    return node;
}

bool holdsAll(const std::string& node, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        if (node.find(text) == std::string::npos) return false;
    return true;
}

TEST(SpareIo, ConfigurationThroughTheBoardAndBack) {
    // Devices entry 1 is board 2 of the boards' configuration map. The polling of each board
    // starts once the boards' global record is in.
    handlertest::HandlerRig rig;
    ASSERT_EQ(rig.sim().ctl("hold global off"), "ok");
    versionTwo(rig);
    // The polling's configuration read of the board's all-zero registers.
    std::string node = waitForNode(rig, "/devices/1/device", {R"("spareIORead")", R"("id":3)"});
    EXPECT_TRUE(holdsAll(node, {R"("spareIOPort":"none")", R"("sensorCalibration":"0")"})) << node << rig.logs();

    // Only spare I/O 2 changed: its 56 bytes at 0x183A; then read back from the board.
    const std::vector<Frame> written = rig.frames(
        R"({"devices":[{"id":1,"device":{"deviceAddress":"2","spareIOWrite":[{"id":2,"spareIOPort":"ai8_Di",)"
        R"("sensorDefinition":{"sensorType":"ntc10kohm","sensorFunction":{"function":"doorHeater"}}}]}}]})");
    EXPECT_EQ(written, (std::vector<Frame>{{0, "0210183a001c38" "0000" "0102" "0800" "0100" + zeros(48)}}));
    node = waitForNode(rig, "/devices/1/device", {R"("spareIOPort":"ai8_Di")", R"("function":"doorHeater")",
                                                  R"("sensorType":"kelvantahumiditysensor")"});
    EXPECT_TRUE(holdsAll(node, {R"("spareIOPort":"ai8_Di")", R"("function":"doorHeater")"})) << node << rig.logs();

    // A reply whose 228 bytes would start at the table's last register: refused, the tree
    // keeps what the board reported before.
    const std::string past = "026c28e7011870" + std::string(456, 'a');
    ASSERT_EQ(rig.sim().ctl("send 28 " + past).rfind("ok", 0), 0u);
    EXPECT_TRUE(rig.bridge().waitForLog("is not matching / not supported", brokertest::kPatienceMs)) << rig.logs();
    node = rig.get("/devices/1/device");
    EXPECT_TRUE(holdsAll(node, {R"("spareIOPort":"ai8_Di")"})) << node;
    EXPECT_EQ(node.find("2863311530"), std::string::npos) << node;
}

TEST(SpareIo, PrimarySpareIoAndWifiDirectToTheBoards) {
    handlertest::HandlerRig rig;
    versionTwo(rig);
    auto primary = [](const char* address, const char* port, const char* function) {
        return std::string(R"({"system":{"primarySpareIOWrite":[{"id":0,"deviceAddress":")") + address +
               R"(","spareIOPort":")" + port + R"(","sensorFunction":{"function":")" + function + R"("}}]}})";
    };
    EXPECT_EQ(rig.frames(primary("1", "ai7", "humiditySensor")),
              (std::vector<Frame>{{38, "fa6c260b" "00000000" "0100" "01000101"}})) << rig.logs();
    // From a web client of the local gateway, as a user's browser sends it.
    EXPECT_EQ(rig.frames(primary("2", "do4", "doorHeater"), handlertest::kWebClientId),
              (std::vector<Frame>{{38, "fa6c260b" "00000000" "0100" "02000408"}}));
    EXPECT_EQ(rig.frames(primary("x", "do4", "doorHeater")), std::vector<Frame>{});

    EXPECT_EQ(rig.frames(R"({"system":{"wifiDirect":{"APDetails":{"status":"ON","p2pIp":"192.168.49.1",)"
                         R"("mac":"0a:1B:2c:3D:4e:5F","ssid":"Cooler-AP1"}}}})"),
              (std::vector<Frame>{{44, "006c2c2d0101" "c0a83101" "0a1b2c3d4e5f" "436f6f6c65722d415031" + zeros(22)},
                                  // The tree's node holds no connections: all slots empty.
                                  {44, "006c2c2d0200" + zeros(42)}}));
}

TEST(SpareIo, BoardReportsIntoTheTree) {
    handlertest::HandlerRig rig;
    versionTwo(rig);
    // Board 1's ai7 is the primary humidity sensor.
    ASSERT_EQ(rig.sim().ctl("build primary records=1:0x100:1").rfind("ok", 0), 0u);
    std::string node = waitForNode(rig, "/system/primarySpareIORead", {R"("function":"humiditySensor")"});
    EXPECT_TRUE(holdsAll(node, {R"("spareIOPort":"ai7")", R"("deviceAddress":"1")"})) << node;
    ASSERT_EQ(rig.sim().ctl("build sensor sensors=2:55,1:42").rfind("ok", 0), 0u);
    node = waitForNode(rig, "/system/status", {R"("primaryHumidityValue":42)"});
    EXPECT_TRUE(holdsAll(node, {R"("primaryHumidityValue":42)"})) << node;

    // A board's requests: on, PIN reset; one not for the controller (byte 4 = 1) publishes nothing.
    ASSERT_EQ(rig.sim().ctl("build wifireq request=0 on=1").rfind("ok", 0), 0u);
    node = waitForNode(rig, "/system/wifiDirect/wifiDirectConfig", {R"("command":"wifiDirectEnable")"});
    EXPECT_TRUE(holdsAll(node, {"wifiDirectEnable"})) << node;
    ASSERT_EQ(rig.sim().ctl("build wifireq target=1 request=0 on=0").rfind("ok", 0), 0u);
    ASSERT_EQ(rig.sim().ctl("build wifireq request=1").rfind("ok", 0), 0u);
    node = waitForNode(rig, "/system/wifiDirect/wifiDirectConfig", {R"("command":"resetPinRequest")"});
    EXPECT_TRUE(holdsAll(node, {"resetPinRequest"})) << node;
    EXPECT_EQ(qotest::countOf(rig.bridge().log(), "_wifiDirect_info::processRequest"), 2) << rig.logs();
}

TEST(SpareIo, NoHumidityReadingFor180Seconds) {
    // 180 s are 6 s here.
    handlertest::HandlerRig rig({}, {}, 30);
    versionTwo(rig);
    ASSERT_EQ(rig.sim().ctl("build primary records=1:0x100:1").rfind("ok", 0), 0u);
    ASSERT_EQ(rig.sim().ctl("build sensor sensors=1:42").rfind("ok", 0), 0u);
    std::string node = waitForNode(rig, "/system/status", {R"("primaryHumidityValue":42)"});
    ASSERT_TRUE(holdsAll(node, {R"("primaryHumidityValue":42)"})) << node;
    node = waitForNode(rig, "/system/status", {R"("primaryHumidityValue":300)"});
    EXPECT_TRUE(holdsAll(node, {R"("primaryHumidityValue":300)"})) << node;
}

}  // namespace
