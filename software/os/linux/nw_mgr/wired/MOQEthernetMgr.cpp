/*
 * Watches the carrier of eth0, announces link changes, applies incoming commands and restored
 * settings, and publishes status, backup and ping results. A periodic look on the monitor's
 * thread, MonitorEthernetConnection(), shares command, status, openvpn and the publishing client
 * with the other methods, so all of that is guarded by lock_. Public entry points take the lock
 * and then use the lower-case helpers such as publishStatus() and internetPingTest(), which expect
 * it to be held already. The client is created in the first look, and what is published before
 * that is dropped.
 */
#include "MOQEthernetMgr.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

constexpr long kMonitorPeriodMs = 4000;
// Consecutive looks without a usable address before DHCP is announced again: 30 looks at 4000 ms
// are about two minutes when the period is not scaled.
constexpr int kBadAddressCycles = 30;
constexpr int kInternetPings = 10;
constexpr int kServerPings = 3;

bool usableAddress(const std::string& ip) { return !ip.empty() && ip != "0.0.0.0" && ip.rfind("169.", 0) != 0; }

QoInterfaceStatus dhcpConfig() {
    QoInterfaceStatus config("staticConfig");
    config.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
    config.setIpConfig(QoInterfaceStatus::kIpConfigDhcp);
    return config;
}

}  // namespace

MOQEthernetMgr::MOQEthernetMgr(eQO_CMP_IDs_ id) : InterfaceStaticConfig("eth0"), compId(id) {
    syslog(LOG_DEBUG, "Thread Creation: for network manager ethernet connection poll");
    // No lock is needed for these two calls, because the monitor thread does not run yet.
    CommandEnable();
    IpLinkUp();
    QoLoopTimers& timers = monitor_.timers();
    const long periodMs = qo::scaled(kMonitorPeriodMs);
    // Armed before the thread starts, so the thread finds its work waiting. The callback captures
    // this, so the monitor has to be stopped before the object goes, which the destructor does.
    timers.arm(timers.add("eth0Look", [this] { MonitorEthernetConnection(); }), 0, periodMs);
    if (monitor_.start())
        syslog(LOG_DEBUG, "Created a new thread for monitoring the ethernet connection");
    else
        syslog(LOG_ERR, "eth0 monitor thread could not be created");
}

MOQEthernetMgr::~MOQEthernetMgr() {
    // The monitor stops before the client is terminated, because a look still in progress may
    // publish through that client.
    stopMonitor();
    if (ethPushPull) ethPushPull->terminate();
}

void MOQEthernetMgr::stopMonitor() { monitor_.stop(); }

// QO_CMPID_RESERVED stands for the manager's own compId; any other id is used as given. The caller
// holds lock_, since the first look sets ethPushPull under it.
void MOQEthernetMgr::publishUnder(eQO_CMP_IDs_ id, const std::string& document) {
    // Before the monitor thread made the client, a publication is skipped.
    if (ethPushPull) ethPushPull->publish(id == QO_CMPID_RESERVED ? compId : id, document);
}

// Sends nothing itself: it puts an "associate" command with the given configuration into the
// holder's first element, and the caller turns the holder into JSON and publishes it.
void MOQEthernetMgr::publishAssociate(QoInterfacesWrapper& holder, const QoInterfaceStatus& staticConfig) {
    QoInterfaceConfig config;
    config.setCommand(QoInterfaceConfig::kCommandAssociate);
    config.setStaticConfig(staticConfig);
    holder.interfaces[0]->setConfig(config);
}

// Describes the wanted settings in command, not the addresses found in status. For DHCP no address
// is included, and when ipConfig is neither static nor DHCP the node is returned without any field
// set.
QoInterfaceStatus MOQEthernetMgr::announcedConfig() const {
    QoInterfaceStatus staticConfig("staticConfig");
    if (command.ipConfig == QoInterfaceStatus::kIpConfigStatic) {
        staticConfig.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
        staticConfig.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
        staticConfig.setIp(command.ip);
        staticConfig.setSubnetMask(command.subnetMask);
        staticConfig.setDns(command.dns);
        staticConfig.setRouter(command.router);
    } else if (command.ipConfig == QoInterfaceStatus::kIpConfigDhcp) {
        staticConfig = dhcpConfig();
    }
    return staticConfig;
}

