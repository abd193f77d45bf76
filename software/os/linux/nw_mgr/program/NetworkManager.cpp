/*
 * Runs the network program: it reads one message queue and turns each message into calls on the
 * station, wired or Wi-Fi Direct manager. init opens the queue, registers with the broker and
 * starts the helpers; execute builds the managers, subscribes and stays in loop until "exit";
 * terminate closes the queue and the client last. In between, a message goes from loop through
 * handleMessage and dispatchTable to a single handler. The managers belong to the main thread,
 * which is why a broker restart reaches them as a message and not as a direct call.
 */
#include "NetworkManager.h"

#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "nw_mac.h"
#include "nw_supplicant.h"
#include "nw_system_command.h"
#include "qo_json_obj_all.h"
#include "qo_kx4_eeprom.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_swd.h"
#include "qo_tagged_reply.h"
#include "qo_pushpull_utils.h"

// A get may carry a tag, which comes back in front of the reply; the handlers compare it to tell
// their own answer from an ordinary notice.
const char* const NetworkManager::kStartupTag = "nw_mgr_start";
const char* const NetworkManager::kPrivateNodeTag = "nw_mgr_private";
// An array rather than a pointer, so that sizeof gives the text's length including its NUL when
// the message is sent.
const char NetworkManager::kBrokerRestarted[] = "Broker restarted";

namespace {

constexpr int kRegisterAttempts = 5;
constexpr long kRegisterPauseMs = 5000;
constexpr long kWatchdogPeriodMs = 60000;
constexpr long kReceivePauseMs = 1000;

void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

void logResult(int result, const char* success, const char* failure) {
    if (result == 0)
        syslog(LOG_DEBUG, "%s", success);
    else
        syslog(LOG_ERR, "%s", failure);
}

}  // namespace

NetworkManager::NetworkManager() { syslog(LOG_NOTICE, "Network Manager Start"); }

NetworkManager::~NetworkManager() { syslog(LOG_INFO, "Destructor...."); }

// Managers given here take the place of those execute would otherwise create, so this call has to
// come before execute.
void NetworkManager::useManagers(NwManagers given) {
    managers = std::move(given);
    managersGiven = true;
}

// Takes ownership. registerWithBroker replaces this client with a new one, so it lasts only when
// init is not called afterwards.
void NetworkManager::useApi(std::unique_ptr<QoPushpullApi> given) { api = std::move(given); }

// Each attempt starts with a new client and opens the queue again, and the result of the second
// registration alone decides whether to stop. Five attempts have four pauses between them, 20
// seconds before scaling.
void NetworkManager::registerWithBroker(const std::string& suffix) {
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    for (int attempt = 1; attempt <= kRegisterAttempts; ++attempt) {
        api.reset(new QoPushpullApi(suffix));
        // With O_CREAT an existing queue is opened as it is and keeps its own limits; the
        // attributes apply only to a new one. That is why loop asks the queue for its message
        // size.
        mq = QoPushpullApi::message_queue_create_and_error_handling(queueName, O_RDWR | O_CREAT, 0660, &attributes);
        syslog(LOG_DEBUG, "Network Manager : MQ: %x", (unsigned)mq);
        if (mq == (mqd_t)-1) {
            // Without its queue the program hears nothing: neither the broker nor "exit".
            syslog(LOG_CRIT, "Network Manager MQ: %s Message queue failed to open", "/qo_nw_mgr");
        } else {
            syslog(LOG_DEBUG, "Network Manager MQ: %s Message queue successfully opened", "/qo_nw_mgr");
        }
        logResult(api->comp_register(QO_CMP_ID_NETWORK_MANAGER, queueName, nullptr), "Register success",
                  "Register failed");
        if (api->comp_register(QO_CMP_ID_NM_ETHERNET, queueName, nullptr) == 0) {
            syslog(LOG_DEBUG, "Register success");
            return;
        }
        syslog(LOG_ERR, "Register failed");
        // After the last attempt the client and the queue are kept, because init and execute go on
        // to use them.
        if (attempt == kRegisterAttempts) return;
        if (mq != (mqd_t)-1) {
            // The registrations are withdrawn while the client still exists; then the queue is
            // closed and removed, so that the next attempt creates it afresh.
            api->comp_unregister(QO_CMP_ID_NETWORK_MANAGER);
            api->comp_unregister(QO_CMP_ID_NM_ETHERNET);
            if (mq_close(mq) != 0) syslog(LOG_ERR, "terminate: mq_close failed");
            mq_unlink(qo::ipcName(queueName).c_str());
            mq = (mqd_t)-1;
        }
        api->terminate();
        api.reset();
        pauseMs(kRegisterPauseMs);
    }
}

