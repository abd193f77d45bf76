#include "WiFiMgr.h"

#include <syslog.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <thread>

#include "nw_mac.h"
#include "nw_utils.h"
#include "nw_wifi_link.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

constexpr eQO_CMP_IDs_ kCompId = QO_CMP_ID_NETWORK_MANAGER;
constexpr long kRetryPeriodS = 30;
constexpr long kScanTimeoutS = 30;
constexpr long kLedPeriodMs = 300;
constexpr long kStateLookPeriodS = 1;

QoInterfaceAPDetails::securityEnum securityOf(int32_t value) {
    return value >= 0 && value <= QoInterfaceAPDetails::kSecurityError ? (QoInterfaceAPDetails::securityEnum)value
                                                                      : QoInterfaceAPDetails::kSecurityError;
}

QoInterfaceStatus::networkStatusEnum networkStatusOf(int32_t value) {
    return value >= 0 && value <= QoInterfaceStatus::kNetworkStatusError ? (QoInterfaceStatus::networkStatusEnum)value
                                                                          : QoInterfaceStatus::kNetworkStatusError;
}

// The access point of an apDetails node into a record (texts cut to the record's fields).
void storeAp(ConnInfo_t& record, const std::string& ssid, const std::string& bssid, const std::string& password,
             int32_t security) {
    setField(record.ssid, ssid);
    setField(record.bssid, bssid);
    setField(record.passphrase, password);
    record.security = security;
}

// An interfaces document of element 0 with adapter type "wifi", filled by the caller.
std::string wifiElementText(const std::function<void(QoInterfaces&)>& fill) {
    QoInterfacesWrapper holder(1, "interfaces");
    holder.interfaces[0]->setId(0);
    holder.interfaces[0]->setAdapterType(QoInterfaces::kAdapterTypeWifi);
    fill(*holder.interfaces[0]);
    std::string text;
    holder.toJson(text);
    return text;
}

struct ApTexts {
    std::string ssid, bssid, password;
    int32_t security = 0;
};

ApTexts readAp(QoInterfaceAPDetails* details) {
    ApTexts ap;
    if (!details) return ap;
    details->getSsid(&ap.ssid);
    details->getBssid(&ap.bssid);
    QoInterfaceAPDetails::securityEnum security = QoInterfaceAPDetails::kSecurityOpen;
    if (details->getSecurity(&security)) ap.security = security;
    if (!details->getPassword(&ap.password)) ap.password.clear();
    return ap;
}

}  // namespace

WiFiMgr::WiFiMgr(QoPushpullApi* api, const std::string& instanceSuffix, NwDbusConnections& connections,
                 QoLoopTimers& timers)
    : programApi(api), suffix(instanceSuffix), dbus(connections), timers_(timers) {}

WiFiMgr::~WiFiMgr() { Terminate(); }

// ---------------------------------------------------------------- start and end

bool WiFiMgr::Initialize(const std::string&) {
    // The LEDs blink on a thread of their own, so a long request on the main loop does not
    // hold a blink; the other timers are deadlines of the main loop and run there.
    QoLoopTimers& leds = ledThread_.timers();
    ledTimer = leds.add("wifiLed", [this] { LEDTimerCallBack(); });
    if (!ledThread_.start()) syslog(LOG_ERR, ":%s@%d: Cannot create timer!", "createTimer", __LINE__);
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, LED_ON);
    armStatusLed(LED_ON);
    nw_dbus_init(dbus);
    const int found = nw_dbus_get_interface_wifi(dbus);
    retryTimer = timers_.add("wifiRetry", [this] { AutoConnnectRetryTimerCallBack(); });
    recoveryTimer = timers_.add("wifiRecovery", [this] { enableRecoveryTimerCallBack(); });
    heartbeatTimer = leds.add("wifiHeartbeat", [this] { HeartBeatLEDTimerCallBack(); });
    scanTimer = timers_.add("wifiScan", [this] { TimeoutTimerCallBack(); });
    lookTimer = timers_.add("wifiStateLook", [this] { stateLook(); });
    initialisedFlag = found == 1 ? 1 : 0;
    return found == 1;
}

void WiFiMgr::Terminate() {
    for (QoLoopTimers::Id id : {scanTimer, retryTimer, recoveryTimer, lookTimer}) timers_.remove(id);
    ledThread_.stop();
    for (QoLoopTimers::Id id : {ledTimer, heartbeatTimer}) ledThread_.timers().remove(id);
}

