// What the program's main loop asks of the wired (with the VPN), Wi-Fi Direct and station
// Wi-Fi managers. Each manager implements its interface; tests give the loop recording ones.
#pragma once

#include <mqueue.h>

#include <memory>
#include <string>

class QoPushpullApi;
class QoInterfaceBackupDetails;
class QoInterfaceConfig;
class QoInterfaces;
class QoSystemStatus;
class QoWifiDirect;
class QoTransactionLogs;
class QoNmDbusNotifications;
class QoConnectionManagementWrapper;
class QoFwm;
class NwDbusConnections;
class QoLoopTimers;

class WiredManager {
public:
    virtual ~WiredManager() = default;
    virtual void ProcessBackupDetails(QoInterfaceBackupDetails& details) = 0;
    virtual void ProcessConfigNode(QoInterfaceConfig& config) = 0;
    virtual void StartOpenVpn() = 0;
    virtual void StopOpenVpn() = 0;
    virtual bool openVpnRunning() const = 0;
    // Sets the exit flag and joins the eth0 monitor.
    virtual void stopMonitor() = 0;
    // Publishes the interface's status (link, address) as it is now: a broker that started
    // anew does not hold it.
    virtual void publishStatusAgain() {}
};

class WifiDirectManager {
public:
    virtual ~WifiDirectManager() = default;
    virtual bool vumWiFi_Initialize() = 0;
    virtual void publishWifiDirectDefaults() = 0;
    virtual void processSystemStatusObject(QoSystemStatus& status) = 0;
    virtual void processWifiDirectObject(QoWifiDirect& wifiDirect) = 0;
    virtual void processNmDbusNotifications(QoNmDbusNotifications& notification) = 0;
    virtual void processConnectionManagement(QoConnectionManagementWrapper& list) = 0;
    virtual void vumWiFi_Disconnect() = 0;
    virtual void vumWiFi_GroupAdd() = 0;
    virtual void vumWiFi_DeInit() = 0;
    // 0 idle, 2 once an application has connected.
    virtual int state() const = 0;
    virtual std::string passphrase() const = 0;
    virtual void setPassphrase(const std::string& passphrase) = 0;
    // The passphrase an empty private-node pin stands for.
    virtual std::string defaultPassphrase() const = 0;
    virtual void publishVumLog(const QoTransactionLogs& record, const std::string& logType) = 0;
    // Publishes the connected devices as they are now (a broker that started anew).
    virtual void publishStatusAgain() {}
};

class StationWifiManager {
public:
    virtual ~StationWifiManager() = default;
    virtual bool Initialize(const std::string& suffix) = 0;
    virtual void setMainQueue(mqd_t queue) = 0;
    virtual void setRecoverEnableCount(int count) = 0;
    virtual void setenableWaitTime(int seconds) = 0;
    virtual int recoverEnableCount() const = 0;
    virtual int enableWaitTime() const = 0;
    virtual void ProcessFwmJsonObject(QoFwm& fwm) = 0;
    virtual void ProcessWifiInterfaceObject(QoInterfaces& element, QoPushpullApi* api) = 0;
    virtual void doNetworkRecovery() = 0;
    // Brings the Wi-Fi interface's link up (used when wpa_supplicant is not running).
    virtual void IpLinkUp() = 0;
    virtual void Terminate() = 0;
    // Publishes the interface's status as it is now (a broker that started anew).
    virtual void publishStatusAgain() {}
};

struct NwManagers {
    std::unique_ptr<StationWifiManager> station;
    std::unique_ptr<WifiDirectManager> wifiDirect;
    std::unique_ptr<WiredManager> wired;
};

// The managers of the loop, in their order of creation: station, Wi-Fi Direct, wired (whose
// eth0 monitor starts here), with id 1351 for the wired manager's publications. The two Wi-Fi
// managers' D-Bus clients use `dbus`, and their timers are deadlines of `timers`, the main
// loop's; both must outlive them.
NwManagers makeNwManagers(QoPushpullApi* api, const std::string& suffix, NwDbusConnections& dbus,
                          QoLoopTimers& timers);

// Starts the D-Bus signal thread, which posts to "/qo_nw_mgr" + suffix; false when it cannot
// be created.
bool startDbusSignalThread(const std::string& suffix);
