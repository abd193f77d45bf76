// The gateway's main object: one per process, made at start-up and never destroyed. The
// main thread (notifications and the one-second tick), the HTTP serving threads and the log
// download threads share it. Each field says who may touch it: fixed at start-up (read by
// any thread once the others run), the main thread's alone, or guarded by `lock`.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qo_cmp_ids.h"
#include "qo_json_obj.h"
#include "qo_settings.h"
#include "qo_system_status.h"
#include "wg_server_control.h"
#include "SessionTable.h"
#include "wg_downloads.h"
#include "wg_level_pacer.h"
#include "wg_minute_tally.h"
#include "wg_pin_guard.h"
#include "wg_result.h"

class QoSystem;
class QoInterfacesWrapper;
class QoDevicesWrapper;
class QoCommand;
class QoPushpullApi;
class WgPublishData;
class WgComLog;

class WebserverGateway {
public:
    enum eQO_WGW_Types : int32_t { WGW_LOCAL = 0, WGW_REMOTE = 1, WGW_WIFID = 2 };
    static constexpr int kSlots = SessionTable::kSlots;

    WebserverGateway();
    ~WebserverGateway();

    // The instance named by the -s text: queue, identifiers, log identity, encryption.
    void selectInstance(const std::string& type);
    const char* syslogIdentity() const;

    // One notification from the broker (main thread).
    void process_data_object(qoJsonObj* object);
    // The tag of the get of "/privateNode" that a privateNode document leads to.
    static const char* const kPrivateNodeTag;
    // The answer to that get, the tree's privateNode: the passcodes are taken from it alone
    // (main thread).
    void take_passcodes(qoJsonObj* object);
    // The tag of the get of "/interfaces" after a broker restart. A new broker holds the
    // interface's link and address only once the network manager has published them again.
    static const char* const kRestartInterfacesTag;
    // The answer to that get (main thread): acted on only when it reports the wired link
    // associated, which the broker's default never does; otherwise the network manager's
    // next publish decides, so a broker restart alone never stops the server.
    void take_interfaces_after_restart(qoJsonObj* object);
    // The one-second tick (main thread, a deadline of its loop).
    void timer_tick();
    // Starts the HTTP server on the address (ip_addr when set) and the configured port (main
    // thread, which alone holds the server; never under `lock`: a stop waits for the serving
    // threads, whose requests take it).
    int setup_local_server(const std::string& address);
    // Stops the HTTP server when it runs (main thread, as above).
    void stop_server();
    // Closes the client queue descriptors.
    void cleanup_connections();
    // Removes the client queues an earlier run of this instance left behind (start-up, before
    // any session): they are named by slot, so this run owns them.
    void remove_client_queues();

    // What the dispatcher needs of the instance for one request, read together under `lock`:
    // whether bodies are sealed, whether this is the remote instance, the controller's time,
    // and whether `token` (none: "") is a session's that another address opened.
    struct RequestContext {
        bool sealing = false;
        bool remote = false;
        uint32_t now = 0;
        bool foreignToken = false;
    };
    RequestContext request_context(const std::string& token, const std::string& address) const;

    // ---- Communication log ----
    // Starts the instance's communication log (mrs_com_<instance>.log), before the serving
    // threads run.
    void mrs_com_log_start();
    // The communication log, written by the serving threads (the dispatcher); its own part.
    WgComLog& comLog() { return *comLog_; }

