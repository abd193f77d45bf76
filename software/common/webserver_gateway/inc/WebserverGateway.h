// The gateway's main object: one per process, made at start-up and never destroyed. The
// main thread (notifications), the timer thread (the one-second tick) and the HTTP serving
// thread share it; every field below is guarded by `lock` unless said otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qo_cmp_ids.h"
#include "qo_json_obj.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_system_status.h"

class QoSystem;
class QoInterfacesWrapper;
class QoPushpullApi;

enum eQO_USR_Access_ : int32_t {
    QO_USER_ACCESS_OPERATOR = 0,
    QO_USER_ACCESS_BASIC = 1,
    QO_USER_ACCESS_EXPERT = 2,
};

class WebserverGateway {
public:
    enum eQO_WGW_Types : int32_t { WGW_LOCAL = 0, WGW_REMOTE = 1, WGW_WIFID = 2 };
    static constexpr int kSlots = 10;

    WebserverGateway();

    // The instance named by the -s text: queue, identifiers, log identity, encryption.
    void selectInstance(const std::string& type);
    const char* syslogIdentity() const;

    // One notification from the broker (main thread).
    void process_data_object(qoJsonObj* object);
    // The one-second tick (timer thread).
    void timer_tick();
    // Starts the HTTP server on the address (ip_addr when set) and the configured port.
    int setup_local_server(const std::string& address);
    // Stops the HTTP server when it runs.
    void stop_server();
    // Closes the client queue descriptors.
    void cleanup_connections();
    bool server_alive();

    mutable std::recursive_mutex lock;

    // Sessions (filled by the session work).
    eQO_USR_Access_ endpoint_access[kSlots];
    unsigned c_id[kSlots][kSlots];
    int c_q[kSlots];
    std::string src_id[kSlots];
    std::string sessionToken[kSlots];
    unsigned polling[kSlots][kSlots];
    unsigned polling_timeout[kSlots][kSlots];
    int idling[kSlots];
    int idling_timeout[kSlots];
    int access_timeout[kSlots];
    unsigned session_timestamp[kSlots];
    uint8_t downloadLogCount[kSlots];
    bool setAccess[kSlots];
    bool quickSetupStartByWeb = false;
    std::string connId_quickSetup;

    std::string instance_name = "/wgw";
    std::shared_ptr<wg_server> mrs_local;
    std::string subqueue_name;
    bool ethernetConnected = false;
    eQO_WGW_Types remoteWebserver = WGW_LOCAL;
    std::string ip_addr;
    std::string mrs_local_server_port_cfg;
    std::string basic_pin, expert_pin, wifid_password;
    int pid = 0;
    std::string pidDeviceAddress, pidValue;
    std::string serverType = "Local";
    std::string enableEncryption = "True";
    eQO_CMP_IDs_ cmpID = QO_CMPID_WEBSERVER_GATEWAY;
    uint32_t currentTime = 0;
    uint32_t productLoadTimerCount = 0;
    uint32_t productLoadTimerValue = 0;
    uint32_t systemWideVersion = 0;
    bool productLoadModeActive = false;
    bool blockLocalAccess = false;
    bool spareIO_feature_enable = false;
    std::string exitProcess;
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    QoSystemStatus::subStateEnum subState = QoSystemStatus::kSubStateError;
    QoSystemStatus::operatingModeEnum operatingMode = QoSystemStatus::kOperatingModeError;
    int fwmStatus = 6;  // QoFwmdevupdate's "error"; reported by the loop-back test mode (-f)

private:
    void pdo_SystemObj(QoSystem* system);
    void pdo_InterfacesObj(QoInterfacesWrapper* interfaces);
    void publishProductLoadTimer(uint32_t count);
};

// The process's gateway and broker client, set during initialisation.
extern WebserverGateway* pGateway;
extern QoPushpullApi* pushpull;

// Gets and subscribes (true), or unsubscribes (false), the followed nodes.
bool setup_subscription(bool subscribe);
// Publishes the controller's port record (id 8, "VUM") from the EEPROM record.
void PublishComponentData();
void getBoardId(std::string& out);
void getModelNumber(std::string& out);
void getHW_Version(std::string& out);
