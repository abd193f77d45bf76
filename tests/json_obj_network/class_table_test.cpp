// One row per network and cloud class: its kind, default name, the document a fresh object
// writes and its key order. Every expectation is typed from the class's own table, not taken
// from the descriptions the classes are generated from, so a slip in a description shows here.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"

namespace {

// One class under test: two ways to build it, then what is expected of it. The builders return the
// base class so that classes of different types fit into one table, and they are functions so that
// each test works on an object of its own.
struct ClassRow {
    const char* cls;
    std::function<std::shared_ptr<qoJsonObj>()> byName;         // C()
    std::function<std::shared_ptr<qoJsonObj>(void*)> fromNode;  // C(node, default name)
    int kind;
    const char* defaultName;
    const char* freshDocument;
    bool readsOwnNode;  // an array entry: reads the node it is given, not its own key in it
    // Keys in key order; "{}" after a key marks a child, "[]" an array.
    std::vector<std::string> keys;
};

// GoogleTest finds this function by the type of its argument and uses it to name the row in a
// failure. Without it the row would be shown as raw bytes.
void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.cls; }

// The class name serves as printed text and as the type in both builders. The node builder asks a
// default-built object for the name, so the defaultName column has no part in the reading. The
// other columns go through __VA_ARGS__ because braces do not keep the preprocessor from splitting
// the key list at its commas.
#define ROW(C, ...)                                                                              \
    ClassRow {                                                                                   \
        #C, [] { return std::shared_ptr<qoJsonObj>(std::make_shared<C>()); },                    \
            [](void* node) {                                                                     \
                return std::shared_ptr<qoJsonObj>(std::make_shared<C>(node, C().getJsonWord())); \
            },                                                                                   \
            __VA_ARGS__                                                                          \
    }