void NetworkManager::init(const std::string& suffix) {
    syslog(LOG_NOTICE, "Network Manager MessageQueue: open the queue %s", "/qo_nw_mgr");
    queueName = "/qo_nw_mgr" + suffix;
    registerWithBroker(suffix);

    pauseMs(2000);
    startSupplicant();

    // Starts as not OK, so a call that leaves it unset counts as an error.
    EEP_STATUS_t status = EEP_NOT_OK;
    QO_KX4_eeprom_API_Init(&status);
    if (status != EEP_OK) syslog(LOG_ERR, "EEPROM error: Default Manufacturer Data loaded ");

    productionMacIssueWorkaround();

    syslog(LOG_DEBUG, "Thread Creation: for network manager dbus signals ");
    if (!startDbusSignalThread(suffix))
        syslog(LOG_ERR, "New thread dbus creation failed");
    else
        syslog(LOG_DEBUG, "Created a new thread for dbus signal handler with handle %ld", 0L);

    syslog(LOG_INFO, "Network Manager initialized");
    // The period is handed over in whole seconds: 60000 ms gives 60. A scaled value under 1000 ms
    // would divide to 0, so it is raised to 1.
    QO_SWD::qo_swd_init(queueName.c_str(), suffix, (int)std::max(1L, qo::scaled(kWatchdogPeriodMs) / 1000));
}

// Replies and notices arrive on the queue and wait there until loop reads them. A failed call is
// logged and the rest still run.
void NetworkManager::subscribeAndGet() {
    const eQO_CMP_IDs_ id = QO_CMP_ID_NETWORK_MANAGER;
    logResult(api->subscribe(id, "/centerButton;/nmVumwifi;/privateNode;", false),
              "Subscribe for centerButton/nmVumwifi/privateNode success",
              "Subscribe for centerButton/nmVumwifi/privateNode failed");
    logResult(api->subscribe(
                  id, "/fwm;/system/config;/interfaces;/system/parameters;/systemCommandRequest;/connectionManagement",
                  false),
              "Subscribe for fwm success", "Subscribe for fwm failed");
    logResult(api->get(id, "/interfaces"), "Get interfaces success", "Get interfaces failed");
    logResult(api->get(id, "/fwm"), "Get fwm success", "Get fwm failed");
    // Tagged: its reply carries an old "date" that must not set the clock back.
    logResult(api->get(id, "/systemCommandRequest", kStartupTag), "Get fwm success", "Get fwm failed");
    logResult(api->get(id, "/system/config"), "Get systemConfig success", "Get systemConfig failed");
    logResult(api->get(id, "/system/parameters"), "Get system/parameters success", "Get systemConfig failed");
    logResult(api->get(id, "/privateNode"), "Get /privateNode success", "Get /privateNode failed ");
    logResult(api->get(id, "/system/status"), "Get systemStatus success", "Get systemStatus failed");
    logResult(api->subscribe(id, "/system/status", false), "Subscribe for system/status success",
              "Subscribe for system/status failed");
    logResult(api->subscribe(id, "/system/wifiDirect", false), "Subscribe for system/wifiDirect success",
              "Subscribe for system/wifiDirect failed");
    logResult(api->get(id, "/system/wifiDirect"), "Get system/wifiDirect success", "Get wifiDirect failed");
    api->follow_log_level(id);
    QoPushpullApi* client = api.get();
    const mqd_t own = mq;
    // The callback captures the client pointer and the queue descriptor instead of this, so it
    // cannot touch the managers. Repeating the gets brings the program's view up to date with the
    // new broker.
    client->on_broker_restart([client, own] {
        for (const char* path : {"/interfaces", "/fwm", "/system/config", "/system/parameters", "/privateNode",
                                 "/system/status", "/system/wifiDirect"})
            client->get(id, path);
        client->get(id, "/systemCommandRequest", kStartupTag);
        // The state this program publishes only on a change is not saved by the broker: the
        // main thread, which owns the managers, publishes it again.
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        // mq_timedsend takes an absolute time. The limit of five seconds keeps a full queue from
        // blocking the callback for good.
        deadline.tv_sec += 5;
        if (own == (mqd_t)-1 || mq_timedsend(own, kBrokerRestarted, sizeof kBrokerRestarted, 0, &deadline) != 0)
            syslog(LOG_ERR, "the broker's restart cannot reach the main thread (errno %d)", errno);
    });
}

