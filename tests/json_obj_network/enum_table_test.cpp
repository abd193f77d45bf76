// Every enumeration of the network and cloud classes: each enumerator with its value and text
// as the classes' tables give them, and the default a fresh object holds.
#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// Checks generated enumeration code against an expected table, one row per enumerated member. A
// macro wraps each class's static text-to-value and value-to-text functions, plus the construction
// of a fresh object, in type-erased callables, so that a single row type can serve many unrelated
// classes. The rows sit in one static table that feeds a parameterized suite, and each test body
// runs once per row. The tests share no mutable state and can run in any order, but they rely on
// two table rules: an entry's position equals its numeric value, and the "error" entry comes last.
struct EnumRow {
    // Made from string literals by the macro, so the pointer stays valid when the test framework
    // copies rows. It is also the source of the test's name suffix and therefore has to differ
    // between rows.
    const char* name;
    // Text to value. The result is widened to int because each class has its own enum type, and a
    // common type is needed to store and compare them here.
    std::function<int(const std::string&)> hash;
    // Value to text. It takes a plain int, so the tests can also pass numbers that match no
    // enumerator, such as -1 or 99.
    std::function<std::string(int)> text;
    // Builds a new object on each call, so no test can see a value left behind by another.
    std::function<std::pair<int, bool>()> fresh;  // a fresh object's value and valid flag
    // Kept separately from the list because the default need not be the first entry: for
    // networkStatus it is "disabled", at position 1, and for addressType it is the "error" entry
    // itself.
    int defaultValue;
    // The order matters: entry i must carry the value i, and the final entry must be "error". The
    // tests take the fallback value from the list's size, so a missing or misplaced entry shifts
    // what they expect.
    std::vector<std::pair<int, const char*>> values;  // enumerator and text, in table order
};

// The test framework finds this overload through the argument's namespace, so it has to stay in
// the same namespace as EnumRow. With it, a failure names the row; without it, the parameter would
// be printed as raw bytes.
void PrintTo(const EnumRow& row, std::ostream* out) { *out << row.name; }

