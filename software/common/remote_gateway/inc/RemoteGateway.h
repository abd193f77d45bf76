// The remote gateway: one object joining the data tree to the relay service, owned by the
// main thread, which runs its control loop and ends it. It holds the settings, the flags word
// and the counters, the two broker queues, the HTTP client with the relay connection, the
// worker threads and the timer thread, and dispatches every control document.
#pragma once

#include "MQParam.h"
#include "QoProcessObj.h"
#include "RgwHttpTypes.h"
#include "RgwWorkers.h"
#include "qo_timer_thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QoErrorRecovery;
class RelayClientLoop;
class WebConnection;
class qoJsonObj;

// The internet test's settings (times in ms).
struct RgwPingSettings {
    std::string url;
    int interval = 0;
    int duration = 0;
};

// The server URLs of the command line or the tree.
struct RgwServerUrls {
    std::string notification, firmwareDownload, dataUpload;
};

// Flags word bits.
enum : unsigned int {
    RGW_LOGS_REQUESTED = 0x2,
    RGW_TUNNEL_CONNECTED = 0x4,
    RGW_AAP_STATE_KNOWN = 0x20,
    RGW_READY_FOR_PUBLISH = 0x100,
    RGW_RELAY_CONNECTED = 0x200,
    RGW_INET_TEST_RUNNING = 0x2000,
    RGW_INET_TEST_CONNECT = 0x4000,
    RGW_INET_AVAILABLE = 0x8000,
    RGW_PING_THREAD_CHECK = 0x80000,
    RGW_HEALTH_TO_DATA_QUEUE = 0x100000,
    RGW_REMOTE_ACCESS_BLOCKED = 0x400000,
};

enum RGW_COUNTERS {
    RGW_CNT_PING_WINDOW = 0,
    RGW_CNT_INTERROGATION,
    RGW_CNT_PUBLISH_THREAD,
    RGW_CNT_PING_THREAD,
    RGW_CNT_MAX
};

// The exchange log switch (-l).
extern bool rgwLogEnabled;

class RemoteGateway {
public:
    // Seconds a thread has to prove it is alive.
    static constexpr int kThreadLifeSeconds = 180;

    // Construction pauses, clears the registrations of an earlier run, kills its remote web
    // gateway instance and makes the timers. `workers`: the program's set (RgwWorkerThreads),
    // or a test's. `stopSignal` (the program's RgwStopSignal::asked, which outlives the
    // object) ends the registration and the control loop once set.
    explicit RemoteGateway(std::shared_ptr<RgwWorkers> workers, const std::atomic<bool>* stopSignal = nullptr);
    ~RemoteGateway();
    RemoteGateway(const RemoteGateway&) = delete;
    RemoteGateway& operator=(const RemoteGateway&) = delete;

    // All three on the owner's thread.
    int RGInit(int argc, char** argv);
    int RGExecute();
    void RGTerminate();
    // The control queue by name, and the word the signal thread posts to it on SIGTERM.
    static constexpr const char* kControlQueue = "/rgw_CQ";
    static constexpr const char* kStopWord = "stop";

    // ---- Queues and start-up requests ----
    int CreateMsgQueandRegister(const std::string& suffix, eQO_CMP_IDs_ id, MQParam* q);
    void ClosMsgQueandDeRegister(MQParam* q);
    void GetRGWControlData(const MQParam& q);
    void SubscribeRGWControlData(const MQParam& q);
    int RegisterComponentIdwithPushpull(eQO_CMP_IDs_ id, const MQParam& q);
    void ComponentDeRegister(MQParam* q);
    void SubscribeRGWPublishData(const MQParam& q);

    void CreateRetrieveAndPublishThreads();
    void DeleteRetrieveAndPublishThreads();
    void ProcessCtrlDataJsonObject(qoJsonObj* obj);
    // The tag of the get of "/interfaces" after a broker restart. A new broker holds the
    // tunnel's link and address only once the network manager has published them again.
    // Its answer is handled only when it reports the tunnel associated (which the broker's
    // default never does): a broker restart alone neither stops the forwarding nor replaces
    // the remote instance.
    static constexpr const char* kRestartInterfacesTag = "rgw_restart";
    void KillRemoteWebServer();

