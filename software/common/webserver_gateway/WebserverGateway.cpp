/*
 * Turns documents from the broker into gateway state, and that state into starts and stops of the
 * local web server and into publishes of its own. process_data_object picks a handler by object
 * type; the interface and system handlers first work out one action and carry it out at the end,
 * outside `lock`. timer_tick advances the clock and the load countdown that the system handler
 * sets. selectInstance has to come before setup_subscription, because its cmpID is the identity
 * used for the subscriptions, gets and publishes.
 */
#include "WebserverGateway.h"

#include "wg_com_log.h"
#include "wg_data_tree.h"
#include "wg_fw_upload.h"
#include "wg_log_download.h"
#include "wg_sessions.h"

#include <mqueue.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qo_json_obj_all.h"
#include "qo_kx4_eeprom.h"
#include "qo_pushpull_api.h"

const char* const WebserverGateway::kPrivateNodeTag = "wgw_private";
const char* const WebserverGateway::kRestartInterfacesTag = "wgw_restart";

// While set, the test paths are subscribed too, commands and devices are handled, and
// pdo_SystemObj passes its documents to the loop_back functions instead of reading the device
// parameters itself.
bool g_loop_back_test = false;

namespace {

// Reads the leading digits only: "12abc" gives 12, and text without a number gives 0 rather than
// an error.
uint32_t decimal(const std::string& text) { return (uint32_t)std::strtoul(text.c_str(), nullptr, 10); }

void publishSystem(QoPushpullApi* broker, eQO_CMP_IDs_ id, const QoSystem& document) {
    std::string text;
    document.toJson(text);
    if (broker) broker->publish(id, text);
}

// A 16-byte record field up to its first NUL.
std::string recordText(const char* field) { return field ? std::string(field, strnlen(field, 16)) : std::string(); }

}  // namespace

// Members are initialized in the order the class declares them, not in the order of this list:
// sessions_ has to be declared before the three parts that take *sessions_, and parts_ after
// everything it is built from.
WebserverGateway::WebserverGateway()
    : comLog_(std::make_unique<WgComLog>()),
      sessions_(std::make_unique<WgSessions>(*this)),
      dataTree_(std::make_unique<WgDataTree>(*this, *sessions_)),
      upload_(std::make_unique<WgFwUpload>(*this, *sessions_)),
      logDownload_(std::make_unique<WgLogDownload>(*this, *sessions_)),
      parts_{*this, *sessions_, *dataTree_, *logDownload_, *upload_, *comLog_} {}
WebserverGateway::~WebserverGateway() = default;

// The file name follows remoteWebserver, so selectInstance has to run first for the log to get the
// name of its instance.
void WebserverGateway::mrs_com_log_start() {
    comLog_->start(remoteWebserver == WGW_REMOTE  ? "mrs_com_remote.log"
                   : remoteWebserver == WGW_WIFID ? "mrs_com_wifid.log"
                                                  : "mrs_com_local.log");
}

// Only the exact strings "Remote" and "WIFID" select those instances; any other text, the empty
// one included, selects the local one. The fields change together under `lock`, which is released
// before the sessions are told.
void WebserverGateway::selectInstance(const std::string& type) {
    {
        std::lock_guard<std::mutex> guard(lock);
        serverType = type;
        if (type == "Remote") {
            remoteWebserver = WGW_REMOTE;
            instance_name = "/wgwRemote";
            cmpID = QO_CMPID_WEBSERVER_GATEWAY_REMOTE;
            enableEncryption = "False";
        } else if (type == "WIFID") {
            remoteWebserver = WGW_WIFID;
            instance_name = "/wgwWIfID";
            cmpID = QO_CMPID_WEBSERVER_GATEWAY_WIFID;
            enableEncryption = "True";
        } else {
            remoteWebserver = WGW_LOCAL;
            instance_name = "/wgw";
            cmpID = QO_CMPID_WEBSERVER_GATEWAY;
        }
    }
    sessions_->instance_selected();
}

const char* WebserverGateway::syslogIdentity() const {
    switch (remoteWebserver) {
        case WGW_REMOTE: return "WebserverRemoteGW";
        case WGW_WIFID: return "WebserverWIFIDGW";
        default: return "WebserverGW";
    }
}

