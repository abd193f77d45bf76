// The Wi-Fi Direct group manager: starts and stops the group in which wlan0 is the owner,
// gives it its network (nw_wfd_network), keeps its description in system.wifiDirect.APDetails
// (the manager's own fields, inherited from QoAPDetails), carries out the configuration
// commands, limits the group to the configuration phase while the system-wide version is 1
// or less, and runs a one-second tick while a group is up (status, address clash, clients).
// Every operation runs on the main thread, the tick too: it is a deadline of the main loop's
// timers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VUMWifiClients.h"
#include "nw_managers.h"
#include "qo_json_obj_all.h"
#include "qo_loop_timers.h"

class QoPushpullApi;
class NwDbusConnections;

class VUMWifiMgr : public QoAPDetails, public WifiDirectManager {
public:
    static const char* const kSsidPrefix;

    // api: the program's broker client (not owned); suffix: the program's -m suffix; timers:
    // the main loop's (not owned, outlive the manager).
    VUMWifiMgr(QoPushpullApi* api, const std::string& suffix, NwDbusConnections& dbus, QoLoopTimers& timers);
    ~VUMWifiMgr() override;

    bool vumWiFi_Initialize() override;
    void vumWiFi_DeInit() override;
    void vumWiFi_GroupAdd() override;
    void vumWiFi_Disconnect() override;
    int vumWiFi_AssignIP();
    void vumWiFi_AppConnected();
    void vumWiFi_AddPersistentGroup();
    std::string vumWiFi_getStatus();
    // One tick of the group timer.
    void vumWiFiCallback();
    void publishStatusAgain() override { publishConnectedDevices(); }

    void processSystemStatusObject(QoSystemStatus& status) override;
    void processWifiDirectObject(QoWifiDirect& wifiDirect) override;
    void processApDetails(QoAPDetails& incoming);
    void processConfigObject(QoWifiDirectConfig& config);
    void processNmDbusNotifications(QoNmDbusNotifications& notification) override;
    void processConnectionManagement(QoConnectionManagementWrapper& list) override;

    void setAP(QoAPDetails::popupStatusEnum popup);
    void publishApDetails();
    void publishVumLog(const QoTransactionLogs& record, const std::string& logType) override;
    void publishWifiDirectDefaults() override;

    void HandleMac(const std::string& mac, int leaving);
    void updateMacIp();
    bool HandleConnectionTimeouts();
    void publishConnectedDevices();

    int state() const override { return state_; }
    std::string passphrase() const override { return passphrase_; }
    void setPassphrase(const std::string& passphrase) override { passphrase_ = passphrase; }
    std::string defaultPassphrase() const override;

    // For the program loop and tests.
    const VUMWifiClients& clients() const { return clients_; }
    const std::string& interfaceName() const { return interfaceName_; }
    const std::string& groupAddress() const { return groupAddress_; }
    const std::string& ssidSuffix() const { return ssidSuffix_; }
    int tick() const { return tick_; }
    int systemWideVersion() const { return systemWideVersion_; }
    bool timerArmed() const { return timers_.armed(groupTimer_); }

protected:
    // Every publish goes here: ownClient for the tick's status, which goes through a client
    // made for that one publication.
    virtual void publish(const std::string& document, bool ownClient);

private:
    std::string apDetailsDocument(const QoAPDetails& details) const;
    void defaultSsid();
    void startTimer();
    void stopTimer();

    QoPushpullApi* api_;
    std::string suffix_;
    NwDbusConnections& dbus_;  // not owned, outlives the manager
    VUMWifiClients clients_;
    std::string passphrase_;
    int state_ = 0;
    QoLoopTimers& timers_;
    const QoLoopTimers::Id groupTimer_;  // the one-second tick, armed while a group is up
    std::string interfaceName_;
    std::string ethernetGateway_ = "0.0.0.0";
    std::string ssidSuffix_;
    std::string groupAddress_ = "0.0.0.0";
    std::string lastStatus_;
    int tick_ = 0;
    uint8_t refreshCountdown_ = 0;
    int refreshPending_ = 0;
    int systemState_ = QoSystemStatus::kStateError;
    int systemWideVersion_ = 0;
    int previousSystemWideVersion_ = 0;
    int compatibilityCountdown_ = 0;
    int popupCheck_ = 0;
    int wifiDirectReceived_ = 0;
};