void MOQEthernetMgr::MonitorEthernetConnection() {
    // An empty announced_ marks the first look. This setup belongs here and not in the constructor
    // because a signal mask applies to the calling thread, which has to be the monitor's.
    if (!announced_) {
        // SIGTERM's handler logs: let it land on the main thread, never in the middle of this
        // thread's own log lines (the programs this thread runs get a clean mask from the runner).
        sigset_t termination;
        sigemptyset(&termination);
        sigaddset(&termination, SIGTERM);
        sigaddset(&termination, SIGINT);
        pthread_sigmask(SIG_BLOCK, &termination, nullptr);
        announced_.reset(new QoInterfacesWrapper(1, "interfaces"));
        announced_->interfaces[0]->setId(0);
        announced_->interfaces[0]->setAdapterType(QoInterfaces::kAdapterTypeEthernet);
        // Held just for this block, as other threads test ethPushPull under the same lock. It must
        // be released before the guard below, because a std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> guard(lock_);
        ethPushPull.reset(new QoPushpullApi(""));
        openvpn.setPushpull(std::unique_ptr<QoPushpullApi>(new QoPushpullApi("")));
    }
    QoInterfacesWrapper& holder = *announced_;
    std::lock_guard<std::mutex> guard(lock_);
    const int carrier = nw_sysfs_isInterfaceConnected("eth0");
    syslog(LOG_DEBUG, "nw_sysfs_isInterfaceConnected status %d ethernetConnected %d ", carrier, connected_);
    bool changed = false;
    // Only a change of the carrier is announced; connected_ remembers the last state, so a link
    // that stays up or down publishes nothing here.
    if (carrier && !connected_) {
        InterfaceConnected();
        syslog(LOG_DEBUG, "Publishing Ethernet CONNECTED status %d", command.ipConfig);
        publishAssociate(holder, announcedConfig());
        connected_ = true;
        changed = true;
    } else if (!carrier && connected_) {
        syslog(LOG_DEBUG, "Publishing Ethernet DISCONNECTED status");
        // announced_ lives on between looks, so the configuration of the last "associate" is still
        // there, and only its command is changed to "disassociate".
        QoInterfaceConfig* config = nullptr;
        if (holder.interfaces[0]->getConfig(&config) && config)
            config->setCommand(QoInterfaceConfig::kCommandDisassociate);
        InterfaceDisconnected();
        connected_ = false;
        changed = true;
    }
    if (changed) {
        std::string document;
        holder.toJson(document);
        syslog(LOG_DEBUG, "MonitorEthernetConnection JSON %s ", document.c_str());
        publishUnder(QO_CMP_ID_NM_ETHERNET, document);
    }
    // A reference, so the count lives in openvpn and lasts from look to look. With a start pending
    // and the VPN not yet running, it goes 1, 2, 3, 4 from zero: the fourth look, about 16 s at
    // the unscaled period, exceeds 3, updates the VPN's status and resets the count.
    uint8_t& count = openvpn.counter();
    if (connected_ && openvpn.pending()) {
        ++count;
        if (count > 3) {
            openvpn.UpdateStatus();
            count = 0;
        }
    } else if (count > 3) {
        openvpn.UpdateStatus();
        count = 0;
    }
    // A running VPN advances the count as well. Without a pending start this is the one step in
    // the look that raises it, and the branch above acts once it has passed 3.
    if (openvpn.running()) ++count;
    if (connected_) {
        // Comes before the address test, which reads status.
        InterfaceStaticConfig::UpdateStatus();
        syslog(LOG_DEBUG, "ethernetConnected status.ip %s ", status.ip.c_str());
        if (usableAddress(status.ip)) {
            badAddressCount_ = 0;
        } else {
            ++badAddressCount_;
            // A usable address resets the count, while looks without a link leave it alone. Under
            // a static configuration it grows without effect, as only DHCP is announced anew.
            // Resetting it after the announcement gives the new attempt another 30 looks.
            if (badAddressCount_ >= kBadAddressCycles && command.ipConfig == QoInterfaceStatus::kIpConfigDhcp) {
                openvpn.StopOpenVpn();
                publishAssociate(holder, dhcpConfig());
                std::string document;
                holder.toJson(document);
                syslog(LOG_DEBUG, "MonitorEthernetConnection - ip is 0 or has avahi ip, publishing JSON %s ",
                       document.c_str());
                publishUnder(QO_CMP_ID_NM_ETHERNET, document);
                badAddressCount_ = 0;
            }
        }
    }
    if (openvpn.running()) openvpn.UpdateStatus();
}