// ---------------------------------------------------------------- timers

void WiFiMgr::armRetry() { timers_.arm(retryTimer, qo::scaled(kRetryPeriodS * 1000), qo::scaled(kRetryPeriodS * 1000)); }

void WiFiMgr::armStateLook() {
    timers_.arm(lookTimer, qo::scaled(kStateLookPeriodS * 1000), qo::scaled(kStateLookPeriodS * 1000));
}

void WiFiMgr::armStatusLed(VUM_STATUS_LED_CTL_t mode) {
    ledToggle = false;
    ledMode = mode;
    ledThread_.timers().arm(ledTimer, qo::scaled(kLedPeriodMs), qo::scaled(kLedPeriodMs));
}

void WiFiMgr::postAutoConnect() {
    QoNmDbusNotifications notification;
    notification.setSignalType(QoNmDbusNotifications::kSignalTypeAutoConnect);
    std::string text;
    notification.toJson(text);
    // Sent on the main thread, the queue's only reader: waiting for room would wait for ever
    // once other senders have filled the queue, so a full queue loses the notification (the
    // loop only logs it). A deadline already past makes the send give up at once.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (mq == (mqd_t)-1 || mq_timedsend(mq, text.c_str(), text.size() + 1, 1, &now) != 0)
        syslog(LOG_ERR, "timer: mq_send failed: Descriptor : %x ", (unsigned)mq);
}

void WiFiMgr::LEDTimerCallBack() {
    const bool toggle = ledToggle;
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, toggle ? (VUM_STATUS_LED_CTL_t)ledMode.load() : LED_OFF);
    ledToggle = !toggle;
}

void WiFiMgr::HeartBeatLEDTimerCallBack() {
    const bool toggle = heartbeatToggle;
    qo_HeartBeat_LED_Ctrl(LED_YELLOW, toggle ? LED_ON : LED_OFF);
    heartbeatToggle = !toggle;
}

void WiFiMgr::TimeoutTimerCallBack() {
    syslog(LOG_DEBUG, "Timer callback %s@%d state %d:", "TimeoutTimerCallBack", __LINE__, last.state);
    if (last.scanState == 1) {
        requested.scanState = last.scanState = 3;
        syslog(LOG_WARNING, "NW-MGR::AP Scan Timeout %s@%d ", "TimeoutTimerCallBack", __LINE__);
    }
}

void WiFiMgr::AutoConnnectRetryTimerCallBack() {
    QoPushpullApi client(suffix);
    syslog(LOG_DEBUG, "Timer callback %s@%d: state %d", "AutoConnnectRetryTimerCallBack", __LINE__, last.state);
    last.state = 3;
    syslog(LOG_WARNING, "NW-MGR::Reassociation command timeout");
    autoConnect = true;
    last.connectedState = 0;
    ++autoConnectCount;
    PublishStatus(&client, kCompId);
    postAutoConnect();
    client.terminate();
    syslog(LOG_DEBUG, "autoConnectCount %d %d", autoConnectCount, 2 * recoverCount);
    if (autoConnectCount >= 2 * recoverCount) {
        autoConnectCount = 0;
        recoveryRunning = true;
        syslog(LOG_NOTICE, "doReEnableRecovery in progress");
        timers_.disarm(retryTimer);
        timers_.arm(recoveryTimer, qo::scaled(waitTime * 1000L));
        staticConfig.IpLinkDown();
    }
}

void WiFiMgr::enableRecoveryTimerCallBack() {
    staticConfig.IpLinkUp();
    recoveryRunning = false;
    syslog(LOG_NOTICE, "doReEnableRecovery completed");
    autoConnect = false;
    postAutoConnect();
    armRetry();
}

// ---------------------------------------------------------------- association

void WiFiMgr::stateLook() {
    if (!initialisedFlag) return;
    const bool pending = last.state == 1 || last.state == 3;
    if (!pending && last.connectedState != 1) return;
    const std::string state = nw_dbus_get_state(dbus);
    if (state == "completed" && last.connectedState != 1)
        associated();
    else if (state == "disconnected" && last.connectedState == 1)
        disassociated();
}

