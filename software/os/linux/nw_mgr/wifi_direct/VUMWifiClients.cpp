/*
 * Keeps the table of Wi-Fi clients: which MAC holds which id, its leased IP address, and whether
 * it is active, idle or inactive. Joins and leaves change the table by MAC, a lease map fills in
 * addresses afterwards, and a periodic call moves silent clients towards idle. Reports from the
 * web server match by IP address and can bring an idle client back to active. Publishing sorts the
 * same table in place, so the order of entries_ is not the order of joining.
 */
#include "VUMWifiClients.h"

#include <syslog.h>

#include <algorithm>
#include <set>

#include "qo_json_obj_all.h"

namespace {

// The later time sorts first, and a released entry with -1 goes last. The comparison must stay
// strict, because std::stable_sort needs equal entries to compare false both ways.
bool sortByPriority(const VUMWifiClients::Entry& a, const VUMWifiClients::Entry& b) {
    return a.priorityNumber > b.priorityNumber;
}

QoConnectedDeviceInfo::deviceStatusEnum toEnum(VUMWifiClients::Status status) {
    switch (status) {
    case VUMWifiClients::kActive:
        return QoConnectedDeviceInfo::kDeviceStatusACTIVE;
    case VUMWifiClients::kIdle:
        return QoConnectedDeviceInfo::kDeviceStatusIDLE;
    default:
        return QoConnectedDeviceInfo::kDeviceStatusINACTIVE;
    }
}

}  // namespace

std::string VUMWifiClients::toJson() const {
    QoConnectionManagementWrapper list("connectionManagement");
    for (const Entry& entry : entries_) {
        QoConnectedDeviceInfo info("connectedDeviceInfo");
        info.setDeviceIp(entry.deviceIp);
        info.setDeviceMac(entry.deviceMac);
        info.setDeviceTimeoutCount(entry.deviceTimeoutCount);
        info.setPriorityNumber((int)entry.priorityNumber);
        info.setDeviceStatus(toEnum(entry.deviceStatus));
        QoConnectionManagement element("connectionManagement");
        element.setId(entry.id);
        element.setConnectedDeviceInfo(info);
        list.addQoConnectionManagement(element);
    }
    std::string text;
    list.toJson(text);
    return text;
}

// One pass both applies a leave and looks for an id that a newcomer could take. A leave, or a MAC
// that is already active, ends after that pass. Otherwise a fresh entry is written without an IP
// address, which updateMacIp has to supply later.
void VUMWifiClients::updateMacInternal(const std::string& mac, int leaving, int numberOfConnections, int64_t now) {
    int largest = -1;
    int freeId = -1;
    bool found = false;
    for (Entry& entry : entries_) {
        syslog(LOG_DEBUG, "wifiD::::::ID %d ", entry.id);
        largest = std::max(largest, entry.id);
        if (freeId < 0 && entry.deviceStatus == kInactive) freeId = entry.id;
        if (mac.empty() || entry.deviceMac != mac) continue;
        if (leaving == 1) {
            // The entry stays in the table as a slot for reuse. Clearing the MAC keeps later calls
            // from matching it.
            entry.deviceMac.clear();
            entry.deviceStatus = kInactive;
            entry.priorityNumber = -1;
            syslog(LOG_DEBUG, "Webpage session inactive as device is disconnected ");
            found = true;
        } else if (entry.deviceStatus == kActive) {
            syslog(LOG_DEBUG, "Device Already present");
            found = true;
        } else if (entry.deviceStatus == kIdle) {
            // The new entry takes the idle one's place.
            freeId = entry.id;
            found = false;
        }
    }
    if (leaving == 1 || found) return;
    int id = 0;
    if (!entries_.empty()) {
        if (freeId >= 0) {
            // A free id up to 19 is reused as it is. A higher one is replaced by the connection
            // count modulo 20, so free id 22 with 3 connections gives 3.
            id = freeId > 19 ? numberOfConnections % 20 : freeId;
        } else {
            id = largest + 1;
            if (entries_.back().id > 19) id = numberOfConnections % 20;
        }
    }
    Entry fresh;
    fresh.id = id;
    fresh.deviceMac = mac;
    fresh.deviceStatus = kActive;
    fresh.priorityNumber = now;
    // Overwriting the entry that already has this id keeps ids unique. This is also how a free or
    // idle slot gets reused.
    auto same = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (same != entries_.end())
        *same = fresh;
    else
        entries_.push_back(fresh);
    syslog(LOG_DEBUG, "wifiD::updateMacInternal %s ", toJson().c_str());
}