void NetworkManager::republishHeldState() {
    // Link, address and association of each interface (interfaces info and wifiStatus, the
    // Ethernet state in remoteStatus) and the Wi-Fi Direct clients.
    // The wired state last: the station's entry shares its place in the array, and at start-up
    // the wired link's report comes after the station's, so the tree ends as it was before.
    if (managers.station) managers.station->publishStatusAgain();
    if (managers.wifiDirect) managers.wifiDirect->publishStatusAgain();
    if (managers.wired) managers.wired->publishStatusAgain();
    syslog(LOG_NOTICE, "Network Manager: the broker started anew: the interfaces' status published again");
}

// Builds the document from the inside out: the address goes into a port, the port into the ports
// entry with id 8, that into a wrapper and the wrapper into system. Without a readable address
// nothing is published.
void NetworkManager::publishEthernetAddress() {
    std::string mac;
    if (!getEth0MacAddress(mac)) return;
    QoPort port("port");
    port.setAddress(mac);
    QoPorts element("ports");
    element.setId(8);
    element.setPort(port);
    QoPortsWrapper ports("ports");
    ports.addQoPorts(element);
    QoSystem system("system");
    system.setPorts(ports);
    std::string document;
    system.toJson(document);
    syslog(LOG_DEBUG, "MAC address write to /system/ports = %s", mac.c_str());
    api->publish(QO_CMP_ID_NETWORK_MANAGER, document);
}

void NetworkManager::execute(const std::string& suffix, int recoverEnableCount, int enableWaitTime) {
    // The managers get a bare pointer to the client, so they must be gone before api is reset;
    // execute destroys them before it returns, and terminate resets api after that.
    if (!managersGiven) managers = makeNwManagers(api.get(), suffix, dbus, timers_);
    pauseMs(1000);
    if (managers.station->Initialize(suffix))
        syslog(LOG_NOTICE, "Initializing WiFi successful\n");
    else
        syslog(LOG_ERR, "Initializing WiFi failed\n");
    if (managers.wifiDirect->vumWiFi_Initialize())
        syslog(LOG_NOTICE, "Initializing VUMWiFi successful\n");
    else
        syslog(LOG_ERR, "Initializing VUMWiFi failed\n");
    subscribeAndGet();
    managers.station->setMainQueue(mq);
    // Zero or a negative count leaves the manager's own value in place; the wait time is passed on
    // as given.
    if (recoverEnableCount > 0) managers.station->setRecoverEnableCount(recoverEnableCount);
    managers.station->setenableWaitTime(enableWaitTime);
    syslog(LOG_DEBUG, "recoverEnableCount %d wait time %d", managers.station->recoverEnableCount(),
           managers.station->enableWaitTime());
    publishEthernetAddress();
    managers.wifiDirect->publishWifiDirectDefaults();

    loop();

    // Each manager is stopped before it is destroyed, and the client still exists at this point
    // for their last calls.
    managers.wired->stopMonitor();
    managers.station->Terminate();
    managers.wired.reset();
    managers.station.reset();
    managers.wifiDirect->vumWiFi_DeInit();
    managers.wifiDirect.reset();
    syslog(LOG_DEBUG, "Network Manager at the end");
}

void NetworkManager::loop() {
    struct mq_attr attributes {};
    if (mq != (mqd_t)-1) mq_getattr(mq, &attributes);
    // A POSIX queue refuses a read into a buffer smaller than its message size, so the larger of
    // the queue's own size and the setting is taken, plus one byte for a final NUL. A queue of
    // 8192 with a setting of 4096 gives 8193 bytes; with no queue the setting alone counts.
    std::vector<char> buffer((size_t)std::max<long>(attributes.mq_msgsize, qo::settings().mqMsgSize) + 1);
    for (;;) {
        syslog(LOG_INFO, "waiting for message...");
        std::fill(buffer.begin(), buffer.end(), 0);
        // The wait ends at the managers' earliest deadline, whose ticks then run here.
        const ssize_t length = timers_.receive(mq, buffer.data(), buffer.size() - 1, QoLoopTimers::kIdleWaitMs);
        // A timeout is the normal end of an idle wait, not an error.
        if (length == -1 && errno == ETIMEDOUT) {
            timers_.runDue();
            continue;
        }
        if (length == 0 || length == -1) {
            syslog(LOG_ERR, " Queue receive failed in recv retval= %d,                     precv_string->length() = %d ",
                   (int)length, 0);
            // A queue that cannot be read fails at once every time: pause rather than spin.
            pauseMs(kReceivePauseMs);
            continue;
        }
        // The sender's terminating NUL is not part of the text.
        const std::string text(buffer.data(), strnlen(buffer.data(), (size_t)length));
        if (!handleMessage(text)) return;
        // Ticks run after a message too, as steady traffic could otherwise keep the wait from
        // timing out and hold them back.
        timers_.runDue();
    }
}

