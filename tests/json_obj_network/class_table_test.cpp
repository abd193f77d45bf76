// One row per network and cloud class: its kind, default name, the document a fresh object
// writes and its key order. Every expectation is typed from the class's own table, not taken
// from the descriptions the classes are generated from, so a slip in a description shows here.

#include "../json_obj/class_table.h"

namespace {

using qotest::ClassRow;

#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

const std::vector<ClassRow>& rows() {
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

QO_CLASS_TABLE_TESTS(NetworkClassTable, rows(), 2024);

}  // namespace
