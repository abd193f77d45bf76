// The station Wi-Fi client of wpa_supplicant's D-Bus interface: its private connection to the
// system bus (held by NwDbusConnections), wlan0's interface object, scans, and the calls that
// add, select and drop a network. Blocking calls with the library's default time-out, made from the main thread only.
// A call that ends in "org.freedesktop.DBus.Error.NoReply" closes both D-Bus clients (this
// one and the Wi-Fi Direct client) and ends the process with status 1, so that the service
// manager restarts it.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>

class NwDbusConnections;

// The connection record of a station network (the requested and the last access point).
struct ConnInfo_t {
    ConnInfo_t();
    int32_t unused = 0;
    char bssid[80];
    char ssid[80];
    char passphrase[80];
    int32_t security = 0;  // QoInterfaceAPDetails::securityEnum: 0 Open, 1 WEP, 2 WPA, 3 WPA-EAP, 4 WPA2, 5 WPA2-EAP
    int32_t rssi = 0;
    int32_t networkStatus = 1;
    int32_t connectedState = 0;
    int32_t state = 0;
    int32_t scanState = 0;
    int32_t lastState = 6;
    char ip[80];
    char subnetMask[80];
    char router[80];
    char dns[80];
    char dns2[80];
    char networkPath[255];
    int32_t frequency = 0;
    char reserved[32];
    char speed[32];
    int32_t channel = 0;
    std::string macAddr;
    int32_t bitRate = 0;
};

// Copies text into a fixed field, cut to fit, NUL-terminated.
template <size_t N>
void setField(char (&field)[N], const std::string& text) {
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = 0;
}

// Every call goes over the station connection of `bus`; a NoReply closes both of its
// connections (checkRestartProcess).
void nw_dbus_init(NwDbusConnections& bus);
void nw_dbus_shutdown(NwDbusConnections& bus);

// 1 when wlan0's interface object was found.
int nw_dbus_get_interface_wifi(NwDbusConnections& bus);
void nw_dbus_scan_wifi(NwDbusConnections& bus);
bool nw_dbus_is_scan_in_progress(NwDbusConnections& bus);
// wpa_supplicant's interface state ("completed", "disconnected", "scanning" ...), "" on failure.
std::string nw_dbus_get_state(NwDbusConnections& bus);
// AddNetwork from the record: 1 when the network was added (its path then in networkPath).
int nw_dbus_connect_wifi(NwDbusConnections& bus, ConnInfo_t& info);
void nw_dbus_select_wifi(NwDbusConnections& bus);
void nw_dbus_disconnect(NwDbusConnections& bus);

// The paths, for tests.
const std::string& nw_dbus_interface_path();
const std::string& nw_dbus_network_path();
