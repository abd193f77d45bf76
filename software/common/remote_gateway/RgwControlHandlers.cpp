// The control-data handlers of the gateway's worker set (interfaces, system, Wi-Fi Direct,
// rgw, serverAssigned, logs) and their publishing operations. All handlers run on the main
// thread; the publishing operations may run on any thread.
#include "RgwWorkerThreads.h"

#include "MessageObj.h"
#include "RelayHost.h"
#include "RemoteGateway.h"
#include "RgwPause.h"
#include "UtilityObj.h"
#include "WebConnection.h"
#include "qo_json.h"
#include "qo_json_obj_all.h"
#include "qo_settings.h"

#include <arpa/inet.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Waited after StopProcess before the tunnel's new instance starts, and before KillChild in the
// system and Wi-Fi Direct handlers.
constexpr long kStopPauseMs = 5000;
constexpr long kUnblockPauseMs = 1000;
// Loaded when the remote instance starts; a real system id arriving in serverAssigned overwrites
// the countdown with 0.
constexpr int kInterrogationSeconds = 300;
// Device parameter whose value blocks (1 or more) or permits (below 1) the remote instance.
constexpr int kRemoteAccessPid = 1051;
// Placeholder id: it is stored like another id, but it neither reports the system as assigned nor
// ends the interrogation countdown.
const char* const kUnassignedSysId = "MOQSerialNumber";

// An instance binds the address it is given: only a dotted IPv4 address other than 0.0.0.0,
// never an empty one (which would bind every address and take port 80 from the local instance).
bool instanceAddressValid(const std::string& address) {
    struct in_addr parsed {};
    // inet_pton returns 1 only for a complete dotted address, so "10.0.0" or a host name is
    // refused here.
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    // The value is in network byte order, but a comparison with zero needs no conversion.
    return parsed.s_addr != 0;
}

// Uses the gateway's own client from ControlQueue, not a fresh one as Publish does. A missing
// client and a failed get end in the same log line, and the caller is not told.
void getFromBroker(RemoteGateway& gateway, const char* path) {
    MQParam& q = gateway.ControlQueue();
    if (!q.api || q.api->get(QO_CMPID_REMOTE_GATEWAY_CM, path) != 0)
        syslog(LOG_ERR, "get of %s with pushpull fail", path);
}

}  // namespace

RgwWorkerThreads::RgwWorkerThreads() : serviceHost_(qo::settings().serviceHost) {}

// ---------------------------------------------------------------- publishing operations

int RgwWorkerThreads::Publish(int component, const std::string& document) {
    // The main thread's client is not shared: every thread publishes through a client of its own.
    std::lock_guard<std::mutex> guard(publishLock_);
    // The lock covers the client's whole life, from construction to terminate, so publishes run
    // one after another. The mutex is not recursive: code that already holds publishLock_ must not
    // call Publish.
    QoPushpullApi api("");
    const int result = api.publish((eQO_CMP_IDs_)component, document);
    // Terminated before the result is looked at, so the client is closed after a failed publish
    // too.
    api.terminate();
    if (result != 0) syslog(LOG_ERR, "RGW: publish under %d failed", component);
    return result;
}

void RgwWorkerThreads::PublishRGWUpStatus() {
    QoRgw rgw;
    QoRgwStatus status;
    status.setRgwUp(true);
    rgw.setStatus(status);
    std::string text;
    rgw.toJson(text);
    Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
}

void RgwWorkerThreads::UpdateRgwServerConnectionStatus(bool connected) {
    QoRgw rgw;
    QoRgwStatus status;
    status.setRelayServerConnected(connected);
    rgw.setStatus(status);
    std::string text;
    rgw.toJson(text);
    // Success is logged here; a failure has already been logged by Publish.
    if (Publish(QO_CMPID_REMOTE_GATEWAY_CM, text) == 0)
        syslog(LOG_DEBUG, "RGW: relayServerConnected %s published", connected ? "true" : "false");
}