void VUMWifiClients::updateMacIp(const std::map<std::string, std::string>& leases) {
    syslog(LOG_DEBUG, "WiFi::D updateMacIp %d ", (int)entries_.size());
    for (Entry& entry : entries_) {
        if (entry.deviceStatus != kActive) continue;
        const auto lease = leases.find(entry.deviceMac);
        // An active client without a lease keeps the address it had. The MAC must equal the lease
        // key exactly, including letter case.
        if (lease != leases.end()) entry.deviceIp = lease->second;
    }
    if (!entries_.empty()) syslog(LOG_DEBUG, "wifiD::updateMacIp size %d, %s", (int)entries_.size(), toJson().c_str());
}

bool VUMWifiClients::HandleConnectionTimeouts() {
    bool wentIdle = false;
    for (Entry& entry : entries_) {
        if (entry.deviceStatus != kActive) continue;
        // The count is in calls, not in time, so the idle period depends on how often the caller
        // runs this. The call that brings the count to kIdleTicks makes the entry idle.
        const int count = entry.deviceTimeoutCount + 1;
        if (count < kIdleTicks) {
            entry.deviceTimeoutCount = count;
            continue;
        }
        entry.deviceStatus = kIdle;
        entry.deviceTimeoutCount = 0;
        syslog(LOG_DEBUG, "wifiD::Webpage session idle for 10 min for device %s:%s ", entry.deviceIp.c_str(),
               entry.deviceMac.c_str());
        wentIdle = true;
    }
    return wentIdle;
}

bool VUMWifiClients::updateDeviceStatus(const std::string& ip, int64_t now) {
    syslog(LOG_DEBUG, "wifiD::updateDeviceStatus %d ", (int)entries_.size());
    for (Entry& entry : entries_) {
        if (entry.deviceStatus == kInactive || entry.deviceIp != ip) continue;
        syslog(LOG_DEBUG, "wifiD::IP received from webserver matched");
        const bool wasIdle = entry.deviceStatus == kIdle;
        if (wasIdle) {
            syslog(LOG_DEBUG, "Webpage session active again for IP %s ", ip.c_str());
            entry.priorityNumber = now;
        }
        entry.deviceStatus = kActive;
        entry.deviceTimeoutCount = 0;
        // True means that an idle client came back. For a client that was already active only the
        // timeout count restarts, and the caller has nothing new to publish.
        return wasIdle;
    }
    return false;
}

bool VUMWifiClients::processConnectionManagement(const QoConnectionManagementWrapper& received, int64_t now) {
    // Ascending ids, each once.
    std::vector<std::pair<int, const QoConnectionManagement*>> ordered;
    std::set<int> seen;
    for (const auto& element : received.connectionManagement) {
        int id = 0;
        if (!element) continue;
        element->getId(&id);
        // When an id occurs twice, the first element wins and later ones are dropped.
        if (!seen.insert(id).second) continue;
        ordered.push_back({id, element.get()});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const std::pair<int, const QoConnectionManagement*>& a,
                 const std::pair<int, const QoConnectionManagement*>& b) { return a.first < b.first; });
    bool any = false;
    for (const auto& item : ordered) {
        QoConnectedDeviceInfo* info = nullptr;
        if (!item.second->getConnectedDeviceInfo(&info) || !info) continue;
        std::string ip;
        info->getDeviceIp(&ip);
        syslog(LOG_DEBUG, "wifiD::IP received from webserver");
        // The call must run for each item even after any is true, because it also restarts that
        // client's timeout count.
        if (updateDeviceStatus(ip, now)) any = true;
    }
    return any;
}

void VUMWifiClients::connectedDevices(QoAPDetails& details) {
    // Sorting first means that the most recent active clients get the published slots when there
    // are more than kPublished of them.
    std::stable_sort(entries_.begin(), entries_.end(), sortByPriority);
    QoConnectedDevicesWrapper devices("connectedDevices");
    int filled = 0;
    for (const Entry& entry : entries_) {
        if (filled == kPublished) break;
        if (entry.deviceStatus != kActive) continue;
        QoConnectedDevice device("connectedDevice");
        device.setMac(entry.deviceMac);
        device.setStatus(QoConnectedDevice::kStatusACTIVE);
        QoConnectedDevices element("connectedDevices");
        element.setId(filled);
        element.setConnectedDevice(device);
        devices.addQoConnectedDevices(element);
        ++filled;
    }
    // The list is padded to kPublished elements. With two active clients they take ids 0 and 1,
    // and empty inactive elements follow from id 2, which overwrites what a reader held for
    // clients now gone.
    for (int id = filled; id < kPublished; ++id) {
        QoConnectedDevice device("connectedDevice");
        device.setMac("");
        device.setStatus(QoConnectedDevice::kStatusINACTIVE);
        QoConnectedDevices element("connectedDevices");
        element.setId(id);
        element.setConnectedDevice(device);
        devices.addQoConnectedDevices(element);
    }
    details.setNumberOfConnections(filled);
    details.setConnectedDevices(devices);
}
