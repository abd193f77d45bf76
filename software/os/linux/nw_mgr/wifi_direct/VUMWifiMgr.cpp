/*
 * Runs a Wi-Fi Direct group and reports its state as JSON documents. Incoming system status, AP
 * details and commands decide when the group is created or torn down, while D-Bus notifications
 * report that it started and that peers joined or left. Creating a group only requests it: the
 * group counts as started once the group-started notification has led to an address being
 * assigned. A periodic tick, armed while a group is wanted, publishes status changes, refreshes
 * client addresses, ages clients and runs the compatibility countdown. The object is itself the
 * stored AP details, so its inherited fields are both the working state and what gets published.
 */
#include "VUMWifiMgr.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "nw_mac.h"
#include "nw_utils.h"
#include "nw_wfd_network.h"
#include "qo_clock.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "vumWiFi_dbus.h"

const char* const VUMWifiMgr::kSsidPrefix = "DT-Kryovantex-";

namespace {

// The constants below count ticks of this period, before qo::scaled adjusts it. Unscaled, the
// status check comes every 5 seconds.
constexpr long kTickMs = 1000;
constexpr int kStatusCheckTicks = 5;
constexpr uint8_t kRefreshDelayTicks = 3;
constexpr int kCompatibilityWindow = 90;
// This is the number of ticks left, not elapsed: counting down from 90, the popup shows after 60
// ticks and the group is stopped 30 ticks later.
constexpr int kPopupAt = 30;

int64_t nowSeconds() { return (int64_t)qo_clock_time(nullptr); }

}  // namespace

// The timer callback captures this, so the object must stay at one address while the timer is
// registered. The timer is only added here; startTimer arms it.
VUMWifiMgr::VUMWifiMgr(QoPushpullApi* api, const std::string& suffix, NwDbusConnections& dbus, QoLoopTimers& timers)
    : QoAPDetails("APDetails"),
      api_(api),
      suffix_(suffix),
      dbus_(dbus),
      timers_(timers),
      groupTimer_(timers.add("wifiDirectTick", [this] { vumWiFiCallback(); })) {
    setP2pIp("255.255.255.255");
    setP2pSubnetMask("255.255.255.255");
    setMode(3);
    setSsid("");
    setMac("");
    setP2pStatus(kP2pStatusNotStarted);
}

// Removing the timer keeps its callback from running on a destroyed object.
VUMWifiMgr::~VUMWifiMgr() { timers_.remove(groupTimer_); }

std::string VUMWifiMgr::defaultPassphrase() const { return qo::settings().wifiDirectPin; }

// With ownClient a temporary client is built, used once and terminated even when publishing fails.
// Otherwise the shared api_ is used, and a null api_ is handled like a failed publish. Failures
// are only logged, so callers can't react to them.
void VUMWifiMgr::publish(const std::string& document, bool ownClient) {
    if (ownClient) {
        QoPushpullApi client(suffix_);
        if (client.publish(QO_CMP_ID_NETWORK_MANAGER, document) != 0)
            syslog(LOG_ERR, "Publish Network Manager \t\tvumWiFi_getStatus Failed\n");
        client.terminate();
        return;
    }
    if (!api_ || api_->publish(QO_CMP_ID_NETWORK_MANAGER, document) != 0)
        syslog(LOG_DEBUG, "wifiD::config changed failed::json %s ", document.c_str());
}

// Nests the details as system, wifiDirect, APDetails. Callers that want to send just a few fields
// pass a separate object on which they first called setInvalidAll.
std::string VUMWifiMgr::apDetailsDocument(const QoAPDetails& details) const {
    QoWifiDirect wifiDirect("wifiDirect");
    wifiDirect.setAPDetails(details);
    QoSystem system("system");
    system.setWifiDirect(wifiDirect);
    std::string text;
    system.toJson(text);
    return text;
}

bool VUMWifiMgr::vumWiFi_Initialize() {
    syslog(LOG_DEBUG, "vumWiFi_Initialize");
    vumWiFi_nw_dbus_init(dbus_);
    vumWiFi_nw_dbus_get_interface(dbus_);
    // Zero holds back the status publish on a peer disconnect until the first peer has joined and
    // set state_ to 2.
    state_ = 0;
    return true;
}