// Builds one row by token pasting. With Tag NetworkStatus and member networkStatus it calls
// hashNetworkStatus and getNetworkStatusStr, casts through networkStatusEnum, and reads
// object.networkStatus. Tag and member therefore differ in the case of the first letter and must
// both match the class's spelling, or the row does not compile. The value list is variadic because
// the preprocessor splits at commas inside braces; __VA_ARGS__ puts the pieces together again. The
// lambdas capture nothing, so a row holds no reference to its surroundings.
#define ENUM_ROW(C, Tag, member, defaultEnumerator, ...)                                    \
    EnumRow {                                                                               \
        #C "::" #member, [](const std::string& s) { return static_cast<int>(C::hash##Tag(s)); }, \
            [](int v) { return std::string(C::get##Tag##Str(static_cast<C::member##Enum>(v))); }, \
            [] {                                                                            \
                C object;                                                                   \
                return std::make_pair(static_cast<int>(object.member.m_data), object.member.m_valid); \
            },                                                                              \
            C::defaultEnumerator, { __VA_ARGS__ }                                           \
    }

const std::vector<EnumRow>& rows() {
    using S = QoInterfaceStatus;
    using AP = QoInterfaceAPDetails;
    using IC = QoInterfaceConfig;
    using WD = QoWifiDirectConfig;
    using D = QoAPDetails;
    using NV = QoNmVumwifi;
    using NN = QoNmDbusNotifications;
    using RS = QoRemoteStatus;
    using RC = QoRgwCommand;
    // Built once, on the first call, and constant afterwards, so the returned reference stays
    // valid. A new enumerator belongs at the position of its numeric value, ahead of "error". The
    // listed order is not always alphabetical or default-first: sysIdAssigned starts with its
    // default, while vumService has its default second.
    static const std::vector<EnumRow> table = {
        ENUM_ROW(S, NetworkStatus, networkStatus, kNetworkStatusDisabled,
                 {S::kNetworkStatusEnabled, "enabled"}, {S::kNetworkStatusDisabled, "disabled"},
                 {S::kNetworkStatusError, "error"}),
        ENUM_ROW(S, IpConfig, ipConfig, kIpConfigDhcp, {S::kIpConfigNone, "none"}, {S::kIpConfigStatic, "static"},
                 {S::kIpConfigDhcp, "dhcp"}, {S::kIpConfigError, "error"}),
        ENUM_ROW(AP, Security, security, kSecurityError, {AP::kSecurityOpen, "Open"}, {AP::kSecurityWEP, "WEP"},
                 {AP::kSecurityWPAPersonal, "WPA-Personal"}, {AP::kSecurityWPAEnterprise, "WPA-Enterprise"},
                 {AP::kSecurityWPA2Personal, "WPA2-Personal"}, {AP::kSecurityWPA2Enterprise, "WPA2-Enterprise"},
                 {AP::kSecurityError, "error"}),
        ENUM_ROW(IC, Command, command, kCommandUnknown, {IC::kCommandEnable, "enable"},
                 {IC::kCommandDisable, "disable"}, {IC::kCommandAssociate, "associate"},
                 {IC::kCommandDisassociate, "disassociate"}, {IC::kCommandScan, "scan"},
                 {IC::kCommandConfigureStatic, "configureStatic"}, {IC::kCommandRefreshIpConfig, "refreshIpConfig"},
                 {IC::kCommandUnknown, "unknown"}, {IC::kCommandError, "error"}),
        ENUM_ROW(QoInterfaces, AdapterType, adapterType, kAdapterTypeUnknown,
                 {QoInterfaces::kAdapterTypeEthernet, "ethernet"}, {QoInterfaces::kAdapterTypeOpenvpn, "openvpn"},
                 {QoInterfaces::kAdapterTypeWifi, "wifi"}, {QoInterfaces::kAdapterTypeUnknown, "unknown"},
                 {QoInterfaces::kAdapterTypeError, "error"}),
        ENUM_ROW(QoInterfaceWiFiStatus, Status, status, kStatusDisassociated,
                 {QoInterfaceWiFiStatus::kStatusDisassociated, "disassociated"},
                 {QoInterfaceWiFiStatus::kStatusAssociated, "associated"}, {QoInterfaceWiFiStatus::kStatusError, "error"}),
        ENUM_ROW(WD, Command, command, kCommandUnknown, {WD::kCommandWifiDirectEnable, "wifiDirectEnable"},
                 {WD::kCommandWifiDirectDisable, "wifiDirectDisable"}, {WD::kCommandResetPinRequest, "resetPinRequest"},
                 {WD::kCommandSetSSID, "setSSID"}, {WD::kCommandBroadcastSSID, "broadcastSSID"},
                 {WD::kCommandHideSSID, "hideSSID"}, {WD::kCommandStopWifiDirect, "stopWifiDirect"},
                 {WD::kCommandUnknown, "unknown"}, {WD::kCommandError, "error"}),
        ENUM_ROW(D, Status, status, kStatusON, {D::kStatusON, "ON"}, {D::kStatusOFF, "OFF"}, {D::kStatusError, "error"}),
        ENUM_ROW(D, SsidBroadcastStatus, ssidBroadcastStatus, kSsidBroadcastStatusOn,
                 {D::kSsidBroadcastStatusOn, "on"}, {D::kSsidBroadcastStatusOff, "off"},
                 {D::kSsidBroadcastStatusError, "error"}),
        ENUM_ROW(D, PopupStatus, popupStatus, kPopupStatusHide, {D::kPopupStatusHide, "hide"},
                 {D::kPopupStatusShow, "show"}, {D::kPopupStatusError, "error"}),
        ENUM_ROW(D, P2pStatus, p2pStatus, kP2pStatusNotStarted, {D::kP2pStatusUnknown, "unknown"},
                 {D::kP2pStatusNotStarted, "notStarted"}, {D::kP2pStatusStarted, "started"},
                 {D::kP2pStatusError, "error"}),
        ENUM_ROW(QoConnectedDevice, Status, status, kStatusINACTIVE, {QoConnectedDevice::kStatusACTIVE, "ACTIVE"},
                 {QoConnectedDevice::kStatusINACTIVE, "INACTIVE"}, {QoConnectedDevice::kStatusError, "error"}),
        ENUM_ROW(QoConnectedDeviceInfo, DeviceStatus, deviceStatus, kDeviceStatusINACTIVE,
                 {QoConnectedDeviceInfo::kDeviceStatusINACTIVE, "INACTIVE"},
                 {QoConnectedDeviceInfo::kDeviceStatusIDLE, "IDLE"},
                 {QoConnectedDeviceInfo::kDeviceStatusACTIVE, "ACTIVE"},
                 {QoConnectedDeviceInfo::kDeviceStatusError, "error"}),
        ENUM_ROW(NV, State, state, kStateIdle, {NV::kStateIdle, "idle"}, {NV::kStateGroupStarted, "groupStarted"},
                 {NV::kStateConnected, "connected"}, {NV::kStateDisconnected, "disconnected"},
                 {NV::kStateError, "error"}),
        ENUM_ROW(NV, Command, command, kCommandUnknown, {NV::kCommandUnknown, "unknown"},
                 {NV::kCommandStatus, "status"}, {NV::kCommandCloseConnection, "closeConnection"},
                 {NV::kCommandEndSession, "endSession"}, {NV::kCommandRestartAvahi, "restartAvahi"},
                 {NV::kCommandDoNetworkRecovery, "doNetworkRecovery"}, {NV::kCommandError, "error"}),
        ENUM_ROW(NV, Mode, mode, kModeUnknown, {NV::kModeUnknown, "unknown"}, {NV::kModeP2pGroupOwner, "p2pGroupOwner"},
                 {NV::kModeP2pClient, "p2pClient"}, {NV::kModeError, "error"}),
        ENUM_ROW(NN, SignalType, signalType, kSignalTypeUnknown, {NN::kSignalTypeUnknown, "unknown"},
                 {NN::kSignalTypeScanDone, "scanDone"}, {NN::kSignalTypeNetworkAdded, "networkAdded"},
                 {NN::kSignalTypeNetworkRemoved, "networkRemoved"}, {NN::kSignalTypeP2pDeviceFound, "p2pDeviceFound"},
                 {NN::kSignalTypeP2pDeviceLost, "p2pDeviceLost"}, {NN::kSignalTypeP2pGroupStarted, "p2pGroupStarted"},
                 {NN::kSignalTypeP2pGroupRemoved, "p2pGroupRemoved"}, {NN::kSignalTypeP2pPeerJoined, "p2pPeerJoined"},
                 {NN::kSignalTypeP2pPeerDisconnected, "p2pPeerDisconnected"}, {NN::kSignalTypeReadRssi, "readRssi"},
                 {NN::kSignalTypeAutoConnect, "autoConnect"}, {NN::kSignalTypeError, "error"}),
        ENUM_ROW(RS, SysIdAssigned, sysIdAssigned, kSysIdAssignedInterrogation_fail,
                 {RS::kSysIdAssignedInterrogation_fail, "interrogation_fail"}, {RS::kSysIdAssignedAssigned, "assigned"},
                 {RS::kSysIdAssignedError, "error"}),
        ENUM_ROW(RS, VumService, vumService, kVumServiceUnreachable, {RS::kVumServiceReachable, "reachable"},
                 {RS::kVumServiceUnreachable, "unreachable"}, {RS::kVumServiceError, "error"}),
        ENUM_ROW(RS, EthStatus, ethStatus, kEthStatusNot_connected, {RS::kEthStatusNot_connected, "not_connected"},
                 {RS::kEthStatusConnected, "connected"}, {RS::kEthStatusError, "error"}),
        ENUM_ROW(RS, InetAvailable, inetAvailable, kInetAvailableNot_available,
                 {RS::kInetAvailableNot_available, "not_available"}, {RS::kInetAvailableAvailable, "available"},
                 {RS::kInetAvailableError, "error"}),
        ENUM_ROW(RS, RemoteWebserverType, remoteWebserverType, kRemoteWebserverTypeDev,
                 {RS::kRemoteWebserverTypeProd, "prod"}, {RS::kRemoteWebserverTypeDev, "dev"},
                 {RS::kRemoteWebserverTypeQa, "qa"}, {RS::kRemoteWebserverTypeQaAlpha, "qaAlpha"},
                 {RS::kRemoteWebserverTypeFt, "ft"}, {RS::kRemoteWebserverTypeError, "error"}),
        ENUM_ROW(RS, TunnelIpSet, tunnelIpSet, kTunnelIpSetOpenvpn_fail, {RS::kTunnelIpSetTun_ip_set, "tun_ip_set"},
                 {RS::kTunnelIpSetOpenvpn_fail, "openvpn_fail"}, {RS::kTunnelIpSetCert_exp, "cert_exp"},
                 {RS::kTunnelIpSetError, "error"}),
        ENUM_ROW(RS, IpAssigned, ipAssigned, kIpAssignedNot_assigned, {RS::kIpAssignedAssigned, "assigned"},
                 {RS::kIpAssignedNot_assigned, "not_assigned"}, {RS::kIpAssignedError, "error"}),
        ENUM_ROW(RS, SysRegistered, sysRegistered, kSysRegisteredUnregistered,
                 {RS::kSysRegisteredUnregistered, "unregistered"}, {RS::kSysRegisteredRegistered, "registered"},
                 {RS::kSysRegisteredError, "error"}),
        ENUM_ROW(RS, RmtServerOnline, rmtServerOnline, kRmtServerOnlineNo_ip_addr,
                 {RS::kRmtServerOnlineNo_ip_addr, "no_ip_addr"}, {RS::kRmtServerOnlineSrvr_online, "srvr_online"},
                 {RS::kRmtServerOnlineError, "error"}),
        ENUM_ROW(QoRgw, AapState, aapState, kAapStateUnregistered, {QoRgw::kAapStateUnregistered, "unregistered"},
                 {QoRgw::kAapStateRegistering, "registering"}, {QoRgw::kAapStateRegistered, "registered"},
                 {QoRgw::kAapStateBinding, "binding"}, {QoRgw::kAapStateBound, "bound"},
                 {QoRgw::kAapStateError, "error"}),
        ENUM_ROW(RC, Code, code, kCodeNoCmd, {RC::kCodeSubscribe, "subscribe"}, {RC::kCodePingRefresh, "pingRefresh"},
                 {RC::kCodeGetPIN, "getPIN"}, {RC::kCodeBindHVAC, "bindHVAC"}, {RC::kCodeGetTime, "getTime"},
                 {RC::kCodeGetFirmwareList, "getFirmwareList"}, {RC::kCodeGetUrls, "getUrls"},
                 {RC::kCodeNoCmd, "noCmd"}, {RC::kCodeError, "error"}),
        ENUM_ROW(QoRgwDiagnostics, AddressType, addressType, kAddressTypeError,
                 {QoRgwDiagnostics::kAddressTypeIpv4, "ipv4"}, {QoRgwDiagnostics::kAddressTypeIpv6, "ipv6"},
                 {QoRgwDiagnostics::kAddressTypeError, "error"}),
        ENUM_ROW(QoServerAssigned, ClaimStatus, claimStatus, kClaimStatusUnclaimed,
                 {QoServerAssigned::kClaimStatusUnknown, "unknown"}, {QoServerAssigned::kClaimStatusUnclaimed, "unclaimed"},
                 {QoServerAssigned::kClaimStatusClaimed, "claimed"}, {QoServerAssigned::kClaimStatusError, "error"}),
        ENUM_ROW(QoToken, Type, type, kTypePin, {QoToken::kTypeUser, "user"}, {QoToken::kTypePin, "pin"},
                 {QoToken::kTypeDevice, "device"}, {QoToken::kTypeCertificate, "certificate"},
                 {QoToken::kTypeUnknown, "unknown"}, {QoToken::kTypeError, "error"}),
        ENUM_ROW(QoSibling, IpAddressType, ipAddressType, kIpAddressTypeIpv4, {QoSibling::kIpAddressTypeIpv4, "ipv4"},
                 {QoSibling::kIpAddressTypeIpv6, "ipv6"}, {QoSibling::kIpAddressTypeError, "error"}),
        ENUM_ROW(QoSibling, LinkState, linkState, kLinkStateDown, {QoSibling::kLinkStateUp, "up"},
                 {QoSibling::kLinkStateStale, "stale"}, {QoSibling::kLinkStateDown, "down"},
                 {QoSibling::kLinkStateError, "error"}),
    };
    return table;
}

// Takes the text by value and changes that copy, so the caller's table text is untouched.
// Characters without case, such as the hyphen and the digit in "WPA2-Personal", come back as they
// were.
std::string withCase(std::string text, bool upper) {
    for (char& c : text) {
        // The character functions are defined only for values of unsigned char and EOF. Where char
        // is signed, a byte above 127 would otherwise arrive as a negative number.
        int ch = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(ch) : std::tolower(ch));
    }
    return text;
}

// The fixture adds no members or set-up; it exists to give the parameterized tests a suite name
// and a row type.
class NetworkEnums : public testing::TestWithParam<EnumRow> {};

TEST_P(NetworkEnums, EveryEnumeratorWithItsTextAndValue) {
    const EnumRow& row = GetParam();
    // Signed, so that the loop index can be compared directly with the int values stored in the
    // row.
    const int count = static_cast<int>(row.values.size());
    for (int i = 0; i < count; ++i) {
        const auto& value = row.values[static_cast<size_t>(i)];
        // Pins the numbering to 0, 1, 2 and so on without gaps. For networkStatus this means
        // enabled 0, disabled 1, error 2, so inserting an enumerator in the middle of a class
        // shows up here even if all texts still convert correctly.
        EXPECT_EQ(i, value.first) << value.second;
        EXPECT_EQ(value.first, row.hash(value.second)) << value.second;
        // One side is a std::string, so this compares characters and not pointers. Together with
        // the check above it proves the round trip for the entry: text to value and back to the
        // same text.
        EXPECT_EQ(value.second, row.text(value.first));
    }
    // Both sides are C strings, which EXPECT_EQ would compare by address. The call to back() needs
    // a non-empty list, which every row in the table has.
    EXPECT_STREQ("error", row.values.back().second);
}

TEST_P(NetworkEnums, AnyOtherTextIsTheLastValueAndAnyOtherValueWritesError) {
    const EnumRow& row = GetParam();
    // The value of the "error" entry, by the numbering rule the first test checks. For
    // networkStatus, with three entries, it is 2.
    const int last = static_cast<int>(row.values.size()) - 1;
    // Empty text gets no special treatment: it falls back like an unknown word and does not select
    // the default. The next check shows that the literal word "error" gives the same number, so a
    // caller cannot tell the two apart from the value alone.
    EXPECT_EQ(last, row.hash(""));
    EXPECT_EQ(last, row.hash("error"));
    EXPECT_EQ(last, row.hash("no such text"));
    // The comparison is exact: the same word in other case is no text of the table.
    for (const auto& value : row.values) {
        // Both directions are needed because the tables mix styles: "ON" changes only when
        // lowered, "enabled" only when raised, and "Open" changes either way.
        for (bool upper : {true, false}) {
            std::string other = withCase(value.second, upper);
            // A word already in the requested case comes back unchanged and rightly maps to its
            // own value, so it has to be left out. "enabled" in lower case is still 0, while
            // "ENABLED" must give 2.
            if (other != value.second) {
                EXPECT_EQ(last, row.hash(other)) << other;
            }
        }
        // Text is not trimmed before the lookup: "enabled " with a trailing space must give the
        // fallback and not 0.
        EXPECT_EQ(last, row.hash(std::string(value.second) + " ")) << value.second;
    }
    // The first number past the table, 3 for networkStatus. Writing it and reading it back does
    // not restore it: 3 becomes "error", which converts to 2.
    EXPECT_EQ("error", row.text(last + 1));
    EXPECT_EQ("error", row.text(-1));
    // Well beyond the longest list in the table, signalType, whose values end at 12.
    EXPECT_EQ("error", row.text(99));
}

TEST_P(NetworkEnums, FreshObjectHoldsTheDefaultNotValid) {
    const EnumRow& row = GetParam();
    // Called once, so both checks look at the same object's value and flag.
    std::pair<int, bool> fresh = row.fresh();
    EXPECT_EQ(row.defaultValue, fresh.first);
    // A default is present but not marked as set, so the value alone does not show whether a field
    // was supplied. An object with networkStatus explicitly disabled and a fresh one both hold 1;
    // the flag is what can distinguish them.
    EXPECT_FALSE(fresh.second);
}

// ValuesIn copies the rows, and the lambda supplies the suffix that replaces the default numeric
// index in each test's name. Suffixes must be unique within the suite, so two rows may not use the
// same class argument and member.
INSTANTIATE_TEST_SUITE_P(Enumerations, NetworkEnums, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<EnumRow>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // Test name suffixes may not contain characters such as colons,
                                 // so "S::networkStatus" becomes "SnetworkStatus". Dropping
                                 // characters could make two different names equal, which matters
                                 // when choosing a new alias.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

}  // namespace
