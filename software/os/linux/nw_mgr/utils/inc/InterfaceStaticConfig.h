// One network interface's addressing: what the data tree asks for (the command) and what the
// interface really has (the status), and the ip, udhcpc and resolvconf runs that apply the
// first. Every outside program runs with an argument vector; addresses from the tree are
// checked as IPv4 before they reach one. Not locked itself: its owner serialises the threads
// that use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qo_interface_status.h"

class QoInterfaceInfo;
class QoInterfaceBackupDetails;

struct ethernetAttributes {
    QoInterfaceStatus::networkStatusEnum networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
    QoInterfaceStatus::ipConfigEnum ipConfig = QoInterfaceStatus::kIpConfigDhcp;
    std::string ip, subnetMask, router, dns, dns2, macAddr;
    int32_t bitRate = 0;
    uint8_t changed = 0;
};

class InterfaceStaticConfig {
public:
    explicit InterfaceStaticConfig(const std::string& interfaceName = "eth0");
    virtual ~InterfaceStaticConfig() = default;
    InterfaceStaticConfig(const InterfaceStaticConfig&) = delete;
    InterfaceStaticConfig& operator=(const InterfaceStaticConfig&) = delete;

    void CommandEnable();
    void CommandDisable();
    // Copies a staticConfig or backed-up networkStatus into the command; false (nothing
    // copied) when one of its addresses is not a plain IPv4 address or the mask is not one.
    bool UpdateCommandNode(const QoInterfaceStatus& statusObject);

    void InterfaceConnected();
    void InterfaceDisconnected();
    void InterfaceAssociated();
    void InterfaceDissociated();
    bool IsAssociated() const { return isAssociated != 0; }

    virtual bool IpLinkUp();
    virtual bool IpLinkDown();
    virtual bool ConfigureStatic();
    virtual bool ConfiureDHCPC();
    virtual void ExecuteCommand();
    virtual void UpdateStatus();
    virtual bool FlushIPConfig();
    void killAllExistingUdhcpcInstances();

    bool GetStatusNode(QoInterfaceInfo& info, bool force);
    bool GetBackupNode(QoInterfaceBackupDetails& backupDetails, bool force);
    static QoInterfaceStatus::networkStatusEnum mapToBackupEnum(QoInterfaceStatus::networkStatusEnum networkStatus);

    // Whether the addresses of a staticConfig may reach the ip command: ip, router, dns and
    // dns2 empty or dotted IPv4, the mask empty or a contiguous dotted mask.
    static bool addressesAcceptable(const QoInterfaceStatus& statusObject);
    static bool isIpv4(const std::string& text);
    static bool isIpv4Mask(const std::string& text);

    const std::string& name() const { return interfaceName; }
    const ethernetAttributes& commandAttributes() const { return command; }
    const ethernetAttributes& statusAttributes() const { return status; }
    bool connected() const { return isConnected != 0; }

protected:
    // Runs one outside program, logged as "Executing command - ..."; true when it exited 0.
    bool runLogged(const std::vector<std::string>& argv, int& exitStatus, const std::string& input = "");
    bool setLink(const char* state, QoInterfaceStatus::networkStatusEnum networkStatus);
    // "ip addr flush dev <name>"; the status forgets its address and mask when it worked.
    void flushAddresses();

    std::string interfaceName;
    ethernetAttributes command;
    uint8_t isConnected = 0;
    uint8_t isAssociated = 0;
    ethernetAttributes status;
};