void RgwWorkerThreads::UpdateRgwInternetStatus(bool available) {
    QoRgw rgw;
    QoRgwStatus status;
    status.setInternetStatus(available);
    // Without internet the relay connection cannot stand, so both go out in one document. When
    // internet comes back the relay field stays unset, because internet alone does not prove a
    // relay connection.
    if (!available) status.setRelayServerConnected(false);
    rgw.setStatus(status);
    std::string text;
    rgw.toJson(text);
    Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
}

void RgwWorkerThreads::UpdateInterrogationStatus(bool assigned) {
    // A false argument is reported as a failed interrogation, not merely as an id still missing.
    QoRemoteStatus remote;
    remote.setSysIdAssigned(assigned ? QoRemoteStatus::kSysIdAssignedAssigned
                                     : QoRemoteStatus::kSysIdAssignedInterrogation_fail);
    std::string text;
    remote.toJson(text);
    syslog(LOG_DEBUG, "setting sys id assigned : %s", text.c_str());
    Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
}

void RgwWorkerThreads::PublishCommandLineRelayServerUrl(RemoteGateway& gateway) {
    // Reads the gateway's current parameters, so a caller that has changed them must call
    // SetConnParams first, as ProcessRgwConfigDataJsonObject does.
    const CONN_PARAM_S params = gateway.GetConnParams();
    QoRgw rgw;
    QoRgwConfigSec config;
    config.setRelayServerUrl(params.host);
    config.setRelayServerPort(params.port);
    config.setUrlsConfigured(true);
    rgw.setConfigSec(config);
    std::string text;
    rgw.toJson(text);
    Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
}

void RgwWorkerThreads::PublishCommandLineUrlsNode(RemoteGateway& gateway) {
    const RgwServerUrls urls = gateway.GetServerUrls();
    // With no URL held there is nothing to publish and no reason to ask the broker for the node.
    if (urls.dataUpload.empty() && urls.firmwareDownload.empty() && urls.notification.empty()) return;
    QoServerAssigned assigned;
    QoUrlsSec sec;
    // An empty URL is left unset, so a URL the gateway does not hold is not sent as empty text.
    if (!urls.dataUpload.empty()) sec.setDataUpload(urls.dataUpload);
    if (!urls.firmwareDownload.empty()) sec.setFirmwareDownload(urls.firmwareDownload);
    if (!urls.notification.empty()) sec.setNotification(urls.notification);
    assigned.setUrlsSec(sec);
    std::string text;
    assigned.toJson(text);
    Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
    // The get follows the publish, so that it asks for the node as just written.
    getFromBroker(gateway, "/serverAssigned/urlsSec");
}

// ---------------------------------------------------------------- interfaces

void RgwWorkerThreads::startRemoteInstance(RemoteGateway& gateway) {
    // The callers have already checked remoteInstanceIp with instanceAddressValid. The check holds
    // a reference to the gateway and reads the flag when it is called, so a block recorded after
    // this line still counts.
    gateway.remoteInstance.SetStartCheck([&gateway] { return !gateway.CheckFlag(RGW_REMOTE_ACCESS_BLOCKED); });
    gateway.remoteInstance.StartProcess("-i" + gateway.remoteInstanceIp, "-p80", "-sRemote");
    gateway.LoadCounter(RGW_CNT_INTERROGATION, kInterrogationSeconds);
}