// Checks the command, lets the switch change the wanted state, then runs one common ending:
// execute, refresh, publish. A missing command or a refused address returns before anything is
// changed; a case that merely breaks still reaches the ending.
void MOQEthernetMgr::ProcessConfigNode(QoInterfaceConfig& config) {
    std::lock_guard<std::mutex> guard(lock_);
    QoInterfaceConfig::commandEnum cmd = QoInterfaceConfig::kCommandUnknown;
    if (!config.getCommand(&cmd)) return;
    QoInterfaceStatus* staticConfig = nullptr;
    const bool staticValid = config.getStaticConfig(&staticConfig) && staticConfig;
    // Only these two commands read staticConfig, so addresses that come with another command are
    // ignored, not checked.
    if (staticValid && (cmd == QoInterfaceConfig::kCommandAssociate || cmd == QoInterfaceConfig::kCommandConfigureStatic) &&
        !addressesAcceptable(*staticConfig)) {
        // Addresses from the tree reach the ip command only as IPv4 addresses.
        syslog(LOG_ERR, "eth0: command refused, an address of its staticConfig is not IPv4");
        return;
    }
    QoInterfaceStatus::ipConfigEnum ipConfig = QoInterfaceStatus::kIpConfigDhcp;
    // Passed through publishStatus() to GetStatusNode(), which decides whether there is anything
    // to publish. It is false just for commands the switch does not handle.
    bool force = true;
    switch (cmd) {
    case QoInterfaceConfig::kCommandEnable:
        syslog(LOG_ERR, "processing kCommandEnable for eth0");
        CommandEnable();
        break;
    case QoInterfaceConfig::kCommandDisable:
        syslog(LOG_ERR, "processing kCommandDisable for eth0");
        CommandDisable();
        break;
    case QoInterfaceConfig::kCommandAssociate:
        syslog(LOG_DEBUG, "processing kCommandAssociate for eth0");
        if (staticValid && staticConfig->getIpConfig(&ipConfig)) {
            // Must be compared before UpdateCommandNode() replaces command. A change between
            // static and DHCP takes the old setup down first, the VPN included; new addresses
            // within the same mode skip that. Without a readable ipConfig the stored settings stay
            // and the interface is just associated.
            if (ipConfig != command.ipConfig) {
                CommandDisable();
                InterfaceDissociated();
                openvpn.StopOpenVpn();
            }
            UpdateCommandNode(*staticConfig);
            publishStatus(compId, true);
        }
        InterfaceAssociated();
        break;
    case QoInterfaceConfig::kCommandDisassociate:
        syslog(LOG_DEBUG, "processing kCommandDisassociate for eth0");
        InterfaceDissociated();
        break;
    case QoInterfaceConfig::kCommandConfigureStatic:
        if (!staticValid) break;
        syslog(LOG_DEBUG, "processing kCommandConfigureStatic for eth0");
        if (staticConfig->getIpConfig(&ipConfig)) {
            // The same teardown as for "associate", except that the VPN is not stopped here.
            if (ipConfig != command.ipConfig) {
                CommandDisable();
                InterfaceDissociated();
            }
            UpdateCommandNode(*staticConfig);
        }
        {
            // An "associate" is announced only when all four addresses are present and not empty.
            // If the router is missing, for example, the settings taken over above remain but no
            // announcement follows.
            std::string ip, mask, dns, router;
            if (staticConfig->getIp(&ip) && staticConfig->getSubnetMask(&mask) && staticConfig->getDns(&dns) &&
                staticConfig->getRouter(&router) && !ip.empty() && !mask.empty() && !dns.empty() && !router.empty()) {
                syslog(LOG_DEBUG, "start_ovpn set to true");
                QoInterfacesWrapper holder(1, "interfaces");
                holder.interfaces[0]->setId(0);
                holder.interfaces[0]->setAdapterType(QoInterfaces::kAdapterTypeEthernet);
                QoInterfaceStatus wanted("staticConfig");
                wanted.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
                wanted.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
                wanted.setIp(ip);
                wanted.setSubnetMask(mask);
                wanted.setDns(dns);
                wanted.setRouter(router);
                publishAssociate(holder, wanted);
                std::string document;
                holder.toJson(document);
                syslog(LOG_DEBUG, "MonitorEthernetConnection JSON %s ", document.c_str());
                publishUnder(QO_CMP_ID_NM_ETHERNET, document);
            }
        }
        break;
    default:
        force = false;
        break;
    }
    // The order matters: the command is carried out, status is refreshed, and only then is it
    // published, so that the documents describe the result.
    ExecuteCommand();
    InterfaceStaticConfig::UpdateStatus();
    publishStatus(compId, force);
    publishBackup(compId, false);
    // The lower-case variant is required because lock_ is already held. The pings run under that
    // lock, so the monitor's look and the other locking methods wait until they are done.
    if (IsAssociated())
        internetPingTest();
    else if (cmd == QoInterfaceConfig::kCommandDisassociate)
        openvpn.StopOpenVpn();
}