// Start and stop run on the main thread, which alone holds the server, and never under
// `lock`: stopping waits for the serving threads, whose requests take `lock`.
int WebserverGateway::setup_local_server(const std::string& address) {
    syslog(LOG_NOTICE, "setup_local_server  %s", address.c_str());
    if (!mrs_local) mrs_local = wg_make_server(&parts_);
    WgServerControl& server = *mrs_local;
    server.name = serverType;
    // A recorded ip_addr wins over the argument, which serves only while none is recorded. The
    // handlers here set ip_addr before they call, so both are then the same.
    server.ip = ip_addr.empty() ? address : ip_addr;
    server.port = mrs_local_server_port_cfg.empty() ? "80" : mrs_local_server_port_cfg;
    // The server object is kept between calls, so a server still running is stopped first;
    // otherwise it would go on with the address and port it was started with.
    server.stop();
    return server.start() ? 0 : -1;
}

void WebserverGateway::stop_server() {
    if (mrs_local) mrs_local->stop();
}

// The casts below are unchecked: objType alone decides the class, so a new case must cast to
// exactly the class that carries that type value. Null is ignored.
void WebserverGateway::process_data_object(qoJsonObj* object) {
    if (!object) return;
    switch (object->objType) {
        case kInterfacesWrapperObj:
            if (remoteWebserver == WGW_LOCAL) pdo_InterfacesObj(static_cast<QoInterfacesWrapper*>(object));
            break;
        case kNmVumwifiObj: {
            auto* wifi = static_cast<QoNmVumwifi*>(object);
            std::string ip;
            QoNmVumwifi::stateEnum wifiState;
            if (wifi->getP2pGroupOwnerIp(&ip) && wifi->getState(&wifiState))
                syslog(LOG_DEBUG, "p2p ip: %s, state: %d", ip.c_str(), (int)wifiState);
            break;
        }
        case kPrivateNodeObj:
            // The broker announces publishes it refused as well, so a notice (or the untagged
            // start-up reply) may carry a passcode the tree never took: the passcodes come
            // from the tree, in the answer to a get with our own tag (take_passcodes).
            if (pushpull) pushpull->get(cmpID, "/privateNode", kPrivateNodeTag);
            syslog(LOG_DEBUG, "privateNode: passcodes asked of the tree");
            break;
        case kParameterUpdateObj: {
            auto* update = static_cast<QoParameterUpdate*>(object);
            std::string address, value;
            int id = 0;
            // A field missing from the update leaves the member at its value from an earlier
            // update, so the choice of path below may rest on an older pid.
            if (update->getDeviceAddress(&address)) pidDeviceAddress = address;
            if (update->getPid(&id)) pid = id;
            if (update->getValue(&value)) pidValue = value;
            syslog(LOG_DEBUG, "Parameter Node object deviceAddress=%s, pid=%d, value=%s", pidDeviceAddress.c_str(), pid,
                   pidValue.c_str());
            // The update only tells that something changed; the node itself is then asked for. Pid
            // 1027 lies within 1001 to 2000 and leads to /system/parameters, while 1000 or 2001
            // leads to /devices. pdo_SystemObj acts on 1027, 1050 and 1051.
            if (pushpull) pushpull->get(cmpID, pid >= 1001 && pid <= 2000 ? "/system/parameters" : "/devices");
            break;
        }
        case kSystemObj:
            pdo_SystemObj(static_cast<QoSystem*>(object));
            break;
        // A reset counts only when its component id lies in the gateway range, both ends included.
        // It ends nothing here: it just leaves "exit" in exitProcess.
        case kErrorRecoveryObj: {
            auto* recovery = static_cast<QoErrorRecovery*>(object);
            QoResetProcess* reset = nullptr;
            int component = 0;
            if (recovery->getResetProcess(&reset) && reset && reset->getComponentId(&component) &&
                component >= QO_CMPID_WEBSERVER_GATEWAY && component <= QO_CMPID_WEBSERVER_GATEWAY_END)
                exitProcess = "exit";
            break;
        }
        case kCommandObj:
            if (g_loop_back_test) pdo_CommandObj(static_cast<QoCommand*>(object));
            break;
        case kDevicesWrapperObj:
            if (g_loop_back_test) pdo_DevicesObj(static_cast<QoDevicesWrapper*>(object));
            break;
        case kRootObj:
            break;
        default:
            syslog(LOG_DEBUG, "ignored object %d", (int)object->objType);
            break;
    }
}

