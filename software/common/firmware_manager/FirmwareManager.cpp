/*
 * Runs the firmware manager's main loop, taking broker messages from a POSIX queue and handing
 * them to the update core. fwmgr_init has to succeed before fwmgr_execute, because it creates the
 * broker client and opens the queue that the loop uses. Each message is parsed in handleMessage
 * and passed on by kind; firmware documents go through handleFwm, which either starts a request in
 * newRequest or feeds the step now waiting. The core's MainState, UsbIn and RmtIn decide whether a
 * document is taken, refused or replaces a running download. Poll ticks run on the same thread
 * between messages, so a long step delays them.
 */
#include "FirmwareManager.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "qo_kx4_eeprom.h"
#include "qo_log_redact.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"

namespace {

constexpr char kQueueName[] = "/fwmgr";
constexpr long kStartPauseMs = 10000;
// Ten tries with five seconds after each failure hold the start up for about 50 seconds at most,
// before scaling.
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;
constexpr int kErrCode = 62300;
// The broker's answer naming a stale device-image list, written without white space.
constexpr char kStaleImages[] = "{\"fwmdevimagesInt\":{\"binary\":[";

}  // namespace

void publishVUMVersionToPorts(const std::string& version) {
    QoPort port;
    port.setSwRevision(version);
    port.setName("VUM");
    port.setType(QoPort::kTypeVUM);
    QoPortsWrapper ports;
    // Has to come before ports[0] is used; just that first entry is filled in here.
    ports.addQoPorts(8);
    ports.ports[0]->setPort(port);
    QoSystem system;
    system.setPorts(ports);
    std::string text;
    system.toJson(text);
    syslog(LOG_DEBUG, "Ports data = %s,  publishStr=%s, \r\n", "", text.c_str());
    QoPushpullApi::publish_once(QO_CMP_ID_FWMGR_MNRT, text);
}

FirmwareManager::FirmwareManager() {
    syslog(LOG_NOTICE, "***FIRMWARE-MANAGER STARTS***");
    pFWMgrCore = std::make_unique<FWMgrCore>();
    pImxFwmgr = std::make_unique<imxFwmgr>();
    pUsbFw = std::make_unique<usbFw>();
}

FirmwareManager::~FirmwareManager() {
    syslog(LOG_INFO, "FWMGR-MAIN:: Terminate entered");
    // The value (mqd_t)-1 stands for a queue that was never opened. mq_close gives up the
    // descriptor but leaves the named queue in the system, along with any messages in it.
    if (fwmgr_mq_handle != (mqd_t)-1) mq_close(fwmgr_mq_handle);
    syslog(LOG_INFO, "****FIRMWARE-MANAGER EXITS****");
    pUsbFw.reset();
    pImxFwmgr.reset();
    pFWMgrCore.reset();
    // The client is null if fwmgr_init never got as far as creating it. It is terminated last,
    // after the core and both helpers are gone.
    if (pushpull_api) pushpull_api->terminate();
}

// Blocks for the start pause first, then sets up the core and helpers before the client and the
// queue. A queue that cannot be opened is the one failure that returns -1; an EEPROM error is
// logged and the start goes on.
int FirmwareManager::fwmgr_init(const std::string& sub_queue_name, int /*destination*/, const std::string& serial) {
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kStartPauseMs)));
    // The suffix keeps instances apart: a sub_queue_name of "_a" gives "/fwmgr_a".
    queueName_ = kQueueName + sub_queue_name;
    pFWMgrCore->FWMCore_init(sub_queue_name, serial);
    pImxFwmgr->imxFwmgr_init(sub_queue_name);
    pUsbFw->usbFw_init(sub_queue_name);
    pushpull_api = std::make_unique<QoPushpullApi>(sub_queue_name);

    syslog(LOG_NOTICE, "Firmware Manager MessageQueue: open the queue %s", kQueueName);
    struct mq_attr attributes {};
    // These sizes count only when mq_open creates the queue. One that already exists keeps its
    // own, so fwmgr_execute asks the queue for its message size instead of using the setting.
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    fwmgr_mq_handle =
        QoPushpullApi::message_queue_create_and_error_handling(queueName_, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_NOTICE, "Firmware Manager : MQ: %x", unsigned(fwmgr_mq_handle));
    if (fwmgr_mq_handle == (mqd_t)-1) {
        syslog(LOG_ERR, "Firmware Manager MQ: %s Message queue failed to open", queueName_.c_str());
        return -1;
    }
    syslog(LOG_DEBUG, "Firmware Manager MQ: %s Message queue successfully opened", queueName_.c_str());

    EEP_STATUS_t status = EEP_NOT_OK;
    QO_KX4_eeprom_API_Init(&status);
    if (status != EEP_OK) syslog(LOG_ERR, "EEPROM error: Default Manufacturer Data loaded");
    const char* serialNumber = qo_kx4_eeprom_Read_SerialNumber();
    // Reads at most 16 characters, so a serial number that fills the field without a closing NUL
    // is not overrun. A null pointer becomes an empty string.
    pFWMgrCore->get_moq_serial_number(serialNumber ? std::string(serialNumber, strnlen(serialNumber, 16)) : "");
    syslog(LOG_DEBUG, "Firmware Manager initialized");
    return 0;
}