void MOQEthernetMgr::ProcessBackupDetails(QoInterfaceBackupDetails& backupDetails) {
    std::lock_guard<std::mutex> guard(lock_);
    QoInterfaceStatus* networkStatus = nullptr;
    if (!backupDetails.getNetworkStatus(&networkStatus) || !networkStatus) return;
    // When UpdateCommandNode() returns false the restore ends here, with nothing executed or
    // published.
    if (!UpdateCommandNode(*networkStatus)) return;
    ExecuteCommand();
    InterfaceStaticConfig::UpdateStatus();
    publishStatus(compId, true);
    if (isConnected) {
        // The monitor announced the link before the stored configuration came back: its
        // "associate" still carries the start configuration and would undo this one, so the
        // restored one is announced after it.
        QoInterfacesWrapper holder(1, "interfaces");
        holder.interfaces[0]->setId(0);
        holder.interfaces[0]->setAdapterType(QoInterfaces::kAdapterTypeEthernet);
        publishAssociate(holder, announcedConfig());
        std::string document;
        holder.toJson(document);
        syslog(LOG_DEBUG, "MonitorEthernetConnection JSON %s ", document.c_str());
        publishUnder(QO_CMP_ID_NM_ETHERNET, document);
    }
}

void MOQEthernetMgr::StartOpenVpn() {
    // The monitor's look works on the same openvpn object from its own thread, hence the lock in
    // this method and the two after it.
    std::lock_guard<std::mutex> guard(lock_);
    openvpn.StartOpenVpn();
}

void MOQEthernetMgr::StopOpenVpn() {
    std::lock_guard<std::mutex> guard(lock_);
    openvpn.StopOpenVpn();
}

bool MOQEthernetMgr::openVpnRunning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return openvpn.running();
}

void MOQEthernetMgr::publishStatusAgain() {
    std::lock_guard<std::mutex> guard(lock_);
    // This manager's own client may not have noticed the new broker yet; its publish would go
    // into the queue of the broker that has gone. Resynced first, it goes to the new one.
    if (ethPushPull) ethPushPull->broker_serving();
    publishStatus(compId, true);
}

void MOQEthernetMgr::PublishStatustoPushpull(eQO_CMP_IDs_ id, bool force) {
    std::lock_guard<std::mutex> guard(lock_);
    publishStatus(id, force);
}

// Publishes two documents under the same id: the interface element with its info, and the remote
// status with the Ethernet state. Nothing goes out when GetStatusNode() returns false. The caller
// holds lock_.
void MOQEthernetMgr::publishStatus(eQO_CMP_IDs_ id, bool force) {
    QoInterfaceInfo info;
    if (!GetStatusNode(info, force)) return;
    QoInterfacesWrapper interfaces(1, "interfaces");
    QoInterfaces& element = *interfaces.interfaces[0];
    element.setId(0);
    element.setAdapterType(QoInterfaces::kAdapterTypeEthernet);
    element.setInfo(info);
    // Both conditions are needed: an enabled interface that is not associated is reported as
    // disassociated and not connected. The two documents use this one value, so they cannot
    // disagree.
    const bool up = status.networkStatus == QoInterfaceStatus::kNetworkStatusEnabled && IsAssociated();
    QoInterfaceWiFiStatus wifiStatus;
    wifiStatus.setStatus(up ? QoInterfaceWiFiStatus::kStatusAssociated : QoInterfaceWiFiStatus::kStatusDisassociated);
    element.setWifiStatus(wifiStatus);
    QoRemoteStatus remote;
    remote.setEthStatus(up ? QoRemoteStatus::kEthStatusConnected : QoRemoteStatus::kEthStatusNot_connected);
    if (!ethPushPull) return;
    std::string document;
    interfaces.toJson(document);
    publishUnder(id, document);
    syslog(LOG_DEBUG, "Publishing the status for pushpull \n %s", document.c_str());
    remote.toJson(document);
    publishUnder(id, document);
    syslog(LOG_DEBUG, "Publishing the status for pushpull \n %s", document.c_str());
}

