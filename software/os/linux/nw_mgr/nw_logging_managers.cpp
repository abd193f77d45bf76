// The wired manager (MOQEthernetMgr.h), the Wi-Fi Direct manager (VUMWifiMgr.h), and the
// station manager, which is not built in yet: each of its calls is logged and changes nothing.
#include <syslog.h>

#include "MOQEthernetMgr.h"
#include "VUMWifiMgr.h"
#include "nw_managers.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

// Keeps the station interface answerable without acting on the network: the setters hold their
// values so that the getters can report them, and the event calls only write a debug line.
// Initialize reports success, so the caller's start-up goes on as usual.
class LoggingStationWifiManager : public StationWifiManager {
public:
    bool Initialize(const std::string&) override { return true; }
    void setMainQueue(mqd_t queue) override { queue_ = queue; }
    void setRecoverEnableCount(int count) override { recoverEnableCount_ = count; }
    void setenableWaitTime(int seconds) override {
        // Zero or a negative time leaves the earlier value, at first 180, in force;
        // setRecoverEnableCount takes its value as it comes.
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

// The returned struct owns the three managers; api and suffix go only to the Wi-Fi Direct one.
NwManagers makeNwManagers(QoPushpullApi* api, const std::string& suffix) {
    NwManagers managers;
    managers.station.reset(new LoggingStationWifiManager());
    managers.wifiDirect.reset(new VUMWifiMgr(api, suffix));
    managers.wired.reset(new MOQEthernetMgr(QO_CMP_ID_NETWORK_MANAGER));
    return managers;
}

