// The wired interface eth0: its addressing (the base), a monitor thread that looks at the link
// every 4 s and announces changes through the broker, the configuration commands of interfaces
// element 0, the internet and server tests, and the VPN client it holds. One lock serialises
// the monitor thread and the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "InterfaceStaticConfig.h"
#include "OpenvpnMgr.h"
#include "nw_managers.h"
#include "qo_cmp_ids.h"
#include "qo_timer_thread.h"

class QoPushpullApi;
class QoInterfacesWrapper;

class MOQEthernetMgr : public InterfaceStaticConfig, public WiredManager {
public:
    explicit MOQEthernetMgr(eQO_CMP_IDs_ compId);
    ~MOQEthernetMgr() override;

    void ProcessConfigNode(QoInterfaceConfig& config) override;
    void ProcessBackupDetails(QoInterfaceBackupDetails& backupDetails) override;
    void StartOpenVpn() override;
    void StopOpenVpn() override;
    bool openVpnRunning() const override;
    void stopMonitor() override;
    void publishStatusAgain() override;

    void PublishStatustoPushpull(eQO_CMP_IDs_ id, bool force);
    void PublishBackuptoPushpull(eQO_CMP_IDs_ id, bool force);
    int InternetPingTest(int flag);
    int ServerPingTest(const std::string& server);

private:
    // One look at the link: the monitor's tick, on its thread.
    void MonitorEthernetConnection();
    // The staticConfig of an "associate" for the configured addressing.
    QoInterfaceStatus announcedConfig() const;
    void publishAssociate(QoInterfacesWrapper& holder, const QoInterfaceStatus& staticConfig);
    void publishUnder(eQO_CMP_IDs_ id, const std::string& document);
    // The bodies of the public operations of the same names, with lock_ held by the caller.
    void publishStatus(eQO_CMP_IDs_ id, bool force);
    void publishBackup(eQO_CMP_IDs_ id, bool force);
    int internetPingTest();
    int serverPingTest(const std::string& server);

    // Guards everything below and the base's attributes. Taken once by each public operation
    // and by the monitor's tick; nothing that holds it calls a public operation.
    mutable std::mutex lock_;
    std::unique_ptr<QoPushpullApi> ethPushPull;
    eQO_CMP_IDs_ compId;
    // What the monitor announces for element 0, made by its first look, and what it saw last
    // (the monitor's thread only).
    std::unique_ptr<QoInterfacesWrapper> announced_;
    bool connected_ = false;
    uint8_t badAddressCount_ = 0;
    OpenvpnMgr openvpn;
    QoTimerThread monitor_{"eth0_monitor"};  // runs MonitorEthernetConnection every 4 s; stopped first
};
