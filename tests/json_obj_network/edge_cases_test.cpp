// The edge cases of the network and cloud classes: documents read by a class and written back
// (one table), then the cases that need the objects' flags, getters, copies and shared children.
#include <functional>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// ---------------------------------------------------------------- documents read and written back

struct Parsed {
    // This serves only to label the row in a failure; the class itself is fixed inside the
    // function below.
    const char* cls;
    std::function<std::string(void*)> readAndWrite;  // C(node, name), then its toJson
    const char* in;
    // The whole text that toJson must give, path included. It is compared character by character,
    // so the order of keys counts.
    const char* out;
};

// The rows of a suite are told apart only by an index in their test names, so the class and the
// input are printed to make a failing row recognisable.
void PrintTo(const Parsed& row, std::ostream* out) { *out << row.cls << " " << row.in; }

// The name is an argument of its own because a class can stand under different keys, as
// QoInterfaceStatus does under status and staticConfig. It goes into the lambda as a literal, so
// nothing has to be captured.
#define PARSED(C, name, in, out) \
    Parsed { #C, [](void* node) { return jsonOf(C(node, name)); }, in, out }

// All the suites below run the one test of this fixture, so a new case needs only a new row.
class ParsedDocuments : public testing::TestWithParam<Parsed> {};

TEST_P(ParsedDocuments, ReadAndWrittenBack) {
    Doc doc(GetParam().in);
    // Input that is not well-formed JSON stops here, so a slip in typing a row is not mistaken for
    // a wrong result of the class.
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(GetParam().out, GetParam().readAndWrite(doc.node()));
}

// When its key is missing, the object still writes that key with nothing inside. Enumeration texts
// must match in case too: "ENABLED", "Enabled", "DHCP" and "Static" all read as error, and a field
// read that way is still valid and written. An rssi of -1 is written although it equals the
// default, because validity decides and not the value.
INSTANTIATE_TEST_SUITE_P(
    InterfaceStatusAndDiagnostics, ParsedDocuments,
    testing::Values(
        PARSED(QoInterfaceStatus, "status", R"({"other":{"ip":"10.0.0.1"}})", R"({"interfaces":[{"":{"status":{}}}]})"),
        PARSED(QoInterfaceStatus, "status", R"({"status":{"networkStatus":"ENABLED","ipConfig":"DHCP"}})",
               R"({"interfaces":[{"":{"status":{"networkStatus":"error","ipConfig":"error"}}}]})"),
        PARSED(QoInterfaceStatus, "status", R"({"status":{"networkStatus":"Enabled","ipConfig":"Static"}})",
               R"({"interfaces":[{"":{"status":{"networkStatus":"error","ipConfig":"error"}}}]})"),
        PARSED(QoInterfaceStatus, "status", R"({"status":{"ipConfig":"none","rssi":-1}})",
               R"({"interfaces":[{"":{"status":{"rssi":-1,"ipConfig":"none"}}}]})"),
        // One path wherever the object stands.
        PARSED(QoInterfaceStatus, "staticConfig", R"({"staticConfig":{"ip":"192.168.1.5","ipConfig":"static"}})",
               R"({"interfaces":[{"":{"staticConfig":{"ip":"192.168.1.5","ipConfig":"static"}}}]})"),
        PARSED(QoInterfaceDiagnostics, "diagnostics", R"({"diagnostics":{"rxByteCount":2147483647,"txByteCount":-5}})",
               R"({"interfaces":[{"":{"diagnostics":{"txByteCount":-5,"rxByteCount":2147483647}}}]})")));

// Each enumeration has its own texts: "none" is accepted for ipConfig above but gives error for
// security here. The quotes inside the password come back escaped as they went in. A list entry
// without an id is kept, and command comes out before staticConfig although the input has them the
// other way round.
INSTANTIATE_TEST_SUITE_P(
    InterfaceDetails, ParsedDocuments,
    testing::Values(
        PARSED(QoInterfaceAPDetails, "apDetails", R"({"apDetails":{"security":"none"}})",
               R"({"interfaces":[{"":{"apDetails":{"security":"error"}}}]})"),
        PARSED(QoInterfaceAPDetails, "apDetails", R"({"apDetails":{"security":"wpa2-personal"}})",
               R"({"interfaces":[{"":{"apDetails":{"security":"error"}}}]})"),
        PARSED(QoInterfaceAPDetails, "apDetails", R"({"apDetails":{"security":"WPA2-Enterprise","password":"p \"q\""}})",
               R"({"interfaces":[{"":{"apDetails":{"security":"WPA2-Enterprise","password":"p \"q\""}}}]})"),
        PARSED(QoInterfaceConfig, "config", R"({"config":{"command":"reboot"}})",
               R"({"interfaces":[{"config":{"command":"error"}}]})"),
        PARSED(QoInterfaceConfig, "config", R"({"config":{"command":"scan"}})",
               R"({"interfaces":[{"config":{"command":"scan"}}]})"),
        PARSED(QoInterfaceConfig, "config", R"({"config":{"staticConfig":{"ipConfig":"dhcp"},"command":"associate"}})",
               R"({"interfaces":[{"config":{"command":"associate","staticConfig":{"ipConfig":"dhcp"}}}]})"),
        PARSED(QoInterfaceScannedList, "scannedList", R"({"apDetails":{"ssid":"x"},"id":3})",
               R"({"interfaces":[{"scannedList":{"apDetails":{"ssid":"x"},"id":3}}]})"),
        PARSED(QoInterfaceScannedListWrapper, "scannedList", R"({"scannedList":[]})",
               R"({"interfaces":[{"scannedList":[]}]})"),
        PARSED(QoInterfaceScannedListWrapper, "scannedList", R"({"scannedList":[{"id":2},{"apDetails":{"rssi":-60}}]})",
               R"({"interfaces":[{"scannedList":[{"id":2},{"apDetails":{"rssi":-60}}]}]})"),
        PARSED(QoInterfaceBackupDetails, "backupDetails", R"({"backupDetails":{"apDetails":{"ssid":"Store"}}})",
               R"({"interfaces":[{"backupDetails":{"apDetails":{"ssid":"Store"}}}]})")));

