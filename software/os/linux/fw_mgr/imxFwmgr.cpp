/*
 * Installs firmware images announced through the message broker by copying them to the fallback
 * partition. imxFwmgr_init opens a POSIX message queue and starts a thread, which registers that
 * queue with the broker, subscribes to "/fwm" and then passes each received document to handle().
 * Progress and outcome go back as status documents through qo_imx_send_msg_to_fwmgr. The
 * destructor sets stop_, wakes the thread and joins it before it closes the queue.
 */
#include "imxFwmgr.h"

#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "qo_imx_partition.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

constexpr char kQueueName[] = "/imxFwMgr";
// With 5000 ms after each failed attempt, ten failures add up to 50 s of waiting before scaling.
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;
// What the destructor sends to wake the blocked receive; no broker document looks like it.
constexpr char kWakeUp[] = "DESTRUCTOR CALLED";

}  // namespace

// A failed publish is only logged and not returned, so an update goes on even if its status could
// not be reported.
void qo_imx_send_msg_to_fwmgr(const std::string& path, int status) {
    QoFwmdevupdate update;
    update.setId(0);
    update.setStatus(static_cast<QoFwmdevupdate::statusEnum>(status));
    update.setPath(path);
    QoFwm fwm;
    fwm.setFwmdevupdate(update);
    std::string text;
    fwm.toJson(text);
    if (QoPushpullApi::publish_once(QO_CMP_ID_IMX_FWMGR, text) == 0)
        syslog(LOG_NOTICE, "****qo_imx_send_msg_to_fwmgr:QoFwmdevupdate  posted****");
    else
        syslog(LOG_ERR, "qo_imx_send_msg_to_fwmgr : Publish QoFwmdevupdate Data Failed\n");
}

imxFwmgr::imxFwmgr() { syslog(LOG_NOTICE, "***IMX FIRMWARE-MANAGER STARTS***"); }

imxFwmgr::~imxFwmgr() {
    // Not joinable when init was never called or failed, and then there is nobody to wake.
    if (thread_.joinable()) {
        // Set before the wake-up message is sent, so that the loop finds it true as soon as the
        // receive returns.
        stop_ = true;
        mq_send(imx_fwmgr_mq_handle, kWakeUp, sizeof kWakeUp, 0);
        thread_.join();
    }
    // Comes after the join because the thread uses this handle until it ends.
    if (imx_fwmgr_mq_handle != (mqd_t)-1) mq_close(imx_fwmgr_mq_handle);
    syslog(LOG_NOTICE, "****IMX FIRMWARE-MANAGER EXITS****");
}

int imxFwmgr::imxFwmgr_init(const std::string& sub_queue_name) {
    imx_sub_queue_name = sub_queue_name;
    // The thread builds the same name again when it registers; the two must stay alike, or the
    // broker would be given a queue that nobody reads.
    const std::string name = kQueueName + sub_queue_name;
    syslog(LOG_INFO, "IMX Firmware Manager MessageQueue: open the queue %s", kQueueName);
    syslog(LOG_INFO, "IMX Firmware Manager MessageQueue: open the queue %s", name.c_str());
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    imx_fwmgr_mq_handle =
        QoPushpullApi::message_queue_create_and_error_handling(name, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_NOTICE, "IMX Firmware Manager : MQ: %x", unsigned(imx_fwmgr_mq_handle));
    if (imx_fwmgr_mq_handle == (mqd_t)-1) {
        syslog(LOG_ERR, "IMX Firmware Manager MQ: %s Message queue failed to open", name.c_str());
        return -1;
    }
    syslog(LOG_NOTICE, "IMX Firmware Manager MQ: %s Message queue successfully opened - %d", name.c_str(),
           int(imx_fwmgr_mq_handle));
    syslog(LOG_INFO, "Thread Creation: for imx firmware manager ");
    // std::thread reports failure by throwing. The queue then stays open until the destructor
    // closes it.
    try {
        thread_ = std::thread(&imxFwmgr::qo_imx_fw_thread_exec, this);
        syslog(LOG_NOTICE, "Created a new thread with handle %lx", static_cast<unsigned long>(thread_.native_handle()));
    } catch (const std::system_error&) {
        syslog(LOG_ERR, "New thread creation failed");
        return -1;
    }
    syslog(LOG_DEBUG, "IMX Firmware Manager initialized");
    return 0;
}