void RgwWorkerThreads::ProcessInterfaceDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj, bool afterRestart) {
    // Acts on changes of the tunnel link, with RGW_TUNNEL_CONNECTED as the memory of the last
    // state. A new association stops the old remote instance, waits, and starts one on the new
    // address. The waits block the main thread, so other control documents are held up meanwhile.
    QoInterfacesWrapper* interfaces = static_cast<QoInterfacesWrapper*>(obj);
    QoInterfaces tunnel;
    // A negative result means the document has no interface with id 1, the tunnel; other
    // interfaces are not looked at.
    if (interfaces->searchQoInterfacesById(1, tunnel) < 0) {
        syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject( ): Interface Not Found \n");
        return;
    }
    syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject(): Getting Wifi Status \n");
    QoInterfaceWiFiStatus* wifiStatus = nullptr;
    if (!tunnel.getWifiStatus(&wifiStatus) || wifiStatus == nullptr) return;
    QoInterfaceWiFiStatus::statusEnum status;
    if (!wifiStatus->getStatus(&status)) {
        syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject() : Got Wifi Status \n");
        return;
    }
    syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject() : Wifi State is %d\n", (int)status);
    if (afterRestart && status != QoInterfaceWiFiStatus::kStatusAssociated) {
        // Only an associated tunnel can be the network manager's: neither stop forwarding nor
        // replace the remote instance (ending its sessions) on the new broker's default.
        syslog(LOG_NOTICE, "interfaces: the new broker holds no tunnel link yet; waiting for the network manager");
        return;
    }

    // Losing the link only clears the flag. The remote instance keeps running until the next
    // association replaces it.
    if (status != QoInterfaceWiFiStatus::kStatusAssociated) {
        if (gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
            syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject( ): WiFi WENT DOWN \n");
            gateway.ClearFlag(RGW_TUNNEL_CONNECTED);
        }
        return;
    }
    // A repeated report of the same association must not restart the instance, since that would
    // end its sessions.
    if (gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
        syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject( ): WiFi already ON \n");
        return;
    }
    std::string ip;
    QoInterfaceInfo* info = nullptr;
    QoInterfaceStatus* address = nullptr;
    // The address lies three levels down; if one of them is missing, ip stays empty and is refused
    // further on.
    if (tunnel.getInfo(&info) && info != nullptr && info->getStatus(&address) && address != nullptr) address->getIp(&ip);
    // Stored before the block is tested, because ProcessSystemlDataJsonObject starts the instance
    // on this address when the block is lifted.
    gateway.remoteInstanceIp = ip;
    if (gateway.CheckFlag(RGW_REMOTE_ACCESS_BLOCKED)) {
        syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject() : Remote access is blocked .. so NOT starting web-server");
        // The tunnel flag stays clear on this path, so a later associated document is handled as a
        // new connection.
        return;
    }
    syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject() : New Router Connected ip Obtained");
    gateway.restartClient = true;
    // Old and new instance use port 80, so the old one is stopped and given time to end before the
    // new one starts.
    gateway.remoteInstance.StopProcess();
    pauseMs(kStopPauseMs);
    // Leaving here also keeps the flag clear: an association that arrives before its address is
    // tried again with the next document, after another stop and pause.
    if (!instanceAddressValid(ip)) {
        syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject( ) : IP Address invalid\n");
        return;
    }
    startRemoteInstance(gateway);
    syslog(LOG_DEBUG, "ProcessInterfaceDataJsonObject( ) : Setting WIFI ON");
    // Set last, once the instance has been asked to start. From here on system documents, logs and
    // PIN requests may go to the relay.
    gateway.SetFlag(RGW_TUNNEL_CONNECTED);
}

// ---------------------------------------------------------------- system and Wi-Fi Direct

