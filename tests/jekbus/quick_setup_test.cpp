// The quick setup on the bridge in process: the boards' reports (type 128) into the tree,
// and the records the bridge sends while the system is configured.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_fixture.h"
#include "json_at.h"
#include "qo_json_obj_all.h"
#include "qo_settings.h"

namespace {

using bridgetest::BridgeFixture;
using bridgetest::hexBytes;
using bridgetest::jsonAt;

// The state sits in the top byte of a little-endian word and the flags in the 24 bits below, so
// flags above 0xFFFFFF would spill into the state. State 4 with flag 0x0080 gives the word
// 0x04000080 and the bytes 04 80 00 00 04, the first being the report's own type.
std::vector<uint8_t> stateReport(int state, uint32_t flags) {
    const uint32_t word = ((uint32_t)state << 24) | flags;
    return {4, (uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24)};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int framesOf(BridgeFixture& rig, int type, const std::string& prefix) {
    int n = 0;
    for (const bridgetest::SentFrame& f : rig.sent())
        if (f.type() == type && f.payloadHex().compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

struct StateCase {
    const char* name;
    int state;
    uint32_t flags;
    const char* stateText;  // nullptr: nothing published
    const char* subState;
    bool operation;
};

// States 4 and 8 both count as operation, and the flag picks the sub-state. A flag without a name
// stops the publish but not the start of operation, while an unknown state stops both.
const StateCase kStates[] = {
    {"operation, cooling", 4, 0x0080, "OPERATION", "COOLING", true},
    {"operation 8, defrost", 8, 0x0200, "OPERATION", "DEFROST", true},
    {"operation, unknown flag", 4, 0x0010, nullptr, nullptr, true},
    {"configuration, EV settings", 2, 0x0004, "CONFIGURATION", "EV_SETTINGS", false},
    {"power-up", 1, 0x0000, "POWER_UP", "POWER_UP", false},
    {"state 3 is no state", 3, 0x0080, nullptr, nullptr, false},
};

TEST(QuickSetupReports, SystemStateTable) {
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.name);
        BridgeFixture rig;
        rig.inject(128, 0, stateReport(c.state, c.flags));
        rig.bridge().periodic_poll_recv_data();
        const std::vector<std::string> published = rig.broker().publishes();
        if (c.stateText) {
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(jsonAt(published[0], "/system/status/state"), std::string("\"") + c.stateText + "\"");
            EXPECT_EQ(jsonAt(published[0], "/system/status/subState"), std::string("\"") + c.subState + "\"");
        } else {
            EXPECT_TRUE(published.empty());
        }
        EXPECT_EQ(rig.bridge().boardPoller().polling(), c.operation);
        EXPECT_EQ(rig.bridge().dataChecker().timerRunning(), c.operation);
        EXPECT_EQ(framesOf(rig, 128, "02"), c.operation ? 1 : 0);
    }
}

TEST(QuickSetupReports, OperationTwiceAsksForTheEvConfigurationOnce) {
    BridgeFixture rig;
    rig.inject(128, 0, stateReport(4, 0x0080));
    // The second report differs in its flag and is published too, but the system is already in
    // operation, so the request is not repeated.
    rig.inject(128, 1, stateReport(4, 0x0040));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(framesOf(rig, 128, "02"), 1);
    ASSERT_EQ(rig.broker().publishes().size(), 2u);
    EXPECT_TRUE(has(rig.broker().publishes()[0], "\"operatingMode\":\"Cooling\"")) << rig.broker().publishes()[0];
}

struct EvSystemCase {
    const char* name;
    const char* payload;   // hex, from frame byte 4
    int publishes;         // system and devices: 2
    const char* pointer;   // a port in the system document
    const char* enabled;   // its enabled and valid flags
    const char* address;
};

// Payload bytes: 01, address, device address, board count, four more bytes, then one address a
// board. In the first row the third address is 3, so port 2 is enabled with "3"; ports past the
// count are disabled with address "0".
const EvSystemCase kEvSystem[] = {
    {"three boards", "01010103" "00000000" "010203", 2, "/system/ports/2/port", "true", "\"3\""},
    {"three boards, the rest disabled", "01010103" "00000000" "010203", 2, "/system/ports/3/port", "false", "\"0\""},
    {"no boards: all disabled", "01010100" "00000000", 2, "/system/ports/0/port", "false", "\"0\""},
    {"address and device address differ", "01010203" "00000000" "010203", 0, nullptr, nullptr, nullptr},
    {"nine boards", "01010109" "00000000" "010203040506070809", 0, nullptr, nullptr, nullptr},
    {"cut short", "01010103" "00000000" "0102", 0, nullptr, nullptr, nullptr},
};

TEST(QuickSetupReports, EvSystemConfigurationTable) {
    for (const EvSystemCase& c : kEvSystem) {
        SCOPED_TRACE(c.name);
        BridgeFixture rig;
        rig.inject(128, 0, hexBytes(c.payload));
        rig.bridge().periodic_poll_recv_data();
        std::vector<std::string> published;
        for (const std::string& p : rig.broker().publishes())
            if (p.find("{\"system\":{\"status\"") == 0 || p.find("{\"devices\"") == 0) published.push_back(p);
        ASSERT_EQ((int)published.size(), c.publishes);
        if (!c.pointer) continue;
        const std::string port = c.pointer;
        EXPECT_EQ(jsonAt(published[0], (port + "/enabled").c_str()), c.enabled) << published[0];
        EXPECT_EQ(jsonAt(published[0], (port + "/valid").c_str()), c.enabled) << published[0];
        EXPECT_EQ(jsonAt(published[0], (port + "/address").c_str()), c.address) << published[0];
        EXPECT_EQ(published[1].find("{\"devices\""), 0u);
    }
}

TEST(QuickSetupReports, EvSystemConfigurationInConfigurationMovesTheBoardsOn) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"status\":{\"state\":\"CONFIGURATION\"}}}");
    rig.inject(128, 0, hexBytes("01050502" "00000000" "0506"));
    rig.bridge().periodic_poll_recv_data();
    // The frame is a state report in the other direction: 04, then the word 0x02000004, which is
    // state 2 with flag 0x0004, the EV settings row of kStates.
    EXPECT_EQ(framesOf(rig, 128, "0404000002"), 1);
    const std::vector<std::string> published = rig.broker().publishes();
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(has(published.back(), "\"deviceAddress\":\"6\"")) << published.back();
}