// QoInterfaces writes only its own members, with no path around them, unlike the scannedList entry
// in the suite above. An empty diagnostics object counts as present and comes back as an empty
// object.
INSTANTIATE_TEST_SUITE_P(
    InterfacesArray, ParsedDocuments,
    testing::Values(
        PARSED(QoInterfaces, "interfaces", R"({"id":1})", R"({"id":1})"),
        PARSED(QoInterfaces, "interfaces", R"({"adapterType":"WIFI","wifiStatus":{"status":"ASSOCIATED"}})",
               R"({"wifiStatus":{"status":"error"},"adapterType":"error"})"),
        PARSED(QoInterfaceInfo, "info", R"({"info":{"diagnostics":{},"status":{"ip":"10.8.0.6"}}})",
               R"({"interfaces":[{"info":{"status":{"ip":"10.8.0.6"},"diagnostics":{}}}]})"),
        PARSED(QoInterfaceWiFiStatus, "wifiStatus", R"({"wifiStatus":{"status":"associated"}})",
               R"({"interfaces":[{"wifiStatus":{"status":"associated"}}]})"),
        // Entries are not merged by id.
        PARSED(QoInterfacesWrapper, "interfaces", R"({"interfaces":[{"id":1},{"id":1,"adapterType":"openvpn"}]})",
               R"({"interfaces":[{"id":1},{"id":1,"adapterType":"openvpn"}]})")));

// The two switches take the same word in opposite case: "ON" is right for status and "on" for
// ssidBroadcastStatus, so the first row gives error twice and the second accepts both. The row
// with wifiDirect inside system shows that only a direct member of the given node is found, not
// one further down.
INSTANTIATE_TEST_SUITE_P(
    WifiDirect, ParsedDocuments,
    testing::Values(
        PARSED(QoAPDetails, "APDetails", R"({"APDetails":{"status":"on","ssidBroadcastStatus":"ON"}})",
               R"({"system":{"":{"APDetails":{"status":"error","ssidBroadcastStatus":"error"}}}})"),
        PARSED(QoAPDetails, "APDetails", R"({"APDetails":{"status":"ON","ssidBroadcastStatus":"on","popupStatus":"Show"}})",
               R"({"system":{"":{"APDetails":{"status":"ON","ssidBroadcastStatus":"on","popupStatus":"error"}}}})"),
        // A number given for an enumeration is read as its text.
        PARSED(QoAPDetails, "APDetails", R"({"APDetails":{"p2pStatus":2}})",
               R"({"system":{"":{"APDetails":{"p2pStatus":"error"}}}})"),
        PARSED(QoAPDetails, "APDetails",
               R"({"APDetails":{"popupStatus":"hide","connectedDevices":[{"id":0}],"p2pSubnetMask":"255.255.255.0"}})",
               R"({"system":{"":{"APDetails":{"p2pSubnetMask":"255.255.255.0","connectedDevices":[{"id":0}],"popupStatus":"hide"}}}})"),
        PARSED(QoWifiDirectConfig, "wifiDirectConfig", R"({"wifiDirectConfig":{"command":"unknown"}})",
               R"({"system":{"":{"wifiDirectConfig":{"command":"unknown"}}}})"),
        PARSED(QoWifiDirectConfig, "wifiDirectConfig", R"({"wifiDirectConfig":{"command":"SetSSID"}})",
               R"({"system":{"":{"wifiDirectConfig":{"command":"error"}}}})"),
        PARSED(QoWifiDirect, "wifiDirect", R"({"wifiDirect":{"wifiDirectConfig":{"value":"Cooler","command":"setSSID"}}})",
               R"({"wifiDirect":{"wifiDirectConfig":{"command":"setSSID","value":"Cooler"}}})"),
        PARSED(QoWifiDirect, "wifiDirect", R"({"wifiDirect":{"APDetails":{}}})", R"({"wifiDirect":{"APDetails":{}}})"),
        PARSED(QoWifiDirect, "wifiDirect", R"({"system":{"wifiDirect":{"APDetails":{}}}})", R"({"wifiDirect":{}})"),
        PARSED(QoConnectedDevice, "connectedDevice", R"({"connectedDevice":{"status":"active"}})",
               R"({"system":{"wifiDirect":{"APDetails":{"connectedDevices":[{"connectedDevice":{"status":"error"}}]}}}})"),
        PARSED(QoConnectedDevices, "connectedDevices", R"({"id":3})",
               R"({"system":{"wifiDirect":{"":{"connectedDevices":{"id":3}}}}})"),
        PARSED(QoConnectedDevicesWrapper, "connectedDevices",
               R"({"connectedDevices":[{"connectedDevice":{"mac":"aa","status":"ACTIVE"},"id":0}]})",
               R"({"system":{"wifiDirect":{"":{"connectedDevices":[{"connectedDevice":{"status":"ACTIVE","mac":"aa"},"id":0}]}}}})")));

// A number is not taken as the position of an enumerator: 2 gives error just as the lower-case
// "idle" does. An id of 0 is written like any other, so zero does not mean absent.
INSTANTIATE_TEST_SUITE_P(
    ConnectionManagement, ParsedDocuments,
    testing::Values(
        PARSED(QoConnectedDeviceInfo, "connectedDeviceInfo", R"({"connectedDeviceInfo":{"deviceStatus":"IDLE"}})",
               R"({"connectionManagement":[{"connectedDeviceInfo":{"deviceStatus":"IDLE"}}]})"),
        PARSED(QoConnectedDeviceInfo, "connectedDeviceInfo", R"({"connectedDeviceInfo":{"deviceStatus":"idle"}})",
               R"({"connectionManagement":[{"connectedDeviceInfo":{"deviceStatus":"error"}}]})"),
        PARSED(QoConnectedDeviceInfo, "connectedDeviceInfo", R"({"connectedDeviceInfo":{"deviceStatus":2}})",
               R"({"connectionManagement":[{"connectedDeviceInfo":{"deviceStatus":"error"}}]})"),
        PARSED(QoConnectionManagement, "connectionManagement", R"({"id":3})", R"({"id":3})"),
        PARSED(QoConnectionManagement, "connectionManagement",
               R"({"id":0,"connectedDeviceInfo":{"deviceStatus":"ACTIVE","deviceIp":"192.168.49.2"}})",
               R"({"connectedDeviceInfo":{"deviceIp":"192.168.49.2","deviceStatus":"ACTIVE"},"id":0})")));

