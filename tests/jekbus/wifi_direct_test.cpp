// The Wi-Fi Direct relay on the bridge in process: the access-point and connected-devices
// messages to the boards, and the boards' requests into the data tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qo_json.h"
#include "unit_data_rig.h"

namespace {

// These tests drive the Wi-Fi Direct relay both ways. Towards the boards, JSON text becomes a
// QoWifiDirect node, updateData merges it into what the relay already holds, and the type 44
// frames sent are compared as hex. From the boards, raw payloads go in and the published commands
// are checked. Because the relay keeps its fields between updates, the rows of a table depend on
// those before them and cannot be reordered freely.
QoWifiDirect wifiDirectOf(const std::string& apDetails) {
    const std::string text = "{\"wifiDirect\":{\"APDetails\":" + apDetails + "}}";
    JSONNODE* root = json_parse(text.c_str());
    QoWifiDirect node(root, "wifiDirect");
    // The tree is deleted before the node is returned, so the tests use the node after its JSON is
    // gone.
    json_delete(root);
    return node;
}

std::string hexOf(const std::string& text) {
    std::string out;
    char two[3];
    // The unsigned type keeps bytes from 0x80 up at two digits; a negative char would be widened
    // to eight and cut by the buffer.
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string zeros(int bytes) { return std::string((size_t)(2 * bytes), '0'); }

// The access-point message: status, address, MAC and the 32 SSID bytes as hex.
std::string apMessage(const char* status, const char* ip, const char* mac, const std::string& ssid32) {
    return std::string("006c2c2d01") + status + ip + mac + ssid32;
}

struct Row {
    const char* what;
    std::string apDetails;
    std::vector<std::string> payloads;  // the type-44 frames sent, in order
};

void run(unitdata::Rig& rig, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Only the frames of the current row may be compared, while the relay itself is left as
        // the earlier rows made it.
        rig.sent().clear();
        QoWifiDirect node = wifiDirectOf(row.apDetails);
        rig.bridge().wifiDirectRelay().updateData(&node);
        std::vector<std::string> payloads;
        for (const bridgetest::SentFrame& frame : rig.sent()) {
            EXPECT_EQ(frame.type(), 44) << row.what;
            // Both message kinds fill the same 48 bytes. For the access point that is 5 leading
            // bytes, 1 of status, 4 of address, 6 of MAC and 32 of SSID.
            EXPECT_EQ(frame.length, 48) << row.what;
            payloads.push_back(frame.payloadHex());
        }
        EXPECT_EQ(payloads, row.payloads) << row.what;
    }
}

const char kMac[] = "0a1b2c3d4e5f";
const char kIp[] = "c0a83101";

TEST(WifiDirectRelay, AccessPointMessage) {
    unitdata::Rig rig;
    const std::string ssid10 = "Cooler-AP1";
    const std::string ssid40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    // Ten characters and 22 zero bytes fill the 32-byte SSID field.
    const std::string ssid10Bytes = hexOf(ssid10) + zeros(22);
    // Nothing goes out here, yet the status ON is stored. The next table's first row has no status
    // of its own and still expects 01 because of it.
    run(rig, {
        {"nothing sent before the boards speak version 2", R"({"status":"ON","ssid":"x"})", {}},
    });
    rig.bridge().wifiDirectRelay().enable(true);
    run(rig, {
        // What the first update stored is sent too, with this document's fields.
        {"address, MAC and a short SSID",
         R"({"p2pIp":"192.168.49.1","mac":"0a:1B:2c:3D:4e:5F","ssid":")" + ssid10 + R"("})",
         {apMessage("01", kIp, kMac, ssid10Bytes)}},
        {"status OFF alone", R"({"status":"OFF"})", {apMessage("00", kIp, kMac, ssid10Bytes)}},
        {"an SSID of 40 characters keeps 32 and no zero byte", R"({"ssid":")" + ssid40 + R"("})",
         {apMessage("00", kIp, kMac, hexOf(ssid40.substr(0, 32)))}},
        {"nothing of the access point's four fields", R"({"ssidBroadcastStatus":"off"})",
         {apMessage("00", kIp, kMac, hexOf(ssid40.substr(0, 32)))}},
    });
}

TEST(WifiDirectRelay, TextsIntoBytes) {
    struct Case {
        const char* text;
        const char* bytes;  // the first bytes written, hex
    };
    // A colon moves to the next byte, and each hex digit shifts into the current one. So "abc"
    // keeps only bc, the g in "0g1" is skipped, and after the sixth byte a further colon no longer
    // moves on, which joins 6 and 7 into 67. Empty text still clears the first byte.
    const Case macs[] = {{"0a:1B:2c:3D:4e:5F", "0a1b2c3d4e5f"},
                         {"1:2:3:4:5:6:7", "010203040567"},
                         {"abc:0g1:2", "bc0102ffffff"},
                         {"", "00ffffffffff"}};
    for (const Case& c : macs) {
        uint8_t out[6];
        // The 0xff filling shows which bytes the parser never wrote, as with the last three of
        // "abc:0g1:2".
        std::memset(out, 0xff, sizeof out);
        _wifiDirect_info::update_mac(out, c.text);
        char hex[13];
        // Each call writes two digits and a terminator that the next call overwrites, so 13
        // characters hold six bytes.
        for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_EQ(std::string(hex), c.bytes) << c.text;
    }
    // Each part keeps its low 8 bits, so 300 becomes 44, hex 2c. Unlike in a MAC, a fifth part is
    // dropped and leaves the fourth as it was.
    const Case ips[] = {{"192.168.49.1", "c0a83101"}, {"10.0.300.7.9", "0a002c07"}, {"", "00ffffff"}};
    for (const Case& c : ips) {
        uint8_t out[4];
        std::memset(out, 0xff, sizeof out);
        _wifiDirect_info::update_ip(out, c.text);
        char hex[9];
        for (int i = 0; i < 4; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_EQ(std::string(hex), c.bytes) << c.text;
    }
}

std::string device(int id, const char* status, const char* mac) {
    return "{\"id\":" + std::to_string(id) + ",\"connectedDevice\":{\"status\":\"" + status + "\",\"mac\":\"" + mac +
           "\"}}";
}

TEST(WifiDirectRelay, ConnectedDevices) {
    unitdata::Rig rig;
    rig.bridge().wifiDirectRelay().enable(true);
    // Each device entry is 8 bytes, two zero bytes and then the MAC. The 24 zero bytes at the end
    // are three empty entries, which makes five in all.
    const std::string slot = "0000";
    // An INACTIVE device takes no entry, so the first ACTIVE one moves to the front. Six
    // connections are more than the five entries can hold: the count changes to 6, but the devices
    // of the previous row stay and the new MAC is not taken.
    run(rig, {
        {"two connections after an INACTIVE device",
         R"({"numberOfConnections":2,"connectedDevices":[)" + device(0, "INACTIVE", "11:11:11:11:11:11") + "," +
             device(1, "ACTIVE", "22:22:22:22:22:22") + "," + device(2, "ACTIVE", "33:33:33:33:33:33") + "]}",
         {"006c2c2d0202" + zeros(2) + slot + "222222222222" + slot + "333333333333" + zeros(24)}},
        {"six connections: the count only",
         R"({"numberOfConnections":6,"connectedDevices":[)" + device(0, "ACTIVE", "44:44:44:44:44:44") + "]}",
         {"006c2c2d0206" + zeros(2) + slot + "222222222222" + slot + "333333333333" + zeros(24)}},
    });
}

TEST(WifiDirectRelay, BoardRequests) {
    unitdata::Rig rig;
    struct Case {
        std::vector<uint8_t> payload;
        const char* command;  // null: nothing published
    };
    // The last three bytes decide. The first of them must be 0, the second selects the on/off
    // switch (0) or the PIN reset (1), and the third is the on/off value. Other values in the
    // first two publish nothing.
    const Case cases[] = {
        {{0x6c, 1, 44, 4, 0, 0, 1}, "wifiDirectEnable"},
        {{0x6c, 1, 44, 4, 0, 0, 0}, "wifiDirectDisable"},
        {{0x6c, 1, 44, 4, 0, 1, 0}, "resetPinRequest"},
        {{0x6c, 1, 44, 4, 1, 0, 1}, nullptr},
        {{0x6c, 1, 44, 4, 0, 2, 1}, nullptr},
        {{0x6c, 1, 44, 4, 0, 0}, nullptr},  // cut short before the on/off byte
    };
    for (const Case& c : cases) {
        const std::vector<std::string> out = rig.frame(44, c.payload);
        if (!c.command) {
            // A rejected or shortened request must leave the data tree alone, so not even an empty
            // command may be published.
            EXPECT_TRUE(out.empty()) << out.size();
            continue;
        }
        // The size is asserted first because the next check reads out[0], which an empty list does
        // not have.
        ASSERT_EQ(out.size(), 1u) << c.command;
        EXPECT_EQ(out[0], std::string(R"({"system":{"wifiDirect":{"wifiDirectConfig":{"command":")") + c.command +
                              R"("}}}})");
    }
}

}  // namespace
