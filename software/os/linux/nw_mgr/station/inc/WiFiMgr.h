// The station Wi-Fi manager: turns the Wi-Fi interface's requests (interfaces element 2) into
// wpa_supplicant requests, brings wlan0 up and down, keeps the requested and the last access
// point, retries an association that does not complete, recovers the interface by a full
// restart after a long run of failures, blinks the status and heartbeat LEDs, and publishes
// the interface's status and backup in element 0.
//
// Threads: every request, and every expiry of the retry, scan, recovery and state-look
// timers, runs on the program's main thread: those timers are deadlines of its loop. The two
// LED timers run on a thread of their own (ledThread_) and only write the LEDs, through the
// atomics below.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "WifiStaticConfig.h"
#include "nw_dbus.h"
#include "nw_managers.h"
#include "qo_cmp_ids.h"
#include "qo_json_obj_all.h"
#include "qo_led.h"
#include "qo_loop_timers.h"
#include "qo_timer_thread.h"

class QoPushpullApi;

class WiFiMgr : public StationWifiManager {
public:
    // api: the program's broker client (not owned); suffix: the broker instance of the
    // clients made for one publication; dbus: the D-Bus connections and timers: the main
    // loop's (neither owned, both outlive the manager).
    WiFiMgr(QoPushpullApi* api, const std::string& suffix, NwDbusConnections& dbus, QoLoopTimers& timers);
    ~WiFiMgr() override;
    WiFiMgr(const WiFiMgr&) = delete;
    WiFiMgr& operator=(const WiFiMgr&) = delete;

    // True when wpa_supplicant's wlan0 interface was found (the manager is then initialised).
    bool Initialize(const std::string& suffix) override;
    void Terminate() override;
    void setMainQueue(mqd_t queue) override { mq = queue; }
    void setRecoverEnableCount(int count) override {
        if (count > 0) recoverCount = count;
    }
    void setenableWaitTime(int seconds) override {
        if (seconds > 0) waitTime = seconds;
    }
    int recoverEnableCount() const override { return recoverCount; }
    int enableWaitTime() const override { return waitTime; }
    int getenableWaitTime() const { return waitTime; }

    void ProcessWifiInterfaceObject(QoInterfaces& entry, QoPushpullApi* api) override;
    void ProcessConfigRequest(QoInterfaceConfig& config, QoPushpullApi* api, eQO_CMP_IDs_ compId);
    int Connect(QoInterfaceConfig& config);
    int AttemptToConnectLastAP(QoInterfaceBackupDetails& backupDetails, int networkStatus, bool statusValid);
    void HandleInterfaceDown(QoInterfaceInfo* info, QoPushpullApi* api, eQO_CMP_IDs_ compId);
    int Scan();
    void doNetworkRecovery() override;
    void ProcessFwmJsonObject(QoFwm& fwm) override;
    void IpLinkUp() override { staticConfig.IpLinkUp(); }
    void publishStatusAgain() override;

    // Status and backup publishing (element 0 of "interfaces").
    void PublishStatus(QoPushpullApi* api, eQO_CMP_IDs_ compId);
    void PublishBackup(QoPushpullApi* api, eQO_CMP_IDs_ compId);
    // Empties the pass phrase of the station request (element 2) once the backup holds it.
    void ClearRequestPassword(QoPushpullApi* api, eQO_CMP_IDs_ compId);
    std::string GetInterfaceInfo();
    std::string getWiFiStatus();
    std::string getBackup();
    int GetDiagnosticsData();

    // For tests.
    const ConnInfo_t& requestedAp() const { return requested; }
    const ConnInfo_t& lastAp() const { return last; }
    const WifiStaticConfig& wlan0() const { return staticConfig; }
    bool initialised() const { return initialisedFlag != 0; }
    int autoConnectCountValue() const { return autoConnectCount; }
    bool recoveryInProgress() const { return recoveryRunning; }
    bool retryArmed() const { return timers_.armed(retryTimer); }

private:
    // Timer expiries, on the main thread.
    void AutoConnnectRetryTimerCallBack();
    void TimeoutTimerCallBack();
    void enableRecoveryTimerCallBack();
    void stateLook();
    // LED timers, on ledThread_.
    void LEDTimerCallBack();
    void HeartBeatLEDTimerCallBack();

    void postAutoConnect();
    void armRetry();
    void armStateLook();
    void armStatusLed(VUM_STATUS_LED_CTL_t mode);
    void associated();
    void disassociated();
    void takeAddresses();
    void stopAssociation();
    void commandEnable(QoPushpullApi* api, eQO_CMP_IDs_ compId);
    void commandDisable(QoPushpullApi* api, eQO_CMP_IDs_ compId);
    void commandDisassociate(QoPushpullApi* api, eQO_CMP_IDs_ compId);

    QoPushpullApi* programApi;
    std::string suffix;
    NwDbusConnections& dbus;
    mqd_t mq = (mqd_t)-1;
    ConnInfo_t requested;  // main thread only
    ConnInfo_t last;       // main thread only
    QoLoopTimers& timers_;
    // Deadlines of the main loop (0 before Initialize).
    QoLoopTimers::Id retryTimer = 0, scanTimer = 0, recoveryTimer = 0, lookTimer = 0;
    QoTimerThread ledThread_{"wifiLeds"};
    QoLoopTimers::Id ledTimer = 0, heartbeatTimer = 0;  // of ledThread_
    int autoConnectCount = 0;     // main thread only
    bool recoveryRunning = false;  // main thread only
    int recoverCount = 60;  // the -r count

    int waitTime = 180;     // the -w seconds
    std::atomic<bool> ledToggle{false};
    std::atomic<bool> heartbeatToggle{false};
    std::atomic<int> ledMode{0};
    int initialisedFlag = 0;
    bool autoConnect = false;  // main thread only
    int32_t txPacketCount = 0, rxPacketCount = 0, txByteCount = 0, rxByteCount = 0;  // main thread only
    char ip4addr[80] = {0};
    WifiStaticConfig staticConfig;
};