// Unknown texts do not make the class reject the document; command and mode each turn into error
// and are still written. The slashes in objPath come back without escapes.
INSTANTIATE_TEST_SUITE_P(
    NetworkManagerNodes, ParsedDocuments,
    testing::Values(
        PARSED(QoNmVumwifi, "nmVumwifi", R"({"nmVumwifi":{"command":"doNetworkRecovery"}})",
               R"({"nmVumwifi":{"command":"doNetworkRecovery"}})"),
        PARSED(QoNmVumwifi, "nmVumwifi", R"({"nmVumwifi":{"command":"reboot","mode":"P2pClient"}})",
               R"({"nmVumwifi":{"command":"error","mode":"error"}})"),
        PARSED(QoNmVumwifi, "nmVumwifi", R"({"nmVumwifi":{"portNumber":8080,"state":"groupStarted"}})",
               R"({"nmVumwifi":{"state":"groupStarted","portNumber":8080}})"),
        PARSED(QoNmDbusNotifications, "nmDbusNotifications",
               R"({"nmDbusNotifications":{"signalType":"p2pPeerJoined","objPath":"/fi/w1/wpa_supplicant1/Peers/1"}})",
               R"({"nmDbusNotifications":{"objPath":"/fi/w1/wpa_supplicant1/Peers/1","signalType":"p2pPeerJoined"}})")));

// A JSON true is no known text for ethStatus, so it ends as error in the same way as the text "QA"
// does for remoteWebserverType.
INSTANTIATE_TEST_SUITE_P(
    RemoteStatus, ParsedDocuments,
    testing::Values(
        PARSED(QoRemoteStatus, "remoteStatus", R"({"remoteStatus":{"rmtServerOnline":"srvr_online","tunnelIpSet":"cert_exp"}})",
               R"({"remoteStatus":{"tunnelIpSet":"cert_exp","rmtServerOnline":"srvr_online"}})"),
        PARSED(QoRemoteStatus, "remoteStatus", R"({"remoteStatus":{"remoteWebserverType":"QA"}})",
               R"({"remoteStatus":{"remoteWebserverType":"error"}})"),
        PARSED(QoRemoteStatus, "remoteStatus", R"({"remoteStatus":{"ethStatus":true}})",
               R"({"remoteStatus":{"ethStatus":"error"}})")));

// A text in the wrong case, an empty text and a number all make aapState a valid error, which is
// not the same as leaving the key out. An empty diagnostics array is kept. A single diagnostics
// entry reads its own node, yet is written under a diagnostics key.
INSTANTIATE_TEST_SUITE_P(
    RemoteGateway, ParsedDocuments,
    testing::Values(
        PARSED(QoRgw, "rgw", R"({"rgw":{"command":{"code":"getPIN"}}})", R"({"rgw":{"command":{"code":"getPIN"}}})"),
        PARSED(QoRgw, "rgw", R"({"rgw":{"aapState":"bound"}})", R"({"rgw":{"aapState":"bound"}})"),
        PARSED(QoRgw, "rgw", R"({"rgw":{"aapState":"Bound"}})", R"({"rgw":{"aapState":"error"}})"),
        PARSED(QoRgw, "rgw", R"({"rgw":{"aapState":""}})", R"({"rgw":{"aapState":"error"}})"),
        PARSED(QoRgw, "rgw", R"({"rgw":{"aapState":3}})", R"({"rgw":{"aapState":"error"}})"),
        PARSED(QoRgw, "rgw", R"({"rgw":{"regPin":{"pin":"482913"},"diagnostics":[]}})",
               R"({"rgw":{"regPin":{"pin":"482913"},"diagnostics":[]}})"),
        PARSED(QoRgwCommand, "command", R"({"command":{"code":"getUrls"}})", R"({"command":{"code":"getUrls"}})"),
        PARSED(QoRgwCommand, "command", R"({"command":{"code":"ping"}})", R"({"command":{"code":"error"}})"),
        PARSED(QoRgwStatus, "status", R"({"status":{"rgwUp":true}})", R"({"status":{"rgwUp":true}})"),
        PARSED(QoRgwDiagnostics, "diagnostics", R"({"addressType":"IPv4","id":2})",
               R"({"diagnostics":{"addressType":"error","id":2}})"),
        PARSED(QoRgwDiagnosticsWrapper, "diagnostics", R"({"diagnostics":[]})", R"({"diagnostics":[]})")));