// Does not return in normal running; -1 comes back once the queue has failed 100 times. If
// registration fails every time, the start still carries on with the subscription and the loop.
int FirmwareManager::fwmgr_execute(const std::string& /*sub_queue_name*/) {
    syslog(LOG_DEBUG, "FWMGR-MAIN:: fwmgr_execute start");
    bool registered = false;
    for (int attempt = 0; attempt < kRegisterAttempts; ++attempt) {
        if (pushpull_api->comp_register(QO_CMP_ID_FWMGR_MNRT, queueName_, nullptr) == 0) {
            registered = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRegisterWaitMs)));
    }
    syslog(LOG_DEBUG, registered ? "FWMGR-MAIN:: Register success" : "FWMGR-MAIN:: Register failed");

    struct mq_attr attributes {};
    mq_getattr(fwmgr_mq_handle, &attributes);
    // One byte more than the largest message, for the NUL written after the received data. The
    // loop passes size() - 1, which is exactly mq_msgsize; mq_receive refuses a smaller length.
    std::vector<char> buffer(size_t(attributes.mq_msgsize) + 1);

    if (pushpull_api->get(QO_CMP_ID_FWMGR_MNRT, "/fwm/fwmdevimagesInt") != 0)
        syslog(LOG_ERR, "FWMGR-MAIN:: %s Get node failed", "/fwm/fwmdevimagesInt");
    // "/devices" too: a board's version is how a pending board update ends.
    if (pushpull_api->subscribe(QO_CMP_ID_FWMGR_MNRT, "/fwm;/system/clock;/system/time;/serverAssigned;/devices") != 0)
        syslog(LOG_ERR, "FWMGR-MAIN:: Subscribe failed");
    else
        syslog(LOG_DEBUG, "FWMGR-MAIN:: Subscribe success");
    pushpull_api->follow_log_level(QO_CMP_ID_FWMGR_MNRT);
    // Zero means a board update is still pending, so MainState is left as it is; any other result
    // starts from idle, the one state in which newRequest begins an update.
    if (pFWMgrCore->FWMCore_CheckDevStatus() != 0) {
        pFWMgrCore->core().MainState = FWM_IDLE;
        syslog(LOG_DEBUG, "FWM_IDLE set after FWMCore_CheckDevStatus");
    } else {
        // A board update recorded before the restart: wait for the board's version, but
        // not for ever.
        pFWMgrCore->armPendingBoardTimeout();
    }
    // Read after subscribing, so a change that falls between the two steps is not missed.
    for (const char* path : {"/system", "/fwm", "/serverAssigned", "/devices"})
        if (pushpull_api->get(QO_CMP_ID_FWMGR_MNRT, path) != 0)
            syslog(LOG_ERR, "FWMGR-MAIN:: %s Get node failed", path);
    QoPushpullApi* client = pushpull_api.get();
    // The handler holds a bare pointer, so pushpull_api must not be replaced or freed while the
    // handler can still be called. It asks for the same nodes as the start does, to catch up on
    // what changed while the broker was away.
    client->on_broker_restart([client] {
        for (const char* path : {"/system", "/fwm", "/serverAssigned", "/devices"})
            client->get(QO_CMP_ID_FWMGR_MNRT, path);
    });
    publishVUMVersionToPorts(pFWMgrCore->core().MOQ_VersionToServer);

    size_t previousLength = 0;
    int failures = 0;
    while (true) {
        syslog(LOG_DEBUG, "FWMGR-MAIN:: waiting for message...");
        // The wait ends at the poll tick's deadline, which then runs here on the main loop.
        const ssize_t received =
            pFWMgrCore->timers().receive(fwmgr_mq_handle, buffer.data(), buffer.size() - 1, QoLoopTimers::kIdleWaitMs);
        if (received < 0 && errno == ETIMEDOUT) {
            pFWMgrCore->timers().runDue();
            continue;
        }
        if (received <= 0) {
            // Saved at once, because syslog may change errno before the test below.
            const int error = errno;
            syslog(LOG_ERR,
                   "parseJSON failed in pushpull recv retval= %d, recv_string.length() = %d , ERR_CODE = %d",
                   int(received), int(previousLength), kErrCode);
            // Interrupted waits and empty messages are not counted. A poll time-out does not clear
            // the tally either; only a received message does, so 100 errors spread among time-outs
            // still end the loop.
            if (received < 0 && error != EINTR && ++failures >= 100) {
                syslog(LOG_CRIT, "FWMGR-MAIN:: the queue %s keeps failing: %s", queueName_.c_str(), strerror(error));
                return -1;
            }
            continue;
        }
        failures = 0;
        buffer[size_t(received)] = '\0';
        const std::string text(buffer.data());  // up to the NUL the sender put at the end
        previousLength = text.size();
        handleMessage(text);
        // Needed besides the time-out branch: under steady traffic the wait may never time out,
        // and the tick would not run.
        pFWMgrCore->timers().runDue();
    }
}