void WiFiMgr::associated() {
    syslog(LOG_NOTICE, "wlan0 associated with %s", requested.ssid);
    // The access point joined is the last access point from now on.
    if (requested.ssid[0]) {
        storeAp(last, requested.ssid, requested.bssid, requested.passphrase, requested.security);
        last.rssi = requested.rssi;
    }
    last.connectedState = 1;
    last.lastState = 2;
    timers_.disarm(retryTimer);
    staticConfig.setApConnected(true);
    staticConfig.ExecuteCommand();
    staticConfig.UpdateStatus();
    takeAddresses();
    PublishStatus(programApi, kCompId);
    PublishBackup(programApi, kCompId);
}

void WiFiMgr::disassociated() {
    syslog(LOG_NOTICE, "wlan0 disassociated");
    last.connectedState = 0;
    staticConfig.setApConnected(false);
    PublishStatus(programApi, kCompId);
}

void WiFiMgr::takeAddresses() {
    const ethernetAttributes& status = staticConfig.statusAttributes();
    setField(last.ip, status.ip);
    setField(last.subnetMask, status.subnetMask);
    setField(last.router, status.router);
    setField(last.dns, status.dns);
    setField(last.dns2, status.dns2);
}

// What a disable or disassociate does while associated.
void WiFiMgr::stopAssociation() {
    removePublish(1);
    killProcess("udhcpc");
    staticConfig.setApConnected(false);
    timers_.disarm(lookTimer);
}

// ---------------------------------------------------------------- requests

void WiFiMgr::ProcessWifiInterfaceObject(QoInterfaces& entry, QoPushpullApi* api) {
    QoInterfaceInfo* info = nullptr;
    QoInterfaceConfig* config = nullptr;
    QoInterfaceScannedListWrapper* scanned = nullptr;
    const bool hasInfo = entry.getInfo(&info) && info;
    const bool hasConfig = entry.getConfig(&config) && config;
    const bool hasScanned = entry.getScannedList(&scanned) && scanned;
    int kind = 0;
    if (hasInfo && hasConfig && hasScanned)
        kind = 4;
    else if (hasInfo)
        kind = 2;
    else if (hasConfig)
        kind = 1;
    else if (hasScanned)
        kind = 3;
    syslog(LOG_DEBUG, "ProcessWifiInterfaceObject: obj %d ", kind);
    if (kind == 1) {
        if (initialisedFlag)
            ProcessConfigRequest(*config, api, kCompId);
        else
            HandleInterfaceDown(nullptr, api, kCompId);
        return;
    }
    if (kind != 4) return;

    QoInterfaceBackupDetails stored;
    QoInterfaceBackupDetails* backup = nullptr;
    if (!entry.getBackupDetails(&backup) || !backup) backup = &stored;
    QoInterfaceStatus* backupStatus = nullptr;
    QoInterfaceStatus::networkStatusEnum b = QoInterfaceStatus::kNetworkStatusDisabled;
    const bool valid = backup->getNetworkStatus(&backupStatus) && backupStatus && backupStatus->getNetworkStatus(&b);
    syslog(LOG_DEBUG, "IALL: staValid %d status %d ", valid ? 1 : 0, (int)b);
    int s = 1;
    if (b == QoInterfaceStatus::kNetworkStatusError) {
        QoInterfaceStatus* infoStatus = nullptr;
        QoInterfaceStatus::networkStatusEnum current = QoInterfaceStatus::kNetworkStatusDisabled;
        if (info->getStatus(&infoStatus) && infoStatus) infoStatus->getNetworkStatus(&current);
        s = current;
        syslog(LOG_DEBUG, "IALL: status1 1 %d ", s);
        if (s == 2) {
            s = 1;
        } else {
            QoInterfaceAPDetails* infoAp = nullptr;
            const ApTexts ap = readAp(info->getApDetails(&infoAp) ? infoAp : nullptr);
            QoInterfaceAPDetails copied("apDetails");
            copied.setBssid(ap.bssid);
            copied.setSsid(ap.ssid);
            copied.setSecurity(securityOf(ap.security));
            copied.setPassword(ap.password);
            backup->setApDetails(copied);
            backupStatus->setNetworkStatus(s == 0 ? QoInterfaceStatus::kNetworkStatusEnabled
                                                  : QoInterfaceStatus::kNetworkStatusDisabled);
            syslog(LOG_DEBUG, "IALL: status1 2 %d ", s);
        }
    } else {
        s = b == QoInterfaceStatus::kNetworkStatusEnabled ? 0 : 1;
    }
    syslog(LOG_DEBUG, "IALL: status1 3 %d ", s);
    if (initialisedFlag)
        AttemptToConnectLastAP(*backup, s, valid);
    else
        HandleInterfaceDown(info, api, kCompId);
    PublishStatus(api, kCompId);
    PublishBackup(api, kCompId);
}