    // ---- Sessions and client queues (wg_sessions.cpp) ----
    // The members here that touch the sessions take `lock` themselves and are never called
    // with it held, but slot_of and connection_valid_locked, which are for a caller that holds it.
    // Results are named (WgResult): kOk 200, kBusy 503, kRefused 400, kNoContent 204,
    // kUnauthorized 401.
    // `address`: the client's; on the local and Wi-Fi Direct instances one address holds at
    // most kSessionsPerAddress sessions. When every slot is taken, a session in which no
    // passcode was given gives way to the new one: of the address (on the remote instance,
    // the relay client) holding most such sessions, the one idle longest.
    // On the local and Wi-Fi Direct instances a session is the address's and the EndpointID's
    // (on the remote one, where every client is the relay, the EndpointID's): a Connect of an
    // EndpointID that another address holds opens a session of its own. A Connect of an
    // EndpointID the same client holds is "already exist" while that session was used within
    // kTakeOverIdle seconds; after that the client has lost its token (a page reload): the old
    // session ends and a new one with a new token is opened. A refused Connect changes nothing.
    WgResult::Code wgw_api_connect(const std::string& endpoint, std::string& response, const std::string& address = "");
    static constexpr int kSessionsPerAddress = 3;
    static constexpr int kTakeOverIdle = 2;
    WgResult::Code wgw_api_disconnect(const std::string& token, const std::string& endpoint, std::string& response);
    WgResult::Code wgw_api_retrieve(const std::string& address, const std::string& token, const std::string& endpoint,
                                    std::string& response, uint32_t timeout, uint32_t count);
    WgResult::Code wgw_api_connect_queue_flush(const std::string& token, const std::string& endpoint,
                                               std::string& response);
    // The per-second upkeep: idle counts, access countdown, queue flushes, overflow and idle
    // releases.
    void wgw_connection_idle_timeout();
    void release_connection_resources(const std::string& endpoint);
    bool connection_valid(const std::string& endpoint);
    std::string get_session_token(const std::string& endpoint);
    // With a token: the session of that token when it holds the endpoint.
    void restart_idle_timer(const std::string& endpoint, const std::string& token = "");
    void set_idle_timer(const std::string& endpoint, int seconds, const std::string& token = "");
    // The client queue of the endpoint's slot, "" when no slot holds it.
    std::string wgw_get_queue_name(const std::string& endpoint) const;
    // The client queue of a slot: the instance's queue, an instance letter and the slot.
    std::string client_queue_name(int slot) const;
    // The slot holding the endpoint, -1 when none; with a token, the slot of the session that
    // token belongs to when it holds the endpoint. With `lock` held, as the next.
    int slot_of(const std::string& endpoint) const;
    int slot_of(const std::string& endpoint, const std::string& token) const;
    // connection_valid for a caller that holds `lock` (the data-tree operations' checks).
    bool connection_valid_locked(const std::string& endpoint) const;
    // The client's broker identifier, -1 when no slot holds the endpoint.
    int get_my_comp_id(const std::string& endpoint) const;
    void wifiDirect_active_connection_publish(const std::string& address);
    // Reports a client queue's creation to error recovery (errorCode = err_no when myQ is -1).
    void check_and_log_error(int myQ, int comp_id, int err_no);

    // ---- Data-tree operations (wg_data_tree.cpp): kOk, kBusy, kRefused, kFailed or kUnauthorized ----
    WgResult::Code wgw_api_subscribe(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                     const std::string& publisher, const std::string& data, std::string& response);
    WgResult::Code wgw_api_unsubscribe(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                       const std::string& publisher, const std::string& data, std::string& response);
    WgResult::Code wgw_api_requestData(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                       const std::string& target, const std::string& data, std::string& response);
    WgResult::Code wgw_api_publish(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                   const std::string& target, const WgPublishData& data, std::string& response);

    // ---- Access levels and passcodes (wg_access.cpp) ----
    // `client`: the address the request came from, whose passcode tries the guard counts;
    // null for a caller inside the process.
    WgResult::Code wgw_api_get_access(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                      const std::string& pin, const std::string& access, std::string& response,
                                      const std::string* client = nullptr);
    WgResult::Code wgw_api_change_passcode(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                           const std::string& pin, const std::string& access, std::string& response,
                                           const std::string* client = nullptr);
    bool check_updateQuicksetup_connId(const std::string& endpoint, const std::string& data);
    // Ends a web quick setup owned by the endpoint (publishing the UNLOCK in the configuration
    // state when `unlock`).
    void reset_quickSetupStartByWeb(const std::string& endpoint, bool unlock = true);

    // ---- Log download (wg_log_download.cpp) ----
    // One board's log merged and packed (wg_log_pack) and put in `response` (kPackedLog); else a
    // standard answer with kBusy (downloads busy), kRefused, kFailed or kUnauthorized. Log type
    // 0 the operation log of the minutes from startTime to endTime, 1 the transaction log, any
    // other the alarm log. With `later`, the merge runs on a download thread and its result and
    // body go to `later` (kAnswerLater).
    WgResult::Code wgw_api_download(const std::string& token, const std::string& endpoint, uint32_t address,
                                    uint32_t logType, int32_t startTime, int32_t endTime, std::string& response,
                                    std::function<void(int, std::string)> later = {});
    // ---- Firmware upload (wg_fw_upload.cpp) ----
    // kUploadAllowed (the response is then the device address, not a document), kRefused or
    // kUnauthorized.
    WgResult::Code wgw_api_upload(const std::string& token, const std::string& endpoint,
                                  const std::string& deviceAddress, std::string& response);

    // Guards what the main thread shares with the serving and download threads. A plain
    // mutex: no member that takes it calls another that does (the `_locked` steps below are
    // the bodies they share), and nothing is called under it that could come back.
    mutable std::mutex lock;
    // The process's broker client: set at start-up before the other threads run and never
    // changed after; not owned (null in tests without a broker).
    QoPushpullApi* pushpull = nullptr;

    // The sessions, one slot each (the session work). Guarded by `lock`, as are the two
    // quick-setup fields.
    SessionTable sessions;
    bool quickSetupStartByWeb = false;
    std::string connId_quickSetup;
    // The owner's session token: another address may hold the same EndpointID.
    std::string tokenQuickSetup;