void FirmwareManager::handleMessage(const std::string& text) {
    if (qo_follow_log_level(text.c_str())) return;  // "features not found" is for the others
    syslog(LOG_DEBUG, "FWMGR-MAIN:: mq_receive: retval: %d , msg: %s", int(text.size() + 1),
           qo_redact::forLog(LOG_DEBUG, text).c_str());
    auto& c = pFWMgrCore->core();
    // Compares the raw text before any parsing, so even one space inside the pattern would make it
    // miss. A match ends the handling here, whether or not the node could be cleared.
    if (text.find(kStaleImages) != std::string::npos) {
        if (pushpull_api->clear(QO_CMP_ID_FWMGR_MNRT, "/fwm/fwmdevimagesInt") != 0) {
            syslog(LOG_ERR, "FWMGR-MAIN:: %s node is stale, but clean failed", "/fwm/fwmdevimagesInt");
        } else {
            syslog(LOG_NOTICE, "FWMGR-MAIN:: %s node is stale, clean it up. state: %d", "/fwm/fwmdevimagesInt",
                   int(c.MainState));
        }
        // The broker's answer holds the node's template element at every start: a board
        // update pending since before the restart is not dropped for it.
        if (c.MainState != FWM_DEVUPD) pFWMgrCore->FWMReset();
        return;
    }
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    if (!object) {
        syslog(LOG_ERR, "FWMGR-MAIN:: message is no data object, ignored");
        return;
    }
    // Each static_cast relies on objType naming the object's real class, so a new case must pair
    // the two correctly. The shared_ptr keeps the object alive while the handlers use the
    // reference.
    switch (object->objType) {
        case kDevicesWrapperObj:
            pFWMgrCore->FWMProcesDevicesObj(static_cast<const QoDevicesWrapper&>(*object), 0);
            break;
        case kSystemObj:
            pFWMgrCore->FWMProcesSystemTimeObj(static_cast<const QoSystem&>(*object));
            break;
        case kServerAssignedObj:
            pFWMgrCore->FWMProcessServerAssignedObj(static_cast<const QoServerAssigned&>(*object));
            break;
        case kFwmObj:
            handleFwm(static_cast<const QoFwm&>(*object));
            break;
        default:
            syslog(LOG_DEBUG, "FWMGR-MAIN:: document of kind %d ignored", int(object->objType));
            break;
    }
}