void VUMWifiMgr::vumWiFi_DeInit() {
    vumWiFi_nw_dbus_shutdown(dbus_);
    stopTimer();
}

void VUMWifiMgr::startTimer() {
    const long periodMs = qo::scaled(kTickMs);
    timers_.arm(groupTimer_, periodMs, periodMs);
}

void VUMWifiMgr::stopTimer() { timers_.disarm(groupTimer_); }

void VUMWifiMgr::vumWiFi_GroupAdd() {
    syslog(LOG_DEBUG, "wifiD::vumWiFi_GroupAdd");
    setMode(3);
    syslog(LOG_DEBUG, "WifiD::vumWiFi_GroupAdd sysState %d sysWideVersion %d ", systemState_, systemWideVersion_);
    // Outside configuration a system version below 2 blocks the group. Version 1 in operation
    // returns here, while version 2, or version 1 during configuration, goes on. Callers get no
    // result, so they can't tell that nothing was started.
    if (systemState_ != QoSystemStatus::kStateCONFIGURATION && systemWideVersion_ < 2) {
        syslog(LOG_DEBUG, "WifiD::BC mix of versions");
        return;
    }
    p2pStatusEnum status = kP2pStatusNotStarted;
    // An existing group is torn down first. The timer has to be started after this, because
    // vumWiFi_Disconnect stops it.
    if (getP2pStatus(&status) && status == kP2pStatusStarted) vumWiFi_Disconnect();
    startTimer();

    std::string mac;
    getInterfaceMacAddress(mac, "wlan0");
    unsigned byte = 0;
    std::string changed = mac;
    if (mac.size() >= 2 && std::sscanf(mac.substr(0, 2).c_str(), "%x", &byte) == 1) {
        char digits[3];
        // Setting bit 0x02 of the first octet marks the MAC as locally administered, so a first
        // octet of a4 becomes a6. The format always gives two digits, which keeps the string
        // length unchanged. A MAC that is too short or not hexadecimal is passed on as it is.
        std::snprintf(digits, sizeof digits, "%02x", (byte | 0x02u) & 0xFFu);
        changed.replace(0, 2, digits);
        syslog(LOG_DEBUG, "wifiD::vumWiFi_GroupAdd MAC STR %s Byte %d hex:%x Changed MAC %s ", mac.c_str(), (int)byte,
               (byte | 0x02u) & 0xFFu, changed.c_str());
    }
    // The MAC must be stored before the next call, because vumWiFi_AddPersistentGroup reads MAC,
    // SSID and mode back from this object.
    setMac(changed);
    vumWiFi_AddPersistentGroup();
    vumWiFi_p2p_group_add(dbus_);
    // The lookup comes after the group request. If the name fails the check, interfaceName_ is
    // empty, and the status and MAC queries then skip the interface.
    const std::string found = FindInterface();
    // The name goes into the DHCP server's file and into commands: only a plain name counts.
    interfaceName_ = validInterfaceName(found) ? found : "";
    syslog(LOG_DEBUG, "wifiD::vumWiFi_GroupAdd:: interfaceName %s %s ", interfaceName_.c_str(), ssidSuffix_.c_str());
}

void VUMWifiMgr::vumWiFi_AddPersistentGroup() {
    std::string mac, ssid;
    int mode = 3;
    getMac(&mac);
    getSsid(&ssid);
    getMode(&mode);
    vumWiFi_add_persistent_group(dbus_, mac, ssid, passphrase_, mode);
}

void VUMWifiMgr::vumWiFi_Disconnect() {
    syslog(LOG_DEBUG, "wifiD::vumWiFi_Disconnect");
    // Stopping the timer also freezes client ageing and the compatibility countdown, since both
    // advance only in the tick.
    stopTimer();
    setNumberOfConnections(0);
    setP2pStatus(kP2pStatusNotStarted);
    setP2pIp("0.0.0.0");
    setP2pSubnetMask("0.0.0.0");
    setConnectedDevicesValid(true);
    // The document is built after the fields above are reset, so that it shows the stopped state.
    const std::string document = apDetailsDocument(*this);
    publish(document, false);
    syslog(LOG_DEBUG, "wifiD::vumWiFi_Disconnect::json %s ", document.c_str());
    // A refresh scheduled by a recent join is dropped. Otherwise it would run on an early tick of
    // the next group.
    refreshPending_ = 0;
    tick_ = 0;
    refreshCountdown_ = 0;
    vumWiFi_removeInterface(interfaceName_);
    killProcess("udhcpd");
}