void WebserverGateway::take_passcodes(qoJsonObj* object) {
    if (!object || object->objType != kPrivateNodeObj) return;
    sessions_->take_passcodes(*static_cast<QoPrivateNode*>(object));
    syslog(LOG_DEBUG, "privateNode: passcodes taken from the tree");
}

// Same work as for an ordinary interfaces notice, but with afterRestart set, so an answer without
// an associated link changes nothing and a running server stays up.
void WebserverGateway::take_interfaces_after_restart(qoJsonObj* object) {
    if (!object || object->objType != kInterfacesWrapperObj || remoteWebserver != WGW_LOCAL) return;
    pdo_InterfacesObj(static_cast<QoInterfacesWrapper*>(object), true);
}

// Takes the entry with id 0, updates ethernetConnected and the address from it, then compares them
// with ip_addr and the server's own state to choose one action. The early returns come before any
// member is changed, so an incomplete document leaves the server as it was.
void WebserverGateway::pdo_InterfacesObj(QoInterfacesWrapper* interfaces, bool afterRestart) {
    QoInterfaces wired;
    if (interfaces->searchQoInterfacesById(0, wired) < 0) {
        syslog(LOG_DEBUG, "Invalid Interface");
        return;
    }
    QoInterfaceWiFiStatus* wifiStatus = nullptr;
    QoInterfaceInfo* info = nullptr;
    QoInterfaceBackupDetails* backup = nullptr;
    const bool hasStatus = wired.getWifiStatus(&wifiStatus) && wifiStatus;
    const bool hasInfo = wired.getInfo(&info) && info;
    const bool hasBackup = wired.getBackupDetails(&backup) && backup;
    if (afterRestart) {
        // The link state is not saved: a new broker answers its default (disassociated, no
        // address) until the network manager publishes again, and that publish comes as a
        // notice. Only an associated link can be the network manager's.
        QoInterfaceWiFiStatus::statusEnum status;
        if (!hasStatus || !wifiStatus->getStatus(&status) || status != QoInterfaceWiFiStatus::kStatusAssociated) {
            syslog(LOG_NOTICE, "interfaces: the new broker holds no link yet; waiting for the network manager");
            return;
        }
    }
    // A link state without the address is not enough to decide on. The whole node is requested and
    // this document is dropped, ethernetConnected included; the decision is left to a document
    // that holds both.
    if (hasStatus && !hasInfo) {
        if (pushpull) pushpull->get(cmpID, "/interfaces");
        syslog(LOG_DEBUG, "Request and Wait for /interfaces");
        return;
    }
    if (!hasStatus && !hasInfo && hasBackup) {
        syslog(LOG_DEBUG, "pdo_interfaces: Received Backup Details alone");
        return;
    }
    enum class Act { None, Stop, StopStart, Start } act = Act::None;
    std::string address;
    if (!hasStatus) {
        syslog(LOG_DEBUG, "getEthernetStatus failed");
    } else {
        QoInterfaceWiFiStatus::statusEnum status;
        if (!wifiStatus->getStatus(&status)) {
            syslog(LOG_DEBUG, "getStatus failed");
        } else {
            syslog(LOG_DEBUG, "Ethernet status = %d", (int)status);
            const bool connected = status == QoInterfaceWiFiStatus::kStatusAssociated;
            if (connected && !ethernetConnected) syslog(LOG_NOTICE, "Ethernet Associated");
            if (!connected && ethernetConnected) syslog(LOG_NOTICE, "Ethernet Disassociated");
            ethernetConnected = connected;
        }
    }
    if (hasInfo) {
        QoInterfaceStatus* status = nullptr;
        if (info->getStatus(&status) && status) status->getIp(&address);
        if (!address.empty()) syslog(LOG_DEBUG, "IP = %s", address.c_str());
    }
    const bool running = mrs_local && mrs_local->alive();
    syslog(LOG_DEBUG, "server status = %d, IP = %s", (int)running, ip_addr.c_str());
    // With no server running, ip_addr is the last address recorded. If it was A and B arrives on a
    // connected link, A is cleared, B recorded and the action becomes StopStart. If the new
    // address is empty, A is cleared and only Stop remains.
    if (!running) {
        if (!ip_addr.empty() && ip_addr != address) {
            syslog(LOG_NOTICE, "IP changed");
            act = Act::Stop;
            ip_addr.clear();
        }
        if (ethernetConnected && !address.empty()) {
            // Recorded even while local access is blocked: pdo_SystemObj needs it to start the
            // server once parameter 1050 lifts the block.
            ip_addr = address;
            if (!blockLocalAccess) act = act == Act::Stop ? Act::StopStart : Act::Start;
        } else {
            syslog(LOG_DEBUG,
                   "Not starting local webserver as : ethernetConnected(%d), ip.empty() = %d, blockLocalAccess (%d)",
                   (int)ethernetConnected, (int)address.empty(), (int)blockLocalAccess);
        }
    } else if (!ethernetConnected) {
        syslog(LOG_NOTICE, "Ethernet is disconnected");
        act = Act::Stop;
        // Cleared so that the old address does not count as usable: lifting the block while
        // disconnected must not start a server, and the next connection records its address anew.
        ip_addr.clear();
    } else if (!ip_addr.empty() && !address.empty() && address != ip_addr && address != "0.0.0.0") {
        // Reached only when both addresses are known and differ. An empty or all-zero address on a
        // connected link is passed over, so the running server keeps the one it has.
        syslog(LOG_NOTICE, "Obtained IP Addr new %s", address.c_str());
        ip_addr = address;
        act = blockLocalAccess ? Act::Stop : Act::StopStart;
    }
    // The action is carried out only now, when ip_addr and ethernetConnected are final. StopStart
    // passes both conditions, the stop first.
    if (act == Act::Stop || act == Act::StopStart) stop_server();
    if (act == Act::Start || act == Act::StopStart) setup_local_server(address);
}

