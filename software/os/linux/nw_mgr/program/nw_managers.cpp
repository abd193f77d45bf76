// The managers of the program's loop: station Wi-Fi (WiFiMgr.h), Wi-Fi Direct (VUMWifiMgr.h)
// and wired with the VPN (MOQEthernetMgr.h).
#include "nw_managers.h"

#include "MOQEthernetMgr.h"
#include "VUMWifiMgr.h"
#include "WiFiMgr.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"

NwManagers makeNwManagers(QoPushpullApi* api, const std::string& suffix, NwDbusConnections& dbus,
                          QoLoopTimers& timers) {
    NwManagers managers;
    managers.station.reset(new WiFiMgr(api, suffix, dbus, timers));
    managers.wifiDirect.reset(new VUMWifiMgr(api, suffix, dbus, timers));
    managers.wired.reset(new MOQEthernetMgr(QO_CMP_ID_NETWORK_MANAGER));
    return managers;
}