int VUMWifiMgr::vumWiFi_AssignIP() {
    ethernetGateway_ = nw_ioctl_get_gateway("eth0");
    const int status = vumWiFi_assign_ip(interfaceName_, ethernetGateway_, groupAddress_);
    // This is where the group becomes started. A negative result leaves the stored status as it
    // was, and the MAC is updated either way.
    if (status >= 0) setP2pStatus(kP2pStatusStarted);
    std::string mac;
    if (!interfaceName_.empty()) getInterfaceMacAddress(mac, interfaceName_);
    // Replaces the MAC prepared for the group request with the one read from the group interface,
    // or with an empty one if there is no interface name.
    setMac(mac);
    syslog(LOG_DEBUG, "Ethernet GW IP %s vumWIFI GW IP %s interfaceName %s ", ethernetGateway_.c_str(),
           groupAddress_.c_str(), interfaceName_.c_str());
    return status;
}

void VUMWifiMgr::vumWiFi_AppConnected() {
    state_ = 2;
    // The refresh waits because it takes the peer's IP address from the DHCP leases, which a peer
    // that has only just joined may not have yet. The count goes 3, 2, 1, 0, so it runs on the
    // third tick. Another join restarts the wait.
    refreshCountdown_ = kRefreshDelayTicks;
    refreshPending_ = 1;
}

std::string VUMWifiMgr::vumWiFi_getStatus() {
    QoAPDetails status("APDetails");
    status.setInvalidAll();
    // Address and mask are read from the interface on each call instead of from the stored fields.
    // Without an interface name no query is made.
    status.setP2pSubnetMask(interfaceName_.empty() ? "" : nw_ioctl_get_ipMask(interfaceName_));
    status.setP2pIp(interfaceName_.empty() ? "0.0.0.0" : nw_ioctl_get_ip(interfaceName_));
    p2pStatusEnum p2p = kP2pStatusNotStarted;
    getP2pStatus(&p2p);
    status.setP2pStatus(p2p);
    std::string mac;
    getMac(&mac);
    status.setMac(mac);
    syslog(LOG_DEBUG, "wifiD::getP2pStatus %d ", (int)p2p);
    status.copyValid(*this);
    return apDetailsDocument(status);
}

void VUMWifiMgr::vumWiFiCallback() {
    ++tick_;
    if (refreshPending_ && refreshCountdown_ > 0) --refreshCountdown_;
    if (tick_ % kStatusCheckTicks == 0) {
        const std::string status = vumWiFi_getStatus();
        // Whole documents are compared as text, so a difference in any published field triggers
        // one publish.
        if (status != lastStatus_) {
            publish(status, true);
            lastStatus_ = status;
            syslog(LOG_DEBUG, "Change in status. So Publish ");
        }
        ethernetGateway_ = nw_ioctl_get_gateway("eth0");
        syslog(LOG_DEBUG, "Ethernet GW IP %s vumWIFI GW IP %s ", ethernetGateway_.c_str(), groupAddress_.c_str());
        // The Ethernet gateway having the same address as the group means a clash, and the group
        // is created again. The unset values are excluded, because two missing addresses would
        // also compare equal.
        if (ethernetGateway_ == groupAddress_ && groupAddress_ != "0.0.0.0" && !groupAddress_.empty())
            vumWiFi_GroupAdd();
    }
    // Client timeouts are counted once per tick in either branch. Here the result can be ignored,
    // because the list is published anyway.
    if (refreshPending_ && refreshCountdown_ == 0) {
        refreshPending_ = 0;
        updateMacIp();
        HandleConnectionTimeouts();
        publishConnectedDevices();
    } else if (HandleConnectionTimeouts()) {
        publishConnectedDevices();
    }
    // Counts down after the change from configuration to operation. If the system version is above
    // 1 when a mark is reached, the popup or the stop is skipped.
    if (compatibilityCountdown_ > 0 && popupCheck_ == 1) {
        --compatibilityCountdown_;
        if (compatibilityCountdown_ == kPopupAt) {
            if (systemWideVersion_ > 1) {
                syslog(LOG_DEBUG, "WifiD::WBC::vumWiFiCallback sysWideVersion %d ", systemWideVersion_);
                return;
            }
            setAP(kPopupStatusShow);
        } else if (compatibilityCountdown_ == 0) {
            popupCheck_ = 0;
            if (systemWideVersion_ > 1) {
                syslog(LOG_DEBUG, "WifiD::WBC::vumWiFiCallback sysWideVersion %d ", systemWideVersion_);
                return;
            }
            vumWiFi_Disconnect();
        }
        syslog(LOG_DEBUG, "WifiD::WBC::vumWiFiCallback backwardCompatibilityTimerCount %d popupCheck %d ",
               compatibilityCountdown_, popupCheck_);
    }
}