void WiFiMgr::ProcessConfigRequest(QoInterfaceConfig& config, QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    QoInterfaceConfig::commandEnum command = QoInterfaceConfig::kCommandError;
    const bool commandValid = config.getCommand(&command);
    if (!commandValid) command = QoInterfaceConfig::kCommandError;

    // Step A: the addressing.
    switch (command) {
    case QoInterfaceConfig::kCommandEnable:
        syslog(LOG_ERR, "processing kCommandEnable for wlan0");
        staticConfig.CommandEnable();
        break;
    case QoInterfaceConfig::kCommandDisable:
        syslog(LOG_ERR, "processing kCommandDisable for wlan0");
        staticConfig.CommandDisable();
        break;
    case QoInterfaceConfig::kCommandAssociate:
        staticConfig.FlushIPConfig();
        break;
    case QoInterfaceConfig::kCommandDisassociate:
        staticConfig.setCommandIpConfig(QoInterfaceStatus::kIpConfigDhcp);
        staticConfig.FlushIPConfig();
        break;
    case QoInterfaceConfig::kCommandConfigureStatic: {
        QoInterfaceStatus* staticNode = nullptr;
        if (config.getStaticConfig(&staticNode) && staticNode) {
            syslog(LOG_ERR, "processing kCommandConfigureStatic for wlan0");
            staticConfig.UpdateCommandNode(*staticNode);
        }
        break;
    }
    case QoInterfaceConfig::kCommandRefreshIpConfig:
        staticConfig.ExecuteCommand();
        staticConfig.UpdateStatus();
        takeAddresses();
        break;
    default:
        break;
    }
    if (!commandValid) return;

    // Step B: the station.
    switch (command) {
    case QoInterfaceConfig::kCommandEnable:
        commandEnable(api, compId);
        break;
    case QoInterfaceConfig::kCommandDisable:
        commandDisable(api, compId);
        break;
    case QoInterfaceConfig::kCommandAssociate:
        syslog(LOG_NOTICE, "Associate command %d %d ", last.connectedState, requested.connectedState);
        Connect(config);
        break;
    case QoInterfaceConfig::kCommandDisassociate:
        commandDisassociate(api, compId);
        break;
    case QoInterfaceConfig::kCommandScan:
        syslog(LOG_NOTICE, "NW-MGR::kCommandScan %d", last.scanState);
        if (last.scanState != 1) Scan();
        break;
    case QoInterfaceConfig::kCommandConfigureStatic:
        if (last.connectedState == 1) {
            staticConfig.setApConnected(true);
            staticConfig.ExecuteCommand();
            staticConfig.UpdateStatus();
            takeAddresses();
            PublishStatus(api, compId);
            PublishBackup(api, compId);
        }
        break;
    case QoInterfaceConfig::kCommandRefreshIpConfig:
        PublishStatus(api, compId);
        break;
    default:
        break;
    }
}

void WiFiMgr::commandEnable(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    syslog(LOG_NOTICE, "NW-MGR::Enable command %d %d ", last.connectedState, requested.connectedState);
    requested.networkStatus = last.networkStatus = 0;
    last.connectedState = 0;
    staticConfig.IpLinkUp();
    autoConnect = false;
    if (last.ssid[0]) {
        syslog(LOG_NOTICE, "Command enabled %s", requested.ssid);
        last.state = 1;
        syslog(LOG_DEBUG, "auto_connect status %d", autoConnect ? 1 : 0);
        if (nw_dbus_connect_wifi(dbus, last)) nw_dbus_select_wifi(dbus);
        setField(requested.networkPath, last.networkPath);
        armRetry();
        armStateLook();
    }
    PublishStatus(api, compId);
    PublishBackup(api, compId);
}