void RgwWorkerThreads::ProcessSystemlDataJsonObject(RemoteGateway& gateway, qoJsonObj* obj) {
    QoSystem* system = static_cast<QoSystem*>(obj);
    syslog(LOG_DEBUG, "Received System Data JSON Object");

    QoSystemConfig* config = nullptr;
    QoSystemClock* clock = nullptr;
    // Only the presence of either node matters. The || skips getClock when config is there, so
    // clock must not be relied on below.
    const bool configOrClock = system->getConfig(&config) || system->getClock(&clock);
    WebConnection* relay = gateway.RelayConnection();
    // Forwarding needs the ready flag, a relay connection and the tunnel. What is sent is the
    // whole system document, not just its config or clock.
    if (gateway.CheckFlag(RGW_READY_FOR_PUBLISH) && relay != nullptr && configOrClock &&
        gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
        syslog(LOG_DEBUG, "ProcessSystemlDataJsonObject::getConfig/getClock");
        std::string text;
        system->toJson(text);
        MessageObj message(relay, gateway.GetSysId());
        message.SendPublishAPI("", text);
    }

    // The block is recorded whenever it arrives, so a later start (the tunnel's, the
    // monitor's) never runs an instance the tree forbids.
    QoDeviceParametersWrapper* parameters = nullptr;
    if (system->getParameters(&parameters) && parameters != nullptr) {
        for (const auto& entry : parameters->deviceParameters) {
            QoDeviceParameter* parameter = nullptr;
            if (!entry->getParameter(&parameter) || parameter == nullptr) continue;
            std::string value;
            int pid = 0;
            const bool valueValid = parameter->getValue(&value);
            // An entry without a pid is skipped; a missing value is allowed this far so that the
            // change is still logged.
            if (!parameter->getPid(&pid)) continue;
            syslog(LOG_DEBUG, "Settings Local/Remote access changed %d, pidValue %s", pid, value.c_str());
            if (pid != kRemoteAccessPid || !valueValid) continue;
            const long blocked = std::strtol(value.c_str(), nullptr, 10);
            // Values from 1 up block: "1" and "2" do, "0" and "-1" do not.
            if (blocked >= 1) {
                // The flag goes up before the pause, so the start check from startRemoteInstance
                // already answers no during those five seconds.
                gateway.SetFlag(RGW_REMOTE_ACCESS_BLOCKED);
                pauseMs(kStopPauseMs);
                gateway.remoteInstance.KillChild();
                syslog(LOG_DEBUG, "Settings Remote Access Blocked, stopped remote web-server");
            } else if (gateway.CheckFlag(RGW_REMOTE_ACCESS_BLOCKED)) {
                // Must be cleared before startRemoteInstance, whose start check would otherwise
                // answer no.
                gateway.ClearFlag(RGW_REMOTE_ACCESS_BLOCKED);
                if (!instanceAddressValid(gateway.remoteInstanceIp)) {
                    syslog(LOG_DEBUG, "Settings Remote Access Enabled - no tunnel address yet");
                    // Nothing is lost by waiting: with the block gone,
                    // ProcessInterfaceDataJsonObject starts the instance when the tunnel gets its
                    // address.
                    continue;
                }
                // Pid 0 means that no child is running, so the stop and its one-second wait are
                // needed only for a leftover instance.
                if (gateway.remoteInstance.Pid() != 0) {
                    gateway.remoteInstance.StopProcess();
                    pauseMs(kUnblockPauseMs);
                }
                startRemoteInstance(gateway);
                syslog(LOG_DEBUG, "Settings Remote Access Enabled - started remote web-server");
            }
        }
    }

    QoWifiDirect* wifiDirect = nullptr;
    if (system->getWifiDirect(&wifiDirect) && wifiDirect != nullptr) ProcessSystemWifidJsonObject(gateway, wifiDirect);
    syslog(LOG_DEBUG, "ProcessSystemlDataJsonObject::end");
}

void RgwWorkerThreads::ProcessSystemWifidJsonObject(RemoteGateway& gateway, QoWifiDirect* wifiDirect) {
    // Follows the access point's state: started brings up an instance on its address, not started
    // kills it, and other states change nothing.
    syslog(LOG_DEBUG, "Processing wifi-direct object");
    QoAPDetails* details = nullptr;
    if (!wifiDirect->getAPDetails(&details) || details == nullptr) return;
    QoAPDetails::p2pStatusEnum status;
    const bool statusValid = details->getP2pStatus(&status);
    std::string ip;
    // Cleared on failure so that what the getter may have left behind is not taken for an address.
    if (!details->getP2pIp(&ip)) ip.clear();
    if (!statusValid) {
        syslog(LOG_DEBUG, "Received wifi-d status as : statusValid = %d, p2pIp = %s", 0, ip.c_str());
        return;
    }
    QoProcessObj& instance = gateway.wifidInstance;
    if (status == QoAPDetails::kP2pStatusStarted) {
        if (!instanceAddressValid(ip)) {
            syslog(LOG_DEBUG, "Wi-Fi Direct started without a valid address: instance not started");
            return;
        }
        // A new address needs a new instance, because the old one was started with the old
        // address. After a failed start the recorded address is empty, so the next attempt takes
        // this path too.
        if (ip != gateway.wifidInstanceIp) {
            pauseMs(kStopPauseMs);
            instance.KillChild();
        }
        // Same address and a live child: a repeated started report leaves the instance as it is.
        if (instance.Pid() != 0) return;
        if (instance.StartProcess("-i" + ip, "-p80", "-sWIFID") == 0) {
            // Recorded only after a successful start, so wifidInstanceIp names the address the
            // instance was last really started on.
            gateway.wifidInstanceIp = ip;
        } else {
            syslog(LOG_ERR, "Could not start Web-Server on WiFi on IP %s", ip.c_str());
            gateway.wifidInstanceIp.clear();
        }
    } else if (status == QoAPDetails::kP2pStatusNotStarted) {
        syslog(LOG_ERR, "WiFiD disabled, killing WiFiD webserver process");
        // The recorded address is kept. A later start on the same address therefore skips the kill
        // and depends on Pid() being 0 again.
        pauseMs(kStopPauseMs);
        instance.KillChild();
    }
}