TEST(QuickSetupReports, UnconfiguredBoardsGetTheDefaultPasscodesFromTheSettings) {
    setenv("QO_DEFAULT_BASIC_PIN", "246810", 1);
    qotest::StderrCapture log;
    {
        // The inner block destroys the rig before the setting is restored, while the log capture
        // outside it lasts through the teardown.
        BridgeFixture rig;
        // EV configuration: master 1, two boards, configuration state, unconfigured.
        rig.inject(128, 0, hexBytes("024d0102" "01000002"));
        // The last four bytes of the frame form the word 0x02000001: state 2 with flag 0x0001,
        // published as UNCONFIGURED.
        rig.bridge().periodic_poll_recv_data();
        const std::vector<std::string> published = rig.broker().publishes();
        ASSERT_EQ(published.size(), 2u);
        // Only the Basic passcode comes from the variable; the Expert passcode keeps its default.
        // Both are published ahead of the state.
        EXPECT_EQ(published[0], "{\"privateNode\":{\"basic\":{\"pin\":\"246810\"},\"expert\":{\"pin\":\"736158\"}}}");
        EXPECT_TRUE(has(published[1], "\"subState\":\"UNCONFIGURED\"")) << published[1];
        EXPECT_EQ(rig.bridge().boardCount(), 2);
    }
    unsetenv("QO_DEFAULT_BASIC_PIN");
    qo::reloadSettings();
    EXPECT_TRUE(has(log.text(), "Unconfigured"));
    EXPECT_FALSE(has(log.text(), "Passcode=246810"));
    EXPECT_FALSE(has(log.text(), "736158"));
}

// ---------------------------------------------------------------- configuration records

void update(BridgeFixture& rig, int pid, const char* value, const char* address = nullptr) {
    // A null value or address leaves that member of the update unset. The call goes straight to
    // the quick setup, without a message through the broker.
    QoParameterUpdate u("parameterUpdate");
    u.setPid(pid, true);
    if (value) u.setValue(value);
    if (address) u.setDeviceAddress(address);
    rig.bridge().quickSetupPart().updateParameter(&u);
}

// `bytes` is the full length after padding: a name of seven bytes padded to 20 gets 26 zero
// digits. `hex` must not be longer than that, since the subtraction is unsigned and would wrap.
std::string padded(const std::string& hex, int bytes) { return hex + std::string((size_t)(bytes * 2) - hex.size(), '0'); }

TEST(QuickSetupConfiguration, ConfigurationRecordFromNameStatusAndPorts) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"info\":{\"name\":\"Walk-in\"},\"status\":{\"numberOfDevices\":2},\"ports\":["
                 "{\"id\":0,\"port\":{\"address\":\"5\",\"name\":\"UNIT-1\"}},"
                 "{\"id\":1,\"port\":{\"address\":\"6\",\"name\":\"AB\"}}]}}");
    update(rig, 1032, "3", "5");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 128);
    // The length is the same whatever the content: the 5 + 20 + 2 * 5 = 35 bytes used here are
    // filled up with zeros to 65. A board record is the address, the first letter of the name and
    // up to three characters from its end backwards: UNIT-1 gives U, 1, -, T and AB gives A, B, A,
    // 0.
    EXPECT_EQ(rig.sent()[0].length, 65);
    // [6][n][1032's address][1032][1033][name, 20 bytes][board records of 5 bytes]
    EXPECT_EQ(rig.sent()[0].payloadHex(),
              padded("0602050300" + padded("57616c6b2d696e", 20) + "05" "55312d54" "06" "414241" "00", 65));

    // Nine boards is no count: the header goes alone.
    rig.sent().clear();
    rig.document("{\"system\":{\"status\":{\"numberOfDevices\":9}}}");
    // Address 5 and the value 3 of 1032 are expected in this header again, and so is the name:
    // what earlier updates and documents brought is kept.
    update(rig, 1033, "4");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].payloadHex(), padded("0600050304" + padded("57616c6b2d696e", 20), 65));

    rig.sent().clear();
    update(rig, 1033, "four");
    update(rig, 1032, "3", "x");
    update(rig, 1999, "1");
    EXPECT_TRUE(rig.sent().empty());
}