void WiFiMgr::commandDisable(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    syslog(LOG_NOTICE, "NW-MGR::Disable command %d %d ", last.connectedState, requested.connectedState);
    if (last.connectedState == 1) {
        stopAssociation();
        syslog(LOG_DEBUG, "Stopping refresh timer");
        last.state = 4;
        timers_.disarm(retryTimer);
        nw_dbus_disconnect(dbus);
        last.networkStatus = 1;
        last.connectedState = 0;
        // The element must not go on reading "associated".
        PublishStatus(api, compId);
    } else {
        timers_.disarm(lookTimer);
        timers_.disarm(recoveryTimer);
        last.connectedState = 0;
        last.networkStatus = 1;
        staticConfig.IpLinkDown();
        timers_.disarm(retryTimer);
        PublishStatus(api, compId);
        PublishBackup(api, compId);
    }
    autoConnect = false;
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, LED_ON);
}

void WiFiMgr::commandDisassociate(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    syslog(LOG_NOTICE, "Disassociate command %d %d ", last.connectedState, requested.connectedState);
    if (last.connectedState == 1) {
        stopAssociation();
        last.state = 4;
        nw_dbus_disconnect(dbus);
        last.connectedState = 0;
        // The element must not go on reading "associated".
        PublishStatus(api, compId);
        PublishBackup(api, compId);
    } else {
        timers_.disarm(lookTimer);
        last.connectedState = 0;
        PublishStatus(api, compId);
        PublishBackup(api, compId);
    }
}

int WiFiMgr::Connect(QoInterfaceConfig& config) {
    QoPushpullApi client(suffix);
    if (last.lastState == 2) {
        removePublish(1);
        killProcess("udhcpc");
        staticConfig.setApConnected(false);
        syslog(LOG_DEBUG, "Make the status disassociated");
        last.connectedState = 0;
        PublishStatus(&client, kCompId);
    }
    last.state = 1;
    last.lastState = 6;
    QoInterfaceAPDetails* details = nullptr;
    const ApTexts ap = readAp(config.getApDetails(&details) ? details : nullptr);
    // The pass phrase never reaches a log line.
    syslog(LOG_DEBUG, "Config: SSID %s SEC %d PASS %s", ap.ssid.c_str(), ap.security, qo_redact::kMask);
    storeAp(requested, ap.ssid, ap.bssid, ap.password, ap.security);
    syslog(LOG_DEBUG, "NW-MGR::Starting connect timeout timer %s@%d ", "Connect", __LINE__);
    armRetry();
    syslog(LOG_DEBUG, "ConnectToAp: SSID %s SEC %d PASS %s", requested.ssid, requested.security, qo_redact::kMask);
    autoConnect = false;
    PublishBackup(&client, kCompId);
    ClearRequestPassword(&client, kCompId);
    syslog(LOG_DEBUG, "auto_connect status %d", autoConnect ? 1 : 0);
    if (nw_dbus_connect_wifi(dbus, requested)) nw_dbus_select_wifi(dbus);
    armStateLook();
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, LED_ON);
    client.terminate();
    return 0;
}

int WiFiMgr::AttemptToConnectLastAP(QoInterfaceBackupDetails& backupDetails, int s, bool valid) {
    syslog(LOG_NOTICE, "%d %d %s@%d", s, valid ? 1 : 0, "AttemptToConnectLastAP", __LINE__);
    QoInterfaceStatus* stored = nullptr;
    if (backupDetails.getNetworkStatus(&stored) && stored) staticConfig.UpdateCommandNode(*stored);
    ledToggle = false;
    ledThread_.timers().disarm(ledTimer);
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, LED_ON);
    requested.networkStatus = last.networkStatus = s;
    if (s == 2 || !valid) return 0;
    staticConfig.IpLinkUp();
    QoInterfaceAPDetails* details = nullptr;
    const ApTexts ap = readAp(backupDetails.getApDetails(&details) ? details : nullptr);
    if (ap.ssid.empty()) return 0;
    storeAp(requested, ap.ssid, ap.bssid, ap.password, ap.security);
    storeAp(last, ap.ssid, ap.bssid, ap.password, ap.security);
    if (s != 0) return 0;
    staticConfig.IpLinkUp();
    last.state = 1;
    armRetry();
    syslog(LOG_DEBUG, "auto_connect status %d", autoConnect ? 1 : 0);
    bool added = false;
    if (!autoConnect) added = nw_dbus_connect_wifi(dbus, requested) == 1;
    if (autoConnect || added) nw_dbus_select_wifi(dbus);
    armStateLook();
    return 0;
}