void WebserverGateway::publishProductLoadTimer(uint32_t count) {
    QoSystemStatus status("status");
    status.setProductLoadTimer((int)count);
    QoSystem document("system");
    document.setStatus(status);
    publishSystem(pushpull, cmpID, document);
}

// Reads the whole document under `lock` and only notes what has to follow. Publishing and server
// control come after the lock is released, since stopping the server waits for requests that may
// themselves need `lock`. There is one action per document, so a later parameter that sets act
// replaces an earlier one.
void WebserverGateway::pdo_SystemObj(QoSystem* system) {
    enum class Act { None, Stop, Start, Unsubscribe } act = Act::None;
    bool publishLoad = false;
    uint32_t loadCount = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        QoCompatibleFeaturesWrapper* features = nullptr;
        if (system->getCompatibleFeatures(&features) && features) {
            for (const auto& element : features->compatibleFeatures) {
                QoCompatibleFeature* feature = nullptr;
                QoCompatibleFeature::featureEnum kind;
                bool enabled = false;
                if (element && element->getCompatibleFeature(&feature) && feature && feature->getFeature(&kind) &&
                    kind == QoCompatibleFeature::kFeatureSpareIOFeature && feature->getEnabled(&enabled)) {
                    spareIO_feature_enable = enabled;
                    // The first spare IO entry with a readable enabled value decides; later ones
                    // are not looked at. Without one, the earlier setting stays.
                    break;
                }
            }
        }
        QoSystemTime* time = nullptr;
        std::string now;
        // The published time replaces the count that timer_tick advances between documents; an
        // absent or empty time leaves that count running.
        if (system->getTime(&time) && time && time->getCurrentTime(&now) && !now.empty()) currentTime = decimal(now);
        QoDeviceParametersWrapper* parameters = nullptr;
        if (!g_loop_back_test && system->getParameters(&parameters) && parameters) {
            for (const auto& element : parameters->deviceParameters) {
                QoDeviceParameter* parameter = nullptr;
                int id = 0;
                if (!element || !element->getParameter(&parameter) || !parameter || !parameter->getPid(&id)) continue;
                std::string value;
                const bool hasValue = parameter->getValue(&value);
                if (id == 1027) {
                    // The parameter is multiplied by 60 and timer_tick takes off one per call: "5"
                    // becomes 300 calls. A parameter without a value gives 0, and then no
                    // countdown runs.
                    productLoadTimerValue = hasValue ? decimal(value) * 60 : 0;
                } else if (id == 1050 || id == 1051) {
                    syslog(LOG_DEBUG, "Settings Local/Remote access changed %d, pidValue %s", id, value.c_str());
                    const long setting = std::strtol(value.c_str(), nullptr, 10);
                    // Only a change of blockLocalAccess acts, so the same setting sent again does
                    // not restart the server. Exactly 1 blocks; other values, and text without a
                    // number, which strtol reads as 0, allow access.
                    if (id == 1050 && remoteWebserver == WGW_LOCAL) {
                        if (setting == 1 && !blockLocalAccess) {
                            blockLocalAccess = true;
                            act = Act::Stop;
                            syslog(LOG_DEBUG, "Settings Local Access = Blocked, terminating local server");
                        } else if (setting != 1 && blockLocalAccess) {
                            blockLocalAccess = false;
                            if (ethernetConnected && !ip_addr.empty()) {
                                act = Act::Start;
                                syslog(LOG_DEBUG, "Settings Local Access = Allowed, Starting local server");
                            } else {
                                syslog(LOG_DEBUG,
                                       "Settings Local Access = Allowed, Waiting ethernetConnection and/or IP Address "
                                       "for starting local server");
                            }
                        }
                    } else if (id == 1051 && remoteWebserver == WGW_REMOTE && setting == 1) {
                        // No flag is kept for remote access: each document that holds 1051 with
                        // the value 1 drops the subscriptions and cleans up the connections again.
                        act = Act::Unsubscribe;
                    }
                }
            }
        }
        QoSystemStatus* status = nullptr;
        if (system->getStatus(&status) && status) {
            status->getState(&state);
            status->getSubState(&subState);
            int number = 0;
            if (status->getSystemWideVersion(&number)) {
                systemWideVersion = (uint32_t)number;
                syslog(LOG_DEBUG, "PRODUCT_LOAD_ELAPSED_TIME pGateway->systemWideVersion = %d", number);
            }
            if (status->getProductLoadTimer(&number)) {
                productLoadTimerCount = (uint32_t)number;
                syslog(LOG_DEBUG, "PRODUCT_LOAD_ELAPSED_TIME pGateway->productLoadTimerCount = %d", number);
            }
            if (status->getOperatingMode(&operatingMode)) {
                // Only entering box load starts the countdown; repeated documents in that mode do
                // not reload it. The full value replaces a timer count read just above from the
                // same document, and a 1027 in that document already applies because parameters
                // are read before the status.
                if (operatingMode == QoSystemStatus::kOperatingModeBoxLoad && !productLoadModeActive) {
                    productLoadModeActive = true;
                    productLoadTimerCount = productLoadTimerValue;
                    publishLoad = true;
                    loadCount = productLoadTimerCount;
                } else if (operatingMode == QoSystemStatus::kOperatingModeOff && productLoadModeActive) {
                    productLoadModeActive = false;
                    productLoadTimerCount = 0;
                }
            }
        }
    }
    if (publishLoad) publishProductLoadTimer(loadCount);
    if (g_loop_back_test) {
        loop_back_parameters(system);
        loop_back_system(system);
    }
    switch (act) {
        case Act::Stop: stop_server(); break;
        case Act::Start: setup_local_server(ip_addr); break;
        case Act::Unsubscribe:
            // Unsubscribing comes first, then the existing connections are cleaned up; the remote
            // instance has no local server to stop here.
            setup_subscription(*this, false);
            sessions_->cleanup_connections();
            break;
        case Act::None: break;
    }
}