// "unknown" is a claim status of its own and comes back as such, while "revoked", which is not
// among the texts, gives error. The token class writes the name it was built with into its path,
// so the same class appears under pin and under moqToken. An empty moqToken is kept, and it
// follows userToken whatever the input order.
INSTANTIATE_TEST_SUITE_P(
    ServerAssigned, ParsedDocuments,
    testing::Values(
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"claimStatus":"claimed"}})",
               R"({"serverAssigned":{"claimStatus":"claimed"}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"claimStatus":"unknown"}})",
               R"({"serverAssigned":{"claimStatus":"unknown"}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"claimStatus":"Claimed"}})",
               R"({"serverAssigned":{"claimStatus":"error"}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"claimStatus":"revoked"}})",
               R"({"serverAssigned":{"claimStatus":"error"}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"claimStatus":2}})",
               R"({"serverAssigned":{"claimStatus":"error"}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"serverAssigned":{"urlsSec":{"firmwareDownload":"https://fw.example.net"}}})",
               R"({"serverAssigned":{"urlsSec":{"firmwareDownload":"https://fw.example.net"}}})"),
        PARSED(QoServerAssigned, "serverAssigned", R"({"other":{"claimStatus":"claimed"}})", R"({"serverAssigned":{}})"),
        PARSED(QoToken, "pin", R"({"pin":{"encoded":"abc","expiryTime":"0"}})",
               R"({"serverAssigned":{"":{"pin":{"expiryTime":"0","encoded":"abc"}}}})"),
        PARSED(QoToken, "moqToken", R"({"moqToken":{"type":"device"}})",
               R"({"serverAssigned":{"":{"moqToken":{"type":"device"}}}})"),
        PARSED(QoUrlsSec, "urlsSec", R"({"urlsSec":{"notification":"n"}})", R"({"urlsSec":{"notification":"n"}})"),
        PARSED(QoSecurity, "security", R"({"security":{"moqToken":{},"userToken":{"type":"user"}}})",
               R"({"security":{"userToken":{"type":"user"},"moqToken":{}}})")));

// Both texts of a sibling are matched in lower case, so "Up" and "IPV6" give error. A nodePresent
// of false is written and not dropped as if it were absent.
INSTANTIATE_TEST_SUITE_P(
    Siblings, ParsedDocuments,
    testing::Values(
        PARSED(QoSibling, "sibling", R"({"sibling":{"linkState":"stale","ipAddressType":"ipv6"}})",
               R"({"siblings":[{"sibling":{"ipAddressType":"ipv6","linkState":"stale"}}]})"),
        PARSED(QoSibling, "sibling", R"({"sibling":{"linkState":"Up","ipAddressType":"IPV6"}})",
               R"({"siblings":[{"sibling":{"ipAddressType":"error","linkState":"error"}}]})"),
        PARSED(QoSiblings, "siblings", R"({"id":3})", R"({"id":3})"),
        PARSED(QoSiblings, "siblings", R"({"id":1,"selfIdentifier":"me","sibling":{"nodePresent":false}})",
               R"({"sibling":{"nodePresent":false},"selfIdentifier":"me","id":1})")));

// ---------------------------------------------------------------- interface status and details

TEST(InterfaceStatus, ANodeWithoutItsKeyLeavesEveryMemberAsItWas) {
    QoInterfaceStatus status;
    status.setIp("10.0.0.2");
    // This makes the default of rssi valid without setting a value, so the getter below gives -1
    // and not the -50 from the document.
    status.setRssiValid(true);
    // The members have the right names but stand under networkStatus, while an object built
    // without a name looks for status. Nothing in the document may therefore reach it.
    Doc doc(R"({"networkStatus":{"ip":"10.0.0.9","rssi":-50}})");
    status.searchParse(doc.node());
    std::string ip;
    EXPECT_TRUE(status.getIp(&ip));
    EXPECT_EQ("10.0.0.2", ip);
    int rssi = 0;
    EXPECT_TRUE(status.getRssi(&rssi));
    EXPECT_EQ(-1, rssi);
    EXPECT_FALSE(status.getDns(nullptr));
}

TEST(InterfaceStatus, ParsingTheValueItHoldsKeepsTheChangedFlag) {
    QoInterfaceStatus status;
    status.setIp("10.0.0.2");
    status.ip.m_changed = false;  // as after the holder took note of the change
    Doc same(R"({"status":{"ip":"10.0.0.2"}})");
    // Reading follows the same rule as a setter: a value equal to the one held in a valid field
    // does not raise the flag. Only the different address in the second document does.
    status.searchParse(same.node());
    EXPECT_TRUE(status.ip.is_valid());
    EXPECT_FALSE(status.ip.is_changed());
    Doc other(R"({"status":{"ip":"10.0.0.3"}})");
    status.searchParse(other.node());
    EXPECT_TRUE(status.ip.is_changed());
}

TEST(InterfaceStatus, CopyAllFromAnInvalidFieldLeavesItsValueNeitherValidNorChanged) {
    QoInterfaceStatus source;
    QoInterfaceStatus dest("staticConfig");
    dest.setIp("192.168.1.5");
    source.copyAll(dest);
    // The value goes across together with the flags, so the address that dest held is gone and not
    // merely hidden.
    EXPECT_EQ("", dest.ip.m_data);
    EXPECT_FALSE(dest.ip.is_valid());
    EXPECT_FALSE(dest.ip.is_changed());
    // The name is not part of the copy. If it were, copying a status into a staticConfig child
    // would make that child write itself under the wrong key.
    EXPECT_EQ("staticConfig", dest.getJsonWord());
}

TEST(InterfaceConfig, ChildrenAreWrittenInKeyOrderWhateverTheOrderOfTheCalls) {
    Doc doc(R"({"config":{"command":"scan"}})");
    QoInterfaceConfig config(doc.node(), "config");
    QoInterfaceAPDetails* ap = nullptr;
    EXPECT_FALSE(config.getApDetails(&ap));
    EXPECT_EQ(nullptr, ap);
    // This name must not appear in the output: the setter copies the content into the child that
    // stands under the staticConfig key.
    QoInterfaceStatus wanted("anyName");
    wanted.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
    config.setStaticConfig(wanted);
    QoInterfaceAPDetails network;
    network.setSsid("Store");
    config.setApDetails(network);
    // apDetails is set last but written before staticConfig, because the key order of the class
    // decides. The command read from the document is still there after both setters.
    EXPECT_EQ(R"({"interfaces":[{"config":{"command":"scan","apDetails":{"ssid":"Store"},)"
              R"("staticConfig":{"ipConfig":"static"}}}]})",
              jsonOf(config));
}

