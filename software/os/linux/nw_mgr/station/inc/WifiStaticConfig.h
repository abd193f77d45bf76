// wlan0's addressing: the per-interface static/DHCP configuration with the station's own link
// sequences (wpa_supplicant stopped and started around the link, power save off) and a
// command that applies addresses only while the station is associated with an access point.
#pragma once

#include "InterfaceStaticConfig.h"

class WifiStaticConfig : public InterfaceStaticConfig {
public:
    WifiStaticConfig();
    ~WifiStaticConfig() override = default;

    // stopSupplicant, link up, power save off, sleep_auth 0, startSupplicant; true.
    bool IpLinkUp() override;
    // Addresses flushed, stopSupplicant, link down; true.
    bool IpLinkDown() override;
    void ExecuteCommand() override;

    void setApConnected(bool connected) { apConnected = connected; }
    bool isApConnected() const { return apConnected; }
    void setCommandIpConfig(QoInterfaceStatus::ipConfigEnum ipConfig) {
        command.ipConfig = ipConfig;
        command.changed = 1;
    }

private:
    bool apConnected = false;  // main thread only
};