// The table is built on the first call and lives until the program ends, so the reference may be
// kept and it does not matter how early the suite asks for its rows.
const std::vector<ClassRow>& rows() {
    // Keys stand in the order in which the class writes them, which is not alphabetical. The
    // wrappers have an empty list because their content is an array, and they share the default
    // name of their entry class: "siblings" belongs to both QoSiblings and QoSiblingsWrapper, so
    // the name alone does not tell the two apart.
    static const std::vector<ClassRow> table = {
        // Interfaces
        ROW(QoInterfaceStatus, 49, "status", R"({"interfaces":[{"":{"status":{}}}]})", false,
            {"macAddr", "ssid", "dns2", "rssi", "subnetMask", "networkStatus", "channel", "dns", "ip", "router",
             "bitRate", "speed", "ipConfig"}),
        ROW(QoInterfaceDiagnostics, 45, "diagnostics", R"({"interfaces":[{"":{"diagnostics":{}}}]})", false,
            {"ssid", "bssid", "txByteCount", "rxByteCount", "ip4addr", "txPacketCount", "rxPacketCount"}),
        ROW(QoInterfaceAPDetails, 42, "apDetails", R"({"interfaces":[{"":{"apDetails":{}}}]})", false,
            {"rssi", "security", "password", "ssid", "bssid"}),
        ROW(QoInterfaceScannedList, 47, "scannedList", R"({"interfaces":[{"scannedList":{}}]})", true,
            {"apDetails{}", "id"}),
        ROW(QoInterfaceScannedListWrapper, 48, "scannedList", R"({"interfaces":[{"scannedList":[]}]})", false, {}),
        ROW(QoInterfaceBackupDetails, 43, "backupDetails", R"({"interfaces":[{"backupDetails":{}}]})", false,
            {"apDetails{}", "networkStatus{}"}),
        ROW(QoInterfaceConfig, 44, "config", R"({"interfaces":[{"config":{}}]})", false,
            {"command", "apDetails{}", "staticConfig{}"}),
        ROW(QoInterfacesWrapper, 52, "interfaces", R"({"interfaces":[]})", false, {}),
        ROW(QoInterfaces, 51, "interfaces", "{}", true,
            {"info{}", "wifiStatus{}", "backupDetails{}", "scannedList[]", "config{}", "id", "adapterType"}),
        ROW(QoInterfaceInfo, 46, "info", R"({"interfaces":[{"info":{}}]})", false,
            {"status{}", "apDetails{}", "diagnostics{}"}),
        ROW(QoInterfaceWiFiStatus, 50, "wifiStatus", R"({"interfaces":[{"wifiStatus":{}}]})", false, {"status"}),
        // Wi-Fi Direct and its connected devices
        ROW(QoWifiDirect, 88, "wifiDirect", R"({"wifiDirect":{}})", false, {"APDetails{}", "wifiDirectConfig{}"}),
        ROW(QoWifiDirectConfig, 89, "wifiDirectConfig", R"({"system":{"":{"wifiDirectConfig":{}}}})", false,
            {"command", "value"}),
        ROW(QoAPDetails, 90, "APDetails", R"({"system":{"":{"APDetails":{}}}})", false,
            {"status", "numberOfConnections", "ssid", "ssidBroadcastStatus", "p2pSubnetMask", "connectedDevices[]",
             "popupStatus", "mac", "p2pIp", "mode", "p2pStatus"}),
        ROW(QoConnectedDevice, 85, "connectedDevice",
            R"({"system":{"wifiDirect":{"APDetails":{"connectedDevices":[{"connectedDevice":{}}]}}}})", false,
            {"status", "mac", "numberOfSessions", "deviceInfo", "disconnectReq"}),
        ROW(QoConnectedDevices, 86, "connectedDevices", R"({"system":{"wifiDirect":{"":{"connectedDevices":{}}}}})",
            true, {"connectedDevice{}", "id"}),
        ROW(QoConnectedDevicesWrapper, 87, "connectedDevices",
            R"({"system":{"wifiDirect":{"":{"connectedDevices":[]}}}})", false, {}),
        // Connection management
        ROW(QoConnectedDeviceInfo, 94, "connectedDeviceInfo", R"({"connectionManagement":[{"connectedDeviceInfo":{}}]})",
            false, {"deviceIp", "deviceMac", "deviceTimeoutCount", "priorityNumber", "deviceStatus", "numberOfSessions"}),
        ROW(QoConnectionManagement, 96, "connectionManagement", "{}", true, {"connectedDeviceInfo{}", "id"}),
        ROW(QoConnectionManagementWrapper, 95, "connectionManagement", R"({"connectionManagement":[]})", false, {}),
        // Network-manager Wi-Fi nodes
        ROW(QoNmVumwifi, 64, "nmVumwifi", R"({"nmVumwifi":{}})", false,
            {"serviceType", "p2pClientIp", "serialNumber", "localHostName", "state", "command", "mode", "portNumber",
             "p2pGroupOwnerIp", "subnetMask"}),
        ROW(QoNmDbusNotifications, 63, "nmDbusNotifications", R"({"nmDbusNotifications":{}})", false,
            {"status", "objPath", "signalType"}),
        // Remote status
        ROW(QoRemoteStatus, 127, "remoteStatus", R"({"remoteStatus":{}})", false,
            {"sysIdAssigned", "vumService", "ethStatus", "inetAvailable", "remoteWebserverType", "tunnelIpSet",
             "ipAssigned", "sysRegistered", "rmtServerOnline"}),
        // Remote gateway node
        ROW(QoRgw, 116, "rgw", R"({"rgw":{}})", false,
            {"status{}", "regPin{}", "command{}", "aapState", "diagnostics[]", "configSec{}"}),
        ROW(QoRgwStatus, 121, "status", R"({"status":{}})", false,
            {"relayServerConnected", "internetStatus", "pingInProgress", "rgwUp"}),
        ROW(QoRgwCommand, 117, "command", R"({"command":{}})", false, {"code", "payload"}),
        ROW(QoRgwConfigSec, 118, "configSec", R"({"configSec":{}})", false,
            {"connectTimeout", "pingDuration", "longPollTime", "shortPollRemUser", "weatherEpId", "respTimeout",
             "shortPollPeriod", "relayServerPort", "backOffTime", "pingUrl", "pingInterval", "maxConnectAttempts",
             "relayServerUrl", "urlsConfigured", "connectRetryPeriod"}),
        ROW(QoRgwDiagnostics, 119, "diagnostics", R"({"diagnostics":{}})", true,
            {"remotePort", "addressType", "localPort", "connName", "remoteAddress", "localAddress", "activeOpens", "id",
             "attemptFails"}),
        ROW(QoRgwDiagnosticsWrapper, 120, "diagnostics", R"({"diagnostics":[]})", false, {}),
        // Server-assigned node
        ROW(QoServerAssigned, 124, "serverAssigned", R"({"serverAssigned":{}})", false,
            {"claimStatus", "urlsSec{}", "identities{}", "security{}"}),
        ROW(QoUrlsSec, 126, "urlsSec", R"({"urlsSec":{}})", false, {"dataUpload", "firmwareDownload", "notification"}),
        ROW(QoIdentities, 122, "identities", R"({"identities":{}})", false, {"sysId", "pin{}"}),
        ROW(QoSecurity, 123, "security", R"({"security":{}})", false,
            {"userToken{}", "certificateToken{}", "moqToken{}"}),
        ROW(QoToken, 125, "token", R"({"serverAssigned":{"":{"token":{}}}})", false,
            {"type", "issueTime", "expiryTime", "encoded"}),
        // Siblings
        ROW(QoSibling, 54, "sibling", R"({"siblings":[{"sibling":{}}]})", false,
            {"ipAddressType", "timeAdded", "identifier", "linkState", "linkUpCount", "systemName", "nodePresent",
             "portNumber", "groupCountTracker", "ipAddress"}),
        ROW(QoSiblings, 53, "siblings", "{}", true, {"sibling{}", "selfIdentifier", "id"}),
        ROW(QoSiblingsWrapper, 55, "siblings", R"({"siblings":[]})", false, {}),
    };
    return table;
}

