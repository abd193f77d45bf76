// What the boards report about the whole system: door and box temperature, operating mode,
// screen lock, protected data, product-load time, remote status and the compatible
// version with its feature flags; and what they ask of the controller (factory reset,
// registration PIN).
#include <syslog.h>

#include <cmath>

#include "JEKBUS.h"
#include "qo_compatible_feature.h"
#include "qo_compatible_features.h"
#include "qo_compatible_features_wrapper.h"
#include "qo_log_redact.h"
#include "qo_passcode.h"
#include "qo_private_node.h"
#include "qo_remote_connection.h"
#include "qo_rgw.h"
#include "qo_rgw_command.h"
#include "unit_data_util.h"

namespace {

// Picked by position: the code column does not take part.
const char* const RemoteStatusStr[29] = {
    "eKD connected",
    "eKD not connected",
    "eKD Running",
    "Watchdog Reset",
    "Heartbeat Fail",
    "eKD Communicating",
    "Version Mismatch",
    "No Handshake",
    "Ethernet Connected",
    "No Ethernet Cable",
    "IP Address Assigned",
    "No IP Address Set",
    "Internet Available",
    "Ping Failure",
    "Remote Server Online",
    "Cannot Resolve Server",
    "Tunnel IP Set",
    "Open VPN Fail",
    "Certificate Expired",
    "eKD Services Fail",
    "System ID Assigned",
    "Interrogate Fail",
    "System Registered",
    "System Not Registered - Dev",
    "System Not Registered - QA",
    "System Not Registered - QA_Alpha",
    "System Not Registered - FT",
    "System Not Registered - Prod",
    "Not Supported",
};

// Pairs an operating mode with the sub-state published beside it.
struct ModeRow {
    QoSystemStatus::operatingModeEnum mode;
    int subState;  // -1: none
};
// Indexed by the mode number in the board's record, so the row order is part of the protocol with
// the boards: 3 is defrost, 11 is service. A new mode goes at the end.
const ModeRow kModes[12] = {
    {QoSystemStatus::kOperatingModeOff, QoSystemStatus::kSubStateOFF},
    {QoSystemStatus::kOperatingModeCooling, QoSystemStatus::kSubStateCOOLING},
    {QoSystemStatus::kOperatingModePumpdown, 12},
    {QoSystemStatus::kOperatingModeDefrost, QoSystemStatus::kSubStateDEFROST},
    {QoSystemStatus::kOperatingModeDrain, QoSystemStatus::kSubStateDRAIN},
    {QoSystemStatus::kOperatingModeDelay, QoSystemStatus::kSubStateDELAY},
    {QoSystemStatus::kOperatingModeBoxLoad, 15},
    {QoSystemStatus::kOperatingModeManualEXV, -1},
    {QoSystemStatus::kOperatingModeContingencyActive, -1},
    {QoSystemStatus::kOperatingModeFactoryRunTest, 17},
    {QoSystemStatus::kOperatingModeRefreeze, -1},
    {QoSystemStatus::kOperatingModeService, 16},
};

}  // namespace

// Reads a string of decimal digits and keeps the low 8 bits, so "300" gives 44. Signs, blanks and
// an empty string are refused, and then *address is not written. The limit of 9 digits keeps the
// sum within a 32-bit unsigned long.
bool unit_decimal_low8(const std::string& text, uint8_t* address) {
    if (text.empty() || text.size() > 9) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (unsigned long)(c - '0');
    }
    *address = (uint8_t)(value & 0xFF);
    return true;
}

// Publishes the fragment alone, not the whole held system; with merge its valid fields are also
// copied into held. The format must contain exactly one %s, which receives the JSON text.
void unit_publish_system(QoSystem& held, JekbusBroker& broker, const QoSystem& fragment, bool merge, int level,
                         const char* format) {
    std::string text;
    fragment.toJson(text);
    if (merge) fragment.copyValid(held);
    syslog(level, format, text.c_str());
    broker.publish(text);
}

