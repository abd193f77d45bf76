// The Wi-Fi Direct group manager in process: its commands and version rules, the group
// owner's MAC and the default SSID, the DHCP server's file and the client list. Publications
// are recorded instead of sent; D-Bus has no bus here, so the group's calls fail and are only
// logged.
#include <gtest/gtest.h>

#include "VUMWifiClients.h"
#include "NwDbusConnections.h"
#include "VUMWifiMgr.h"
#include "nw_mac.h"
#include "nw_test_support.h"
#include "nw_wfd_network.h"
#include "qo_json_obj_all.h"
#include "qo_log_redact.h"
#include "qo_test_support.h"

namespace {

using nwtest::ScopedEnv;

// The loop's timers, made before the group that arms them.
struct GroupLoop {
    QoLoopTimers timers;
};

// Stands in for the real group manager and keeps the text of each publication. GroupLoop is the
// first base because bases are built in order: the timers exist before VUMWifiMgr receives a
// reference to them, and are destroyed after it. As a plain member they would be built too late.
class RecordingGroup : private GroupLoop, public VUMWifiMgr {
public:
    RecordingGroup() : VUMWifiMgr(nullptr, "", unconnected(), GroupLoop::timers) {}
    QoLoopTimers& loopTimers() { return GroupLoop::timers; }
    std::vector<std::string> documents;
    std::string joined() const {
        std::string text;
        for (const std::string& document : documents) text += document + "\n";
        return text;
    }
    // Counts documents, not occurrences: a text that appears twice in one document adds one.
    int count(const std::string& part) const {
        int n = 0;
        for (const std::string& document : documents)
            if (document.find(part) != std::string::npos) ++n;
        return n;
    }

protected:
    // The flag is dropped, so the tests judge a publication by its text alone.
    void publish(const std::string& document, bool) override { documents.push_back(document); }

private:
    // No bus here: the group's D-Bus calls fail and are logged.
    static NwDbusConnections& unconnected() {
        // Static, because the base class is handed a reference: the object is built on first use,
        // shared by the groups of all the tests, and outlives each of them.
        static NwDbusConnections none;
        return none;
    }
};

// After setInvalidAll only the fields set here are valid. A version below 0 and kStateError mean
// "leave this field out", so systemStatus(group, -1, kStateCONFIGURATION) changes the state and
// keeps the version the group already has.
void systemStatus(VUMWifiMgr& group, int version, QoSystemStatus::stateEnum state) {
    QoSystemStatus status("status");
    status.setInvalidAll();
    if (version >= 0) status.setSystemWideVersion(version);
    if (state != QoSystemStatus::kStateError) status.setState(state);
    group.processSystemStatusObject(status);
}

// A null value leaves the value field invalid, which is different from "": setSSID without a value
// publishes nothing, while setSSID with an empty value brings the default name back.
void command(VUMWifiMgr& group, QoWifiDirectConfig::commandEnum command, const char* value = nullptr) {
    QoWifiDirectConfig config("wifiDirectConfig");
    config.setInvalidAll();
    config.setCommand(command);
    if (value) config.setValue(value);
    group.processConfigObject(config);
}

// The whole AP details of a stop (the status documents carry no "mode").
const std::string kStopped = R"("p2pIp":"0.0.0.0","mode":3,"p2pStatus":"notStarted")";

// Runs each command against a fresh group that is ON or OFF, then checks the timer, the published
// documents, the transaction record and the name left behind. Publications are compared as text,
// so a change in field order or spelling fails here too.
TEST(WifiDirectCommands, Table) {
    ScopedEnv pin("QO_WFD_DEFAULT_PIN", "1122334455");
    struct Case {
        const char* name;
        bool on;
        QoWifiDirectConfig::commandEnum command;
        const char* value;
        bool started;                  // the group was started (timer armed)
        int stops;                     // stopped AP details published (the stop's own, and any after it)
        int apDetails;                 // AP details documents with "status"
        std::string record;            // the transaction record, or ""
        const char* ssidAfter;
    };
    // Both values in the record of a pin reset are the mask, so the record tells that the pin
    // changed without telling either pin.
    const std::string mask = qo_redact::kMask;
    // A command that changes nothing, such as enabling while on or setting the same name, still
    // answers with one AP details document but starts nothing and leaves no record. A new name is
    // stored and recorded whether the group is on or off, but restarts it only when on. Disabling
    // an enabled group gives two stopped documents, and both also carry a status, hence 2 and 2.
    const Case cases[] = {
        {"enable while on", true, QoWifiDirectConfig::kCommandWifiDirectEnable, nullptr, false, 0, 1, "", "Net"},
        {"enable", false, QoWifiDirectConfig::kCommandWifiDirectEnable, nullptr, true, 0, 1,
         R"({"chSrc":"eKD","paramId":"FE12","newValue":"1","oldValue":"0"})", "Net"},
        {"disable", true, QoWifiDirectConfig::kCommandWifiDirectDisable, nullptr, false, 2, 2,
         R"({"chSrc":"eKD","paramId":"FE12","newValue":"0","oldValue":"1"})", "Net"},
        {"disable while off", false, QoWifiDirectConfig::kCommandWifiDirectDisable, nullptr, false, 0, 1, "", "Net"},
        {"reset pin while disabled", false, QoWifiDirectConfig::kCommandResetPinRequest, nullptr, false, 0, 0,
         R"({"chSrc":"eKD","newValue":")" + mask + R"(","oldValue":")" + mask + R"("})", "Net"},
        {"reset pin while enabled", true, QoWifiDirectConfig::kCommandResetPinRequest, nullptr, true, 0, 0,
         R"({"chSrc":"eKD","newValue":")" + mask + R"(","oldValue":")" + mask + R"("})", "Net"},
        {"same ssid", true, QoWifiDirectConfig::kCommandSetSSID, "Net", false, 0, 1, "", "Net"},
        {"empty ssid", true, QoWifiDirectConfig::kCommandSetSSID, "", false, 0, 1, "", "DT-Kryovantex-"},
        {"new ssid", true, QoWifiDirectConfig::kCommandSetSSID, "Shop", true, 0, 1,
         R"({"chSrc":"eKD","paramId":"FE13","newValue":"Shop","oldValue":"Net"})", "Shop"},
        {"new ssid while off", false, QoWifiDirectConfig::kCommandSetSSID, "Shop", false, 0, 1,
         R"({"chSrc":"eKD","paramId":"FE13","newValue":"Shop","oldValue":"Net"})", "Shop"},
        {"no value", true, QoWifiDirectConfig::kCommandSetSSID, nullptr, false, 0, 0, "", "Net"},
        {"stop", true, QoWifiDirectConfig::kCommandStopWifiDirect, nullptr, false, 0, 0, "", "Net"},
        {"hide ssid", true, QoWifiDirectConfig::kCommandHideSSID, nullptr, false, 0, 0, "", "Net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new group for each row, so that a timer armed or a name set by one row cannot reach
        // the next.
        RecordingGroup group;
        // Version 2 is needed for the records expected in the table; at version 1 the same enable
        // command publishes none.
        systemStatus(group, 2, QoSystemStatus::kStateOPERATION);
        group.setStatus(c.on ? QoAPDetails::kStatusON : QoAPDetails::kStatusOFF);
        group.setSsid("Net");
        group.setPassphrase("old secret");
        // Cleared after the setup, so that the counts below cover the command alone.
        group.documents.clear();
        command(group, c.command, c.value);
        EXPECT_EQ(group.timerArmed(), c.started) << group.joined();
        EXPECT_EQ(group.count(kStopped), c.stops) << group.joined();
        // The cut-off text matches both "ON" and "OFF". It does not match "p2pStatus", because the
        // quote must stand directly before "status".
        EXPECT_EQ(group.count("\"status\":\"O"), c.apDetails) << group.joined();
        const int records = group.count("vumLog");
        EXPECT_EQ(records, c.record.empty() ? 0 : 1) << group.joined();
        if (!c.record.empty()) {
            // The record is matched together with its envelope and closing braces, so an added or
            // missing field fails the test even when the count of records is right.
            EXPECT_EQ(group.count(R"({"vumLog":{"logType":"transactionLogs","transactionLogs":)" + c.record + "}}"), 1)
                << group.joined();
        }
        std::string ssid;
        group.getSsid(&ssid);
        // rfind with position 0 tests for a prefix. The default name ends in a suffix taken from
        // eth0's address, so the table can give only its fixed beginning.
        EXPECT_EQ(ssid.rfind(c.ssidAfter, 0), 0u) << ssid;
        if (c.command == QoWifiDirectConfig::kCommandResetPinRequest) {
            EXPECT_EQ(group.passphrase(), "1122334455");
        }
        // For this command the table expects no timer, no stopped document and no AP status: all
        // it does here is hide the popup.
        if (c.command == QoWifiDirectConfig::kCommandStopWifiDirect) {
            EXPECT_EQ(group.count(R"({"system":{"wifiDirect":{"APDetails":{"popupStatus":"hide"}}}})"), 1)
                << group.joined();
        }
        // Nothing in the clear, whatever was published.
        EXPECT_EQ(group.joined().find("old secret"), std::string::npos);
        EXPECT_EQ(group.joined().find("1122334455"), std::string::npos);
    }
}

// The counterpart of the "enable" row: at version 1 the same command arms the timer but publishes
// no transaction record.
TEST(WifiDirectCommands, VersionOneKeepsTransactionRecords) {
    RecordingGroup group;
    systemStatus(group, 1, QoSystemStatus::kStateCONFIGURATION);
    group.setStatus(QoAPDetails::kStatusOFF);
    group.documents.clear();
    command(group, QoWifiDirectConfig::kCommandWifiDirectEnable);
    EXPECT_TRUE(group.timerArmed());
    EXPECT_EQ(group.count("vumLog"), 0) << group.joined();
}

TEST(WifiDirectVersions, StartRefusedOutsideConfigurationBelowVersionTwo) {
    RecordingGroup group;
    systemStatus(group, 0, QoSystemStatus::kStatePOWER_UP);
    group.vumWiFi_GroupAdd();
    EXPECT_FALSE(group.timerArmed());
    // Only the state is sent, so the version stays 0. The same start that was refused in POWER_UP
    // is now accepted, which shows that below version 2 the state decides.
    systemStatus(group, -1, QoSystemStatus::kStateCONFIGURATION);
    group.vumWiFi_GroupAdd();
    EXPECT_TRUE(group.timerArmed());
}

// Calls the timer's callback by hand, so 90 ticks pass without waiting. Version 2 runs through the
// same steps as a control: no popup, no stop, and the timer still armed at the end.
TEST(WifiDirectVersions, VersionOneShowsThePopupAfterSixtyTicksAndStopsThirtyLater) {
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        RecordingGroup group;
        systemStatus(group, version, QoSystemStatus::kStateCONFIGURATION);
        group.vumWiFi_GroupAdd();
        ASSERT_TRUE(group.timerArmed());
        // The group starts in CONFIGURATION, where version 1 allows it, and only then moves to
        // OPERATION. The ticks are counted from here.
        systemStatus(group, -1, QoSystemStatus::kStateOPERATION);
        group.documents.clear();
        const std::string show = R"({"system":{"wifiDirect":{"APDetails":{"popupStatus":"show"}}}})";
        // Stops one short of the limit: 59 ticks show nothing, and the single call after the check
        // is the 60th.
        for (int tick = 1; tick <= 59; ++tick) group.vumWiFiCallback();
        EXPECT_EQ(group.count(show), 0);
        group.vumWiFiCallback();
        EXPECT_EQ(group.count(show), version == 1 ? 1 : 0) << group.joined();
        // Ticks 61 to 89 are 29 calls, which leaves the group running; the call after the checks
        // is the 90th, 30 after the popup.
        for (int tick = 61; tick <= 89; ++tick) group.vumWiFiCallback();
        EXPECT_TRUE(group.timerArmed());
        EXPECT_EQ(group.count(kStopped), 0);
        group.vumWiFiCallback();
        EXPECT_EQ(group.timerArmed(), version != 1);
        EXPECT_EQ(group.count(kStopped), version == 1 ? 1 : 0) << group.joined();
    }
}

// The group's address is wlan0's with bit 0x02 set in the first byte, the mark of a locally
// administered address. 00 becomes 02, 40 becomes 42 and a8 becomes aa; 06 has the bit already and
// stays. The other five bytes are unchanged.
TEST(WifiDirectAddresses, GroupOwnerMacIsLocallyAdministered) {
    const std::string original = nwtest::eth0Address();
    struct Case {
        const char* wlan0;
        const char* group;
    };
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", "02:1a:2b:3c:4d:5e"},
        {"40:00:00:00:00:01", "42:00:00:00:00:01"},
        {"06:ff:ff:ff:ff:ff", "06:ff:ff:ff:ff:ff"},
        {"a8:12:34:56:78:9a", "aa:12:34:56:78:9a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wlan0);
        // The address is set in the kernel before the group starts, because the start derives the
        // group's address from wlan0.
        ASSERT_EQ(nwtest::runReal({"ip", "link", "set", "wlan0", "address", c.wlan0}), 0);
        RecordingGroup group;
        systemStatus(group, 2, QoSystemStatus::kStateOPERATION);
        group.vumWiFi_GroupAdd();
        std::string mac;
        group.getMac(&mac);
        EXPECT_EQ(mac, c.group);
    }
}

TEST(WifiDirectAddresses, DefaultSsidFromTheEthernetMac) {
    // eth0's address belongs to the rig and outlives the test, so it is kept here and put back at
    // the end. The checks in between are EXPECT, which lets the test reach that last line even
    // when one fails.
    const std::string original = nwtest::eth0Address();
    ASSERT_EQ(nwtest::runReal({"ip", "link", "set", "eth0", "address", "02:00:00:00:ab:cd"}), 0);
    RecordingGroup group;
    QoAPDetails incoming("APDetails");
    incoming.setInvalidAll();
    // Only the status is valid: the incoming details bring no name, which makes the group form its
    // default one. The suffix is the last two bytes of the address, ab:cd, written without the
    // colon.
    incoming.setStatus(QoAPDetails::kStatusOFF);
    group.processApDetails(incoming);
    std::string ssid;
    group.getSsid(&ssid);
    EXPECT_EQ(ssid, "DT-Kryovantex-abcd");
    EXPECT_EQ(group.ssidSuffix(), "abcd");
    EXPECT_EQ(group.count(R"("ssid":"DT-Kryovantex-abcd")"), 2) << group.joined();  // the new SSID, then the stop
    nwtest::runReal({"ip", "link", "set", "eth0", "address", original});
}

TEST(WifiDirectNetwork, DhcpServerFileByteForByte) {
    ScopedEnv dns("QO_WFD_DNS", "10.0.0.53, 10.0.0.54");
    // The two address plans share these pieces. Only the lease range, the subnet mask and the
    // router differ, and those stand in the two comparisons below.
    const std::string common1 =
        "# Sample udhcpd configuration file (/etc/udhcpd.conf) \n"
        "# The start and end of the IP lease block \n";
    const std::string common2 =
        "# The interface that udhcpd will use \n"
        "interface   p2p-wlan0-0\t\t#default: eth0 \n"
        "#Examples \n"
        "opt\tdns\t10.0.0.53  10.0.0.54 # public DNS servers\n";
    // 864000 seconds are 10 days of 86400.
    const std::string tail =
        "option\tlease\t864000\t\t# 10 days of \n"
        "auto_time 1 #lease update time to leases file \n";
    // The second argument selects the plan. False gives the 172.16 plan: leases .20 to .39, which
    // is 20 addresses, the /12 mask, and the group's own address as router. The "#default" parts
    // are comments to udhcpd but are still compared.
    EXPECT_EQ(udhcpdConfText("p2p-wlan0-0", false),
              common1 + "start \t\t172.16.0.20\t#default: 192.168.0.20 \nend\t\t172.16.0.39\t#default: 192.168.0.254 \n" +
                  common2 + "option\tsubnet\t255.240.0.0 \nopt\trouter\t172.16.0.1 \n" + tail);
    // True gives the 192.168 plan with the same last octets and a /16 mask. It is the plan for a
    // wired gateway that already uses the first one's address.
    EXPECT_EQ(udhcpdConfText("p2p-wlan0-0", true),
              common1 + "start \t\t192.168.0.20\t#default: 192.168.0.20 \nend\t\t192.168.0.39\t#default: 192.168.0.254 \n" +
                  common2 + "option\tsubnet\t255.255.0.0 \nopt\trouter\t192.168.0.1 \n" + tail);
}

TEST(WifiDirectNetwork, SettingsAndNamesThatAreRefused) {
    {
        ScopedEnv dns("QO_WFD_DNS", "1.1.1.1;reboot, 8.8.8.8");
        EXPECT_EQ(qo::settings().wifiDirectDns, (std::vector<std::string>{"9.9.9.9", "1.1.1.1"}));
    }
    {
        ScopedEnv dns("QO_WFD_DNS", "1.1.1.1");
        EXPECT_EQ(qo::settings().wifiDirectDns, (std::vector<std::string>{"9.9.9.9", "1.1.1.1"}));
    }
    for (const char* name : {"p2p-wlan0-0", "wlan0", "a.b_c-d"}) EXPECT_TRUE(validInterfaceName(name)) << name;
    // The refused names cover an empty one, a space, shell characters, a path, a trailing line end
    // and a name of 17 characters; Linux allows interface names of at most 15.
    for (const char* name : {"", "p2p wlan0", "p2p;reboot", "../etc", "p2p-wlan0-0-0-0-0", "a$b", "p2p\n"})
        EXPECT_FALSE(validInterfaceName(name)) << name;
    // The marker shows that a refused name returns a negative result before the output address is
    // touched.
    std::string address = "unset";
    EXPECT_LT(vumWiFi_assign_ip("x;reboot", "", address), 0);
    EXPECT_EQ(address, "unset");
}

TEST(WifiDirectNetwork, LeaseTable) {
    const std::string output =
        "Mac Address       IP Address      Host Name           Expires in\n"
        "02:00:00:00:00:01 172.16.0.20     phone               9 days 23:59:59\n"
        "02:00:00:00:00:01 172.16.0.21     phone               9 days 23:59:58\n"
        "02:00:00:00:00:02 172.16.0.22\n"
        "02:00:00:00:00:03  172.16.0.23  expired\n"
        "\n";
    const std::map<std::string, std::string> table = leaseTableFrom(output);
    EXPECT_EQ(table, (std::map<std::string, std::string>{{"02:00:00:00:00:01", "172.16.0.20"},
                                                         {"02:00:00:00:00:03", "172.16.0.23"}}));
    EXPECT_TRUE(leaseTableFrom("").empty());
}

TEST(WifiDirectClients, JoinLeaveIdleAndTheFiveMostRecent) {
    VUMWifiClients clients;
    // The second argument is 0 for a station that joins and 1 for one that leaves. The last
    // becomes the entry's priorityNumber, by which the published list is ordered.
    clients.updateMacInternal("m0", 0, 0, 100);
    clients.updateMacInternal("m1", 0, 1, 101);
    ASSERT_EQ(clients.entries().size(), 2u);
    EXPECT_EQ(clients.entries()[1].id, 1);
    // Already active: nothing new.
    clients.updateMacInternal("m1", 0, 2, 150);
    EXPECT_EQ(clients.entries().size(), 2u);
    // Still 101 and not 150: a repeated join of an active station does not move it up the list.
    EXPECT_EQ(clients.entries()[1].priorityNumber, 101);
    // m0 leaves; the next station takes its id.
    clients.updateMacInternal("m0", 1, 2, 102);
    EXPECT_EQ(clients.entries()[0].deviceStatus, VUMWifiClients::kInactive);
    EXPECT_EQ(clients.entries()[0].priorityNumber, -1);
    EXPECT_TRUE(clients.entries()[0].deviceMac.empty());
    clients.updateMacInternal("m2", 0, 1, 103);
    // The size stays 2 because the entry m0 left is used again, id included; the list grows only
    // when no entry is free.
    ASSERT_EQ(clients.entries().size(), 2u);
    EXPECT_EQ(clients.entries()[0].deviceMac, "m2");
    EXPECT_EQ(clients.entries()[0].id, 0);
    clients.updateMacIp({{"m1", "172.16.0.21"}, {"M2", "172.16.0.22"}});
    EXPECT_EQ(clients.entries()[1].deviceIp, "172.16.0.21");
    EXPECT_TRUE(clients.entries()[0].deviceIp.empty());  // the MAC is compared exactly

    // Ticks up to kIdleTicks - 1 report no change. The next one turns both stations idle and
    // returns true, the signal that the list has changed.
    for (int tick = 1; tick < VUMWifiClients::kIdleTicks; ++tick) EXPECT_FALSE(clients.HandleConnectionTimeouts());
    EXPECT_TRUE(clients.HandleConnectionTimeouts());
    EXPECT_EQ(clients.entries()[1].deviceStatus, VUMWifiClients::kIdle);
    QoAPDetails details("APDetails");
    details.setInvalidAll();
    clients.connectedDevices(details);
    // Starts at -1 so that the 0 checked below must have come from the details: idle stations keep
    // their entries but are not counted.
    int connections = -1;
    details.getNumberOfConnections(&connections);
    EXPECT_EQ(connections, 0);
    // Web activity from the idle station's address: active again and first.
    EXPECT_FALSE(clients.updateDeviceStatus("172.16.0.99", 200));
    // True is returned only for a change: an unknown address gives false, the idle station becomes
    // active and gives true, and a second report for the same address gives false, though its
    // number is higher.
    EXPECT_TRUE(clients.updateDeviceStatus("172.16.0.21", 200));
    EXPECT_FALSE(clients.updateDeviceStatus("172.16.0.21", 201));
    // The idle station m2 rejoins in its own entry; a new one takes the next id.
    EXPECT_EQ(clients.entries()[0].deviceStatus, VUMWifiClients::kIdle);
    // m2's entry is idle, not free, so the station is found by its MAC and made active again. m3
    // is unknown and no entry is free, so it gets a third one with id 2.
    clients.updateMacInternal("m2", 0, 0, 300);
    ASSERT_EQ(clients.entries().size(), 2u);
    clients.updateMacInternal("m3", 0, 0, 400);
    ASSERT_EQ(clients.entries().size(), 3u);
    EXPECT_EQ(clients.entries()[2].id, 2);
    std::string text;
    details.setInvalidAll();
    clients.connectedDevices(details);
    details.toJson(text);
    EXPECT_NE(text.find(R"("numberOfConnections":3)"), std::string::npos) << text;
    // The entries stand as m2, m1, m3, but they are published by falling priorityNumber: m3 with
    // 400, m2 with 300, m1 with 200.
    const size_t first = text.find("\"mac\":\"m3\"");
    const size_t second = text.find("\"mac\":\"m2\"");
    const size_t third = text.find("\"mac\":\"m1\"");
    EXPECT_TRUE(first < second && second < third) << text;

    // Six active: the five most recent are published.
    VUMWifiClients six;
    // The stations get 1000 to 1005, so s0 has the lowest number and is the one left out. The
    // published count is 5, the length of the published list, and not the 6 that are active.
    for (int i = 0; i < 6; ++i) six.updateMacInternal("s" + std::to_string(i), 0, i, 1000 + i);
    details.setInvalidAll();
    six.connectedDevices(details);
    text.clear();
    details.toJson(text);
    EXPECT_NE(text.find(R"("numberOfConnections":5)"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"mac\":\"s0\""), std::string::npos) << text;
    EXPECT_EQ(qotest::countOf(text, "\"status\":\"ACTIVE\""), 5);
}

}  // namespace
