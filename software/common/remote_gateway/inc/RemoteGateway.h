// The remote gateway: one object joining the data tree to the relay service. It holds the
// settings, the flags word and the counters (each under its own lock), the two broker queues,
// the HTTP client with the relay connection, the worker threads and the two timers, and runs
// the control loop that dispatches every control document.
#pragma once

#include "MQParam.h"
#include "QoProcessObj.h"
#include "RgwHttpTypes.h"
#include "RgwWorkers.h"
#include "qo_timer_thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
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
    // gateway instance and makes the timers. Without workers the logging set is used.
    explicit RemoteGateway(std::shared_ptr<RgwWorkers> workers = nullptr);
    ~RemoteGateway();
    RemoteGateway(const RemoteGateway&) = delete;
    RemoteGateway& operator=(const RemoteGateway&) = delete;

    int RGInit(int argc, char** argv);
    int RGExecute();
    void RGTerminate();
    // For the SIGTERM path, with rgLifeLock held: asks the main thread to leave the control
    // queue (its start-up and the control loop) and waits at most waitMs for it, so the queue
    // and its buffer are closed under no receive. True once the main thread has left.
    bool StopControlQueueUse(long waitMs);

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

    // ---- Flags and counters, each one step under its lock ----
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
    // The main thread's use of the control queue outside rgLifeLock: claimed at the start of
    // the run and again after each step under rgLifeLock, refused once the end is asked.
    bool claimControlQueue();
    void releaseControlQueue();
    // A step of the control loop under rgLifeLock, the control queue released meanwhile (the
    // SIGTERM path may be waiting with rgLifeLock held). False when the loop must end.
    bool underLifeLock(const std::function<void()>& step);
    void armTimers();
    void stopTimers();

    std::shared_ptr<RgwWorkers> workers;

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

    mutable std::mutex flagsLock;
    unsigned int flags = 0;
    mutable std::mutex counterLocks[RGW_CNT_MAX];
    int counters[RGW_CNT_MAX] = {};

    // The one-second tick and the 30-s watchdog on a thread of their own: the tick times the
    // relay exchanges that the data and ping threads wait on, so it must not wait for the
    // control loop, which a document or the SIGTERM path may hold at rgLifeLock.
    QoTimerThread timerThread{"rgwTimers"};

    std::mutex terminateLock;
    bool terminated = false;

    std::mutex controlUseLock;
    std::condition_variable controlUseEnded;
    bool controlInUse = false;
    std::atomic<bool> controlEndAsked{false};
};

// Sets the connection settings to their defaults.
void SetConnParamsDefaultsUtility(CONN_PARAM_S& params);

// The one gateway of the process; every thread and timer reaches it through this.
extern RemoteGateway* rg;
// Held while the gateway is changed as a whole (a document handled, the end of the run, the
// object replaced or destroyed), so the SIGTERM path never meets it half gone.
extern std::mutex rgLifeLock;

// The program: always 0.
int qo_remote_gateway_main(int argc, char** argv);