// Built once, on the first call. A new message type needs a row here; its handler casts the object
// to the class that belongs to the type, so a wrong pairing would compile and then misread the
// object.
const std::vector<NetworkManager::Route>& NetworkManager::dispatchTable() {
    static const std::vector<Route> table = {
        {kSystemObj, &NetworkManager::onSystem},
        {kSystemCommandRequestObj, &NetworkManager::onSystemCommandRequest},
        {kInterfacesWrapperObj, &NetworkManager::onInterfaces},
        {kNmDbusNotificationsObj, &NetworkManager::onNmDbusNotifications},
        {kConnectionManagementWrapperObj, &NetworkManager::onConnectionManagement},
        {kFwmObj, &NetworkManager::onFwm},
        {kCenterButtonObj, &NetworkManager::onCenterButton},
        {kNmVumwifiObj, &NetworkManager::onNmVumwifi},
        {kPrivateNodeObj, &NetworkManager::onPrivateNode},
    };
    return table;
}

// Returns false for "exit" alone, which ends loop; a message that cannot be parsed or has no
// handler is logged and dropped. The plain-text commands are tested first because they are not
// documents for the factory.
bool NetworkManager::handleMessage(const std::string& received) {
    if (qo::logWanted(LOG_INFO)) {
        std::string redacted;
        syslog(LOG_INFO, " mq_receive: retval: %d , msg: %s", (int)received.size(),
               qo_redact::forLog(received.c_str(), received.size(), redacted));
    }
    if (received == "exit") return false;
    if (qo_follow_log_level(received.c_str())) return true;
    if (received == kBrokerRestarted) {
        republishHeldState();
        return true;
    }
    if (received == "monitorThreads") {
        QO_SWD::qo_swd_monitor(received.c_str());
        return true;
    }
    // A reply to a tagged get: "sender_id:<tag>;" before the document.
    const QoTaggedReply reply(received);
    QoJsonObjFactory factory;
    // The factory gets only the document; for "sender_id:nw_mgr_private;" in front of it, the tag
    // nw_mgr_private goes to the handler separately.
    std::shared_ptr<qoJsonObj> object = factory.makeObj(reply.document());
    if (!object || object->objType == kObjError) {
        syslog(LOG_DEBUG, "Unknown message");
        return true;
    }
    for (const Route& route : dispatchTable()) {
        if (route.type != object->objType) continue;
        (this->*route.handler)(*object, reply.tag());
        return true;
    }
    syslog(LOG_DEBUG, "Invalid message received");
    return true;
}

void NetworkManager::onSystem(qoJsonObj& object, const std::string&) {
    ProcessSystemObject(static_cast<QoSystem&>(object));
}

void NetworkManager::ProcessSystemObject(QoSystem& system) {
    QoDeviceParametersWrapper* parameters = nullptr;
    if (system.getParameters(&parameters) && parameters) {
        for (const auto& element : parameters->deviceParameters) {
            QoDeviceParameter* parameter = nullptr;
            int pid = 0;
            // Entries that lack a parameter or a pid are passed over, and of the rest only pid
            // 1051, the remote access setting, has an effect.
            if (!element || !element->getParameter(&parameter) || !parameter || !parameter->getPid(&pid) ||
                pid != 1051)
                continue;
            std::string value;
            const bool valueValid = parameter->getValue(&value);
            syslog(LOG_DEBUG, "Settings Remote access changed %d, pidValue %s", pid, value.c_str());
            if (!valueValid) continue;
            // 1 or more blocks remote access, as every reader of this parameter takes it.
            if (std::strtol(value.c_str(), nullptr, 10) >= 1) {
                // Remembered for onInterfaces, which consults it before it starts OpenVPN. The
                // running check keeps a repeated value from stopping or starting it twice.
                mBlockRemoteAccess = 1;
                if (managers.wired->openVpnRunning()) managers.wired->StopOpenVpn();
            } else {
                mBlockRemoteAccess = 0;
                if (!managers.wired->openVpnRunning()) managers.wired->StartOpenVpn();
            }
        }
    }
    QoSystemStatus* status = nullptr;
    if (system.getStatus(&status) && status) managers.wifiDirect->processSystemStatusObject(*status);
    QoWifiDirect* wifiDirect = nullptr;
    const bool wifiDirectValid = system.getWifiDirect(&wifiDirect);
    syslog(LOG_DEBUG, "wifiD::wifiDirect ret %d ", wifiDirectValid ? 1 : 0);
    if (wifiDirectValid && wifiDirect)
        managers.wifiDirect->processWifiDirectObject(*wifiDirect);
    else
        syslog(LOG_DEBUG, "wifiD::wifiDirect is Null ");
}