// Publishes door and temperature only on a real change: no temperature held yet, a different door
// state, or a move of more than 0.1 degree Fahrenheit. From 35.0, a reading of 35.05 gives 0.5 and
// is passed over, while 35.2 gives about 2 and goes out.
FrameResult JEKBUS::update_status_updateMsg(const StatusUpdateRecord& record) {
    syslog(LOG_DEBUG, "enter update_status_updateMsg\n");
    const QoSystemStatus::doorEnum door = record.doorClosed ? QoSystemStatus::kDoorClose : QoSystemStatus::kDoorOpen;
    const float t = record.fahrenheit;

    double old = 0;
    // Neither open nor closed equals this start value, so the first door report counts as a change
    // when none is held.
    QoSystemStatus::doorEnum oldDoor = QoSystemStatus::kDoorError;
    const bool hadTemperature = status.getSystemTemperature(&old);
    status.getDoor(&oldDoor);
    const bool changed = !hadTemperature || (float)std::fabs(((double)t - old) * 10.0) > 1.0f || door != oldDoor;
    syslog(LOG_DEBUG, "status update has %d: new=%f old =%f\n", changed ? 1 : 0, (double)t, old);
    // Returning before status is written keeps the last published reading as the reference. A slow
    // drift in small steps therefore adds up until it passes the threshold; storing each reading
    // here would hide it.
    if (!changed) return FrameResult::kApplied;
    status.setDoor(door);
    status.setSystemTemperature(t);
    status.setSystemTemperatureC(((double)t - 32) * 5 / 9);
    QoSystem document;
    // Sends the status member itself, unlike the handlers below, which build a fresh status
    // holding just their own field.
    document.setStatus(status);
    unit_publish_system(system, *broker, document, true, LOG_ERR, "going to publish status updt:::%s\n");
    return FrameResult::kApplied;
}

// Translates the board's mode number through kModes and publishes a status with only the mode and,
// where the row has one, its sub-state.
FrameResult JEKBUS::update_operating_mode(const OperatingModeRecord& record) {
    const uint32_t mode = record.mode;
    // Guards the table index. An unknown mode changes nothing, yet counts as applied, so the
    // dispatcher does not log it as left alone.
    if (mode >= sizeof kModes / sizeof kModes[0]) return FrameResult::kApplied;
    QoSystemStatus fresh;
    fresh.setOperatingMode(kModes[mode].mode);
    // For a row with -1 the sub-state is left unset in the document rather than sent as a number.
    if (kModes[mode].subState >= 0) fresh.setSubState((QoSystemStatus::subStateEnum)kModes[mode].subState);
    QoSystem document;
    document.setStatus(fresh);
    unit_publish_system(system, *broker, document, true, LOG_DEBUG, "going to publish op mode:::%s\n");
    return FrameResult::kApplied;
}

// Takes the same steps as unit_publish_system with merge, but writes no log line.
FrameResult JEKBUS::update_screen_lock(const ScreenLockRecord& record) {
    QoSystemStatus fresh;
    fresh.setScreenLock(record.locked ? QoSystemStatus::kScreenLockLOCK : QoSystemStatus::kScreenLockUNLOCK);
    QoSystem document;
    document.setStatus(fresh);
    std::string text;
    document.toJson(text);
    document.copyValid(system);
    broker->publish(text);
    return FrameResult::kApplied;
}

// Only publishes the request; nothing is recorded in the held system copy.
void JEKBUS::system_command_request_reboot(QoSystemCommandRequest::rebootEnum value) {
    QoSystemCommandRequest request;
    request.setReboot(value);
    std::string text;
    request.toJson(text);
    broker->publish(text);
}

// The frame's arrival is the whole command, so its payload is not read. kApplied means that the
// reset has been requested, not that it has taken place.
FrameResult JEKBUS::do_factory_reset(const FramePayload&) {
    syslog(LOG_WARNING, "do_factory_reset: Terminating All VUM Process... \n");
    system_command_request_reboot(QoSystemCommandRequest::kRebootFACTORY_RESET);
    // The network manager answers in reboot_status; every document counts, not only changes.
    broker->subscribe("/systemCommandRequest", false);
    return FrameResult::kApplied;
}