// ---------------------------------------------------------------- rgw

void RgwWorkerThreads::ProcessRgwJsonObject(RemoteGateway& gateway, qoJsonObj* obj) {
    QoRgw* rgw = static_cast<QoRgw*>(obj);
    QoRgwConfigSec* config = nullptr;
    // The configuration is applied before the up status is announced, and before a command in the
    // same document, so that a ping refresh already uses the new duration.
    if (rgw->getConfigSec(&config) && config != nullptr) {
        ProcessRgwConfigDataJsonObject(gateway, config);
        PublishRGWUpStatus();
    }
    QoRgwCommand* command = nullptr;
    if (rgw->getCommand(&command) && command != nullptr) ProcessRgwCommandJsonObject(gateway, command);
    QoRgw::aapStateEnum state;
    // The first aapState asks the broker for the logs if the tunnel is up. RGW_LOGS_REQUESTED is
    // then set either way, which prevents a second request and lets ProcessLogsJsonObject through.
    if (rgw->getAapState(&state)) {
        gateway.SetFlag(RGW_AAP_STATE_KNOWN);
        if (!gateway.CheckFlag(RGW_LOGS_REQUESTED) && gateway.CheckFlag(RGW_TUNNEL_CONNECTED)) {
            syslog(LOG_INFO, "requesting /logs from PP");
            getFromBroker(gateway, "/logs");
        }
        gateway.SetFlag(RGW_LOGS_REQUESTED);
    }
}

void RgwWorkerThreads::ProcessRgwConfigDataJsonObject(RemoteGateway& gateway, QoRgwConfigSec* config) {
    // The parameters are changed in a copy and stored once; fields the document lacks keep their
    // present values.
    CONN_PARAM_S params = gateway.GetConnParams();
    bool urlsConfigured = gateway.UrlsConfigured();
    bool flag = false;
    // A flag in this document counts at once and decides below whether its own host and port may
    // replace existing ones.
    if (config->getUrlsConfigured(&flag)) {
        urlsConfigured = flag;
        gateway.SetUrlsConfigured(flag);
    }
    std::string host;
    // With a host already held and urlsConfigured false, the document's host is ignored; this
    // keeps a command-line address until the URLs are configured.
    if (config->getRelayServerUrl(&host) && (params.host.empty() || urlsConfigured)) {
        // The address goes into the Host header and the connect: a bare host or address only.
        if (RelayHostValid(host))
            params.host = host;
        else
            syslog(LOG_ERR, "Relay Server address refused: not a host name or address");
    }
    int port = 0;
    // Judged apart from the host: a port of 0 can be filled in while an existing host stays.
    if (config->getRelayServerPort(&port) && (params.port == 0 || urlsConfigured)) params.port = port;
    // One variable serves several getters, so it may be used only when the getter just called has
    // returned true.
    int value = 0;
    if (config->getBackOffTime(&value)) params.backOffTime = value;
    if (config->getConnectRetryPeriod(&value)) params.connectRetryPeriod = value;
    if (config->getConnectTimeout(&value)) params.connectTimeout = value;
    if (config->getMaxConnectAttempts(&value)) params.maxConnectAttempts = value;
    if (config->getRespTimeout(&value)) params.respTimeout = value;
    // Must come before the publishing below, which reads the parameters back from the gateway.
    gateway.SetConnParams(params);

    // Command-line URLs are published while the tree does not count as configured. Setting the
    // flag first keeps later documents from repeating this, unless one carries urlsConfigured
    // false.
    if (gateway.CmdLineUrlsGiven() && !urlsConfigured) {
        gateway.SetUrlsConfigured(true);
        PublishCommandLineRelayServerUrl(gateway);
        PublishCommandLineUrlsNode(gateway);
    }

    RgwPingSettings ping = gateway.GetPingSettings();
    std::string pingUrl;
    if (config->getPingUrl(&pingUrl)) {
        // An empty ping address is accepted without the host check; a document without the field
        // keeps the old address.
        if (pingUrl.empty() || RelayHostValid(pingUrl))
            ping.url = pingUrl;
        else
            syslog(LOG_ERR, "Ping address refused: not a host name or address");
    }
    if (config->getPingInterval(&value)) ping.interval = value;
    if (config->getPingDuration(&value)) ping.duration = value;
    gateway.SetPingSettings(ping);
}