void WiFiMgr::HandleInterfaceDown(QoInterfaceInfo* info, QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    syslog(LOG_WARNING, "****HandleInterfaceDown****");
    qo_status_led_ctl(VUM_STATUS_LED_WIFI, LED_YELLOW);
    armStatusLed(LED_YELLOW);
    QoInterfaceAPDetails* details = nullptr;
    if (info && info->getApDetails(&details) && details) {
        const ApTexts ap = readAp(details);
        storeAp(last, ap.ssid, ap.bssid, ap.password, ap.security);
        int rssi = 0;
        if (details->getRssi(&rssi)) last.rssi = rssi;
    }
    last.connectedState = 0;
    last.networkStatus = 1;
    PublishStatus(api, compId);
}

int WiFiMgr::Scan() {
    syslog(LOG_DEBUG, "connectedState %d", last.state);
    bool rearm = false;
    if (last.state == 3) {
        const bool scanning = nw_dbus_is_scan_in_progress(dbus);
        syslog(LOG_DEBUG, "Scan::scanState %d", scanning ? 1 : 0);
        if (scanning) {
            nw_dbus_disconnect(dbus);
            std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(1000)));
            timers_.disarm(retryTimer);
            rearm = true;
        }
    }
    requested.scanState = last.scanState = 1;
    syslog(LOG_DEBUG, "Starting Scan Timeout timer %s@%d ", "Scan", __LINE__);
    timers_.arm(scanTimer, qo::scaled(kScanTimeoutS * 1000));
    nw_dbus_scan_wifi(dbus);
    if (rearm) armRetry();
    return 0;
}

void WiFiMgr::doNetworkRecovery() {
    if (last.lastState != 2) return;
    armRetry();
    nw_dbus_disconnect(dbus);
}

void WiFiMgr::ProcessFwmJsonObject(QoFwm& fwm) {
    QoFwmUI* ui = nullptr;
    bool flash = false;
    if (!fwm.getFwmUI(&ui) || !ui || !ui->getFlashLED(&flash)) return;
    if (flash) {
        qo_HeartBeat_LED_Ctrl(LED_YELLOW, LED_ON);
        ledThread_.timers().arm(heartbeatTimer, qo::scaled(kLedPeriodMs), qo::scaled(kLedPeriodMs));
    } else {
        // Stopped first, so that no blink in flight turns the LED dark after it was lit.
        ledThread_.timers().disarm(heartbeatTimer);
        qo_HeartBeat_LED_Ctrl(LED_YELLOW, LED_ON);
    }
}

// ---------------------------------------------------------------- status and backup

void WiFiMgr::PublishStatus(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    syslog(LOG_DEBUG, "***PublishStatus****");
    std::string text = GetInterfaceInfo();
    syslog(LOG_DEBUG, "Publish GetInterfaceInfo %s", text.c_str());
    if (!api || api->publish(compId, text) == -1)
        syslog(LOG_ERR, "publish GetInterfaceInfo Failed");
    else
        syslog(LOG_DEBUG, "publish GetInterfaceInfo succeeded");
    text = getWiFiStatus();
    syslog(LOG_DEBUG, "Publish getWiFiStatus %s", text.c_str());
    if (!api || api->publish(compId, text) == -1)
        syslog(LOG_ERR, "Publish Wifi status Failed\n");
    else
        syslog(LOG_DEBUG, "Publish Wifi status succeeded");
}

void WiFiMgr::publishStatusAgain() { PublishStatus(programApi, kCompId); }

void WiFiMgr::PublishBackup(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    const std::string text = getBackup();
    syslog(LOG_DEBUG, "PublishBackup string %s", qo_redact::forLog(LOG_DEBUG, text).c_str());
    if (!api || api->publish(compId, text) == -1) syslog(LOG_ERR, "Publish Backup Failed\n");
}

void WiFiMgr::ClearRequestPassword(QoPushpullApi* api, eQO_CMP_IDs_ compId) {
    // The request's pass phrase would otherwise stay in the tree, and in the saved tree, in the
    // clear; the backup holds what a reconnect needs. The publisher is not told of its own
    // publish, and an element without a command asks for nothing.
    static const char kCleared[] = R"({"interfaces":[{"id":2,"config":{"apDetails":{"password":""}}}]})";
    if (!api || api->publish(compId, kCleared) == -1) syslog(LOG_ERR, "Clearing the request's pass phrase failed");
}