// Refreshes protData from the block and publishes both PINs from it. The update has to come first,
// since the fields are read from protData and not from the block. The document is not merged into
// the system copy.
FrameResult JEKBUS::update_system_protected_data(const FramePayload& block) {
    // The cipher's result is not looked at: a refused block leaves the PINs held before.
    protData.updateMembers(block.bytes, block.length);
    QoPrivateNode document;
    QoPasscode basic("basic"), expert("expert");
    basic.setPin(protData.field(SYSPROT_BASIC_PASSCODE));
    expert.setPin(protData.field(SYSPROT_EXPERT_PASSCODE));
    document.setBasic(basic);
    document.setExpert(expert);
    dataCheck.protectedReceived();
    syslog(LOG_NOTICE, "Received sys protected");
    std::string text;
    document.toJson(text);
    // The document carries both PINs: the log line shows it redacted.
    syslog(LOG_DEBUG, "going to publish sys * data:::%s\n", qo_redact::forLog(LOG_DEBUG, text).c_str());
    broker->publish(text);
    return FrameResult::kApplied;
}

// Asks for the PIN over the broker. The flag is set before the request goes out, so an answer
// cannot arrive ahead of it.
FrameResult JEKBUS::request_registration_pin(const FramePayload&) {
    registrationPinAsked = true;
    QoRgw document;
    QoRgwCommand command;
    command.setCode(QoRgwCommand::kCodeGetPIN);
    document.setCommand(command);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "request_registration_pin %s", text.c_str());
    broker->publish(text);
    return FrameResult::kApplied;
}

// Switches the compatible features to match the reported version. Versions 1 and 2 turn all three
// on, any other turns them off. The feature bits are updated first, then two documents are
// published, and last come the actions that depend on which features have just changed.
FrameResult JEKBUS::systemCompatibleVersionUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS& record) {
    const uint8_t version = record.value;
    const uint8_t before = compatibleFeatureBits & FEATURES_NOW;
    // Keeps the current bits and puts a copy of them in the shifted positions, so the byte holds
    // both the new and the previous state. Older history is dropped, because before was masked to
    // the current bits.
    uint8_t bits = (uint8_t)(before | (before << FEATURES_BEFORE_SHIFT));
    const bool enabled = version == 1 || version == 2;
    if (enabled) bits |= FEATURES_NOW;
    else bits &= (uint8_t)~FEATURES_NOW;
    compatibleFeatureBits = bits;
    if (version == 2) systemCompatibleVersion = 2;
    // Needs version 2 exactly: version 1 enables the features above but turns this off.
    wifiDirect.enable(version == 2);

    static const QoCompatibleFeature::featureEnum kFeatures[3] = {QoCompatibleFeature::kFeatureSpareIOFeature,
                                                                  QoCompatibleFeature::kFeatureBlockWebPageFeature,
                                                                  QoCompatibleFeature::kFeatureRemoteStatusFeature};
    QoCompatibleFeaturesWrapper features;
    // The loop counter is both the published id and the position in kFeatures, so reordering that
    // array would change the ids readers see.
    for (int id = 0; id < 3; ++id) {
        QoCompatibleFeatures entry("compatibleFeatures");
        QoCompatibleFeature feature;
        feature.setFeature(kFeatures[id]);
        feature.setEnabled(enabled);
        entry.setId(id);
        entry.setCompatibleFeature(feature);
        features.addQoCompatibleFeatures(entry);
    }
    QoSystem first;
    first.setCompatibleFeatures(features);
    unit_publish_system(system, *broker, first, true, LOG_DEBUG, "going to publish compatible features:::%s\n");

    QoSystemStatus versionStatus;
    // A version above 2 is not put in the status; the second document still goes out, without it.
    if (version <= 2) versionStatus.setSystemWideVersion(version);
    QoSystem second;
    second.setStatus(versionStatus);
    unit_publish_system(system, *broker, second, true, LOG_DEBUG, "going to publish system wide version:::%s\n");

    // From here on only transitions count, so the same version reported again triggers nothing.
    // Going from 0 to 1 asks for the spare I/O tables and sends the remote status, 1 to 2 does
    // neither, and 1 to 0 clears the spare I/O errors.
    const uint8_t now = compatibleFeatureBits & FEATURES_NOW;
    if (!(before & FEATURE_SPARE_IO) && (now & FEATURE_SPARE_IO)) {
        poller.askSpareIoTablesAgain(jekCount);
    }
    // RemoteStatusJsonPacket tests compatibleFeatureBits itself, so this call must stay after the
    // new bits are stored or no packet would be formed.
    if (!(before & FEATURE_REMOTE_STATUS) && (now & FEATURE_REMOTE_STATUS)) {
        syslog(LOG_DEBUG, "Sending remote status packet after version compatible change ");
        RemoteStatusJsonPacket();
    }
    if ((before & FEATURE_SPARE_IO) && !(now & FEATURE_SPARE_IO)) remove_all_spare_io_errors();
    return FrameResult::kApplied;
}