void imxFwmgr::qo_imx_fw_thread_exec() {
    pthread_setname_np(pthread_self(), "imxFwmgr");
    // Kept for the thread's life: a broker that starts anew is told the registration again.
    QoPushpullApi client;
    {
        client.init(imx_sub_queue_name);
        bool registered = false;
        // stop_ is looked at between attempts, so a stop during registration takes effect once the
        // current wait is over.
        for (int attempt = 0; attempt < kRegisterAttempts && !stop_; ++attempt) {
            if (client.comp_register(QO_CMP_ID_IMX_FWMGR, kQueueName + imx_sub_queue_name, nullptr) == 0) {
                registered = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRegisterWaitMs)));
        }
        if (registered)
            syslog(LOG_NOTICE, "IMX FWMgr: Register success");
        else
            syslog(LOG_ERR, "IMX FWMgr: Register failed");
        // Tried even after a failed registration, and a failure here does not end the thread
        // either: it goes on to read the queue.
        if (client.subscribe(QO_CMP_ID_IMX_FWMGR, "/fwm") == 0)
            syslog(LOG_NOTICE, "IMX FWMgr: Subscribe success");
        else
            syslog(LOG_ERR, "IMX FWMgr: Subscribe failed");
    }
    struct mq_attr attributes {};
    // The size is read back from the queue itself, because mq_receive fails with a buffer smaller
    // than the queue's message size, and a queue that already existed keeps the size it was
    // created with.
    mq_getattr(imx_fwmgr_mq_handle, &attributes);
    std::vector<char> buffer(size_t(attributes.mq_msgsize) + 1);
    while (!stop_) {
        syslog(LOG_DEBUG, "IMX : waiting for message...");
        // Offers exactly mq_msgsize bytes; the extra byte of the buffer leaves room for the NUL
        // after a message of full length.
        const ssize_t received = mq_receive(imx_fwmgr_mq_handle, buffer.data(), buffer.size() - 1, nullptr);
        // Checked before the content, so the wake-up text never reaches handle().
        if (stop_) break;
        if (received <= 0) {
            syslog(LOG_ERR, "imx: Queue receive failed in recv retval= %ld,                     precv_buffer->length() = %d",
                   long(received), 8191);
            // The pause keeps a lasting receive error from turning the loop into a busy one that
            // floods the log.
            if (received < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        buffer[size_t(received)] = '\0';
        handle(std::string(buffer.data()));  // up to the NUL the sender put at the end
    }
}

// Runs on the receiving thread, so further documents wait in the queue until the copy is finished.
// A document that cannot be parsed, carries no images or has no binary with id 0 is logged and
// dropped without a status report.
void imxFwmgr::handle(const std::string& text) {
    syslog(LOG_NOTICE, "imxMgr: mq_receive: retval: %ld , msg: %s", long(text.size()), text.c_str());
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    // The cast of a null pointer gives null, so it may stand before the check of object.
    auto* fwm = dynamic_cast<QoFwm*>(object.get());
    if (!object) {
        syslog(LOG_ERR, "imxMgr: objPtr is NULL\n ");
        return;
    }
    QoFwmdevimages* images = nullptr;
    if (!fwm || !fwm->getFwmdevimages(&images) || !images) {
        syslog(LOG_NOTICE, "imxMgr: devimage not received error \n ");
        return;
    }
    syslog(LOG_NOTICE, "imxMgr: devimage received \n ");
    QoFwmdevimages::binaryStruct controller;
    if (images->searchBinaryById(0, controller) < 0) {
        syslog(LOG_NOTICE, "imxMgr: skipped, different ID\n ");
        return;
    }
    std::string path;
    images->getBinaryPath(&path, 0);
    syslog(LOG_NOTICE, "imxMgr: getBinaryPath precv_string %s", path.c_str());
    if (path.empty()) {
        syslog(LOG_ERR, "imx: path found be empty");
        // The empty entries posted at a reset carry size 0 and get no report.
        int firstId = -1, size = 0;
        if (images->getBinaryId(&firstId, 0) && images->getBinarySize(&size, firstId) && size != 0)
            qo_imx_send_msg_to_fwmgr("", QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
        return;
    }
    // From here on each way out sends a closing status, either complete or failed, so the receiver
    // is not left with an update in progress.
    qo_imx_send_msg_to_fwmgr(path, QoFwmdevupdate::kStatusIN_PROGRESS);
    // Only 2 and 3 are accepted. A valid answer is kept for later documents, while any other value
    // is looked up again next time.
    if (fallBackPartition_ != 2 && fallBackPartition_ != 3) fallBackPartition_ = qo_imx_getFallbackPartion();
    syslog(LOG_NOTICE, "imx: fallBackPartition = %d", fallBackPartition_);
    if (fallBackPartition_ != 2 && fallBackPartition_ != 3) {
        syslog(LOG_ERR, "imx: qo_imx_getFallbackPartion = %d", fallBackPartition_);
        qo_imx_send_msg_to_fwmgr(path, QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
        return;
    }
    const int result = imx_copyFirmware(path, fallBackPartition_);
    // Both partitions are unmounted after a failed copy as well, and before the final status goes
    // out.
    qo_imx_umount(fallBackPartition_);
    qo_imx_umount(1);
    if (result == 0) {
        syslog(LOG_NOTICE, "imx: imx_copyFirmware success = %d", result);
        qo_imx_send_msg_to_fwmgr(path, QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE);
    } else {
        syslog(LOG_ERR, "imx: imx_copyFirmware failed = %d", result);
        qo_imx_send_msg_to_fwmgr(path, QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
    }
}