void VUMWifiMgr::processSystemStatusObject(QoSystemStatus& status) {
    syslog(LOG_DEBUG, "WifiD::WBC::Received system status object");
    syslog(LOG_DEBUG, "WifiD::WBC::processSystemStatusObject sysState %d ", systemState_);
    QoSystemStatus::stateEnum incomingState = QoSystemStatus::kStateError;
    // The incoming state is read early because the version handling needs it, while systemState_
    // must keep the old state until the transition check further down.
    const bool hasState = status.getState(&incomingState);
    int version = 0;
    if (status.getSystemWideVersion(&version)) {
        // Stored before any call to vumWiFi_GroupAdd, which checks this field and would otherwise
        // refuse on the old version.
        systemWideVersion_ = version;
        statusEnum enabled = kStatusOFF;
        const bool enabledValid = getStatus(&enabled);
        p2pStatusEnum p2p = kP2pStatusNotStarted;
        getP2pStatus(&p2p);
        syslog(LOG_DEBUG, "WifiD::WBC::processSystemStatusObject sysWideVersion %d oldSysWideVersion %d ", version,
               previousSystemWideVersion_);
        syslog(LOG_DEBUG, "WifiD::WBC::processSystemStatusObject status %d p2pStatus %d gotWifiDirectObject %d ",
               (int)enabled, (int)p2p, wifiDirectReceived_);
        // Only a change of version acts, so repeated status messages don't restart the group.
        // Reaching version 2 starts a group that is enabled but not running; dropping below 2
        // stops a running one, unless configuration is being entered or the countdown is still
        // going.
        if (version != previousSystemWideVersion_) {
            previousSystemWideVersion_ = version;
            if (version >= 2) {
                if (enabledValid && enabled == kStatusON && p2p != kP2pStatusStarted && wifiDirectReceived_)
                    vumWiFi_GroupAdd();
                if (compatibilityCountdown_ == 0) popupCheck_ = 0;
                setAP(kPopupStatusHide);
            } else if (p2p == kP2pStatusStarted && !(hasState && incomingState == QoSystemStatus::kStateCONFIGURATION) &&
                       compatibilityCountdown_ == 0 && wifiDirectReceived_) {
                vumWiFi_Disconnect();
            }
        }
    }
    if (hasState) {
        syslog(LOG_DEBUG, "WifiD::WBC::processSystemStatusObject inState %d sysState %d ", (int)incomingState,
               systemState_);
        // Leaving configuration opens the 90-tick window in which the system version can still
        // rise before the group is stopped.
        if (incomingState == QoSystemStatus::kStateOPERATION && systemState_ == QoSystemStatus::kStateCONFIGURATION) {
            popupCheck_ = 1;
            compatibilityCountdown_ = kCompatibilityWindow;
        }
        systemState_ = incomingState;
    }
}

void VUMWifiMgr::processWifiDirectObject(QoWifiDirect& wifiDirect) {
    wifiDirectReceived_ = 1;
    QoAPDetails* details = nullptr;
    // Details are handled before the command, so a command in the same object acts on the SSID and
    // group state that they leave behind.
    if (wifiDirect.getAPDetails(&details) && details) {
        syslog(LOG_DEBUG, "wifiD::APDetails");
        processApDetails(*details);
    }
    QoWifiDirectConfig* config = nullptr;
    if (wifiDirect.getWifiDirectConfig(&config) && config) {
        syslog(LOG_DEBUG, "wifiD::WifiDirectConfig");
        processConfigObject(*config);
    }
}