// Feeds a made-up record with version 0 through the normal handler, so the default state is
// reached and published exactly as if a board had reported it.
void JEKBUS::setsystemDefaultCompatibleVersion() {
    STRUCT_CONFIGURABLE_SYSTEM_STATUS record{};
    record.source = VUM_ADDRESS;
    record.messageType = eSYSTEM_STATUS;
    record.kind = SYSTEM_STATUS_COMPATIBLE_VERSION;
    record.value = 0;
    systemCompatibleVersionUpdate(record);
}

// Turns a status code into its display text and publishes it as the remote connection.
FrameResult JEKBUS::systemRemoteStatusUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS& record) {
    syslog(LOG_DEBUG, "\n\r[%s]:System Status received = %d ", "systemRemoteStatusUpdate", record.value);
    if (record.kind != SYSTEM_STATUS_REMOTE) {
        syslog(LOG_DEBUG, "\n\r[%s]:System Status received = UNSUPPORTED", "systemRemoteStatusUpdate");
        return FrameResult::kApplied;
    }
    // Codes 0 to 27 are used as positions directly; anything higher takes the last text. 5 gives
    // "eKD Communicating" and 40 gives "Not Supported".
    const int code = record.value > 27 ? 28 : record.value;
    QoRemoteConnection connection;
    connection.setRemoteStatus(RemoteStatusStr[code]);
    QoSystem document;
    document.setRemoteConnection(connection);
    // With merge false the text is passed on to subscribers and the held system copy stays as it
    // was.
    unit_publish_system(system, *broker, document, false, LOG_DEBUG, "going to publish remote status:::%s\n");
    return FrameResult::kApplied;
}

// Publishes how much product-load time is left. The route table also sends system status frames of
// otherwise unlisted kinds here, so the kind is checked before the value is used.
FrameResult JEKBUS::systemStatusUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN& record) {
    if (record.kind != SYSTEM_STATUS_PRODUCT_LOAD) {
        syslog(LOG_DEBUG, "\n\r[%s]:System Status received = UNSUPPORTED", "systemStatusUpdate");
        return FrameResult::kApplied;
    }
    // Product-load reports are ignored until systemCompatibleVersion has gone above 1, which
    // systemCompatibleVersionUpdate does on version 2.
    if (systemCompatibleVersion <= 1) return FrameResult::kApplied;
    const unsigned elapsed = record.value;
    // Both numbers are unsigned, so without this test a larger elapsed time would wrap the
    // subtraction below to a huge remainder. Equal values pass and give 0.
    if (elapsed > productLoadTimerValue) {
        syslog(LOG_DEBUG,
               "\n\r[%s]:PRODUCT_LOAD_ELAPSED_TIME   productLoadElapsedTime > productLoadTimerValue %d  > %d",
               "systemStatusUpdate", (int)elapsed, (int)productLoadTimerValue);
        return FrameResult::kApplied;
    }
    // With a timer of 30 and 12 elapsed, 18 * 60 publishes 1080.
    const int remaining = (int)((productLoadTimerValue - elapsed) * 60);
    syslog(LOG_DEBUG,
           "\n\r[%s]:System Status received = PRODUCT_LOAD   Elapsed Time = %d   Product Load Time = %d  Product "
           "Load Remaining Time = %d",
           "systemStatusUpdate", (int)elapsed, (int)productLoadTimerValue, remaining);
    QoSystemStatus fresh;
    fresh.setProductLoadTimer(remaining);
    QoSystem document;
    document.setStatus(fresh);
    unit_publish_system(system, *broker, document, true, LOG_DEBUG, "going to publish product load:::%s\n");
    return FrameResult::kApplied;
}