TEST(InterfaceDetails, AnAbsentChildIsADefaultChildUnderItsKeyNotValid) {
    Doc backup(R"({"backupDetails":{"apDetails":{"ssid":"Store"}}})");
    QoInterfaceBackupDetails details(backup.node(), "backupDetails");
    QoInterfaceStatus* status = nullptr;
    EXPECT_FALSE(details.getNetworkStatus(&status));
    // The getter answers false, yet the member leads to an object. The checks that follow the
    // pointer directly depend on that, so a null pointer ends the test here.
    ASSERT_NE(nullptr, details.networkStatus);
    EXPECT_EQ("networkStatus", details.networkStatus->getJsonWord());
    EXPECT_FALSE(details.networkStatus->ipConfig.is_valid());

    Doc entry(R"({"id":4})");
    QoInterfaceScannedList scanned(entry.node(), "scannedList");
    // The same holds for an array entry: the missing child is not valid but exists under its own
    // key, while the id beside it is read as usual.
    EXPECT_FALSE(scanned.getApDetails(nullptr));
    EXPECT_EQ("apDetails", scanned.apDetails->getJsonWord());
    int id = 0;
    EXPECT_TRUE(scanned.getId(&id));
    EXPECT_EQ(4, id);
}

// A search copies the entry sharing its children: a change through the copy shows in the array.
TEST(InterfacesArray, ASearchSharesTheEntrysChildren) {
    Doc doc(R"({"interfaces":[{"id":0,"adapterType":"wifi"},{"id":1,"info":{"status":{"ip":"10.8.0.6"}}}]})");
    QoInterfacesWrapper interfaces(doc.node(), "interfaces");
    QoInterfaces found;
    // The call gives 1 for the entry that stands at index 1, and further down -1 for id 2, which
    // no entry has. found is filled by the search, so it may be used only after a hit.
    ASSERT_EQ(1, interfaces.searchQoInterfacesById(1, found));
    QoInterfaceInfo* info = nullptr;
    ASSERT_TRUE(found.getInfo(&info));
    // found is an object of its own, but its info is the very object the array entry holds. Code
    // that only wants to look at a found entry must therefore not write through its children.
    info->status->setIp("10.8.0.7");
    std::string ip;
    EXPECT_TRUE(interfaces.interfaces[1]->info->status->getIp(&ip));
    EXPECT_EQ("10.8.0.7", ip);
    EXPECT_EQ(-1, interfaces.searchQoInterfacesById(2, found));
}

// ---------------------------------------------------------------- Wi-Fi Direct

TEST(WifiDirect, AFreshAPDetailsHoldsTheDefaults) {
    QoAPDetails details;
    // The integer fields start at -1 but are not valid, so this number is never written for a
    // fresh object; the empty node text below shows it.
    EXPECT_EQ(-1, details.numberOfConnections.m_data);
    EXPECT_EQ(-1, details.mode.m_data);
    // The array is not valid either, so its key is left out and no empty array is written for it.
    EXPECT_FALSE(details.getConnectedDevices(nullptr));
    EXPECT_EQ("{}", nodeText(details.toJsonNode()));
    QoAPDetails named("APDetails");
    named.setP2pStatus(QoAPDetails::kP2pStatusNotStarted);
    EXPECT_EQ(R"({"system":{"":{"APDetails":{"p2pStatus":"notStarted"}}}})", jsonOf(named));
}

TEST(WifiDirect, OnlyTheConfigIsReadWhenOnlyItIsThere) {
    Doc doc(R"({"wifiDirect":{"wifiDirectConfig":{"command":"setSSID","value":"Cooler-7"}}})");
    QoWifiDirect direct(doc.node(), "wifiDirect");
    QoWifiDirectConfig* config = nullptr;
    // The getter hands out the child held by direct. The assertion is needed because config is
    // followed in the lines below.
    ASSERT_TRUE(direct.getWifiDirectConfig(&config));
    QoWifiDirectConfig::commandEnum command = QoWifiDirectConfig::kCommandError;
    EXPECT_TRUE(config->getCommand(&command));
    EXPECT_EQ(QoWifiDirectConfig::kCommandSetSSID, command);
    std::string value;
    EXPECT_TRUE(config->getValue(&value));
    EXPECT_EQ("Cooler-7", value);
    EXPECT_FALSE(direct.getAPDetails(nullptr));
    // The child that was not in the document exists all the same and carries its key, so a later
    // setter writes it in the right place.
    EXPECT_EQ("APDetails", direct.APDetails->getJsonWord());
}

TEST(WifiDirect, FiveDevicesAddedByIdComeOutInOrder) {
    QoConnectedDevicesWrapper devices;
    for (int id = 0; id < 5; ++id) {
        // The entry and its device live only for one turn of the loop, so the list itself has to
        // keep whatever the final output needs.
        QoConnectedDevices entry;
        entry.setId(id);
        QoConnectedDevice device;
        device.setStatus(id < 2 ? QoConnectedDevice::kStatusACTIVE : QoConnectedDevice::kStatusINACTIVE);
        // For id 1 the address ends in "01"; the appended digit gives a well-formed address only
        // for ids below 10. The devices from id 2 on get an empty text, which is still a set
        // value, and that is why their mac key appears in the output.
        device.setMac(id < 2 ? "aa:00:00:00:00:0" + std::to_string(id) : "");
        entry.setConnectedDevice(device);
        // Ids are added from 0 upwards into an empty list, so the returned number equals both the
        // id and the place of the entry.
        EXPECT_EQ(id, devices.addQoConnectedDevices(entry));
    }
    EXPECT_EQ(R"([{"connectedDevice":{"status":"ACTIVE","mac":"aa:00:00:00:00:00"},"id":0},)"
              R"({"connectedDevice":{"status":"ACTIVE","mac":"aa:00:00:00:00:01"},"id":1},)"
              R"({"connectedDevice":{"status":"INACTIVE","mac":""},"id":2},)"
              R"({"connectedDevice":{"status":"INACTIVE","mac":""},"id":3},)"
              R"({"connectedDevice":{"status":"INACTIVE","mac":""},"id":4}])",
              nodeText(devices.toJsonNode()));
}

// ---------------------------------------------------------------- connection management