void VUMWifiMgr::defaultSsid() {
    std::string mac;
    getEth0MacAddress(mac);
    // Takes the last two octets with their colon, so a MAC ending in 5e:0f gives the suffix 5e0f.
    // A shorter string is used whole.
    std::string tail = mac.size() >= 5 ? mac.substr(mac.size() - 5) : mac;
    std::string digits;
    for (const char c : tail)
        if (c != ':') digits += c;
    // Kept separately because an empty SSID in a later kCommandSetSSID rebuilds the default name
    // from it.
    ssidSuffix_ = digits;
    setSsid(kSsidPrefix + ssidSuffix_);
}

void VUMWifiMgr::processApDetails(QoAPDetails& incoming) {
    statusEnum status = kStatusError;
    // Without a valid status the whole object is ignored, including an SSID it may carry.
    if (!incoming.getStatus(&status)) {
        syslog(LOG_DEBUG, "wifiD::wifiD_APDetails status invalid %d ", (int)status);
        return;
    }
    syslog(LOG_DEBUG, "wifiD::wifiD_APDetails: status valid %d ", (int)status);
    try {
        incoming.copyValid(*this);
        std::string ssid;
        if (incoming.getSsid(&ssid) && !ssid.empty()) setSsid(ssid);
        // Reads back the stored SSID, so the default name is made only if none is stored. This has
        // to be settled before the group is created with it.
        getSsid(&ssid);
        if (ssid.empty()) {
            defaultSsid();
            publishApDetails();
        }
        if (status == kStatusON)
            vumWiFi_GroupAdd();
        else if (status == kStatusOFF)
            vumWiFi_Disconnect();
    } catch (const std::exception& e) {
        // An exception ends the handling here, but changes made before it stay in place.
        syslog(LOG_DEBUG, "Exception %s", e.what());
    }
}

void VUMWifiMgr::processConfigObject(QoWifiDirectConfig& config) {
    syslog(LOG_DEBUG, "wifiD::processConfigObject ");
    QoWifiDirectConfig::commandEnum command = QoWifiDirectConfig::kCommandUnknown;
    if (!config.getCommand(&command)) return;
    statusEnum enabled = kStatusOFF;
    const bool on = getStatus(&enabled) && enabled == kStatusON;
    syslog(LOG_DEBUG, "wifiD::processConfigObject::command %d mode %d ", (int)command, (int)enabled);
    QoTransactionLogs record("transactionLogs");
    switch (command) {
    case QoWifiDirectConfig::kCommandWifiDirectEnable:
        // Enabling twice only publishes the details again: no group restart and no transaction
        // record.
        if (on) {
            setStatus(kStatusON);
            publishApDetails();
            break;
        }
        record.setOldValue("0");
        record.setParamId("FE12");
        vumWiFi_GroupAdd();
        // The status becomes ON even if vumWiFi_GroupAdd returned early because of the version.
        // processSystemStatusObject relies on that to start the group once the version reaches 2.
        setStatus(kStatusON);
        record.setNewValue("1");
        publishApDetails();
        publishVumLog(record, "transactionLogs");
        break;
    case QoWifiDirectConfig::kCommandWifiDirectDisable:
        if (!on) {
            setStatus(kStatusOFF);
            publishApDetails();
            break;
        }
        record.setOldValue("1");
        record.setParamId("FE12");
        vumWiFi_Disconnect();
        setStatus(kStatusOFF);
        record.setNewValue("0");
        publishApDetails();
        publishVumLog(record, "transactionLogs");
        break;
    case QoWifiDirectConfig::kCommandResetPinRequest:
        syslog(LOG_DEBUG, "wifiD::processConfigObject::command kCommandResetPinRequest");
        // The pass phrase is a secret: the record carries the mask for both values.
        record.setOldValue(qo_redact::kMask);
        passphrase_ = defaultPassphrase();
        record.setNewValue(qo_redact::kMask);
        // The group receives its pass phrase on creation, so a running setup is created again
        // after the change. When disabled, the next start picks it up.
        if (on) vumWiFi_GroupAdd();
        publishVumLog(record, "transactionLogs");
        break;
    case QoWifiDirectConfig::kCommandSetSSID: {
        std::string value;
        if (!config.getValue(&value)) break;
        std::string ssid;
        getSsid(&ssid);
        syslog(LOG_DEBUG, "wifiD::processConfigObject:: value %s stored ssid %s ", value.c_str(), ssid.c_str());
        if (value.empty()) {
            setSsid(kSsidPrefix + ssidSuffix_);
            publishApDetails();
        } else if (value == ssid) {
            publishApDetails();
        } else {
            record.setOldValue(ssid);
            // Must come before vumWiFi_GroupAdd, which passes the stored SSID to the new group.
            setSsid(value);
            record.setNewValue(value);
            record.setParamId("FE13");
            if (on) vumWiFi_GroupAdd();
            publishApDetails();
            publishVumLog(record, "transactionLogs");
        }
        break;
    }
    case QoWifiDirectConfig::kCommandStopWifiDirect: {
        p2pStatusEnum p2p = kP2pStatusNotStarted;
        // Stops the group but leaves the stored ON or OFF status alone, unlike the disable
        // command.
        if (getP2pStatus(&p2p) && p2p == kP2pStatusStarted) vumWiFi_Disconnect();
        setAP(kPopupStatusHide);
        syslog(LOG_DEBUG, "WifiD::WBC::processConfigObject kCommandStopWifiDirect");
        break;
    }
    default:
        break;
    }
}