// The flag is true for the answer to the tagged get sent at start-up and after a broker restart,
// so a stored request can be told from a new one.
void NetworkManager::onSystemCommandRequest(qoJsonObj& object, const std::string& tag) {
    syslog(LOG_DEBUG, "kSystemCommandRequestObj ... ");
    process_system_command_request(api.get(), static_cast<QoSystemCommandRequest&>(object), tag == kStartupTag);
}

// An element counts only when id and type fit together: 0 with Ethernet, 1 with OpenVPN, 2 with
// Wi-Fi. Any other pair, or an element without one of the two, is passed over.
void NetworkManager::onInterfaces(qoJsonObj& object, const std::string&) {
    syslog(LOG_DEBUG, "kInterfacesWrapperObj ");
    for (const auto& element : static_cast<QoInterfacesWrapper&>(object).interfaces) {
        int id = -1;
        QoInterfaces::adapterTypeEnum type = QoInterfaces::kAdapterTypeError;
        if (!element || !element->getId(&id) || !element->getAdapterType(&type)) continue;
        if (id == 0 && type == QoInterfaces::kAdapterTypeEthernet) {
            syslog(LOG_DEBUG, "ProcessEthernetInterfaceObject: ");
            QoInterfaceBackupDetails* backup = nullptr;
            if (element->getBackupDetails(&backup) && backup) {
                syslog(LOG_DEBUG, "getBackupDetails: ");
                managers.wired->ProcessBackupDetails(*backup);
            }
            QoInterfaceConfig* config = nullptr;
            if (element->getConfig(&config) && config) {
                syslog(LOG_DEBUG, "getConfig: ");
                managers.wired->ProcessConfigNode(*config);
            }
        } else if (id == 1 && type == QoInterfaces::kAdapterTypeOpenvpn) {
            QoInterfaceConfig* config = nullptr;
            if (!element->getConfig(&config) || !config) continue;
            syslog(LOG_DEBUG, "getConfig: openvpn ");
            QoInterfaceConfig::commandEnum command = QoInterfaceConfig::kCommandUnknown;
            if (!config->getCommand(&command)) {
                // Nothing asked: neither start nor stop.
                syslog(LOG_DEBUG, "openvpn config without a command ignored");
                continue;
            }
            // A command other than enable stops OpenVPN, even when mBlockRemoteAccess is 0.
            if (command != QoInterfaceConfig::kCommandEnable) {
                managers.wired->StopOpenVpn();
                continue;
            }
            syslog(LOG_DEBUG, "mBlockRemoteAccess = %d", mBlockRemoteAccess);
            // An enable is honoured only while remote access is allowed. When it is blocked, a
            // running OpenVPN is stopped and a stopped one stays so.
            if (mBlockRemoteAccess == 0) {
                managers.wired->StartOpenVpn();
            } else if (managers.wired->openVpnRunning()) {
                syslog(LOG_DEBUG, " pEthMgr->openvpn.status.openvpn_running = %d", 1);
                managers.wired->StopOpenVpn();
            }
        } else if (id == 2 && type == QoInterfaces::kAdapterTypeWifi) {
            managers.station->ProcessWifiInterfaceObject(*element, api.get());
        }
    }
}

void NetworkManager::onNmDbusNotifications(qoJsonObj& object, const std::string&) {
    managers.wifiDirect->processNmDbusNotifications(static_cast<QoNmDbusNotifications&>(object));
}

void NetworkManager::onConnectionManagement(qoJsonObj& object, const std::string&) {
    syslog(LOG_DEBUG, "wifiD::Received kConnectionManagementWrapperObj");
    managers.wifiDirect->processConnectionManagement(static_cast<QoConnectionManagementWrapper&>(object));
}