    std::string instance_name = "/wgw";  // fixed at start-up
    std::shared_ptr<WgServerControl> mrs_local;  // main thread
    std::string subqueue_name;             // fixed at start-up
    bool ethernetConnected = false;        // main thread
    eQO_WGW_Types remoteWebserver = WGW_LOCAL;  // fixed at start-up
    std::string ip_addr;                        // main thread (-i before it runs)
    std::string mrs_local_server_port_cfg;      // fixed at start-up
    std::string basic_pin, expert_pin, wifid_password;  // guarded by `lock`
    // Counts wrong passcodes per client and locks out guessers. Guarded by `lock`.
    WgPinGuard pinGuard;
    // Each session's debug-level changes, at most four a second, the newest winning.
    // Guarded by `lock`.
    WgLevelPacer levelPacer{qo::scaled(std::chrono::nanoseconds(std::chrono::milliseconds(250)))};
    // The notices of clients' requests (Connect, Disconnect, a refused Publish), summed per
    // session and minute; written out by the one-second upkeep. Guarded by its own lock.
    WgMinuteTally requestNotices{LOG_NOTICE, "requests of other sessions"};
    int pid = 0;                                // main thread
    std::string pidDeviceAddress, pidValue;     // main thread
    std::string serverType = "Local";           // fixed at start-up
    std::string enableEncryption = "True";      // fixed at start-up
    eQO_CMP_IDs_ cmpID = QO_CMPID_WEBSERVER_GATEWAY;  // fixed at start-up
    uint32_t currentTime = 0;                   // guarded by `lock`
    uint32_t productLoadTimerCount = 0;         // main thread
    uint32_t productLoadTimerValue = 0;         // main thread
    uint32_t systemWideVersion = 0;             // main thread
    bool productLoadModeActive = false;         // main thread
    bool blockLocalAccess = false;              // main thread
    bool spareIO_feature_enable = false;        // guarded by `lock`
    std::string exitProcess;                    // main thread
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;  // guarded by `lock`
    QoSystemStatus::subStateEnum subState = QoSystemStatus::kSubStateError;  // main thread
    QoSystemStatus::operatingModeEnum operatingMode = QoSystemStatus::kOperatingModeError;  // guarded by `lock`
    int fwmStatus = 6;  // QoFwmdevupdate's "error"; reported by the loop-back test mode (-f); fixed at start-up
    // The log downloads under way; last, so its threads end before the rest they use goes.
    WgDownloads downloads;

private:
    // Made with the object, started by mrs_com_log_start.
    std::unique_ptr<WgComLog> comLog_;

    // ---- Steps of the session work, called with `lock` held ----
    // The bodies of the public members of the same name, for the members that hold `lock`
    // already; each works on the slot of the request's session (one EndpointID may stand in
    // two slots, one per address).
    int comp_id_of(int slot) const;
    // The session table's restart with the instance's limits and state.
    void restart_idle_timer_locked(int slot);
    void release_connection_resources_locked(int slot);
    bool check_updateQuicksetup_connId_locked(int slot, const std::string& data);
    void reset_quickSetupStartByWeb_locked(int slot, bool unlock);
    // Opens the place's client queue and registers its identifier: the queue's descriptor, or
    // -1 with `failure` the Connect answer's message (nothing left behind).
    int open_place_locked(int slot, const char*& failure);
    // A waiting session that was given the Expert passcode takes the place of the idlest
    // session below Expert: its slot from then on (the waiting one when no place was had).
    int take_place_locked(int waiting);
    // A new session's idle limit on this instance in the controller's state.
    int new_session_idle_limit() const;
    int standard_idle_limit() const;
    // The answer's time stamp of Disconnect, Retrieve and ConnectQueueFlush, stored back.
    uint32_t next_session_timestamp(const std::string& endpoint, const std::string& token);
    // Common token, endpoint and time-stamp checks of Access and ChangePasscode; true passed, with
    // the session's slot in `slot`.
    bool access_checks(const char* name, const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                       std::string& response, WgResult::Code& result, int& slot);
    void pdo_SystemObj(QoSystem* system);
    void pdo_InterfacesObj(QoInterfacesWrapper* interfaces, bool afterRestart = false);
    void publishProductLoadTimer(uint32_t count);

    // ---- Loop-back test mode (wg_loop_back.cpp) ----
    // The parameter of the last parameterUpdate echoed back as if a board confirmed it.
    void loop_back_parameters(QoSystem* system);
    // Alert clears, the clock, spare I/O and Wi-Fi Direct answered for the boards.
    void loop_back_system(QoSystem* system);
    void pdo_DevicesObj(QoDevicesWrapper* devices);
    void pdo_CommandObj(QoCommand* command);
    // The humidity and controller-update simulations of the one-second tick.
    void loop_back_tick(uint32_t now);
};

// Gets and subscribes (true), or unsubscribes (false), the followed nodes.
bool setup_subscription(WebserverGateway& gateway, bool subscribe);
// Publishes the controller's port record (id 8, "VUM") from the EEPROM record.
void PublishComponentData(WebserverGateway& gateway);
void getBoardId(std::string& out);
void getModelNumber(std::string& out);
void getHW_Version(std::string& out);