// Collects the due writes before taking `lock`, copies what it needs while holding it, and
// publishes afterwards, so no broker call is made under `lock`. Each call counts as one second of
// currentTime.
void WebserverGateway::timer_tick() {
    bool publishTime = false, publishLoad = false;
    uint32_t now = 0, load = 0;
    const std::vector<std::pair<int, std::string>> writes = dataTree_->due_writes();
    {
        std::lock_guard<std::mutex> guard(lock);
        currentTime += 1;
        now = currentTime;
        // Only the local instance publishes the time, and only in the operation state; the other
        // instances still advance their own count.
        publishTime = remoteWebserver == WGW_LOCAL && state == QoSystemStatus::kStateOPERATION;
        if (productLoadTimerCount != 0 && operatingMode == QoSystemStatus::kOperatingModeBoxLoad) {
            // The value from before the decrement is published: a count of 3 gives 3, 2, 1 over
            // three calls, and 0 is not published. From systemWideVersion 2 on, the count still
            // falls but is not published here.
            publishLoad = systemWideVersion < 2;
            load = productLoadTimerCount;
            productLoadTimerCount -= 1;
        }
    }
    sessions_->wgw_connection_idle_timeout();
    // Each write carries the component id it is to be published under, which need not be this
    // gateway's cmpID.
    for (const auto& write : writes)
        if (pushpull) pushpull->publish((eQO_CMP_IDs_)write.first, write.second);
    if (publishTime) {
        QoSystemTime time("time");
        time.setCurrentTime(std::to_string(now));
        QoSystem document("system");
        document.setTime(time);
        publishSystem(pushpull, cmpID, document);
    }
    if (publishLoad) publishProductLoadTimer(load);
    if (g_loop_back_test) loop_back_tick(now);
}