void VUMWifiMgr::setAP(QoAPDetails::popupStatusEnum popup) {
    QoAPDetails details("APDetails");
    // Only the popup field is sent, so the message doesn't repeat the rest of the AP details.
    details.setInvalidAll();
    details.setPopupStatus(popup);
    const std::string document = apDetailsDocument(details);
    publish(document, false);
    syslog(LOG_DEBUG, "WifiD::WBC:: Show popup json passed %s ", document.c_str());
    setPopupStatus(popup);
}

void VUMWifiMgr::publishApDetails() { publish(apDetailsDocument(*this), false); }

void VUMWifiMgr::publishVumLog(const QoTransactionLogs& record, const std::string& logType) {
    // With system version 1 or lower the record is dropped without a message.
    if (systemWideVersion_ <= 1) return;
    QoVumLog log("vumLog");
    if (logType == "transactionLogs") {
        QoTransactionLogs copy(record);
        copy.setChSrc("eKD");
        log.setTransactionLogs(copy);
        log.setLogType(QoVumLog::kLogTypeTransactionLogs);
    } else {
        log.setLogType(logType == "alarmLogs" ? QoVumLog::kLogTypeAlarmLogs : QoVumLog::kLogTypeUnknown);
    }
    std::string document;
    log.toJson(document);
    // The log gets the output of qo_redact::forLog, while the document itself is published as
    // built.
    syslog(LOG_DEBUG, "wifiD:: publishVumLog::logType %d json string %s ", (int)QoVumLog::kLogTypeTransactionLogs,
           qo_redact::forLog(document).c_str());
    publish(document, false);
}

void VUMWifiMgr::publishWifiDirectDefaults() {
    QoAPDetails defaults("APDetails");
    defaults.setInvalidAll();
    defaults.setNumberOfConnections(0);
    defaults.setP2pStatus(kP2pStatusNotStarted);
    defaults.setP2pIp("0.0.0.0");
    defaults.setP2pSubnetMask("0.0.0.0");
    defaults.copyValid(*this);
    std::string document = apDetailsDocument(defaults);
    publish(document, false);
    syslog(LOG_DEBUG, "wifiD:: publishWifiDirectDefaults 1:: %s ", document.c_str());

    // The second document sends kPublished empty slots, the same form that
    // VUMWifiClients::connectedDevices uses for padding, so that no earlier client stays listed.
    QoConnectedDevicesWrapper devices("connectedDevices");
    for (int id = 0; id < VUMWifiClients::kPublished; ++id) {
        QoConnectedDevice device("connectedDevice");
        device.setMac("");
        device.setStatus(QoConnectedDevice::kStatusINACTIVE);
        QoConnectedDevices element("connectedDevices");
        element.setId(id);
        element.setConnectedDevice(device);
        devices.addQoConnectedDevices(element);
    }
    QoAPDetails second("APDetails");
    second.setInvalidAll();
    second.setConnectedDevices(devices);
    document = apDetailsDocument(second);
    publish(document, false);
    syslog(LOG_DEBUG, "wifiD:: publishWifiDirectDefaults 2:: %s ", document.c_str());
}

