// The Wi-Fi Direct group's client list: an entry opens when a station is authorised, gets
// its address from the DHCP server's leases, stays active through the web gateway's
// connectionManagement reports, turns idle after 600 ticks without one and closes when the
// station leaves (its id then free for the next station). Entries are never removed. The
// active clients, most recently active first, make the connected devices (at most five).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QoAPDetails;
class QoConnectionManagementWrapper;

class VUMWifiClients {
public:
    enum Status { kInactive, kIdle, kActive };
    struct Entry {
        int id = 0;
        std::string deviceIp;
        std::string deviceMac;
        int deviceTimeoutCount = 0;
        int64_t priorityNumber = 0;
        Status deviceStatus = kInactive;
    };
    static const int kIdleTicks = 600;
    static const int kPublished = 5;

    // A station joined (leaving 0) or left (leaving 1); numberOfConnections feeds the id
    // rules; now is the time in seconds.
    void updateMacInternal(const std::string& mac, int leaving, int numberOfConnections, int64_t now);
    // Active entries take their IP from the lease table (exact MAC match).
    void updateMacIp(const std::map<std::string, std::string>& leases);
    // One tick for every active entry: true when one went idle.
    bool HandleConnectionTimeouts();
    // Web activity from the address: true when an idle entry became active.
    bool updateDeviceStatus(const std::string& ip, int64_t now);
    // A received connectionManagement list, ids ascending: true when any entry became active.
    bool processConnectionManagement(const QoConnectionManagementWrapper& received, int64_t now);
    // Sorts by priority (most recent first) and fills the AP details with
    // "numberOfConnections" and the five "connectedDevices".
    void connectedDevices(QoAPDetails& details);

    const std::vector<Entry>& entries() const { return entries_; }
    // The list as connectionManagement JSON (debug lines only).
    std::string toJson() const;

private:
    std::vector<Entry> entries_;
};
