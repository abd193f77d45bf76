// The wired manager (MOQEthernetMgr.h), and the managers that are not built in yet: each call
// of these is logged and changes nothing, except that the Wi-Fi Direct stand-in keeps its
// passphrase and publishes the transaction records it is handed, so the private-node
// handling works end to end.
#include <syslog.h>

#include "MOQEthernetMgr.h"
#include "nw_managers.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

class LoggingWifiDirectManager : public WifiDirectManager {
public:
    explicit LoggingWifiDirectManager(QoPushpullApi* api) : api_(api) {}
    bool vumWiFi_Initialize() override { return true; }
    void publishWifiDirectDefaults() override { syslog(LOG_DEBUG, "wifiD: defaults"); }
    void processSystemStatusObject(QoSystemStatus&) override { syslog(LOG_DEBUG, "wifiD: system status"); }
    void processWifiDirectObject(QoWifiDirect&) override { syslog(LOG_DEBUG, "wifiD: wifiDirect"); }
    void processNmDbusNotifications(QoNmDbusNotifications&) override { syslog(LOG_DEBUG, "wifiD: notification"); }
    void processConnectionManagement(QoConnectionManagementWrapper&) override {
        syslog(LOG_DEBUG, "wifiD: connection management");
    }
    void vumWiFi_Disconnect() override { syslog(LOG_DEBUG, "wifiD: disconnect"); }
    void vumWiFi_GroupAdd() override { syslog(LOG_DEBUG, "wifiD: group add"); }
    void vumWiFi_DeInit() override {}
    int state() const override { return 0; }
    std::string passphrase() const override { return passphrase_; }
    void setPassphrase(const std::string& passphrase) override { passphrase_ = passphrase; }
    std::string defaultPassphrase() const override { return qo::settings().wifiDirectPin; }
    void publishVumLog(const QoTransactionLogs& record, const std::string&) override {
        QoVumLog log;
        log.setLogType(QoVumLog::kLogTypeTransactionLogs);
        log.setTransactionLogs(record);
        std::string document;
        log.toJson(document);
        if (api_) api_->publish(QO_CMP_ID_NETWORK_MANAGER, document);
    }

private:
    QoPushpullApi* api_;
    std::string passphrase_;
};

class LoggingStationWifiManager : public StationWifiManager {
public:
    bool Initialize(const std::string&) override { return true; }
    void setMainQueue(mqd_t queue) override { queue_ = queue; }
    void setRecoverEnableCount(int count) override { recoverEnableCount_ = count; }
    void setenableWaitTime(int seconds) override {
        if (seconds > 0) enableWaitTime_ = seconds;
    }
    int recoverEnableCount() const override { return recoverEnableCount_; }
    int enableWaitTime() const override { return enableWaitTime_; }
    void ProcessFwmJsonObject(QoFwm&) override { syslog(LOG_DEBUG, "wifi: fwm"); }
    void ProcessWifiInterfaceObject(QoInterfaces&, QoPushpullApi*) override { syslog(LOG_DEBUG, "wifi: interface"); }
    void doNetworkRecovery() override { syslog(LOG_DEBUG, "wifi: network recovery"); }
    void IpLinkUp() override { syslog(LOG_DEBUG, "wifi: link up"); }
    void Terminate() override {}

private:
    mqd_t queue_ = (mqd_t)-1;
    int recoverEnableCount_ = 60;
    int enableWaitTime_ = 180;
};

}  // namespace

NwManagers makeNwManagers(QoPushpullApi* api) {
    NwManagers managers;
    managers.station.reset(new LoggingStationWifiManager());
    managers.wifiDirect.reset(new LoggingWifiDirectManager(api));
    managers.wired.reset(new MOQEthernetMgr(QO_CMP_ID_NETWORK_MANAGER));
    return managers;
}

bool startDbusSignalThread() { return true; }
