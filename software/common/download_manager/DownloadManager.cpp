/*
 * Keeps the queue of firmware files to fetch and hands them to the worker one at a time. Messages
 * and the periodic tick are handled on one thread in dlmgr_execute, which needs the queue and
 * broker client that dlmgr_init sets up. A new list fills downloadQueue. From then on, each answer
 * to a tagged read of the list copies the worker's record back, reports it and, where it has
 * ended, starts a retry or the next file. The worker's activeDownloads is shared between the two
 * threads and is touched under DLMutex.
 */
#include "DownloadManager.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DlPublish.h"
#include "qo_dlm.h"
#include "qo_dlm_fw.h"
#include "qo_fwm.h"
#include "qo_fwmdownloadinfo_wrapper.h"
#include "qo_fwminternal.h"
#include "qo_json_obj.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_rgw.h"
#include "qo_rgw_command.h"
#include "qo_settings.h"
#include "qo_tagged_reply.h"

namespace {

constexpr char kQueueName[] = "/dlmgr";
constexpr long kStartPauseMs = 10000;
constexpr long kTickMs = 10000;
// Counted in main ticks of 10 s, so 12 of them make the interval.
constexpr uint32_t kProgressTicks = 12;  // every 120 s
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;
constexpr long kCancelPauseMs = 10000;
constexpr int kErrCode = 62400;
// Failed receives without a message in between before the main loop gives up.
constexpr int kFailuresBeforeEnd = 100;
// The reads of the list carry a tag, so that their answers are never taken for a request of
// the firmware manager (a notice holds the same document).
constexpr char kStatusTag[] = "dlmgr_status";
constexpr char kProgressTag[] = "dlmgr_progress";

// Blocks the calling thread; on the main thread no message is handled meanwhile.
void pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

DownloadManager::DownloadManager(const std::string& suffix) {
    syslog(LOG_NOTICE, "***DOWNLOAD-MANAGER STARTS***");
    pDLMgrFW = std::make_unique<DLMgrFW>();
    pDLMgrFW->DLMgrFw_init(suffix);
}

// The worker goes first, while the rest of this object still exists. The queue may have failed to
// open, and then there is no descriptor to close.
DownloadManager::~DownloadManager() {
    pDLMgrFW.reset();
    if (queue_ != (mqd_t)-1) mq_close(queue_);
}

// Creates the broker client, the message queue and the main tick; call it once before
// dlmgr_execute. A queue that fails to open is logged here and shows up again as failing receives
// in the main loop.
void DownloadManager::dlmgr_init(const std::string& suffix) {
    pause(kStartPauseMs);
    pushpull_ = std::make_unique<QoPushpullApi>(suffix);
    queueName_ = kQueueName + suffix;
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    queue_ = QoPushpullApi::message_queue_create_and_error_handling(queueName_, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_NOTICE, "DLMAIN : MQ: %x", unsigned(queue_));
    if (queue_ == (mqd_t)-1)
        syslog(LOG_ERR, "DLMAIN: %s Message queue failed to open", kQueueName);
    else
        syslog(LOG_NOTICE, "DLMAIN: %s Message queue successfully opened", kQueueName);
    // DLMutex is the worker's and was initialised with it, before its thread started.
    timers_.arm(timers_.add("dlmgrMainTick", [this] { DlMnPeriodicTimerCallback(); }), qo::scaled(kTickMs),
                qo::scaled(kTickMs));
    syslog(LOG_NOTICE, "DLMAIN: Download Manager initialized");
}

// Registers, subscribes and then serves messages for as long as the queue works; it returns -1
// when receiving keeps failing. A failed registration or subscription is logged, and the loop
// starts all the same.
int DownloadManager::dlmgr_execute(const std::string& /*suffix*/) {
    bool registered = false;
    // Up to 10 attempts with 5 s after each failed one, so a broker that starts late has about 50
    // s to appear.
    for (int attempt = 0; attempt < kRegisterAttempts && !registered; ++attempt) {
        registered = pushpull_->comp_register(QO_CMP_ID_DLMGR_MAIN, queueName_, nullptr) == 0;
        if (!registered) pause(kRegisterWaitMs);
    }
    syslog(LOG_NOTICE, registered ? "DLMGR-MAIN:: Register success" : "DLMGR-MAIN:: Register failed");
    if (pushpull_->subscribe(QO_CMP_ID_DLMGR_MAIN, "/dlm;/fwm") != 0)
        syslog(LOG_ERR, "DLMGR-MAIN:: Subscribe failed");
    else
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Subscribe success");
    pushpull_->follow_log_level(QO_CMP_ID_DLMGR_MAIN);
    DLPostGetUrl();

    struct mq_attr attributes {};
    // The size is read back from the queue itself, because mq_receive fails when the buffer is
    // smaller than the queue's message size. The extra byte holds the terminator; if the query
    // fails, the zeroed attributes still give a valid buffer.
    mq_getattr(queue_, &attributes);
    std::vector<char> buffer(size_t(attributes.mq_msgsize > 0 ? attributes.mq_msgsize : 1) + 1);
    size_t previousLength = 0;
    int failures = 0;
    for (;;) {
        syslog(LOG_DEBUG, "DLMGR-MAIN:: waiting for message...");
        // The wait ends at the tick's deadline, which then runs here.
        const ssize_t received = timers_.receive(queue_, buffer.data(), buffer.size() - 1, QoLoopTimers::kIdleWaitMs);
        // Running into the deadline is the normal way for the tick to get its turn, not a failure.
        if (received < 0 && errno == ETIMEDOUT) {
            timers_.runDue();
            continue;
        }
        if (received <= 0) {
            // Kept before logging, since syslog may change errno.
            const int error = errno;
            syslog(LOG_ERR,
                   "parseJSON failed in pushpull recv retval= %d, \t\t\t\t\t\t\t\t\t\trecv_string.length() = %d , ERR_CODE = %d",
                   int(received), int(previousLength), kErrCode);
            // Interrupted calls and empty messages are not counted, and a received message sets
            // the count back to 0.
            if (received < 0 && error != EINTR && ++failures >= kFailuresBeforeEnd) {
                syslog(LOG_CRIT, "DLMGR-MAIN:: the queue %s keeps failing: %s", queueName_.c_str(), strerror(error));
                return -1;
            }
            continue;
        }
        failures = 0;
        buffer[size_t(received)] = '\0';
        const std::string text(buffer.data());
        previousLength = text.size();
        handleMessage(text);
        // Needed here too: with a steady flow of messages the wait would never time out and the
        // tick would not run.
        timers_.runDue();
    }
}

// Sorts one message. Log-level changes are used up first; the rest is split into tag and document,
// parsed, and passed on by object type. Text that makes no object is dropped.
void DownloadManager::handleMessage(const std::string& text) {
    if (qo_follow_log_level(text.c_str())) return;
    syslog(LOG_DEBUG, "DLMGR-MAIN:: mq_receive: retval: %d , msg: %s", int(text.size() + 1),
           qo_redact::forLog(LOG_DEBUG, text).c_str());
    const QoTaggedReply reply(text);
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(reply.document());
    if (!object) return;
    // The type is checked before the cast, which has no check of its own.
    if (object->objType == kDlmObj) {
        QoDlmFw* dlmFw = nullptr;
        if (static_cast<const QoDlm&>(*object).getDlmFw(&dlmFw) && dlmFw) handleDlmFw(*dlmFw);
    } else if (object->objType == kFwmObj) {
        const QoFwm& fwm = static_cast<const QoFwm&>(*object);
        // The download list is looked at first, so a document that carries both a list and an
        // internal part is handled as a list.
        QoFwmdownloadinfoWrapper* array = nullptr;
        QoFwminternal* internal = nullptr;
        if (fwm.getFwmdownloadinfo(&array) && array)
            DlMainHandleDlreq(*array, reply.tag());
        else if (fwm.getFwminternal(&internal) && internal)
            DlMainCancelDlreq(*internal);
    }
}

// Handles a stop and the worker's done message. A stop empties downloadQueue but leaves queueIdle
// as it is: the next answered read finds the queue empty, withdraws the active record and only
// then lets a new list in.
void DownloadManager::handleDlmFw(const QoDlmFw& dlmFw) {
    bool value = false;
    if (dlmFw.getStop_dl(&value)) {
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Stop Download Request from FWMgr");
        downloadQueue.clear();
        acceptRequests = true;
        return;
    }
    bool done = false;
    // A done message while nothing is queued has no download to report on, so no read is sent.
    if (!queueIdle && dlmFw.getDl_done(&done) && done) {
        DlFwQueryDlIno(kStatusTag);
        // The answer is handled on this same thread, so marking it after the request is early
        // enough.
        statusQueryPending = true;
    }
}

// Asks for the current list under a tag that marks the answer as this component's own. If one read
// is lost, the 120-s tick asks again while a download is queued, and that answer handles finished
// downloads as well.
void DownloadManager::DlFwQueryDlIno(const char* tag) {
    if (pushpull_->get(QO_CMP_ID_DLMGR_MAIN, "/fwm/fwmdownloadinfo", tag) != 0)
        syslog(LOG_ERR, "DLMGR-MAIN::: Push pull GET API failed for %s", "/fwm/fwmdownloadinfo");
}

void DownloadManager::DlMnPeriodicTimerCallback() {
    ++tickCount;
    // The count runs on while idle, so the first progress read after a start may come at any point
    // within the 120 s.
    if (tickCount % kProgressTicks != 0 || queueIdle) return;
    DlFwQueryDlIno(kProgressTag);
    progressQueryPending = true;
}

// Publishes a command document that asks for the server URLs. The result is 0 or -1; dlmgr_execute
// goes on either way.
int DownloadManager::DLPostGetUrl() {
    syslog(LOG_NOTICE, "DLMGR-MAIN::: Post GetURL");
    QoRgwCommand command;
    command.setCode(QoRgwCommand::kCodeGetUrls);
    QoRgw rgw;
    rgw.setCommand(command);
    std::string text;
    rgw.toJson(text);
    const int result = dlPublishOnce(QO_CMP_ID_DLMGR_MAIN, text);
    if (result != 0) syslog(LOG_ERR, "DLMGR-MAIN:: Post GetURL:: publish failed");
    return result;
}

// With init and a record it fills the worker's slot; otherwise it empties the slot. Then it
// publishes init_dl with the same flag. It returns -1 when the slot is taken, in which case
// nothing is published; a failed publish is logged but still returns 0.
int DownloadManager::DLInitiateDownload(const std::shared_ptr<DLMgrMain>& record, bool init) {
    {
        // Held for the list alone and released before the publish, so the worker does not wait for
        // the broker.
        std::lock_guard<DlSharedMutex> lock(pDLMgrFW->DLMutex);
        if (init && record) {
            // One download at a time: the worker works on the last element and expects no other.
            if (!pDLMgrFW->activeDownloads.empty()) return -1;
            pDLMgrFW->activeDownloads.push_back(record);
        } else if (!pDLMgrFW->activeDownloads.empty()) {
            pDLMgrFW->activeDownloads.pop_back();
            syslog(LOG_NOTICE, "DLMAIN: pop-back the shared pointer\n");
        }
    }
    QoDlmFw dlmFw;
    dlmFw.setInit_dl(init);
    QoDlm dlm;
    dlm.setDlmFw(dlmFw);
    std::string text;
    dlm.toJson(text);
    if (dlPublishOnce(QO_CMP_ID_DLMGR_MAIN, text) == 0)
        syslog(LOG_NOTICE, "Publish DL-INIT Succeeded...");
    else
        syslog(LOG_ERR, "Publish DL-INIT Failed\n");
    return 0;
}

// Takes two kinds of list. One tagged as this component's own read updates the running download;
// any other is a request for new downloads, accepted only when none is under way.
void DownloadManager::DlMainHandleDlreq(QoFwmdownloadinfoWrapper& array, const std::string& tag) {
    const bool statusAnswer = tag == kStatusTag;
    if (statusAnswer || tag == kProgressTag) {
        // Picks the flag of the read being answered, so the shared steps below clear the right
        // one.
        bool& pending = statusAnswer ? statusQueryPending : progressQueryPending;
        // The dl_done read and the 120-s read can both be out when a download ends: the
        // first answer may have finished the queue, so the other one is no longer wanted.
        if (!pending || queueIdle) {
            syslog(LOG_NOTICE, "DLMGR-MAIN:: answer to a read already answered, dropped");
            pending = false;
            return;
        }
        syslog(LOG_NOTICE, statusAnswer ? "DLMGR-DLMAIN:: this post is from the GetQuery for DL status update"
                                        : "DLMGR-DLMAIN:: this post is from the GetQuery for DL current bytes update");
        DlMainUpdDlInfo(array);
        pending = false;
        return;
    }
    // Both must hold: a stop sets acceptRequests at once, while queueIdle follows when the active
    // record has been withdrawn.
    if (!acceptRequests || !queueIdle) {
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Download queue is already full SetFlag %d", int(acceptRequests));
        return;
    }
    if (!downloadQueue.empty()) {
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Download queue is already full DL Queue size: %d", int(downloadQueue.size()));
        return;
    }
    const int count = int(array.fwmdownloadinfo.size());
    // A list with a single entry is turned away here like an empty one.
    if (count < 2) {
        syslog(LOG_ERR, "DLMGR-MAIN:: Received empty DL Info");
        return;
    }
    // Forgets the last report, so the first one for this list is not dropped as a repeat.
    lastPublishedInfo.clear();
    QoFwmdownloadinfo entry;
    // The position in the list serves as the id, and DLPostMsgToFwmgr uses it as the index for
    // reports.
    for (int id = 0; id < count; ++id) {
        array.searchQoFwmdownloadinfoById(id, entry);
        DLMgrMain download;
        download.id = id;
        entry.getSrc(&download.src);
        entry.getDst(&download.dst);
        int value = 0;
        if (entry.getTotalbytes(&value)) download.totalBytes = uint32_t(value);
        value = 0;
        // Taken from the list, so a file partly fetched earlier goes on from there, as the first
        // request starts at currentBytes.
        if (entry.getCurrentbytes(&value)) download.currentBytes = uint32_t(value);
        download.status = QoFwmdownloadinfo::kDownloadstatusDL_INIT;
        download.retriesLeft = DLMgrMain::kRetries;
        downloadQueue.push_back(download);
    }
    // The worker gets a copy. Its progress reaches the queue's own entry when DlMainUpdDlInfo
    // copies it back.
    if (DLInitiateDownload(std::make_shared<DLMgrMain>(downloadQueue.front()), true) == 0) {
        acceptRequests = false;
        queueIdle = false;
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Processed DLInfo received from FWMGR");
    }
}

// Brings the queue's front entry up to date with the worker's record, reports it and decides what
// comes next. The record is copied under the lock, and the rest works on the copy.
void DownloadManager::DlMainUpdDlInfo(QoFwmdownloadinfoWrapper& array) {
    DLMgrMain active;
    uint8_t noted = 0;
    {
        std::lock_guard<DlSharedMutex> lock(pDLMgrFW->DLMutex);
        if (pDLMgrFW->activeDownloads.empty()) {
            syslog(LOG_NOTICE, "DLMGR-MAIN:: Get query called when no active shared pointer");
            return;
        }
        active = *pDLMgrFW->activeDownloads.back();
        if (active.status == QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE ||
            active.status == QoFwmdownloadinfo::kDownloadstatusDL_FAILED) {
            // The worker's own retry count; at 0 the file fails for good, whatever the front entry
            // has left.
            noted = active.retriesLeft;
            // An ended record is removed in the same locked step that reads it, so a second read
            // cannot handle the same end twice and the slot is free for a retry or the next file.
            pDLMgrFW->activeDownloads.pop_back();
        }
    }
    // The queue was emptied by a stop while the worker still had a record: withdraw it and open up
    // for a new list.
    if (downloadQueue.empty()) {
        DLInitiateDownload(nullptr, false);
        queueIdle = true;
        acceptRequests = true;
        return;
    }
    DLMgrMain& front = downloadQueue.front();
    // Status and bytes are copied but not retriesLeft, as the front entry keeps the count for the
    // whole file across its attempts.
    front.status = active.status;
    front.currentBytes = active.currentBytes;
    switch (active.status) {
        case QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS:
        case QoFwmdownloadinfo::kDownloadstatusDL_WAIT:
            syslog(LOG_NOTICE, "DLMGR-MAIN:: Download InProgress for file: %s ", front.src.c_str());
            // A waiting download is reported as in progress too.
            DLPostMsgToFwmgr(QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS, front.id, active.currentBytes, array);
            return;
        case QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE:
            syslog(LOG_NOTICE, "DLMGR-MAIN:: Download Completed for file: %s", front.src.c_str());
            DLPostMsgToFwmgr(QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE, front.id, active.currentBytes, array);
            downloadQueue.pop_front();
            startNext();
            return;
        case QoFwmdownloadinfo::kDownloadstatusDL_FAILED:
            // The front count starts at 64 and is tested before it is lowered. With the tunnel up,
            // the 64th failure takes it from 1 to 0 and still gets a retry; the 65th ends the
            // file.
            if (noted == 0 || front.retriesLeft == 0) {
                syslog(LOG_NOTICE, "DLMGR-MAIN:: Download Failed for file: %s", front.src.c_str());
                DLPostMsgToFwmgr(QoFwmdownloadinfo::kDownloadstatusDL_FAILED, front.id, active.currentBytes, array);
                downloadQueue.pop_front();
                startNext();
                return;
            }
            {
                // Failures while the tunnel is down use up no retry.
                const bool linkUp = pDLMgrFW->ChkNwConn();
                if (linkUp) --front.retriesLeft;
                // Reported as in progress, since a failure with retries left is not final.
                DLPostMsgToFwmgr(QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS, front.id, active.currentBytes,
                                 array);
                syslog(LOG_NOTICE, "DLMGR-MAIN:: DL-RETRY:: Download Failed for file: %s: RetryCount: %d ",
                       front.src.c_str(), linkUp ? int(front.retriesLeft) : 0);
                // The retry is handed over as in progress: a progress query while it runs must not
                // take it for the failed attempt once more. The worker puts back the failed
                // status when it cannot start it (no tunnel), so the next query retries it.
                const auto retry = std::make_shared<DLMgrMain>(active);
                retry->status = QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS;
                // The slot was freed above, so the retry can go in. It carries the failed
                // attempt's currentBytes and continues from there.
                if (DLInitiateDownload(retry, true) == 0) acceptRequests = false;
            }
            return;
        // Nothing has been fetched or decided yet, so there is nothing to report.
        default:
            return;
    }
}

// Hands the next queued file to the worker. After the last one it publishes init_dl as false and
// opens up for a new list. Callers must have removed the finished file from both the queue and the
// active slot.
void DownloadManager::startNext() {
    if (!downloadQueue.empty()) {
        if (DLInitiateDownload(std::make_shared<DLMgrMain>(downloadQueue.front()), true) == 0) acceptRequests = false;
        return;
    }
    DLInitiateDownload(nullptr, false);
    queueIdle = true;
    acceptRequests = true;
}

// Writes one download's status and bytes into the given list and publishes the whole list, unless
// it equals the last one published. The caller's array is changed in place.
void DownloadManager::DLPostMsgToFwmgr(QoFwmdownloadinfo::downloadstatusEnum status, int id, uint32_t currentBytes,
                                       QoFwmdownloadinfoWrapper& array) {
    if (array.fwmdownloadinfo.empty()) syslog(LOG_NOTICE, "DLMGR-MAIN:: Download Info queue empty");
    // Any publisher can send a shorter array: a report for an entry it lacks is dropped.
    if (id < 0 || size_t(id) >= array.fwmdownloadinfo.size()) {
        syslog(LOG_ERR, "DLMGR-MAIN:: Download Info has no entry at %d (size %d), report skipped", id,
               int(array.fwmdownloadinfo.size()));
        return;
    }
    // Marks every status as not valid before one is set, so the report speaks for a single entry.
    for (auto& entry : array.fwmdownloadinfo)
        if (entry) entry->setDownloadstatusValid(false);
    QoFwmdownloadinfo* entry = array.fwmdownloadinfo[size_t(id)].get();
    // A position may exist and still hold no entry.
    if (!entry) return;
    entry->setDownloadstatus(status);
    if (status == QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE) {
        int total = 0;
        entry->getTotalbytes(&total);
        if (uint32_t(total) != currentBytes)
            syslog(LOG_NOTICE, "DLMGR-MAIN:: Download Info Current/Total bytes doesnt match! ID: %d", id);
        // A finished file is reported with the list's own total, even where the worker's count
        // differs; the difference is just logged.
        entry->setCurrentbytes(total);
    } else if (status == QoFwmdownloadinfo::kDownloadstatusDL_FAILED ||
               status == QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS) {
        entry->setCurrentbytes(int(currentBytes));
    }
    QoFwm fwm;
    fwm.setFwmdownloadinfo(array);
    std::string text;
    fwm.toJson(text);
    // Two reads without new bytes in between give the same text, and the second is not sent.
    if (text == lastPublishedInfo) {
        syslog(LOG_DEBUG, "DLMGR-MAIN:: Same JSON, so not publishing");
        return;
    }
    if (dlPublishOnce(QO_CMP_ID_DLMGR_MAIN, text) == 0) {
        // Remembered after a successful publish alone, so an equal report can still go out after a
        // failed one.
        lastPublishedInfo = text;
        syslog(LOG_NOTICE, "DLMGR-MAIN::Posted DLInfo");
    } else {
        syslog(LOG_ERR, "DLMGR-MAIN::Publish DLInfo Failed\n");
    }
}

// Cancels everything: answers a stop_dl by publishing it back as false, withdraws the active
// record, waits, and then empties the queue. Unlike the stop in handleDlmFw, it leaves the manager
// idle at once.
void DownloadManager::DlMainCancelDlreq(const QoFwminternal& internal) {
    bool value = false;
    if (internal.getStop_dl(&value)) {
        syslog(LOG_NOTICE, "DLMGR-MAIN:: Stop Download Request from FWMgr");
        QoFwminternal reset;
        reset.setStop_dl(false);
        QoFwm fwm;
        fwm.setFwminternal(reset);
        std::string text;
        fwm.toJson(text);
        if (dlPublishOnce(QO_CMP_ID_DLMGR_MAIN, text) == 0)
            syslog(LOG_NOTICE, "****Package path posted****");
        else
            syslog(LOG_ERR, "Publish DLM->FWM Failed\n");
    }
    DLInitiateDownload(nullptr, false);
    syslog(LOG_NOTICE, "DLMAIN: Commanded MG to shut down \n");
    // Gives the worker time to wind down. This thread sleeps meanwhile, so a new list stays in the
    // message queue until the flags below allow it.
    pause(kCancelPauseMs);
    downloadQueue.clear();
    acceptRequests = true;
    queueIdle = true;
}
