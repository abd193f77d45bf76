// System status, operating mode, screen lock, product load, remote status and the
// compatible version as the boards report them, through the bridge's dispatch.
#include <gtest/gtest.h>

#include <cmath>

#include "qo_compatible_feature.h"
#include "qo_compatible_features.h"
#include "qo_compatible_features_wrapper.h"
#include "qo_remote_connection.h"
#include "qo_system_status.h"
#include "qo_test_support.h"
#include "unit_data_rig.h"

namespace {

using unitdata::put16;
using unitdata::put32;
using unitdata::Rig;
using unitdata::systemOf;

constexpr uint32_t kZeroF = 30124933;  // 0 degrees Fahrenheit in board units

// The length byte 6 counts the bytes after it: one zero, the door and the four temperature bytes
// at indexes 6 to 9.
std::vector<uint8_t> statusFrame(uint8_t door, uint32_t raw) {
    std::vector<uint8_t> p = {0xFA, 0x03, 20, 6, 0, door, 0, 0, 0, 0};
    put32(p, 6, raw);
    return p;
}

// One builder for the type 34 reports: `kind` selects what is reported, and the 16-bit value
// follows it at index 5, which gives the length byte 3.
std::vector<uint8_t> systemStatus(uint8_t kind, uint16_t value) {
    std::vector<uint8_t> p = {0xFA, 0x03, 34, 3, kind, 0, 0};
    put16(p, 5, value);
    return p;
}

// Copies the status out because it belongs to the document parsed here. EXPECT is used since
// ASSERT cannot return from a function with a result; the null check then lets a failed lookup
// return an empty status.
QoSystemStatus statusOf(const std::string& text) {
    QoSystem system = systemOf(text);
    QoSystemStatus* status = nullptr;
    EXPECT_TRUE(system.getStatus(&status)) << text;
    QoSystemStatus copy;
    if (status) status->copyAll(copy);
    return copy;
}

// All frames go to one rig, because each is judged against what was published before it. A change
// of 0.1 degree is held back, while 0.11 degree or a door change is published.
TEST(UnitStatus, BoxTemperatureAndDoorPublishedOnlyOnChange) {
    Rig rig;
    // 40 F is 30124933 + 2621440 = 32746373 in board units.
    const uint32_t forty = kZeroF + 40u * 65536u;
    auto first = rig.frame(20, statusFrame(0, forty));
    ASSERT_EQ(first.size(), 1u);
    QoSystemStatus status = statusOf(first[0]);
    QoSystemStatus::doorEnum door;
    double f = 0, c = 0;
    ASSERT_TRUE(status.getDoor(&door));
    EXPECT_EQ(door, QoSystemStatus::kDoorClose);
    ASSERT_TRUE(status.getSystemTemperature(&f));
    EXPECT_DOUBLE_EQ(f, 40.0);
    ASSERT_TRUE(status.getSystemTemperatureC(&c));
    EXPECT_NEAR(c, 4.4444, 1e-3);

    struct Case {
        const char* what;
        uint8_t door;
        uint32_t raw;
        bool published;
    } cases[] = {
        {"the same frame", 0, forty, false},
        {"0.1 degree warmer", 0, kZeroF + (uint32_t)std::lround(40.1 * 65536), false},
        {"0.11 degree warmer", 0, kZeroF + (uint32_t)std::lround(40.11 * 65536), true},
        {"the door opening", 1, kZeroF + (uint32_t)std::lround(40.11 * 65536), true},
    };
    // The order of the cases matters. The 40.11 frame is only 0.01 above the frame before it but
    // 0.11 above the published 40.0, so the published value is the reference. The last case
    // repeats that temperature, leaving the door as its only change.
    for (const Case& k : cases) EXPECT_EQ(rig.frame(20, statusFrame(k.door, k.raw)).size(), k.published ? 1u : 0u) << k.what;
}

// Modes 3 and 11 carry a sub-state along, and mode 7 is published without one. Mode 12 and a frame
// whose second byte is not zero publish nothing. Where `subState` is false, the `sub` column is
// only filler.
TEST(UnitStatus, OperatingModes) {
    struct Case {
        uint8_t zeroByte;
        uint32_t mode;
        const char* expected;  // nullptr: nothing published
        bool subState;
        QoSystemStatus::subStateEnum sub;
    } cases[] = {
        {0, 3, "Defrost", true, QoSystemStatus::kSubStateDEFROST},
        {0, 11, "Service", true, (QoSystemStatus::subStateEnum)16},
        {0, 7, "Manual EXV", false, QoSystemStatus::kSubStateOFF},
        {0, 12, nullptr, false, QoSystemStatus::kSubStateOFF},
        {1, 1, nullptr, false, QoSystemStatus::kSubStateOFF},
    };
    for (const Case& k : cases) {
        Rig rig;
        std::vector<uint8_t> p = {0xFA, k.zeroByte, 0, 0, 0, 0};
        // This frame has no type or length byte: the 32-bit mode starts right after the second
        // byte, at index 2.
        put32(p, 2, k.mode);
        auto out = rig.frame(130, p);
        if (!k.expected) {
            EXPECT_TRUE(out.empty()) << k.mode;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << k.mode;
        QoSystemStatus status = statusOf(out[0]);
        QoSystemStatus::operatingModeEnum mode;
        ASSERT_TRUE(status.getOperatingMode(&mode));
        EXPECT_STREQ(QoSystemStatus::getOperatingModeStr(mode), k.expected);
        QoSystemStatus::subStateEnum sub;
        // Compares the presence of the sub-state with the expected one, so a sub-state sent for
        // "Manual EXV" would fail too. Its value is read below only if it should be there.
        EXPECT_EQ(status.getSubState(&sub), k.subState) << out[0];
        if (k.subState) {
            EXPECT_EQ(sub, k.sub);
        }
    }
}

// The two frames differ only in the byte after the length: 0xFA is taken and 0x01 is ignored,
// although both carry the value 1 for a locked screen.
TEST(UnitStatus, ScreenLockOnlyFromTheBroadcast) {
    Rig rig;
    auto locked = rig.frame(16, {0x6C, 0x03, 16, 3, 0xFA, 0, 1});
    ASSERT_EQ(locked.size(), 1u);
    QoSystemStatus::screenLockEnum lock;
    ASSERT_TRUE(statusOf(locked[0]).getScreenLock(&lock));
    EXPECT_EQ(lock, QoSystemStatus::kScreenLockLOCK);
    EXPECT_TRUE(rig.frame(16, {0x6C, 0x03, 16, 3, 0x01, 0, 1}).empty());
}

// The code selects the text. Code 27 still has a text of its own, while 28 and 200 both give "Not
// Supported", so a large code must not reach past the known texts.
TEST(UnitStatus, RemoteStatusTextByPosition) {
    struct Case {
        uint8_t code;
        const char* text;
    } cases[] = {{0, "eKD connected"}, {1, "eKD not connected"}, {27, "System Not Registered - Prod"},
                 {28, "Not Supported"}, {200, "Not Supported"}};
    for (const Case& k : cases) {
        Rig rig;
        auto out = rig.frame(34, systemStatus(1, k.code));
        ASSERT_EQ(out.size(), 1u);
        QoSystem system = systemOf(out[0]);
        QoRemoteConnection* connection = nullptr;
        std::string text;
        ASSERT_TRUE(system.getRemoteConnection(&connection));
        ASSERT_TRUE(connection->getRemoteStatus(&text));
        EXPECT_EQ(text, k.text) << (int)k.code;
    }
}

// The three features' enabled flags of a compatible-features document.
std::vector<bool> featuresOf(const std::string& text) {
    QoSystem system = systemOf(text);
    QoCompatibleFeaturesWrapper* features = nullptr;
    std::vector<bool> enabled;
    // An empty result stands for a document without the list, or with an entry that is missing or
    // of the wrong kind. It can never equal the three flags a test expects.
    if (!system.getCompatibleFeatures(&features)) return enabled;
    const QoCompatibleFeature::featureEnum kinds[3] = {QoCompatibleFeature::kFeatureSpareIOFeature,
                                                       QoCompatibleFeature::kFeatureBlockWebPageFeature,
                                                       QoCompatibleFeature::kFeatureRemoteStatusFeature};
    for (int id = 0; id < 3; ++id) {
        QoCompatibleFeatures entry;
        QoCompatibleFeature* feature = nullptr;
        QoCompatibleFeature::featureEnum kind;
        bool on = false;
        // The order of these conditions matters: the search fills `entry`, which yields `feature`,
        // which is used only after that succeeded, and `kind` is compared only once it has been
        // read.
        if (features->searchQoCompatibleFeaturesById(id, entry) < 0 || !entry.getCompatibleFeature(&feature) ||
            !feature->getFeature(&kind) || kind != kinds[id] || !feature->getEnabled(&on))
            return {};
        enabled.push_back(on);
    }
    return enabled;
}

// Versions 1 and 2 switch the three features on, 0 and 3 switch them off, and only 2 enables the
// Wi-Fi Direct relay. Version 3 publishes a status without a version. The steps share one rig, and
// the compatible version reads 2 after each of them.
TEST(UnitStatus, CompatibleVersionReports) {
    Rig rig;
    const std::vector<bool> on = {true, true, true}, off = {false, false, false};
    struct Step {
        uint8_t version;
        std::vector<bool> features;
        int wideVersion;  // -1: an empty status
        int compatible;
        int wifiDirect;
    } steps[] = {
        {2, on, 2, 2, 1},
        {1, on, 1, 2, 0},
        {3, off, -1, 2, 0},
        {0, off, 0, 2, 0},
    };
    for (const Step& s : steps) {
        auto out = rig.frame(34, systemStatus(2, s.version));
        // At least two, since further documents may follow; the features must come first and the
        // status second.
        ASSERT_GE(out.size(), 2u) << (int)s.version;
        EXPECT_EQ(featuresOf(out[0]), s.features) << out[0];
        int wide = -1;
        QoSystemStatus status = statusOf(out[1]);
        // For version 3 the getter has to report false: the field must be absent and not merely
        // zero.
        EXPECT_EQ(status.getSystemWideVersion(&wide), s.wideVersion >= 0) << out[1];
        if (s.wideVersion >= 0) {
            EXPECT_EQ(wide, s.wideVersion);
        }
        EXPECT_EQ(rig.bridge().getSystemCompatibleVersion(), s.compatible);
        EXPECT_EQ(rig.bridge().wifiDirectRelay().enabled() ? 1 : 0, s.wifiDirect);
    }
}

// The table requests and the remote status are tied to the features going from off to on, not to
// each version report that finds them on.
TEST(UnitStatus, FeaturesSwitchedOnAskAgainAndSendTheRemoteStatusOnce) {
    Rig rig;
    rig.operating("[{\"id\":0,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
                  "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}},"
                  "{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3\"}}]",
                  2);
    // Switches the features on first, which the polls below need for reading the tables and which
    // sends the one remote status counted later.
    rig.frame(34, systemStatus(2, 2));
    // Each port's table read once on its poll.
    for (int tick = 0; tick < 3; ++tick) rig.bridge().boardPoller().timer_localJEK_execute();
    for (int port = 0; port < 3; ++port) EXPECT_TRUE(rig.bridge().boardPoller().spareIoTableAsked(port)) << port;
    // Version 1 keeps the features on just as version 2 did, so the asked flags must survive this
    // report.
    rig.frame(34, systemStatus(2, 1));  // still on: nothing asked or sent again
    EXPECT_TRUE(rig.bridge().boardPoller().spareIoTableAsked(0));
    int connectionFrames = 0;
    // Adds one for each frame of type 33, the remote status. After two reports with the features
    // on, the total must still be one.
    for (const auto& sent : rig.sent()) connectionFrames += sent.type() == 33;
    EXPECT_EQ(connectionFrames, 1);
    // Version 0 switches the features off, so the next report is a new change to on. It clears the
    // asked flags of ports 0 and 1 only, because the rig was set up with two boards.
    rig.frame(34, systemStatus(2, 0));
    rig.frame(34, systemStatus(2, 2));  // on again: the two boards' tables asked again
    EXPECT_FALSE(rig.bridge().boardPoller().spareIoTableAsked(0));
    EXPECT_FALSE(rig.bridge().boardPoller().spareIoTableAsked(1));
    EXPECT_TRUE(rig.bridge().boardPoller().spareIoTableAsked(2));  // beyond the boards
}

// The boards report the minutes already used and the bridge publishes the seconds left: with 30
// minutes set and 12 used, (30 - 12) x 60 = 1080.
TEST(UnitStatus, ProductLoadTime) {
    Rig rig;
    rig.bridge().setProductLoadMinutes(30);
    EXPECT_TRUE(rig.frame(34, systemStatus(5, 12)).empty());  // version below 2
    // Reports version 2 first, since the same product load frame was ignored before it.
    rig.frame(34, systemStatus(2, 2));
    auto out = rig.frame(34, systemStatus(5, 12));
    ASSERT_EQ(out.size(), 1u);
    int remaining = 0;
    ASSERT_TRUE(statusOf(out[0]).getProductLoadTimer(&remaining));
    EXPECT_EQ(remaining, 1080);
    // 31 used minutes exceed the 30 set, so nothing is published rather than a negative time.
    EXPECT_TRUE(rig.frame(34, systemStatus(5, 31)).empty());
    EXPECT_TRUE(rig.frame(34, systemStatus(7, 1)).empty());  // unsupported kind
}

// Checks how the status fields are packed into two bytes. Assigning the system id turns 0x80 into
// 0x81. Without Ethernet both bytes are zero, even though that row has internet, server and id
// set.
TEST(UnitStatus, RemoteStatusBytes) {
    using R = QoRemoteStatus;
    struct Case {
        R::ethStatusEnum eth;
        R::inetAvailableEnum inet;
        R::rmtServerOnlineEnum online;
        R::sysIdAssignedEnum sysId;
        bool allFields;  // tunnel, web server, registration and service set as well
        const char* bytes;
    } cases[] = {
        {R::kEthStatusConnected, R::kInetAvailableNot_available, R::kRmtServerOnlineSrvr_online,
         R::kSysIdAssignedInterrogation_fail, false, "8020"},
        {R::kEthStatusConnected, R::kInetAvailableNot_available, R::kRmtServerOnlineSrvr_online,
         R::kSysIdAssignedAssigned, false, "8120"},
        {R::kEthStatusNot_connected, R::kInetAvailableAvailable, R::kRmtServerOnlineSrvr_online,
         R::kSysIdAssignedAssigned, false, "0000"},
        // connected, internet, server online, tunnel set, service reachable, id assigned;
        // production server, registered
        {R::kEthStatusConnected, R::kInetAvailableAvailable, R::kRmtServerOnlineSrvr_online,
         R::kSysIdAssignedAssigned, true, "e710"},
    };
    for (const Case& k : cases) {
        Rig rig;
        // The feature bits have to be set before the status arrives: a rig without them, as at the
        // end of this test, sends nothing to the boards.
        rig.bridge().setFeatureBits(0x07);
        QoRemoteStatus held("remoteStatus");
        held.setEthStatus(k.eth);
        held.setInetAvailable(k.inet);
        held.setRmtServerOnline(k.online);
        held.setSysIdAssigned(k.sysId);
        // The first three rows leave these four fields unset, which covers a status that is only
        // partly known.
        if (k.allFields) {
            held.setTunnelIpSet(R::kTunnelIpSetTun_ip_set);
            held.setRemoteWebserverType(R::kRemoteWebserverTypeProd);
            held.setSysRegistered(R::kSysRegisteredRegistered);
            held.setVumService(R::kVumServiceReachable);
        }
        // Merged into the bridge's copy, which goes to the boards.
        rig.bridge().pdo_RemoteStatusObj(&held);
        ASSERT_EQ(rig.sent().size(), 1u);
        EXPECT_EQ(rig.sent()[0].type(), 33);
        // The payload starts with a fixed header in which 0x21 is the frame type 33; the two
        // packed bytes follow it.
        EXPECT_EQ(rig.sent()[0].payloadHex(), std::string("fa6c2103") + k.bytes);
    }
    Rig featureOff;  // without the remote-status feature nothing goes to the boards
    featureOff.bridge().RemoteStatusJsonPacket();
    EXPECT_TRUE(featureOff.sent().empty());
}

// The first system document makes the bridge publish a clean start: zeroed counters, features off
// and version 0. A later system document must not trigger it again.
TEST(UnitStatus, FirstSystemDocumentZeroesTheCountersAndDisablesTheFeatures) {
    Rig rig;
    auto out = rig.doc("{\"system\":{\"alarms\":{\"meta\":{\"numClearedAlerts\":42}}}}");
    // The counters a list at a time (three lists together are more than a small message
    // holds), the features, the version.
    ASSERT_EQ(out.size(), 5u);
    int document = 0;
    // The getters stand in the order in which the lists are published, so `document` runs over
    // out[0] to out[2] in step with them.
    for (auto getter : {&QoSystem::getAlarms, &QoSystem::getErrors, &QoSystem::getInfoalerts}) {
        QoSystem counters = systemOf(out[document]);
        QoAlerts* list = nullptr;
        ASSERT_TRUE((counters.*getter)(&list)) << out[document];
        ++document;
        QoAlertsMeta* meta = nullptr;
        ASSERT_TRUE(list->getMeta(&meta));
        // Starts at -1 so that a zero can only come from the document.
        int value = -1;
        EXPECT_TRUE(meta->getNumActiveAlerts(&value) && value == 0);
        EXPECT_TRUE(meta->getSzClearedAlerts(&value) && value == 0);
        EXPECT_FALSE(meta->getNumClearedAlerts(&value));  // the history ring carries over
        // All eight equipment addresses must be present as explicit zeros; an address left out
        // would fail the ASSERT.
        for (int id = 0; id < 8; ++id) {
            int address = -1;
            ASSERT_TRUE(list->getDevicesEquipmentAddress(&address, id)) << id;
            EXPECT_EQ(address, 0);
        }
    }
    EXPECT_EQ(featuresOf(out[3]), std::vector<bool>({false, false, false}));
    int wide = -1;
    EXPECT_TRUE(statusOf(out[4]).getSystemWideVersion(&wide));
    EXPECT_EQ(wide, 0);
    QoAlerts* held = nullptr;
    QoAlertsMeta* heldMeta = nullptr;
    int ring = 0;
    // Looks at the bridge's own copy: zeroing the other counters must leave the 42 from the
    // incoming document in place.
    ASSERT_TRUE(rig.bridge().systemCopy().getAlarms(&held));
    ASSERT_TRUE(held->getMeta(&heldMeta));
    EXPECT_TRUE(heldMeta->getNumClearedAlerts(&ring));
    EXPECT_EQ(ring, 42);
    EXPECT_TRUE(rig.doc("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}").empty());
}

// Both requests are bare headers with length 0, so the frame type alone decides: 19 becomes a
// factory reset command and 27 a request for the PIN.
TEST(UnitStatus, RequestsOfTheBoards) {
    Rig rig;
    auto reset = rig.frame(19, {0x6C, 0x03, 19, 0});
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0], "{\"systemCommandRequest\":{\"reboot\":\"FACTORY_RESET\"}}");
    // The reset must also leave a subscription to the command topic behind, so the broker's
    // recorded calls are searched for it.
    EXPECT_NE(std::find(rig.broker().calls.begin(), rig.broker().calls.end(), "subscribe /systemCommandRequest 0"),
              rig.broker().calls.end());
    auto pin = rig.frame(27, {0x6C, 0x03, 27, 0});
    ASSERT_EQ(pin.size(), 1u);
    EXPECT_NE(pin[0].find("\"rgw\""), std::string::npos);
    EXPECT_NE(pin[0].find("\"code\":\"getPIN\""), std::string::npos) << pin[0];
}

TEST(UnitStatus, ShortFramesDroppedWithOneWarning) {
    qotest::StderrCapture log;
    Rig rig;
    // The length byte promises six bytes but only two follow, so the door and temperature
    // positions lie past the end.
    EXPECT_TRUE(rig.frame(20, {0xFA, 0x03, 20, 6, 0, 0}).empty());
    EXPECT_TRUE(rig.frame(130, {0xFA, 0, 1}).empty());
    EXPECT_TRUE(rig.frame(34, {0xFA, 0x03, 34, 2, 5, 1}).empty());  // product load lacks its second byte
    // The logged length is the number of bytes received, not the frame's own length byte: the type
    // 34 frame states 2 but is reported as 6. Each frame may be logged only once.
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 20 of length 6 too short"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 130 of length 3 too short"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 34 of length 6 too short"), 1);
}

}  // namespace
