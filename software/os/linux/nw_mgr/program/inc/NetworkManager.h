// The network manager's main object: start-up (own queue, broker registration of 1351 and
// 1354, wpa_supplicant, EEPROM record, MAC repair, D-Bus signal thread, software watchdog),
// the one message loop with its dispatch table, and termination. Every handler runs on the
// main thread, one message at a time; other threads reach it only through the queue. The
// managers' timers are deadlines of the loop's queue wait (timers()) and run there too.
#pragma once

#include <mqueue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NwDbusConnections.h"
#include "nw_managers.h"
#include "qo_json_obj.h"
#include "qo_loop_timers.h"

class QoPushpullApi;
class QoSystem;

class NetworkManager {
public:
    // The tag of the start-up get of "/systemCommandRequest": its reply is told apart from a
    // new request by it.
    static const char* const kStartupTag;
    // The tag of the get of "/privateNode" that a privateNode notice leads to: only its
    // answer, the tree's value, sets the Wi-Fi Direct passphrase.
    static const char* const kPrivateNodeTag;
    // Posted to the own queue by the broker watch when the broker started anew.
    static const char kBrokerRestarted[];

    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Start-up; the queue name is "/qo_nw_mgr" + suffix, the broker "/pushpull" + suffix.
    void init(const std::string& suffix);
    // Creates the managers (unless given with useManagers), subscribes and gets, and runs the
    // loop until "exit".
    void execute(const std::string& suffix, int recoverEnableCount, int enableWaitTime);
    void terminate();

    // Handles one received text; false for "exit".
    bool handleMessage(const std::string& text);
    // The system node: remote-access parameter, system status, wifiDirect.
    void ProcessSystemObject(QoSystem& system);

    // Managers made elsewhere (tests), used instead of makeNwManagers; their timers must be
    // timers().
    void useManagers(NwManagers managers);
    // The loop's deadlines, armed on the main thread only (no arm needs to wake the wait).
    QoLoopTimers& timers() { return timers_; }
    void useApi(std::unique_ptr<QoPushpullApi> api);
    uint8_t blockRemoteAccess() const { return mBlockRemoteAccess; }
    mqd_t queue() const { return mq; }

private:
    // `tag`: the tag of the get the document answers, "" for a notice or an untagged get.
    typedef void (NetworkManager::*Handler)(qoJsonObj& object, const std::string& tag);
    struct Route {
        QoJsonObjType type;
        Handler handler;
    };
    static const std::vector<Route>& dispatchTable();

    void registerWithBroker(const std::string& suffix);
    void subscribeAndGet();
    void publishEthernetAddress();
    void republishHeldState();
    void loop();

    void onSystem(qoJsonObj& object, const std::string& tag);
    void onSystemCommandRequest(qoJsonObj& object, const std::string& tag);
    void onInterfaces(qoJsonObj& object, const std::string& tag);
    void onNmDbusNotifications(qoJsonObj& object, const std::string& tag);
    void onConnectionManagement(qoJsonObj& object, const std::string& tag);
    void onFwm(qoJsonObj& object, const std::string& tag);
    void onCenterButton(qoJsonObj& object, const std::string& tag);
    void onNmVumwifi(qoJsonObj& object, const std::string& tag);
    void onPrivateNode(qoJsonObj& object, const std::string& tag);

    mqd_t mq = 0;  // 0 before start-up, -1 when the queue could not be made
    std::unique_ptr<QoPushpullApi> api;
    uint8_t mBlockRemoteAccess = 0;  // main thread only
    std::string queueName;
    // Before the managers: their D-Bus clients and timers use these until they are gone.
    NwDbusConnections dbus;
    QoLoopTimers timers_;
    NwManagers managers;
    bool managersGiven = false;
};