int WiFiMgr::GetDiagnosticsData() {
    const qo::RunResult report = qo::run({"iw", "dev", "wlan0", "link"});
    if (report.status != 0 || report.output.empty()) return 0;
    const WifiLinkFigures figures = readLinkReport(report.output);
    if (figures.notConnected) {
        txPacketCount = rxPacketCount = txByteCount = rxByteCount = 0;
        // Nothing of the last link may be shown as current.
        for (ConnInfo_t* record : {&requested, &last}) {
            record->frequency = 0;
            record->bitRate = 0;
            record->speed[0] = 0;
        }
        return 0;
    }
    if (figures.frequencyRead) requested.frequency = last.frequency = figures.frequency;
    if (figures.rxRead) {
        rxByteCount = figures.rxByteCount;
        rxPacketCount = figures.rxPacketCount;
    }
    if (figures.txRead) {
        txByteCount = figures.txByteCount;
        txPacketCount = figures.txPacketCount;
    }
    if (figures.rateRead) {
        setField(requested.speed, figures.speed);
        setField(last.speed, figures.speed);
        requested.bitRate = last.bitRate = figures.bitRate;
    }
    return 0;
}

std::string WiFiMgr::GetInterfaceInfo() {
    GetDiagnosticsData();
    std::string mac;
    getMacAddress(mac);
    requested.macAddr = last.macAddr = mac;
    last.channel = mapFrequencyToChannel(last.frequency);

    // The pass phrase stays out: every subscriber of the interfaces reads this element.
    QoInterfaceAPDetails ap("apDetails");
    ap.setBssid(last.bssid);
    ap.setSsid(last.ssid);
    ap.setSecurity(securityOf(last.security));
    ap.setRssi(last.rssi);
    QoInterfaceStatus status("status");
    status.setSsid(last.ssid);
    status.setIp(last.ip);
    status.setSubnetMask(last.subnetMask);
    status.setRouter(last.router);
    status.setDns(last.dns);
    status.setDns2(last.dns2);
    status.setNetworkStatus(networkStatusOf(last.networkStatus));
    status.setRssi(last.rssi);
    status.setSpeed(last.speed);
    status.setBitRate(last.bitRate);
    status.setMacAddr(mac);
    status.setChannel(last.channel);
    QoInterfaceDiagnostics diagnostics("diagnostics");
    diagnostics.setBssid(last.bssid);
    diagnostics.setSsid(last.ssid);
    diagnostics.setIp4addr(ip4addr);
    diagnostics.setRxByteCount(rxByteCount);
    diagnostics.setRxPacketCount(rxPacketCount);
    diagnostics.setTxByteCount(txByteCount);
    diagnostics.setTxPacketCount(txPacketCount);
    QoInterfaceInfo info("info");
    info.setApDetails(ap);
    info.setStatus(status);
    info.setDiagnostics(diagnostics);
    QoInterfacesWrapper holder(1, "interfaces");
    holder.interfaces[0]->setId(0);
    holder.interfaces[0]->setInfo(info);
    std::string text;
    holder.toJson(text);
    return text;
}

std::string WiFiMgr::getWiFiStatus() {
    QoInterfaceWiFiStatus wifiStatus("wifiStatus");
    wifiStatus.setStatus(last.connectedState == 1 ? QoInterfaceWiFiStatus::kStatusAssociated
                                                  : QoInterfaceWiFiStatus::kStatusDisassociated);
    const std::string text = wifiElementText([&](QoInterfaces& element) { element.setWifiStatus(wifiStatus); });
    syslog(LOG_INFO, "getWiFiStatus %s", last.connectedState == 1 ? "associated" : "disassociated");
    return text;
}

std::string WiFiMgr::getBackup() {
    // The backup keeps the pass phrase: the reconnect after a restart needs it.
    QoInterfaceAPDetails ap("apDetails");
    ap.setBssid(requested.bssid);
    ap.setPassword(requested.passphrase);
    ap.setSecurity(securityOf(requested.security));
    ap.setSsid(requested.ssid);
    QoInterfaceStatus networkStatus("networkStatus");
    networkStatus.setNetworkStatus(requested.networkStatus == 0 ? QoInterfaceStatus::kNetworkStatusEnabled
                                                                : QoInterfaceStatus::kNetworkStatusDisabled);
    QoInterfaceBackupDetails backup("backupDetails");
    backup.setApDetails(ap);
    backup.setNetworkStatus(networkStatus);
    staticConfig.GetBackupNode(backup, false);
    return wifiElementText([&](QoInterfaces& element) { element.setBackupDetails(backup); });
}