TEST(ConnectionManagement, TheWebGatewaysEntryIsReadAsPublished) {
    // The factory picks the class from the document: a single top-level connectionManagement array
    // gives the wrapper class and not a root object.
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(
        R"({"connectionManagement":[{"id":0,"connectedDeviceInfo":{"deviceIp":"192.168.49.2","deviceStatus":"ACTIVE"}}]})");
    ASSERT_TRUE(object);
    // static_cast does not check anything itself, so the kind has to be confirmed first; with
    // another kind the next line would be undefined behaviour. The reference taken there is good
    // only while object lives.
    ASSERT_EQ(kConnectionManagementWrapperObj, object->objType);
    auto& list = static_cast<QoConnectionManagementWrapper&>(*object).connectionManagement;
    // The size is asserted before list[0] is used, because reading an element of an empty vector
    // is undefined.
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("connectionManagement", list[0]->getJsonWord());
    int id = -1;
    EXPECT_TRUE(list[0]->getId(&id));
    EXPECT_EQ(0, id);
    QoConnectedDeviceInfo* info = nullptr;
    ASSERT_TRUE(list[0]->getConnectedDeviceInfo(&info));
    QoConnectedDeviceInfo::deviceStatusEnum status = QoConnectedDeviceInfo::kDeviceStatusError;
    EXPECT_TRUE(info->getDeviceStatus(&status));
    EXPECT_EQ(QoConnectedDeviceInfo::kDeviceStatusACTIVE, status);
    // Null is passed to ask only whether the field is valid. The address was in the document, the
    // four fields after it were not.
    EXPECT_TRUE(info->getDeviceIp(nullptr));
    EXPECT_FALSE(info->getDeviceMac(nullptr));
    EXPECT_FALSE(info->getDeviceTimeoutCount(nullptr));
    EXPECT_FALSE(info->getPriorityNumber(nullptr));
    EXPECT_FALSE(info->getNumberOfSessions(nullptr));
}

// ---------------------------------------------------------------- network-manager nodes

TEST(NetworkManagerNodes, NotificationsWriteTheirSetFieldsInKeyOrder) {
    QoNmDbusNotifications scan;
    scan.setSignalType(QoNmDbusNotifications::kSignalTypeScanDone);
    // status is set after signalType but written before it, and its false is written as a real
    // value.
    scan.setStatus(false);
    EXPECT_EQ(R"({"nmDbusNotifications":{"status":false,"signalType":"scanDone"}})", jsonOf(scan));

    QoNmDbusNotifications lost;
    lost.setSignalType(QoNmDbusNotifications::kSignalTypeP2pDeviceLost);
    lost.setObjPath("/fi/w1/wpa_supplicant1/Peers/aa");
    EXPECT_EQ(R"({"nmDbusNotifications":{"objPath":"/fi/w1/wpa_supplicant1/Peers/aa","signalType":"p2pDeviceLost"}})",
              jsonOf(lost));

    QoNmVumwifi fresh;
    int port = 7;
    // The getter leaves the 7 alone, while the field itself holds -1. Reading m_data directly
    // would give that default without any sign that it was not set.
    EXPECT_FALSE(fresh.getPortNumber(&port));
    EXPECT_EQ(7, port);
    EXPECT_EQ(-1, fresh.portNumber.m_data);
}

// ---------------------------------------------------------------- remote status

TEST(RemoteStatus, CopyValidBringsOnlyWhatTheNotificationHolds) {
    QoRemoteStatus stored;
    stored.setInetAvailable(QoRemoteStatus::kInetAvailableAvailable);
    stored.setEthStatus(QoRemoteStatus::kEthStatusNot_connected);
    Doc doc(R"({"remoteStatus":{"ethStatus":"connected"}})");
    QoRemoteStatus notification(doc.node(), "remoteStatus");
    // The object called is the source and the argument is the destination. ethStatus is valid in
    // the notification and replaces the stored value; inetAvailable is absent from it and stays
    // available.
    notification.copyValid(stored);
    EXPECT_EQ(R"({"remoteStatus":{"ethStatus":"connected","inetAvailable":"available"}})", jsonOf(stored));
}

TEST(RemoteStatus, SettingTheValueItHoldsKeepsTheChangedFlag) {
    QoRemoteStatus status;
    status.setInetAvailable(QoRemoteStatus::kInetAvailableAvailable);
    EXPECT_TRUE(status.inetAvailable.is_changed());
    // The flag is lowered by hand, as a holder would do after taking note of the first change.
    // Setting the same value again must not raise it, or one state would be reported twice.
    status.inetAvailable.m_changed = false;
    status.setInetAvailable(QoRemoteStatus::kInetAvailableAvailable);
    EXPECT_FALSE(status.inetAvailable.is_changed());
    EXPECT_TRUE(status.inetAvailable.is_valid());
}

// ---------------------------------------------------------------- remote gateway node

TEST(RemoteGateway, AParsedCommandLeavesTheOtherChildrenDefaultAndNotValid) {
    Doc doc(R"({"rgw":{"command":{"code":"getPIN"}}})");
    QoRgw rgw(doc.node(), "rgw");
    QoRgwCommand* command = nullptr;
    ASSERT_TRUE(rgw.getCommand(&command));
    QoRgwCommand::codeEnum code = QoRgwCommand::kCodeError;
    EXPECT_TRUE(command->getCode(&code));
    EXPECT_EQ(QoRgwCommand::kCodeGetPIN, code);
    EXPECT_FALSE(command->getPayload(nullptr));
    // The remaining members are asked for one by one, so a failure names the one that became valid
    // although the document holds only a command.
    EXPECT_FALSE(rgw.getStatus(nullptr));
    EXPECT_FALSE(rgw.getRegPin(nullptr));
    EXPECT_FALSE(rgw.getDiagnostics(nullptr));
    EXPECT_FALSE(rgw.getConfigSec(nullptr));
    EXPECT_FALSE(rgw.getAapState(nullptr));
    // Not valid does not mean missing: these children exist and carry their keys, so following the
    // pointers here is allowed.
    EXPECT_EQ("status", rgw.status->getJsonWord());
    EXPECT_EQ("regPin", rgw.regPin->getJsonWord());
    EXPECT_EQ("diagnostics", rgw.diagnostics->getJsonWord());
    EXPECT_EQ("configSec", rgw.configSec->getJsonWord());
}