void VUMWifiMgr::processNmDbusNotifications(QoNmDbusNotifications& notification) {
    QoNmDbusNotifications::signalTypeEnum type = QoNmDbusNotifications::kSignalTypeUnknown;
    std::string objPath;
    notification.getObjPath(&objPath);
    if (!notification.getSignalType(&type)) type = QoNmDbusNotifications::kSignalTypeUnknown;
    switch (type) {
    case QoNmDbusNotifications::kSignalTypeP2pDeviceFound:
    case QoNmDbusNotifications::kSignalTypeP2pDeviceLost:
        break;
    case QoNmDbusNotifications::kSignalTypeP2pGroupStarted:
        // The address must be assigned before the status is built, or the document would still
        // report the group as not started.
        vumWiFi_AssignIP();
        publish(vumWiFi_getStatus(), false);
        syslog(LOG_DEBUG, "Publish Network Manager p2p status succeeded\t\t\t\t\t\t for kSignalTypeP2pGroupStarted\n");
        break;
    case QoNmDbusNotifications::kSignalTypeP2pGroupRemoved:
        syslog(LOG_DEBUG, "wifiD::kSignalTypeP2pGroupRemoved ");
        break;
    case QoNmDbusNotifications::kSignalTypeP2pPeerJoined:
        vumWiFi_AppConnected();
        // The object path is used as the client's MAC. A join doesn't publish the client list
        // here; that follows with the delayed refresh, when the address can be filled in. A leave
        // publishes it at once.
        HandleMac(objPath, 0);
        syslog(LOG_DEBUG, "wifiD::kSignalTypeP2pPeerJoined ");
        publish(vumWiFi_getStatus(), false);
        syslog(LOG_DEBUG, "Publish Network Manager p2p status succeeded for kSignalTypeP2pPeerJoined\n");
        break;
    case QoNmDbusNotifications::kSignalTypeP2pPeerDisconnected:
        HandleMac(objPath, 1);
        if (state_ != 0) {
            publish(vumWiFi_getStatus(), false);
            syslog(LOG_DEBUG, "wifiD::kSignalTypeP2pPeerDisconnected for kSignalTypeP2pPeerJoined");
        }
        break;
    default:
        syslog(LOG_DEBUG, "Invalid dbusObj signal type received");
        break;
    }
}

void VUMWifiMgr::processConnectionManagement(QoConnectionManagementWrapper& list) {
    syslog(LOG_DEBUG, "wifiD::in VUMWifiMgr::processConnectionManagement ");
    // Reports from clients that were already active restart their timeout but publish nothing.
    if (clients_.processConnectionManagement(list, nowSeconds())) publishConnectedDevices();
}

void VUMWifiMgr::HandleMac(const std::string& mac, int leaving) {
    int connections = 0;
    getNumberOfConnections(&connections);
    // The connection count serves only as a fallback for choosing an id. It stays 0 if the field
    // can't be read.
    clients_.updateMacInternal(mac, leaving, connections, nowSeconds());
    if (leaving == 1) publishConnectedDevices();
}

void VUMWifiMgr::updateMacIp() { clients_.updateMacIp(getDumpLease()); }

bool VUMWifiMgr::HandleConnectionTimeouts() { return clients_.HandleConnectionTimeouts(); }

void VUMWifiMgr::publishConnectedDevices() {
    QoAPDetails details("APDetails");
    details.setInvalidAll();
    // Fills in the connection count and the device slots, the only fields this document is meant
    // to carry. The call also reorders the client table.
    clients_.connectedDevices(details);
    const std::string document = apDetailsDocument(details);
    publish(document, false);
    syslog(LOG_DEBUG, "wifiD:: Connected devices apDetails json end %s ", document.c_str());
}