void MOQEthernetMgr::PublishBackuptoPushpull(eQO_CMP_IDs_ id, bool force) {
    std::lock_guard<std::mutex> guard(lock_);
    publishBackup(id, force);
}

// Publishes only when GetBackupNode() returns true. No test of the client is needed, as
// publishUnder() makes it. The caller holds lock_.
void MOQEthernetMgr::publishBackup(eQO_CMP_IDs_ id, bool force) {
    QoInterfaceBackupDetails backup;
    if (!GetBackupNode(backup, force)) return;
    QoInterfacesWrapper interfaces(1, "interfaces");
    QoInterfaces& element = *interfaces.interfaces[0];
    element.setAdapterType(QoInterfaces::kAdapterTypeEthernet);
    element.setBackupDetails(backup);
    element.setId(0);
    std::string document;
    interfaces.toJson(document);
    publishUnder(id, document);
    syslog(LOG_DEBUG, "Publishing the backup for pushpull \n %s", document.c_str());
}

// The argument is not used; the number of pings is fixed by kInternetPings.
int MOQEthernetMgr::InternetPingTest(int) {
    std::lock_guard<std::mutex> guard(lock_);
    return internetPingTest();
}

int MOQEthernetMgr::internetPingTest() {
    syslog(LOG_DEBUG, "PING Test Started from Network Manager");
    const int loss = pingPacketLoss(qo::settings().inetTestHost, kInternetPings);
    QoRemoteStatus remote;
    // One answer is enough: 9 of 10 pings lost gives 90 and counts as available, while 10 of 10
    // gives 100 and counts as an error.
    const bool available = loss < 100;
    remote.setInetAvailable(available ? QoRemoteStatus::kInetAvailableAvailable : QoRemoteStatus::kInetAvailableError);
    int found = 0;
    std::string host;
    const int type = openvpn.GetServerType(found, host);
    // With a host found, serverPingTest() publishes the server's state in a document of its own,
    // ahead of this one, which then leaves that field unset. Without a host, the field is set
    // here.
    if (found)
        serverPingTest(host);
    else
        remote.setRmtServerOnline(QoRemoteStatus::kRmtServerOnlineNo_ip_addr);
    // The number is cast as it stands, so the values GetServerType() returns have to match
    // remoteWebserverTypeEnum.
    remote.setRemoteWebserverType((QoRemoteStatus::remoteWebserverTypeEnum)type);
    std::string document;
    remote.toJson(document);
    syslog(LOG_DEBUG, "setting ping failed status : %s", document.c_str());
    publishUnder(compId, document);

    // The VPN follows the internet test: the element with id 1 is told to enable when a ping was
    // answered and to disable when none was.
    QoInterfacesWrapper vpn(1, "interfaces");
    vpn.interfaces[0]->setId(1);
    vpn.interfaces[0]->setAdapterType(QoInterfaces::kAdapterTypeOpenvpn);
    QoInterfaceConfig config;
    config.setCommand(available ? QoInterfaceConfig::kCommandEnable : QoInterfaceConfig::kCommandDisable);
    vpn.interfaces[0]->setConfig(config);
    vpn.toJson(document);
    syslog(LOG_DEBUG, "send openvpn config : %s", document.c_str());
    publishUnder(QO_CMP_ID_NM_ETHERNET, document);
    return available ? 1 : 0;
}

int MOQEthernetMgr::ServerPingTest(const std::string& server) {
    std::lock_guard<std::mutex> guard(lock_);
    return serverPingTest(server);
}

// Publishes the result and also returns it, 1 for online and 0 for not. Only a loss of exactly 100
// counts as offline: with 2 of 3 pings lost the server is still online. The caller holds lock_.
int MOQEthernetMgr::serverPingTest(const std::string& server) {
    syslog(LOG_DEBUG, "Server PING Test Started from Network Manager");
    syslog(LOG_DEBUG, "server ping string %s ", server.c_str());
    const int loss = pingPacketLoss(server, kServerPings);
    QoRemoteStatus remote;
    remote.setRmtServerOnline(loss == 100 ? QoRemoteStatus::kRmtServerOnlineNo_ip_addr
                                          : QoRemoteStatus::kRmtServerOnlineSrvr_online);
    std::string document;
    remote.toJson(document);
    syslog(LOG_DEBUG, "setting server ping status : %s", document.c_str());
    publishUnder(compId, document);
    return loss == 100 ? 0 : 1;
}