    // ---- Flags (one step under the flags lock) and counters (atomic), any thread ----
    void SetFlag(unsigned int bits);
    void ClearFlag(unsigned int bits);
    bool CheckFlag(unsigned int bits) const;
    void LoadCounter(RGW_COUNTERS c, int value);
    void IncrementCounter(RGW_COUNTERS c, int delta);
    int GetCounterValue(RGW_COUNTERS c) const;
    void ResetWatchdogCounters(const std::string& word);
    // The control-queue word that has the main loop clear the error counts at midnight.
    static constexpr const char* kClearCountsWord = "ErrorRecoveryClear";

    // ---- Settings shared with the worker threads (copies under the settings lock) ----
    std::string GetSysId() const;
    void SetSysId(const std::string& id);
    CONN_PARAM_S GetConnParams() const;
    void SetConnParams(const CONN_PARAM_S& params);
    RgwPingSettings GetPingSettings() const;
    void SetPingSettings(const RgwPingSettings& ping);
    RgwServerUrls GetServerUrls() const;
    void SetNotificationUrl(const std::string& url);
    bool UrlsConfigured() const;
    void SetUrlsConfigured(bool configured);
    std::string GetControlWord() const;
    void SetControlWord(const std::string& word);
    bool CmdLineUrlsGiven() const { return cmdLineUrlsGiven; }

    // ---- What the workers reach ----
    WebConnection* RelayConnection() { return relayConnection.get(); }
    // The internet test's connection: made by the ping thread, kept until the end of the run.
    WebConnection* TestConnection() { return testConnection.get(); }
    WebConnection* MakeTestConnection();
    // Every connection's one-second tick, on the loop of the moment.
    void TickConnections();
    // A new HTTP client and poll thread for both connections, the old ones closed. True when
    // the new client exists.
    bool RebuildHttpsClient();
    MQParam& ControlQueue() { return controlQueue; }
    MQParam& DataQueue() { return dataQueue; }
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> restartClient{false};
    QoProcessObj remoteInstance{"/vum/bin/qo_webserver_gateway"};
    QoProcessObj wifidInstance{"/vum/bin/qo_webserver_gateway"};
    // Main thread only (the handlers and the midnight clearing taken to the control loop).
    std::unique_ptr<QoErrorRecovery> errorRecoveryTable;
    // The addresses the instances were started on; main thread only.
    std::string remoteInstanceIp, wifidInstanceIp;


private:
    bool applyOption(int option, const char* argument);
    void InitializeHttpsClient();
    // Asked by the poll thread on each pass: connects may start while the tunnel is up; while
    // it is down, every hundredth pass asks the broker for the interfaces again.
    bool ClientRoutineGate();
    void startThread(std::thread& handle, const char* name, void (RgwWorkers::*body)(RemoteGateway&),
                     const char* failure);
    void joinWorkers();
    void controlLoop();
    bool stopSignalled() const { return stopSignal != nullptr && stopSignal->load(); }
    // The signal's end of the loop: the workers told, then the pause they are given.
    void endOnSignal();
    void armTimers();
    void stopTimers();

    std::shared_ptr<RgwWorkers> workers;
    const std::atomic<bool>* const stopSignal;

    mutable std::mutex settingsLock;
    std::string sysId = "MOQSerialNumber";
    std::string notificationUrl, firmwareDownloadUrl, dataUploadUrl;
    std::string weatherServer = "kx4Weather";
    CONN_PARAM_S connParams;
    std::string controlWord;
    bool cmdLineUrlsGiven = false;
    bool urlsConfigured = false;
    RgwPingSettings pingSettings;

    // clientLock guards the clientLoop pointer (replaced by the ping thread, ticked by the timer).
    std::mutex clientLock;
    std::unique_ptr<RelayClientLoop> clientLoop;
    std::unique_ptr<WebConnection> relayConnection;
    std::unique_ptr<WebConnection> testConnection;
    std::atomic<int> clientPasses{0};  // poll thread

    MQParam controlQueue, dataQueue;
    std::thread dataThread, pingThread, remoteMonitorThread, wifidMonitorThread;

    mutable std::mutex flagsLock;  // guards flags
    unsigned int flags = 0;
    std::atomic<int> counters[RGW_CNT_MAX] = {};

    // The one-second tick and the 30-s watchdog on a thread of their own: the tick times the
    // relay exchanges that the data and ping threads wait on, so it must not wait for the
    // control loop, which a handler holds for seconds (an instance's start or stop).
    QoTimerThread timerThread{"rgwTimers"};

    // The owner's thread only.
    bool terminated = false;
};

// Sets the connection settings to their defaults.
void SetConnParamsDefaultsUtility(CONN_PARAM_S& params);

// The program: always 0.
int qo_remote_gateway_main(int argc, char** argv);