// The auto_on part is applied and the search goes on; after it the first part found wins and the
// rest of the document is not looked at. A document with both a USB update and a file list is
// therefore handled as a USB update.
void FirmwareManager::handleFwm(const QoFwm& fwm) {
    auto& core = *pFWMgrCore;
    QoFwmAutoOn* autoOn = nullptr;
    if (fwm.getFwmAutoOn(&autoOn) && autoOn) {
        syslog(LOG_NOTICE, "FWMGR-MAIN:: Received auto_on input");
        core.FWMCore_PrsAutoOn(*autoOn);
    }
    QoFwmdevimagesInt* imagesInt = nullptr;
    QoFwmusbupdate* usbUpdate = nullptr;
    QoFwmdevupdate* devUpdate = nullptr;
    QoFwmFilesWrapper* files = nullptr;
    QoFwmdownloadinfoWrapper* downloads = nullptr;
    QoFwmUI* ui = nullptr;
    if (fwm.getFwmdevimagesInt(&imagesInt)) return;
    if (fwm.getFwmusbupdate(&usbUpdate)) return newRequest(fwm, true);
    if (fwm.getFwmdevupdate(&devUpdate)) {
        // An update report counts only while the core is in the state that waits for it, and is
        // dropped otherwise. Download information below follows the same rule with FWM_WAIT_DNLD.
        if (core.core().MainState == FWM_FWUPD_IP) core.stepUntilStop(fwm);
        return;
    }
    if (fwm.getFwmFiles(&files)) return newRequest(fwm, false);
    if (fwm.getFwmdownloadinfo(&downloads)) {
        if (core.core().MainState == FWM_WAIT_DNLD) core.stepUntilStop(fwm);
        return;
    }
    if (fwm.getFwmUI(&ui) && ui) core.FWMCore_HandleUiReq(*ui);
}

// Takes a request in three stages: a running USB update refuses it, a remote download in progress
// may be cancelled for it, and after that only an idle core starts it.
void FirmwareManager::newRequest(const QoFwm& fwm, bool usb) {
    auto& core = *pFWMgrCore;
    auto& c = core.core();
    bool sourceGiven = false;
    if (usb) {
        QoFwmusbupdate* request = nullptr;
        QoFwmimageSource* source = nullptr;
        QoFwmimageSource::sourceEnum value;
        if (fwm.getFwmusbupdate(&request) && request && request->getSource(&source) && source &&
            source->getSource(&value)) {
            core._source = value;
            sourceGiven = true;
        }
    }
    if (c.UsbIn) {
        syslog(LOG_NOTICE, "FWMGR-MAIN:: cannot preempt on going USB update");
        return;
    }
    // A USB request that names no source is also marked kSourceOTA.
    if (!usb || !sourceGiven) core._source = QoFwmimageSource::kSourceOTA;
    if (!usb) {
        // A file list has arrived, so the repeats stop and the 24-hour count starts over, even if
        // the request is refused further down. A list turned away by the USB test above leaves
        // both counts running.
        c.ReadFileListCnt = 0;
        c.PollRemoteTmrCnt = 0;
    }
    // The range test depends on the order of the state enumeration: a state added between
    // FWM_USBDNLD and FWM_CHKDEP becomes one that a new request can cancel.
    if (c.MainState >= FWM_USBDNLD && c.MainState <= FWM_CHKDEP && c.RmtIn) {
        // Asked before anything is cancelled, so a refused request leaves the current download
        // running.
        if (core.FWMCore_HndlWaitReq(fwm, usb) != 0) {
            syslog(LOG_NOTICE, "FWMGR-MAIN:: Rejected a new FW update request USB IP: %d", int(usb));
            core.TurnOffFlashingLed();
            return;
        }
        const auto source = core._source;
        core.FWMCore_CancelCurrRmtDnld(!usb);
        core.FWMReset();
        core._source = source;  // the new request's, which the reset would forget
        syslog(LOG_NOTICE, "FWMGR-MAIN:: Cancelled the previous download");
    }
    // Also checked after a cancellation, so the new request goes on only if the reset has left the
    // core idle.
    if (c.MainState != FWM_IDLE) {
        syslog(LOG_NOTICE, "FWMGR-MAIN:: Rejected a new FW update request USB IP: %d", int(usb));
        core.TurnOffFlashingLed();
        return;
    }
    // Exactly one of the two flags is set, and before the first step, since later requests and the
    // tick judge the running update by them.
    c.UsbIn = usb;
    c.RmtIn = !usb;
    core.stepUntilStop(fwm);
}