TEST(QuickSetupConfiguration, ExvTypeGoesOutAndComesBack) {
    BridgeFixture rig;
    update(rig, 1054, "2");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 36);
    EXPECT_EQ(rig.sent()[0].payloadHex(), "006c240b" "0000000000000000" "0200");
    // Published by the update itself, with no answer from a board; the tree knows the parameter by
    // id 53, not by 1054.
    ASSERT_EQ(rig.broker().publishes().size(), 1u);
    EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/parameters/0/id"), "53");
    EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/parameters/0/parameter/value"), "\"2\"");
}

TEST(QuickSetupConfiguration, BoxSetPointFollowsTheDefrostType) {
    for (const auto& c : std::vector<std::pair<const char*, const char*>>{{"0", "35"}, {"1", "25"}, {"2", "-10"}}) {
        BridgeFixture rig;
        update(rig, 1003, c.first);
        ASSERT_FALSE(rig.broker().publishes().empty());
        EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/parameters/0/id"), "23");
        EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/parameters/0/parameter/value"),
                  std::string("\"") + c.second + "\"");
    }
}

// Holds the command lines run for the clock, one a line. The test does not clear it between its
// steps, so counts taken from it add up.
std::string standins(BridgeFixture& rig) { return qotest::readFile(rig.root() + "/standins.log"); }

// A format string with one %s for the time. The offset is in seconds; the record carries minutes,
// -18000 / 60 = -300, sent low byte first as d4 fe.
const char* const kClock = "{\"system\":{\"info\":{\"address\":{\"country\":\"CA\"}},\"clock\":{\"localSetRtcTime\":\"%s\","
                           "\"tz\":\"EST\",\"offset\":-18000,\"enableDst\":false}}}";

std::string clockDocument(const std::string& time) {
    char text[512];
    std::snprintf(text, sizeof text, kClock, time.c_str());
    return text;
}

TEST(QuickSetupConfiguration, GlobalRecordSetsTheClockOnlyForANewTime) {
    BridgeFixture rig;
    // The first system document's time counts as seen: it is not applied again.
    rig.document(clockDocument("1000000000"));
    update(rig, 1004, "5");
    ASSERT_EQ(rig.sent().size(), 1u);
    const std::string first = rig.sent()[0].payloadHex();
    EXPECT_EQ(first.substr(0, 30), "07000500000100" "0300" "d4fe" "0000" "0000");
    // Digits 30 to 37 are bytes 15 to 18, the clock in seconds since 2001.
    EXPECT_NE(first.substr(30, 8), "00000000") << "the clock as it runs";
    EXPECT_EQ(rig.sent()[0].length, 65);
    EXPECT_FALSE(has(standins(rig), "date"));

    // A user sets a new time: applied once, digits only, then the hardware clock.
    rig.sent().clear();
    rig.broker().calls.clear();
    rig.document(clockDocument("978307200"));
    // The system handler's own clock frames and its DST publish are not the subject here.
    rig.sent().clear();
    rig.broker().calls.clear();
    update(rig, 1030, "7");
    ASSERT_EQ(rig.sent().size(), 1u);
    // The time set is the start of 2001, so its clock field is 978307200 - 978307200 = 0. Byte 1
    // is now the 7 of parameter 1030, while byte 2 keeps the 5 sent before for 1004.
    EXPECT_EQ(rig.sent()[0].payloadHex(), padded("07070500000100" "0300" "d4fe" "0000" "0000" "00000000", 65));
    // The order matters: hwclock copies the system time to the hardware clock, so date has to run
    // first.
    EXPECT_EQ(standins(rig), "date +%s -s @978307200\nhwclock --systohc\n");
    ASSERT_FALSE(rig.broker().publishes().empty());
    EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/clock"), "{\"dstOffset\":0}");
    EXPECT_EQ(jsonAt(rig.broker().publishes()[0], "/system/time"), "{\"currentTime\":\"978307200\"}");

    // Later parameter changes leave the clock alone.
    update(rig, 1004, "6");
    update(rig, 1024, "35.5");
    EXPECT_EQ(qotest::countOf(standins(rig), "date"), 1);

    // Shell text in the time is never run and never applied.
    rig.document(clockDocument("1; reboot"));
    update(rig, 1004, "5");
    EXPECT_EQ(qotest::countOf(standins(rig), "date"), 1);

    // Incomplete clock data: no record at all.
    rig.sent().clear();
    // A new rig is needed, as the tree of the first one already holds complete clock data.
    BridgeFixture bare;
    bare.document("{\"system\":{\"clock\":{\"tz\":\"EST\"}}}");
    update(bare, 1004, "5");
    EXPECT_TRUE(bare.sent().empty());
}

}  // namespace