// Takes the mark off an entry: "apDetails{}" gives "apDetails", while "rssi" comes back as it is.
// The size check comes first because size() - 2 would wrap round for an entry shorter than two
// characters; two-letter keys such as "id" and "ip" simply pass through.
std::string keyOf(const std::string& entry) {
    if (entry.size() > 2 && (entry.compare(entry.size() - 2, 2, "{}") == 0 ||
                             entry.compare(entry.size() - 2, 2, "[]") == 0)) {
        return entry.substr(0, entry.size() - 2);
    }
    return entry;
}

// Turns the mark into the node type of the JSON library, so that it can be compared with
// json_type. The -1 means a plain member; callers test for >= 0 and leave the type of such a
// member unchecked.
int kindOf(const std::string& entry) {
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "{}") == 0) return JSON_NODE;
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "[]") == 0) return JSON_ARRAY;
    return -1;
}

// The fixture holds no state; it only hands a row to each of the two tests below.
class NetworkClassTable : public testing::TestWithParam<ClassRow> {};

TEST_P(NetworkClassTable, KindDefaultNameAndFreshDocument) {
    const ClassRow& row = GetParam();
    std::shared_ptr<qoJsonObj> object = row.byName();
    // The kind is compared with the number typed in the table, so a renumbered kind fails here
    // even if its name is unchanged.
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.defaultName, object->getJsonWord());
    std::string text;
    // The row knows the object only by its base class, so toJson is reached through the visitor
    // and a generic lambda. A false result ends the test, since comparing a text that was never
    // filled would only mislead.
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.freshDocument, text);
}

// Every key, written in a shuffled order and among a key the class does not know, comes
// back in key order; children and arrays come back as objects and arrays.
TEST_P(NetworkClassTable, WritesEveryKeyInKeyOrder) {
    const ClassRow& row = GetParam();
    // A wrapper has no keys of its own, so its row passes here without any check.
    if (row.keys.empty()) return;
    std::vector<std::string> shuffled = row.keys;
    shuffled.push_back("zzNotAKeyOfThisClass");
    // The fixed seed gives the same order on every run. A different standard library may shuffle
    // differently, since the standard leaves open how std::shuffle uses the generator; the text
    // printed on failure shows the order that was used.
    std::mt19937 random(2024);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string members;
    for (const std::string& entry : shuffled) {
        if (!members.empty()) members += ",";
        int kind = kindOf(entry);
        // For example, "apDetails{}" becomes "apDetails":{}, "scannedList[]" becomes
        // "scannedList":[] and "id" becomes "id":1. Fields that hold texts or enumerations get the
        // 1 as well: values are not compared, and it is enough that the key is read and written
        // again.
        members += "\"" + keyOf(entry) + "\":" + (kind == JSON_NODE ? "{}" : kind == JSON_ARRAY ? "[]" : "1");
    }
    std::string name = row.byName()->getJsonWord();
    // An array entry reads its members straight from the node it is given, so they stand at the
    // top. The other classes look for their own key first and need one more level, as in
    // {"status":{...}}. With the wrong form no member would be found.
    std::string text = row.readsOwnNode ? "{" + members + "}" : "{\"" + name + "\":{" + members + "}}";
    Doc doc(text);
    ASSERT_TRUE(doc.ok()) << text;
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());

    JSONNODE* node = nullptr;
    // toJsonNode is used instead of toJson because the keys are then direct members, without the
    // path around the object. The visitor's result is not tested here; a node that stays null is
    // caught by the assertion that follows.
    qo_json_obj_visit(*object, [&node](auto& o) { node = static_cast<JSONNODE*>(o.toJsonNode()); });
    ASSERT_NE(nullptr, node);
    std::vector<std::string> written;
    for (size_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        // json_name returns a copy that has to be released with json_free, so the text goes into a
        // std::string first.
        json_char* key = json_name(member);
        written.push_back(key);
        json_free(key);
        // An object could write more keys than the row lists. The bound keeps the lookup inside
        // the row, and the surplus key then shows in the comparison of the two lists. Types are
        // compared by position, so a wrong order may be reported here as well.
        if (i < row.keys.size() && kindOf(row.keys[i]) >= 0) {
            EXPECT_EQ(kindOf(row.keys[i]), json_type(member)) << row.cls << " " << written.back();
        }
    }
    // The test owns the node tree and releases it here. The members were only borrowed from it,
    // which is why keys and types are taken before this point.
    json_delete(node);
    std::vector<std::string> expected;
    for (const std::string& entry : row.keys) expected.push_back(keyOf(entry));
    // Comparing whole lists covers order, missing keys and surplus ones at once, so the unknown
    // key added above must have been dropped on reading.
    EXPECT_EQ(expected, written) << text;
}

// The class name becomes part of the test name, so the tests of one class can be chosen with a
// filter. GoogleTest wants these names unique, which holds as long as each class has a single row.
INSTANTIATE_TEST_SUITE_P(Classes, NetworkClassTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.cls); });

}  // namespace
