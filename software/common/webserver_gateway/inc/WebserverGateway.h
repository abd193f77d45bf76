// The gateway's main object: one per process, made at start-up and never destroyed. It is the
// instance (WgInstance: who it is, and the state shared under `lock`) and holds the parts that
// serve the requests: the sessions, the data-tree operations, the log downloads and the
// uploads, reached through parts() (WgParts). The main thread (notifications and the
// one-second tick), the HTTP serving threads and the log download threads share it. Each field
// here says who may touch it: fixed at start-up (read by any thread once the others run) or
// the main thread's alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qo_json_obj.h"
#include "qo_system_status.h"
#include "wg_instance.h"
#include "wg_parts.h"
#include "wg_server_control.h"

class QoSystem;
class QoInterfacesWrapper;
class QoDevicesWrapper;
class QoCommand;

class WebserverGateway : public WgInstance {
public:
    WebserverGateway();
    ~WebserverGateway();
    WebserverGateway(const WebserverGateway&) = delete;
    WebserverGateway& operator=(const WebserverGateway&) = delete;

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

    // ---- Communication log ----
    // Starts the instance's communication log (mrs_com_<instance>.log), before the serving
    // threads run.
    void mrs_com_log_start();
    // The communication log, written by the serving threads (the dispatcher); its own part.
    WgComLog& comLog() { return *comLog_; }

    // ---- The parts, made with the object and never replaced ----
    WgSessions& sessions() { return *sessions_; }
    WgDataTree& dataTree() { return *dataTree_; }
    WgLogDownload& logDownload() { return *logDownload_; }
    WgFwUpload& upload() { return *upload_; }
    // All of them, as the server and the dispatcher take them.
    const WgParts& parts() const { return parts_; }

    std::shared_ptr<WgServerControl> mrs_local;  // main thread
    std::string subqueue_name;                   // fixed at start-up
    std::string ip_addr;                         // main thread (-i before it runs)
    std::string mrs_local_server_port_cfg;       // fixed at start-up
    std::string exitProcess;                     // main thread

private:
    // The main thread's alone.
    bool ethernetConnected = false;
    int pid = 0;  // of the last parameterUpdate, with its device and value
    std::string pidDeviceAddress, pidValue;
    uint32_t productLoadTimerCount = 0;
    uint32_t productLoadTimerValue = 0;
    uint32_t systemWideVersion = 0;
    bool productLoadModeActive = false;
    bool blockLocalAccess = false;
    QoSystemStatus::subStateEnum subState = QoSystemStatus::kSubStateError;

    // Made with the object, started by mrs_com_log_start.
    std::unique_ptr<WgComLog> comLog_;
    // The parts. The log downloads come after the sessions they use, so that they go first and
    // their threads end before the sessions do.
    std::unique_ptr<WgSessions> sessions_;
    std::unique_ptr<WgDataTree> dataTree_;
    std::unique_ptr<WgFwUpload> upload_;
    std::unique_ptr<WgLogDownload> logDownload_;
    const WgParts parts_;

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