void NetworkManager::onFwm(qoJsonObj& object, const std::string&) {
    managers.station->ProcessFwmJsonObject(static_cast<QoFwm&>(object));
}

void NetworkManager::onCenterButton(qoJsonObj& object, const std::string&) {
    QoCenterButton::statusEnum status = QoCenterButton::kStatusUnknown;
    static_cast<QoCenterButton&>(object).getStatus(&status);
    syslog(LOG_NOTICE, "Received center Button %d", (int)status);
    if (status == QoCenterButton::kStatusSingleClick) {
        // A single click adds a group only from state 0; in any other state it is ignored.
        if (managers.wifiDirect->state() != 0) return;
        std::string pid;
        if (!checkIfSupplicantRunning(pid)) {
            syslog(LOG_NOTICE, "wpa_supplicant not running, So make IpLinkUp");
            managers.station->IpLinkUp();
        }
        managers.wifiDirect->vumWiFi_GroupAdd();
    } else if (status == QoCenterButton::kStatusDoubleClick) {
        managers.wifiDirect->vumWiFi_Disconnect();
    }
}

void NetworkManager::onNmVumwifi(qoJsonObj& object, const std::string&) {
    QoNmVumwifi::commandEnum command = QoNmVumwifi::kCommandUnknown;
    if (!static_cast<QoNmVumwifi&>(object).getCommand(&command)) return;
    if (command == QoNmVumwifi::kCommandEndSession) {
        managers.wifiDirect->vumWiFi_Disconnect();
    } else if (command == QoNmVumwifi::kCommandDoNetworkRecovery) {
        syslog(LOG_DEBUG, "kCommandDoNetworkRecovery");
        managers.station->doNetworkRecovery();
    }
}

// Works in two passes. An untagged notice only triggers a get tagged nw_mgr_private; the reply to
// that get comes back through handleMessage with the tag, and its pin is the one used. The tag
// comparison also ends the exchange, as a tagged reply sends no further get.
void NetworkManager::onPrivateNode(qoJsonObj& object, const std::string& tag) {
    syslog(LOG_DEBUG, "Password change ");
    QoPasscode* wifi = nullptr;
    if (!static_cast<QoPrivateNode&>(object).getWifi(&wifi) || !wifi) return;
    if (tag != kPrivateNodeTag) {
        // The broker announces publishes it refused as well: a notice (or the untagged
        // start-up reply) only says the passphrase may have changed. It is taken from the
        // tree, in the answer to a get with our own tag.
        if (api) api->get(QO_CMP_ID_NETWORK_MANAGER, "/privateNode", kPrivateNodeTag);
        return;
    }
    std::string passphrase;
    wifi->getPin(&passphrase);
    // A passphrase never reaches a log line or a record in the clear.
    syslog(LOG_DEBUG, "Password received: %s ", qo_redact::kMask);
    // An absent or empty pin selects the manager's default passphrase, so the comparison below
    // sees the value that will really apply.
    if (passphrase.empty()) passphrase = managers.wifiDirect->defaultPassphrase();
    const std::string current = managers.wifiDirect->passphrase();
    syslog(LOG_DEBUG, "Previous Password received: %s ", qo_redact::kMask);
    // An unchanged passphrase, or the first one when none was held, is stored without a record and
    // without adding a group again.
    if (passphrase == current || current.empty()) {
        managers.wifiDirect->setPassphrase(passphrase);
        return;
    }
    QoTransactionLogs record("transactionLogs");
    record.setParamId("FE14");
    // Both values are the mask, so the record tells that the passphrase changed but not from what
    // or to what.
    record.setOldValue(qo_redact::kMask);
    record.setNewValue(qo_redact::kMask);
    managers.wifiDirect->publishVumLog(record, "transactionLogs");
    // Stored before the group is added, so that vumWiFi_GroupAdd can find the new passphrase.
    managers.wifiDirect->setPassphrase(passphrase);
    managers.wifiDirect->vumWiFi_GroupAdd();
}

// Belongs after execute has returned, since loop reads mq and the managers hold a pointer to the
// client. A second call finds mq at -1 and api empty and skips both.
void NetworkManager::terminate() {
    if (mq != 0 && mq != (mqd_t)-1) {
        if (mq_close(mq) != 0) syslog(LOG_ERR, "terminate: mq_close failed");
        mq = (mqd_t)-1;
    }
    QO_SWD::qo_swd_terminate();
    syslog(LOG_ERR, "Terminating....");
    if (api) api->terminate();
    api.reset();
}