void RgwWorkerThreads::ProcessRgwCommandJsonObject(RemoteGateway& gateway, QoRgwCommand* command) {
    QoRgwCommand::codeEnum code;
    if (!command->getCode(&code)) return;
    WebConnection* relay = gateway.RelayConnection();
    const bool tunnel = gateway.CheckFlag(RGW_TUNNEL_CONNECTED);
    const bool ready = gateway.CheckFlag(RGW_READY_FOR_PUBLISH);
    switch (code) {
        case QoRgwCommand::kCodePingRefresh:
            if (tunnel) {
                // Integer division from milliseconds to seconds: 30000 loads 30, 1500 loads 1, and
                // a duration below 1000 loads 0.
                gateway.LoadCounter(RGW_CNT_PING_WINDOW, gateway.GetPingSettings().duration / 1000);
            } else if (gateway.CheckFlag(RGW_INET_AVAILABLE)) {
                // Without the tunnel, internet and relay are reported lost once: the flags cleared
                // next keep a second refresh from publishing again.
                UpdateRgwInternetStatus(false);
                gateway.ClearFlag(RGW_INET_AVAILABLE | RGW_RELAY_CONNECTED);
            }
            break;
        case QoRgwCommand::kCodeGetPIN: {
            if (relay == nullptr || !tunnel) break;
            MessageObj message(relay, gateway.GetSysId());
            std::string pin;
            // A failed request publishes nothing, so no empty PIN reaches the tree.
            if (!message.RequestRegistrationPin(pin)) break;
            QoRgw rgw;
            QoPasscode regPin("regPin");
            regPin.setPin(pin);
            rgw.setRegPin(regPin);
            std::string text;
            rgw.toJson(text);
            Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
            break;
        }
        case QoRgwCommand::kCodeGetTime: {
            if (!ready || relay == nullptr) break;
            UtilityObj utility(relay, gateway.GetSysId());
            int32_t time = 0;
            // Leaving on failure keeps the initial 0 from being published as the time to set.
            if (!utility.GetTimeFromServer(time)) break;
            QoSystem system;
            QoSystemClock clock;
            clock.setSetRtcTime(std::to_string(time));
            system.setClock(clock);
            std::string text;
            system.toJson(text);
            Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
            break;
        }
        case QoRgwCommand::kCodeGetFirmwareList: {
            if (!ready || !tunnel || relay == nullptr) break;
            MessageObj message(relay, gateway.GetSysId());
            std::string list;
            if (!message.RequestFirmwareFileList("kx4Firmware", list)) break;
            // The reply is the relay's text: read as a list of file objects, never spliced into
            // a document (a crafted body could otherwise close the node and add others).
            JSONNODE* parsed = json_parse_n(list.data(), list.size());
            bool valid = parsed != nullptr && json_type(parsed) == JSON_ARRAY;
            // The loop stops at the first element that is not an object. An empty list passes and
            // is published as such.
            for (size_t i = 0; valid && i < json_size(parsed); ++i) valid = json_type(json_at(parsed, i)) == JSON_NODE;
            if (!valid) {
                syslog(LOG_ERR, "Firmware file list refused: not a list of file objects");
                // A tree that parsed but was refused must be freed here, since this path does not
                // reach the json_delete below.
                if (parsed != nullptr) json_delete(parsed);
                break;
            }
            QoFwmFilesWrapper files(QoOwnNode{parsed}, "fwmFiles");
            // The wrapper has been built, so the parsed tree is released; parsed must not be used
            // after this line.
            json_delete(parsed);
            QoFwm fwm;
            fwm.setFwmFiles(files);
            std::string text;
            fwm.toJson(text);
            Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------- serverAssigned and logs

void RgwWorkerThreads::ProcessServerAssignedJsonObject(RemoteGateway& gateway, qoJsonObj* obj) {
    QoServerAssigned* assigned = static_cast<QoServerAssigned*>(obj);
    QoIdentities* identities = nullptr;
    std::string sysId;
    if (assigned->getIdentities(&identities) && identities != nullptr && identities->getSysId(&sysId)) {
        // The id is stored even when it is the placeholder; only the status and the countdown
        // below depend on it being a real one.
        gateway.SetSysId(sysId);
        syslog(LOG_INFO, "****sysID update %s****", sysId.c_str());
        if (sysId != kUnassignedSysId) {
            UpdateInterrogationStatus(true);
            gateway.LoadCounter(RGW_CNT_INTERROGATION, 0);
        }
    }
    syslog(LOG_INFO, "****SET RGW_READY_FOR_PUBLISH****");
    // Set for a document without identities too. It opens the relay to system documents, logs,
    // time and firmware list requests.
    gateway.SetFlag(RGW_READY_FOR_PUBLISH);

    QoUrlsSec* urls = nullptr;
    std::string notification;
    // A document's notification URL is taken if the URLs are configured or none is held yet, so a
    // command-line one is not overwritten before that.
    if (assigned->getUrlsSec(&urls) && urls != nullptr &&
        (gateway.UrlsConfigured() || gateway.GetServerUrls().notification.empty()) &&
        urls->getNotification(&notification)) {
        const std::string plain = "http://" + serviceHost_;
        if (notification.find(plain) != std::string::npos && notification.find(":80") != std::string::npos) {
            notification.insert(4, "s");
            // Stored before the publish, which takes its URLs from the gateway.
            gateway.SetNotificationUrl(notification);
            PublishCommandLineUrlsNode(gateway);
        } else {
            gateway.SetNotificationUrl(notification);
        }
    }

    QoServerAssigned::claimStatusEnum claim;
    if (assigned->getClaimStatus(&claim)) {
        QoRemoteStatus remote;
        // A claim status other than claimed is reported as unregistered; a document without one
        // publishes nothing.
        remote.setSysRegistered(claim == QoServerAssigned::kClaimStatusClaimed ? QoRemoteStatus::kSysRegisteredRegistered
                                                                               : QoRemoteStatus::kSysRegisteredUnregistered);
        std::string text;
        remote.toJson(text);
        Publish(QO_CMPID_REMOTE_GATEWAY_CM, text);
    }
}

void RgwWorkerThreads::ProcessLogsJsonObject(RemoteGateway& gateway, qoJsonObj* obj) {
    WebConnection* relay = gateway.RelayConnection();
    // Without the ready flag, an earlier logs request, the tunnel and a relay connection, the
    // document is dropped, not queued.
    if (!gateway.CheckFlag(RGW_READY_FOR_PUBLISH) || !gateway.CheckFlag(RGW_LOGS_REQUESTED) ||
        !gateway.CheckFlag(RGW_TUNNEL_CONNECTED) || relay == nullptr)
        return;
    syslog(LOG_INFO, "LOGS send to server");
    // The logs settings are not sent to the relay: the message only takes its number.
    QoLogs logs("logs");
    static_cast<QoLogs*>(obj)->copyValid(logs);
    MessageObj message(relay, "000101");
}