// Packs the held remote status into two bytes for the boards and forms the packet only while the
// remote status feature is on. Without Ethernet both bytes stay zero, whatever the other fields
// say. With everything up, tunnel value 1, server type 3 and the system registered, the bytes are
// 0xEB and 0x70.
void JEKBUS::RemoteStatusJsonPacket() {
    // Fields not held count as their defaults.
    QoRemoteStatus::ethStatusEnum eth = QoRemoteStatus::kEthStatusNot_connected;
    QoRemoteStatus::inetAvailableEnum inet = QoRemoteStatus::kInetAvailableNot_available;
    QoRemoteStatus::rmtServerOnlineEnum online = QoRemoteStatus::kRmtServerOnlineNo_ip_addr;
    QoRemoteStatus::sysIdAssignedEnum sysId = QoRemoteStatus::kSysIdAssignedInterrogation_fail;
    QoRemoteStatus::tunnelIpSetEnum tunnel = QoRemoteStatus::kTunnelIpSetOpenvpn_fail;
    QoRemoteStatus::remoteWebserverTypeEnum server = QoRemoteStatus::kRemoteWebserverTypeDev;
    QoRemoteStatus::sysRegisteredEnum registered = QoRemoteStatus::kSysRegisteredUnregistered;
    QoRemoteStatus::vumServiceEnum service = QoRemoteStatus::kVumServiceUnreachable;
    remoteStatus.getEthStatus(&eth);
    remoteStatus.getInetAvailable(&inet);
    remoteStatus.getRmtServerOnline(&online);
    remoteStatus.getSysIdAssigned(&sysId);
    remoteStatus.getTunnelIpSet(&tunnel);
    remoteStatus.getRemoteWebserverType(&server);
    remoteStatus.getSysRegistered(&registered);
    remoteStatus.getVumService(&service);

    uint8_t bytes[2] = {0, 0};
    if (eth == QoRemoteStatus::kEthStatusConnected) {
        uint8_t b0 = 0x80;
        if (service == QoRemoteStatus::kVumServiceReachable) b0 |= 0x02;
        // Tunnel values 0 to 2 are stored as 1 to 3 in bits 2 and 3, which leaves 0 for any other
        // value. Adding works like OR here because those bits are still clear.
        if ((int)tunnel < 3) b0 = (uint8_t)(b0 + (((int)tunnel + 1) << 2));
        if (online == QoRemoteStatus::kRmtServerOnlineSrvr_online) b0 |= 0x20;
        else b0 &= (uint8_t)~0x20;
        // Without internet the byte falls back to the Ethernet bit alone, which wipes the service,
        // tunnel and server bits set above.
        if (inet == QoRemoteStatus::kInetAvailableAvailable) b0 |= 0x40;
        else b0 = 0x80;
        // Set after the internet test on purpose of order: the assigned bit survives a missing
        // internet connection, and moved higher up it would be wiped too.
        if (sysId == QoRemoteStatus::kSysIdAssignedAssigned) b0 |= 0x01;
        uint8_t b1 = 0;
        // The server type takes the top three bits: 3 becomes 0x60. Values of 5 and above leave
        // them zero, the same as type 0.
        if ((int)server < 5) b1 = (uint8_t)((int)server << 5);
        if (registered == QoRemoteStatus::kSysRegisteredRegistered) b1 |= 0x10;
        bytes[0] = b0;
        bytes[1] = b1;
    }
    const int feature = (compatibleFeatureBits & FEATURE_REMOTE_STATUS) ? 1 : 0;
    // The bytes are built and logged even with the feature off; only the packet is held back.
    if (feature) FormVumConnectionStatusPacket(bytes);
    syslog(LOG_DEBUG, "JEKBUS_:: RemoteStatus:RemoteStatusJsonPacket byte[0] %d byte[1] %d compatible %d ", bytes[0],
           bytes[1], feature);
}