namespace {
// Shared by subscribing, unsubscribing and the resync after a broker restart, so a path added here
// takes part in all three.
const char* const kFollowed[] = {"/interfaces", "/nmVumwifi", "/privateNode", "/system"};
}  // namespace

// Returns true in every case, also without a broker, so the result does not tell whether anything
// was subscribed. The restart callback copies the id and the broker pointer: a later change of
// cmpID does not reach it.
bool setup_subscription(WebserverGateway& gateway, bool subscribe) {
    QoPushpullApi* const pushpull = gateway.pushpull;
    if (!pushpull) return true;
    const eQO_CMP_IDs_ id = gateway.cmpID;
    // A new broker: the followed nodes again (requests only: the gateway's lock may be held
    // by a thread that waits for this resync).
    if (subscribe)
        pushpull->on_broker_restart([id, pushpull] {
            // Only /interfaces carries the restart tag, so its answer can be told from an ordinary
            // one and be handled by take_interfaces_after_restart; a new broker's default link
            // state would otherwise look like a lost connection.
            for (const char* path : kFollowed)
                pushpull->get(id, path,
                              std::strcmp(path, "/interfaces") == 0 ? WebserverGateway::kRestartInterfacesTag : "");
        });
    static const char* const kTestPaths[] = {"/parameterUpdate", "/command", "/devices"};
    for (const char* path : kFollowed) {
        if (subscribe) {
            // Subscribed before the get: a change between the two comes as a notice, where
            // the other order would miss it (the passcodes held old until the next change).
            pushpull->subscribe(id, path, false);
            pushpull->get(id, path);
        } else {
            pushpull->un_subscribe(id, path);
        }
    }
    // Followed by notices alone, without a get: an old reset request fetched at start would set
    // exitProcess just as a new one does.
    if (subscribe) pushpull->subscribe(id, "/errorRecovery/resetProcess", false);
    else pushpull->un_subscribe(id, "/errorRecovery/resetProcess");
    if (g_loop_back_test)
        for (const char* path : kTestPaths) subscribe ? pushpull->subscribe(id, path, false) : pushpull->un_subscribe(id, path);
    return true;
}

// These three getters replace the caller's text. A null record gives an empty string, and a field
// filled to all 16 bytes needs no NUL.
void getBoardId(std::string& out) { out = recordText(qo_kx4_eeprom_Read_SerialNumber()); }
void getModelNumber(std::string& out) { out = recordText(qo_kx4_Read_ModelNum()); }
void getHW_Version(std::string& out) { out = recordText(qo_kx4_Read_HW_Version()); }

// Reads the board records and publishes them as one port entry, id 8, inside a system document.
// Values are filled from the inside out, port, entry, list and document, because each is handed
// over complete to the next.
void PublishComponentData(WebserverGateway& gateway) {
    std::string board, model, hardware;
    getBoardId(board);
    getModelNumber(model);
    getHW_Version(hardware);
    QoPort port("port");
    port.setName("VUM");
    port.setType(QoPort::kTypeVUM);
    port.setValid(true);
    port.setBoardId(board);
    port.setModelNumber(model);
    port.setHwRevision(hardware);
    // The part number is filled with the model number; no separate record is read for it.
    port.setPartNumber(model);
    port.setEnabled(true);
    QoPorts entry("ports");
    entry.setId(8);
    entry.setPort(port);
    QoPortsWrapper ports("ports");
    ports.addQoPorts(entry);
    QoSystem document("system");
    document.setPorts(ports);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "Ports data pGateway->cmpID = %d, publishStr=%s, \r\n", (int)gateway.cmpID, text.c_str());
    if (gateway.pushpull) gateway.pushpull->publish(gateway.cmpID, text);
}
