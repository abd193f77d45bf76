// The network interfaces as the boards get them: entry 0's address, mask and MAC, entry 1's
// VPN address; published as the network manager, the frames jek_sim received byte for byte.
#include <gtest/gtest.h>

#include "handler_rig.h"

namespace {

using handlertest::configRecord;
using handlertest::Frame;
using handlertest::systemStatus;

struct Row {
    const char* what;
    std::string document;
    std::vector<Frame> expected;
};

// Entry `id` with the wifiStatus (none when empty) and the info status members (JSON).
std::string entry(int id, const std::string& association, const std::string& status) {
    std::string text = "{\"id\":" + std::to_string(id);
    if (!association.empty()) text += ",\"wifiStatus\":{\"status\":\"" + association + "\"}";
    if (!status.empty()) text += ",\"info\":{\"status\":{" + status + "}}";
    return text + "}";
}

std::string interfaces(const std::string& entries) { return "{\"interfaces\":[" + entries + "]}"; }

TEST(InterfacesHandler, AddressMaskMacAndVpn) {
    // The web-server address and mask the reports are compared with (the first system
    // document sets them to 0.0.0.0).
    handlertest::HandlerRig rig({R"({"system":{"parameters":[)"
                                 R"({"id":1,"parameter":{"pid":1038,"value":"10.0.0.9"}},)"
                                 R"({"id":2,"parameter":{"pid":1039,"value":"255.0.0.0"}}]}})"},
                                {"map"});
    // The boards report DHCP addressing (their map comes only when the test sends it).
    ASSERT_EQ(rig.sim().ctl("build map boards=1,2 mode=2").substr(0, 2), "ok");
    ASSERT_TRUE(rig.bridge().waitForLog("static flag 2", brokertest::kPatienceMs)) << rig.logs();
    const std::string dhcpReport = R"("ip":"192.168.1.20","subnetMask":"255.255.255.0")";
    const std::vector<Row> rows = {
        {"associated under DHCP", interfaces(entry(0, "associated", dhcpReport)),
         {configRecord(0, 7, 8, {20, 1, 168, 192}), configRecord(0, 7, 10, {0, 255, 255, 255})}},
        {"the same again", interfaces(entry(0, "associated", dhcpReport)), {}},
        {"disassociated: the MAC only", interfaces(entry(0, "disassociated", R"("macAddr":"00:1a:2B:3c:4d:5e","ip":"10.1.1.1")")),
         {systemStatus(4, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})}},
        {"the same MAC again", interfaces(entry(0, "disassociated", R"("macAddr":"00:1a:2B:3c:4d:5e")")), {}},
        {"association not reported, no address", interfaces(entry(0, "", R"("ip":"0.0.0.0")")),
         {configRecord(0, 7, 8, {0, 0, 0, 0})}},
        {"associated without an address", interfaces(entry(0, "associated", R"("ip":"","subnetMask":"255.255.0.0")")),
         {configRecord(0, 7, 10, {0, 0, 255, 255})}},
        {"five parts", interfaces(entry(0, "", R"("ip":"10.1.2.3.4")")), {}},
        {"a part that is no number", interfaces(entry(0, "", R"("ip":"10.1.x.3")")), {}},
        {"a part above 255", interfaces(entry(0, "", R"("ip":"10.1.256.3")")), {}},
        {"a MAC of seven bytes", interfaces(entry(0, "", R"("macAddr":"00:11:22:33:44:55:66")")), {}},
        {"a MAC that half reads", interfaces(entry(0, "", R"("macAddr":"00:11:zz:33")")),
         {systemStatus(4, {0x00, 0x11, 0, 0x33, 0, 0})}},
        {"VPN address", interfaces(entry(1, "associated", R"("ip":"10.8.0.6")")),
         {systemStatus(3, {6, 0, 8, 10, 0, 0})}},
        {"VPN entry beside entry 0 is not looked at",
         interfaces(entry(0, "disassociated", "") + "," + entry(1, "associated", R"("ip":"10.8.0.7")")), {}},
        {"VPN without status", interfaces(R"({"id":1,"wifiStatus":{},"info":{"status":{"ip":"10.8.0.8"}}})"), {}},
        {"VPN address gone", interfaces(R"({"id":1,"wifiStatus":{"status":"disassociated"},"info":{}})"),
         {systemStatus(3, {0, 0, 0, 0, 0, 0})}},
    };
    for (const Row& row : rows) EXPECT_EQ(rig.frames(row.document), row.expected) << row.what;
    const std::string remote = rig.get("/system/remoteConnection");
    EXPECT_NE(remote.find("\"ethernetMAC\":\"00:11:zz:33\""), std::string::npos) << remote;
    EXPECT_NE(remote.find("\"remoteIP\":\"\""), std::string::npos) << remote;

    // Static addressing: the interface's report is not the boards' to take.
    ASSERT_EQ(rig.sim().ctl("build map boards=1,2 mode=1 ip=192.168.5.5 mask=255.255.0.0").substr(0, 2), "ok");
    ASSERT_TRUE(rig.bridge().waitForLog("static flag 1", brokertest::kPatienceMs)) << rig.logs();
    EXPECT_EQ(rig.frames(interfaces(entry(0, "associated", R"("ip":"192.168.1.30","subnetMask":"255.255.0.0")"))),
              std::vector<Frame>{});
}

}  // namespace