TEST(RemoteGateway, SetInvalidAllWritesAnEmptyNodeWhateverTheChildrenHold) {
    Doc doc(R"({"rgw":{"status":{"rgwUp":true},"aapState":"bound","diagnostics":[{"id":1}],"configSec":{"pingUrl":"p"}}})");
    QoRgw rgw(doc.node(), "rgw");
    rgw.setInvalidAll();
    EXPECT_EQ(R"({"rgw":{}})", jsonOf(rgw));
    // Only the flags of rgw itself are cleared; the children keep their content and their own
    // flags. An empty document is therefore no sign that the children hold nothing.
    EXPECT_TRUE(rgw.status->rgwUp.is_valid());
}

TEST(RemoteGateway, PublishingACommandAndTheStatus) {
    QoRgw rgw;
    QoRgwCommand command;
    // Making the code valid without setting it publishes its default, which appears as "noCmd" in
    // the document below.
    command.setCodeValid(true);
    rgw.setCommand(command);
    QoRgwStatus status;
    status.setRgwUp(true);
    // Written by itself, the status stands at the top under its own key and without rgw around it.
    // Inside rgw the same content becomes a member, ahead of the command that was set before it.
    EXPECT_EQ(R"({"status":{"rgwUp":true}})", jsonOf(status));
    rgw.setStatus(status);
    EXPECT_EQ(R"({"rgw":{"status":{"rgwUp":true},"command":{"code":"noCmd"}}})", jsonOf(rgw));
}

TEST(RemoteGateway, ADocumentWithoutTheirKeyLeavesTheChildrenAsTheyWere) {
    // The three nodes are in the document, but one level down, under rgw. Their values differ from
    // the ones set below, so a search that went deeper than the direct members would show.
    Doc doc(R"({"rgw":{"configSec":{"pingUrl":"other"},"status":{"rgwUp":false},"command":{"code":"getTime"}}})");
    QoRgwConfigSec config;
    config.setPingUrl("ping.example.net");
    QoRgwStatus status;
    status.setRgwUp(true);
    QoRgwCommand command;
    command.setCode(QoRgwCommand::kCodeGetPIN);
    // The three objects look for their own keys directly in the top node and do not find them.
    // This must leave values and flags untouched, not reset them to defaults.
    config.searchParse(doc.node());
    status.searchParse(doc.node());
    command.searchParse(doc.node());
    EXPECT_EQ(R"({"configSec":{"pingUrl":"ping.example.net"}})", jsonOf(config));
    EXPECT_EQ(R"({"status":{"rgwUp":true}})", jsonOf(status));
    EXPECT_EQ(R"({"command":{"code":"getPIN"}})", jsonOf(command));
}

// ---------------------------------------------------------------- server-assigned node

TEST(ServerAssigned, SettersAndChildrenAsPublished) {
    QoServerAssigned assigned;
    assigned.setClaimStatus(QoServerAssigned::kClaimStatusClaimed);
    EXPECT_EQ(R"({"serverAssigned":{"claimStatus":"claimed"}})", jsonOf(assigned));

    // The child setter copies all: what is not valid in the given object is not valid after it.
    QoUrlsSec held;
    // The first call puts dataUpload into the child so that the second call has something to take
    // away. The second object holds only notification, and that alone appears in the document.
    held.setDataUpload("https://upload.example.net");
    assigned.setUrlsSec(held);
    QoUrlsSec urls("any");
    urls.setNotification("https://notify.example.net");
    assigned.setUrlsSec(urls);
    EXPECT_EQ(R"({"serverAssigned":{"claimStatus":"claimed","urlsSec":{"notification":"https://notify.example.net"}}})",
              jsonOf(assigned));
    // The child keeps its key although the object given to the setter was built under the name
    // "any".
    EXPECT_EQ("urlsSec", assigned.urlsSec->getJsonWord());
}

TEST(ServerAssigned, AParsedClaimStatusLeavesDefaultChildren) {
    Doc doc(R"({"serverAssigned":{"claimStatus":"claimed"}})");
    QoServerAssigned assigned(doc.node(), "serverAssigned");
    // Only the claim status was in the document, so this is the one getter that may answer true;
    // the three children after it exist but are not valid.
    EXPECT_TRUE(assigned.getClaimStatus(nullptr));
    EXPECT_FALSE(assigned.getUrlsSec(nullptr));
    EXPECT_FALSE(assigned.getIdentities(nullptr));
    EXPECT_FALSE(assigned.getSecurity(nullptr));
    EXPECT_EQ("urlsSec", assigned.urlsSec->getJsonWord());
    EXPECT_EQ("identities", assigned.identities->getJsonWord());
    EXPECT_EQ("security", assigned.security->getJsonWord());
}

TEST(ServerAssigned, TokensAndIdentities) {
    Doc doc(R"({"identities":{"sysId":"A1B2C3"}})");
    QoIdentities identities(doc.node(), "identities");
    EXPECT_FALSE(identities.getPin(nullptr));
    QoToken pin;
    pin.setEncoded("pin-token");
    // The pin is built under its default name, but it is written with the pin key, because the
    // setter copies into the child already standing there.
    identities.setPin(pin);
    EXPECT_EQ(R"({"identities":{"sysId":"A1B2C3","pin":{"encoded":"pin-token"}}})", jsonOf(identities));

    Doc untyped(R"({"moqToken":{"encoded":"abc"}})");
    QoToken token(untyped.node(), "moqToken");
    QoToken::typeEnum type = QoToken::kTypeError;
    EXPECT_FALSE(token.getType(&type));
    EXPECT_EQ(QoToken::kTypeError, type);
    // The default type is pin. The getter returns false and leaves the variable at error, whereas
    // code that read m_data directly would take a token without a type for a pin token.
    EXPECT_EQ(QoToken::kTypePin, token.type.m_data);
    EXPECT_EQ(R"({"serverAssigned":{"":{"moqToken":{"encoded":"abc"}}}})", jsonOf(token));

    QoToken empty;
    std::string text = "untouched";
    // The text is filled beforehand to show that a false result writes nothing. The same variable
    // is then used on the parsed token, where it must change.
    EXPECT_FALSE(empty.getEncoded(&text));
    EXPECT_EQ("untouched", text);
    EXPECT_TRUE(token.getEncoded(&text));
    EXPECT_EQ("abc", text);
}

