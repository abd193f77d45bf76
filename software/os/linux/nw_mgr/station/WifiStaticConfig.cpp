/*
 * Switches wlan0's link and applies static or DHCP addresses to it. Both link methods stop the
 * supplicant first, but only the up path starts it again; a failed command is logged and the
 * sequence goes on. ExecuteCommand compares the wanted command with the recorded status and
 * configures addresses only while the interface is enabled and an access point is connected.
 */
#include "WifiStaticConfig.h"

#include <syslog.h>

#include <fstream>

#include "nw_supplicant.h"
#include "qo_settings.h"

WifiStaticConfig::WifiStaticConfig() : InterfaceStaticConfig("wlan0") {}

bool WifiStaticConfig::IpLinkUp() {
    stopSupplicant();
    int result = 0;
    if (runLogged({"ip", "link", "set", "wlan0", "up"}, result)) {
        status.networkStatus = QoInterfaceStatus::kNetworkStatusEnabled;
        status.changed = 1;
    } else {
        syslog(LOG_ERR, "wlan0 up set failed %d", result);
    }
    syslog(LOG_INFO, "IpLinkUp");
    if (!runLogged({"iw", "wlan0", "set", "power_save", "off"}, result))
        syslog(LOG_ERR, "power_save off set failed %d", result);
    // The chip's sleep mode: a driver without the file only costs a log line.
    std::ofstream sleepAuth(qo::path("/sys/kernel/debug/ieee80211/phy0/wlcore/sleep_auth"));
    // The stream buffers the text, so a refused write may show only at the flush; both results are
    // tested.
    if (!(sleepAuth << "0\n") || !sleepAuth.flush()) syslog(LOG_ERR, "sleep_auth set to 0 failed %d", -1);
    startSupplicant();
    return true;
}

bool WifiStaticConfig::IpLinkDown() {
    FlushIPConfig();
    stopSupplicant();
    int result = 0;
    if (runLogged({"ip", "link", "set", "wlan0", "down"}, result)) {
        status.networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
        status.changed = 1;
    } else {
        syslog(LOG_ERR, "wlan0 down set failed %d", result);
    }
    syslog(LOG_INFO, "IpLinkDown");
    return true;
}

void WifiStaticConfig::ExecuteCommand() {
    syslog(LOG_INFO, "Executing the command for %s", interfaceName.c_str());
    // Tested before the enabled check, so a mode change drops the old addresses even when the
    // command ends there. Line order matters: that early return leaves status.ipConfig unchanged,
    // so the next command flushes again.
    if (command.ipConfig != status.ipConfig) FlushIPConfig();
    if (command.networkStatus != QoInterfaceStatus::kNetworkStatusEnabled) {
        syslog(LOG_INFO, "network status is disabled. Will not execute the command");
        return;
    }
    if (!apConnected) {
        syslog(LOG_INFO, "Cannot execute since wlan0 is not connected to any AP");
    } else if (command.ipConfig == QoInterfaceStatus::kIpConfigStatic) {
        if (ConfigureStatic())
            status.changed = 1;
        else
            syslog(LOG_ERR, "Static Config error - ip or subnet is wrong");
    } else if (ConfiureDHCPC()) {
        status.changed = 1;
    }
    // Recorded even without an access point or after a failed configuration, so a repeat of the
    // same mode does not flush.
    status.ipConfig = command.ipConfig;
}
