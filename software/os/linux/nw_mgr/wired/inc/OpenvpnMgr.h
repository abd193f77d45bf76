// The VPN client: starts and stops openvpn, watches tun0, checks the client certificate's
// dates, and publishes the tunnel as interfaces element 1 and in remoteStatus. Not locked
// itself: the wired manager that holds it serialises the threads that use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "qo_cmp_ids.h"
#include "qo_interface_status.h"
#include "qo_remote_status.h"

class QoPushpullApi;

struct dateStruct {
    struct Date {
        int32_t day = 0, month = 0, year = 0;
        long number() const { return (long)year * 10000 + month * 100 + day; }
    };
    Date start, end, entry;
};

class OpenvpnMgr {
public:
    OpenvpnMgr();
    ~OpenvpnMgr();
    OpenvpnMgr(const OpenvpnMgr&) = delete;
    OpenvpnMgr& operator=(const OpenvpnMgr&) = delete;

    void StartOpenVpn();
    void StopOpenVpn();
    void UpdateStatus();
    void PublishStatustoPushpull(eQO_CMP_IDs_ id, bool force);
    bool CheckForCertificateExpiry();
    static bool isDateInRange(const dateStruct* dates);
    // 0 prod ... 4 ft, 5 error; found 1 when a "remote" line was read (host then handed back).
    int GetServerType(int& found, std::string& host);

    // The "Not Before:" and "Not After :" dates of a certificate's text form (unset: 0).
    static void readCertificateDates(std::istream& in, dateStruct::Date& start, dateStruct::Date& end);
    // The server host of a client configuration: found false without a "remote" line.
    static std::string remoteHostOf(std::istream& in, bool& found);
    static bool isHostName(const std::string& host);

    void setPushpull(std::unique_ptr<QoPushpullApi> client);
    bool running() const { return openvpn_running != 0; }
    bool pending() const { return startPending != 0; }
    uint8_t& counter() { return refreshCount; }

private:
    // Collects the client this manager started once it has ended.
    void reapClient(bool waitForIt);

    eQO_CMP_IDs_ compId = QO_CMP_ID_NETWORK_MANAGER;
    std::string configFile = "/vum/oci/ociClient.ovpn";
    std::string command = "openvpn";
    std::string interfaceName = "tun0";
    QoRemoteStatus::tunnelIpSetEnum tunnelIpSet = QoRemoteStatus::kTunnelIpSetOpenvpn_fail;
    std::unique_ptr<QoPushpullApi> pushpull;
    struct {
        QoInterfaceStatus::networkStatusEnum networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
        int linkUp = 0;
        std::string ip, macAddr;
    } openvpnAttributes;
    uint8_t openvpn_running = 0;
    uint8_t statusChanged = 0;
    uint8_t startPending = 0;
    uint8_t refreshCount = 0;
    pid_t clientPid = -1;  // the openvpn this manager spawned, until reaped
};
