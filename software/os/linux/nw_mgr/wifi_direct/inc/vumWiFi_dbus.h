// The Wi-Fi Direct client of wpa_supplicant's D-Bus interface: a private connection of its
// own (held by NwDbusConnections), wlan0's interface object, the persistent group's creation
// and start, and the group's removal through wpa_cli. Main thread only; failures are logged and the caller goes on,
// except a NoReply, which ends the program (checkRestartProcess).
#pragma once

#include <dbus/dbus.h>

#include <string>

class NwDbusConnections;

// Every call goes over the Wi-Fi Direct connection of `bus`.
void vumWiFi_nw_dbus_init(NwDbusConnections& bus);
void vumWiFi_nw_dbus_get_interface(NwDbusConnections& bus);
// AddPersistentGroup with "bssid", "ssid", "psk" (strings) and "mode" (int32), in that order;
// the reply's object path becomes the persistent group path.
void vumWiFi_add_persistent_group(NwDbusConnections& bus, const std::string& bssid, const std::string& ssid,
                                  const std::string& psk, int mode);
// GroupAdd of the persistent group: "persistent" false, "persistent_group_object", "frequency" 2.
void vumWiFi_p2p_group_add(NwDbusConnections& bus);
// "wpa_cli -ip2p-dev-wlan0 p2p_group_remove <name>" (an argument vector; the name as found by
// FindInterface, empty when none).
void vumWiFi_removeInterface(const std::string& name);
void vumWiFi_nw_dbus_shutdown(NwDbusConnections& bus);

const std::string& vumWiFi_interface_path();
const std::string& vumWiFi_group_path();