// ---------------------------------------------------------------- siblings

TEST(Siblings, AChildSetLaterIsWrittenUnderItsKey) {
    Doc doc(R"({"id":3})");
    QoSiblings entry(doc.node(), "siblings");
    EXPECT_FALSE(entry.getSibling(nullptr));
    EXPECT_EQ("sibling", entry.sibling->getJsonWord());
    // The name given here must not reach the output; the entry writes the child under the sibling
    // key.
    QoSibling sibling("other");
    sibling.setLinkState(QoSibling::kLinkStateUp);
    entry.setSibling(sibling);
    // The entry writes its members without a path, with sibling before id by key order. Its child
    // written on its own puts the siblings array around itself, so the two documents differ in
    // form.
    EXPECT_EQ(R"({"sibling":{"linkState":"up"},"id":3})", jsonOf(entry));
    EXPECT_EQ(R"({"siblings":[{"sibling":{"linkState":"up"}}]})", jsonOf(*entry.sibling));
}

// ---------------------------------------------------------------- secrets

// Pass phrases, tokens and the registration PIN go through every operation of their classes
// without a log line.
TEST(Secrets, NoOperationLogsThem) {
    // This text is looked for in the log at the end, so it must be one that no ordinary log line
    // would contain.
    const std::string secret = "S3cret-Phrase";
    std::string log = logOf([&] {
        // The raw strings end and start again around the secret, which goes in without escaping;
        // that works because it has no quote or backslash. The finished document has three
        // top-level keys, interfaces, rgw and serverAssigned, and the factory answers such a
        // document with a root object.
        std::string text = R"({"interfaces":[{"id":0,"config":{"apDetails":{"password":")" + secret +
                           R"("}},"backupDetails":{"apDetails":{"password":")" + secret + R"("}}}],)"
                           R"("rgw":{"regPin":{"pin":")" + secret + R"("}},)"
                           R"("serverAssigned":{"security":{"moqToken":{"encoded":")" + secret + R"("}}}})";
        std::shared_ptr<qoJsonObj> root = QoJsonObjFactory().makeObj(text);
        // A failed ASSERT leaves only the lambda and not the test, so the log collected up to then
        // is still searched below. It also needs a function that returns void, so the lambda must
        // not return a value.
        ASSERT_TRUE(root);
        ASSERT_EQ(kRootObj, root->objType);
        QoRoot copy;
        // Both ways of copying run over the same target, so the nested classes that hold the
        // secret go through copyAll and copyValid alike.
        static_cast<QoRoot&>(*root).copyAll(copy);
        static_cast<QoRoot&>(*root).copyValid(copy);
        std::string written = jsonOf(copy);
        // This shows that the secret really travelled through parsing, copying and writing.
        // Without it, a document that lost the secret on the way would pass the log check for the
        // wrong reason.
        EXPECT_NE(std::string::npos, written.find(secret));
        QoInterfaceAPDetails details;
        details.setPassword(secret);
        QoToken token;
        token.setEncoded(secret);
        QoPasscode pin("regPin");
        pin.setPin(secret);
        // The returned texts are dropped on purpose-free terms: only what writing may leave in the
        // log matters for these three objects.
        jsonOf(details);
        jsonOf(token);
        jsonOf(pin);
    });
    EXPECT_EQ(std::string::npos, log.find(secret)) << log;
}

}  // namespace

namespace {

// The count constructor of every array class of the family gives places that hold fresh
// entries named by the element name, so later operations never meet an empty place.
template <class W, class E>
void expectFreshPlaces(std::vector<std::shared_ptr<E>> W::*list, const char* element) {
    // "x" names the wrapper and not its entries; the loop expects each entry to carry the element
    // name instead.
    W array(3, "x");
    // A failed ASSERT returns from this helper only, so the test goes on with the other wrappers.
    // The element text in the message tells which one failed.
    ASSERT_EQ(3u, (array.*list).size()) << element;
    for (const auto& entry : array.*list) {
        // The null check has to come before the next line, which follows the pointer.
        ASSERT_NE(nullptr, entry) << element;
        EXPECT_EQ(element, entry->getJsonWord());
    }
    // A count of zero must give an empty list, without a place added in reserve.
    W none(0, "x");
    EXPECT_TRUE((none.*list).empty()) << element;
}

TEST(NetworkArrays, CountConstructorFillsEveryPlace) {
    // Both template types are deduced from the pointer to member, which lets one helper serve
    // wrappers whose lists have different names. The second argument is the key of the entries and
    // may differ from the list's name, as with rgwDiagnostics and "diagnostics".
    expectFreshPlaces(&QoInterfaceScannedListWrapper::interfaceScannedList, "scannedList");
    expectFreshPlaces(&QoInterfacesWrapper::interfaces, "interfaces");
    expectFreshPlaces(&QoConnectedDevicesWrapper::connectedDevices, "connectedDevices");
    expectFreshPlaces(&QoConnectionManagementWrapper::connectionManagement, "connectionManagement");
    expectFreshPlaces(&QoRgwDiagnosticsWrapper::rgwDiagnostics, "diagnostics");
    expectFreshPlaces(&QoSiblingsWrapper::siblings, "siblings");
}

}  // namespace
