/*
 * Turns broker messages into firmware transfers. DLMgrFw_init() registers the component and starts
 * the worker thread, whose loop passes messages to handleMessage(); that stores the link state and
 * server address, or calls DlFwInit() to begin a download. DlFwInit() checks the link, the
 * destination, the server and the bytes already on disk before it makes the HTTP client and starts
 * the poll thread. stopFlag ties the threads together: 0 while a transfer runs, 1 once it has
 * ended or been told to end. A download's outcome is written into the active record under DLMutex
 * before the main component is notified.
 */
#include "DLMgrFW.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "DlConnUrl.h"
#include "DlDestination.h"
#include "DlPublish.h"
#include "qo_dlm.h"
#include "qo_dlm_fw.h"
#include "qo_fw_files.h"
#include "qo_interfaces.h"
#include "qo_interfaces_wrapper.h"
#include "qo_json_obj.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_server_assigned.h"
#include "qo_settings.h"
#include "qo_urls_sec.h"

namespace {

constexpr char kQueueName[] = "/dlmgrfw";
constexpr long kStartPauseMs = 10000;
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;
constexpr long kInitPauseMs = 1000;
constexpr long kDeinitPauseMs = 500;
// Used unscaled for the receive deadline, but scaled when it goes through pause().
constexpr long kReceiveWaitMs = 500;
constexpr int kErrCode = 62500;
constexpr int kTunnelId = 1;

void pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

DLMgrFW::DLMgrFW() : tickTimer_(transferTimers_.add("dlmgrFwTick", [this] { DlFwPeriodicTimerCallback(); })) {
    syslog(LOG_NOTICE, "***DLMgrFw-MANAGER STARTS***");
    connParams.reset();
}

// The worker is joined first because it is the thread that starts poll threads; after that no new
// one can appear and the last can be joined. The queue is closed once its reader is gone.
DLMgrFW::~DLMgrFW() {
    running_ = false;
    if (workerThread_.joinable()) workerThread_.join();
    stopPollThread();
    if (queue_ != (mqd_t)-1) mq_close(queue_);
}

// Blocks its caller for a long time when the broker does not answer: the 10 s start pause plus ten
// attempts with 5 s after each failure make about 60 s, before time scaling. If registration fails
// to the end, no worker thread is started and no message is handled.
void DLMgrFW::DLMgrFw_init(const std::string& suffix) {
    pause(kStartPauseMs);
    pushpull_ = std::make_unique<QoPushpullApi>(suffix);
    if (!pushpull_) {
        syslog(LOG_ERR, "DLMgrFW init: pushpull_api - unble to allocate memory");
        return;
    }
    queueName_ = kQueueName + suffix;
    syslog(LOG_NOTICE, "DLMgrFW Manager MessageQueue: open the queue %s", kQueueName);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    queue_ = QoPushpullApi::message_queue_create_and_error_handling(queueName_, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_NOTICE, "DLMgrFW Manager : MQ: %x", unsigned(queue_));
    if (queue_ == (mqd_t)-1)
        syslog(LOG_ERR, "DLMgrFW MQ: %s Message queue failed to open", queueName_.c_str());
    else
        syslog(LOG_DEBUG, "DLMgrFW MQ: %s Message queue successfully opened", queueName_.c_str());

    bool registered = false;
    for (int attempt = 0; attempt < kRegisterAttempts && !registered; ++attempt) {
        registered = pushpull_->comp_register(QO_CMP_ID_FW_DLMGR, queueName_, nullptr) == 0;
        if (!registered) pause(kRegisterWaitMs);
    }
    if (!registered) {
        syslog(LOG_ERR, "DLMGR-FW:: Register failed");
        return;
    }
    syslog(LOG_NOTICE, "DLMGR-FW:: Register success");
    try {
        workerThread_ = std::thread(&DLMgrFW::DLMgrFw_thread_exec, this);
        syslog(LOG_NOTICE, "DLMgrFW: Created a new thread with handle %lu",
               (unsigned long)workerThread_.native_handle());
    } catch (const std::system_error&) {
        syslog(LOG_ERR, "DLMgrFW: New thread creation failed");
    }
    syslog(LOG_NOTICE, "DLMgrFW Manager initialized");
}

void DLMgrFW::DLMgrFw_thread_exec() {
    pthread_setname_np(pthread_self(), "dlmgrFw");
    syslog(LOG_NOTICE, "DLMGR-FW:: DLMgrFw_thread_exec start");
    if (pushpull_->subscribe(QO_CMP_ID_FW_DLMGR, "/fwm;/interfaces;/dlm;/serverAssigned") != 0)
        syslog(LOG_ERR, "DLMGR-FW:: Subscribe failed");
    else
        syslog(LOG_NOTICE, "DLMGR-FW:: Subscribe success");
    // Asks again for both documents after a broker restart, so the link state and server address
    // do not depend on what was received before it.
    pushpull_->on_broker_restart([this] {
        DlFwQueryWifiState();
        DlFwQueryUrl();
    });
    DlFwQueryWifiState();
    DlFwQueryUrl();

    struct mq_attr attributes {};
    mq_getattr(queue_, &attributes);
    // mq_timedreceive refuses a buffer smaller than the queue's message size, so the size is read
    // from the queue itself. The extra byte holds the terminator written after a message of full
    // length. If the attributes cannot be read they stay zero and a minimal buffer is made.
    std::vector<char> buffer(size_t(attributes.mq_msgsize > 0 ? attributes.mq_msgsize : 1) + 1);
    size_t previousLength = 0;
    while (running_) {
        syslog(LOG_DEBUG, "DLMGR-FW:: waiting for message...");
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        // The deadline is absolute, and tv_nsec must stay below one second or the call is
        // rejected. For example, 700000000 ns plus the 500000000 ns wait gives 1200000000, which
        // the next two lines turn into one more second and 200000000 ns.
        deadline.tv_nsec += kReceiveWaitMs * 1000000L;
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        const ssize_t received = mq_timedreceive(queue_, buffer.data(), buffer.size() - 1, nullptr, &deadline);
        if (received < 0 && errno == ETIMEDOUT) continue;  // only to look at running_
        if (received <= 0) {
            syslog(LOG_ERR, "parseJSON failed in pushpull recv retval= %d, \t\t\t\t\t\tprecv_string.length() = %d , ERR_CODE = %d",
                   int(received), int(previousLength), kErrCode);
            if (received < 0 && errno == EBADF) pause(kReceiveWaitMs);  // no queue: do not spin
            continue;
        }
        buffer[size_t(received)] = '\0';
        // Built up to the first zero byte, so a terminator sent with the message does not become
        // part of the text.
        const std::string text(buffer.data());
        previousLength = text.size();
        handleMessage(text);
    }
}

void DLMgrFW::handleMessage(const std::string& text) {
    // serverAssigned carries tokens: the line goes through the shared redaction.
    syslog(LOG_DEBUG, "DLMGR-FW:: mq_receive: retval: %d , msg: %s", int(text.size() + 1),
           qo_redact::forLog(LOG_DEBUG, text).c_str());
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    if (!object) return;
    // The object type decides which static_cast is valid; each case must cast only to the class
    // that belongs to its type.
    switch (object->objType) {
        case kDlmObj: {
            QoDlmFw* dlmFw = nullptr;
            // A dlm document without this part neither starts nor stops anything.
            if (!static_cast<const QoDlm&>(*object).getDlmFw(&dlmFw) || !dlmFw) break;
            bool init = false;
            // A missing init_dl counts the same as false: both take the stop branch.
            if (dlmFw->getInit_dl(&init) && init)
                DlFwInit();
            else
                stopFlag = 1;  // ends a running transfer
            break;
        }
        case kInterfacesWrapperObj: {
            QoInterfaces tunnel("interfaces");
            // When the tunnel entry or its status is absent, wifiState keeps its last value.
            if (static_cast<const QoInterfacesWrapper&>(*object).searchQoInterfacesById(kTunnelId, tunnel) < 0) break;
            QoInterfaceWiFiStatus* wifiStatus = nullptr;
            QoInterfaceWiFiStatus::statusEnum status;
            if (tunnel.getWifiStatus(&wifiStatus) && wifiStatus && wifiStatus->getStatus(&status)) wifiState = status;
            break;
        }
        case kServerAssignedObj: {
            QoUrlsSec* urls = nullptr;
            std::string url;
            // An empty address is ignored, so the last usable one stays in serverUrl.
            if (static_cast<const QoServerAssigned&>(*object).getUrlsSec(&urls) && urls &&
                urls->getFirmwareDownload(&url) && !url.empty())
                serverUrl = url;
            break;
        }
        default:
            break;
    }
}

// Only sends the request. wifiState changes later, when an interfaces document reaches
// handleMessage().
void DLMgrFW::DlFwQueryWifiState() {
    if (pushpull_->get(QO_CMP_ID_FW_DLMGR, "/interfaces") != 0)
        syslog(LOG_ERR, "DLMGR-FW::: Push pull GET API failed for %s", "/interfaces");
}

void DLMgrFW::DlFwQueryUrl() {
    if (pushpull_->get(QO_CMP_ID_FW_DLMGR, "/serverAssigned") != 0)
        syslog(LOG_ERR, "DLMGR-FW::: Push pull GET API failed for %s", "/serverAssigned");
}

// The override file takes precedence over the address from serverAssigned. If the file can be
// opened but its text is rejected, the result is an empty host and port 0; there is no fallback to
// serverUrl.
void DLMgrFW::GetConnUrl(std::string& url, uint32_t& port) {
    url.clear();
    port = 0;
    std::string candidate;
    std::ifstream file(qo::path(kDlConnUrlFile));
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        if (!dlUrlFromFileText(text.str(), candidate)) return;
    } else {
        syslog(LOG_DEBUG, "DLMGR-FW:: QoDev URL file not available \n");
        candidate = serverUrl;
    }
    dlSplitUrl(candidate, url, port);
}

bool DLMgrFW::loadServer() {
    std::string host;
    uint32_t port = 0;
    GetConnUrl(host, port);
    connParams.host = host;
    connParams.port = port;
    return !host.empty() && port != 0;
}

// Runs on the worker thread, so messages wait in the queue during its pauses. The early checks
// leave a running transfer untouched; only past them may the old poll thread be joined and the
// connection settings be rewritten.
void DLMgrFW::DlFwInit() {
    if (!ChkNwConn()) {
        syslog(LOG_NOTICE, "DLMGR-FW: DL Init called when no active wifi connection..");
        if (stopFlag) leaveRetryForLater();  // a running transfer goes on without the link
        return;
    }
    // 0 means that a transfer is running. The flag starts as 1, so the first init_dl gets past
    // this test.
    if (stopFlag == 0) {
        syslog(LOG_NOTICE, "DLMGR-FW: Already DL in progress..");
        return;
    }
    // The previous transfer's poll thread has been told to end; wait for it, so the client
    // is never made while the old one is still being torn down.
    stopPollThread();
    if (!destinationTaken()) return;
    // Without a host and port the attempt ends here. The status is set before the notice goes out,
    // since the notice itself does not say that the download failed.
    if (!loadServer()) {
        {
            std::lock_guard<DlSharedMutex> lock(DLMutex);
            if (!activeDownloads.empty()) activeDownloads.back()->status = QoFwmdownloadinfo::kDownloadstatusDL_FAILED;
        }
        FwDlPostMsgToMain();
        return;
    }
    pause(kInitPauseMs);
    {
        std::lock_guard<DlSharedMutex> lock(DLMutex);
        if (!activeDownloads.empty()) {
            const DLMgrMain& record = *activeDownloads.back();
            syslog(LOG_NOTICE, "DLMGR-FW: Calling Init %s %lu %lu", record.src.c_str(), (unsigned long)record.totalBytes,
                   (unsigned long)record.currentBytes);
        }
    }
    if (clientPresent_) {
        DlFwDeInit();
        pause(kDeinitPauseMs);
    }
    // True means the file was already whole and has been reported, so no client is needed.
    if (DlFwChkFiles()) return;
    {
        // The client and its flag change together under the mutex that DlFwDeInit() takes for its
        // own test.
        std::lock_guard<std::mutex> lock(pDlDeinitMutex);
        client_ = std::make_unique<qo::http::HttpClient>(
            [this](qo::http::HttpConnection& c, qo::http::Event e) { return FwDlEvtHandler(c, e); });
        clientPresent_ = true;
    }
    syslog(LOG_NOTICE, "DLMGR-FW: Created the server..");
    // Cleared before the thread exists. Clearing it afterwards could overwrite the 1 set by a
    // transfer that had already ended, and later init_dl messages would be turned away as already
    // in progress.
    stopFlag = 0;
    try {
        pollThread_ = std::thread(&DLMgrFW::PollforClientEvt, this);
    } catch (const std::system_error&) {
        syslog(LOG_ERR, "DLMGR-FW: Mongoose Thread creation error");
        // Undoes the start: the flag goes back to stopped so that a later init_dl is accepted, and
        // the unused client is destroyed.
        stopFlag = 1;
        leaveRetryForLater();
        DlFwDeInit();
        return;
    }
    syslog(LOG_NOTICE, "Listening on port %s\n", "");
    syslog(LOG_NOTICE, "DLMGR-FW: Started the thread..");
}

void DLMgrFW::leaveRetryForLater() {
    std::lock_guard<DlSharedMutex> lock(DLMutex);
    // Only a record in progress is changed, so a status that is already final is kept.
    if (!activeDownloads.empty() && activeDownloads.back()->status == QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS)
        activeDownloads.back()->status = QoFwmdownloadinfo::kDownloadstatusDL_FAILED;
}

// The destination is copied under the lock and checked after its release. An empty list returns
// true because there is nothing to refuse.
bool DLMgrFW::destinationTaken() {
    std::string dst, reason;
    {
        std::lock_guard<DlSharedMutex> lock(DLMutex);
        if (activeDownloads.empty()) return true;
        dst = activeDownloads.back()->dst;
    }
    if (!dlCheckedDestination(dst, reason).empty()) return true;
    // Nothing is fetched for it, and no retry would find it any better.
    syslog(LOG_ERR, "DLMGR-FW:: Destination %s %s: reported DL_FAILED without retry", dst.c_str(), reason.c_str());
    FwDlHndlReadFail(false);
    return false;
}

// Compares the file on disk with the expected total and returns true only when nothing is left to
// fetch. With a total of 25000 and 10240 bytes on disk, currentBytes becomes 10240 and the
// transfer resumes there; with 25000 on disk the record is marked complete and reported.
bool DLMgrFW::DlFwChkFiles() {
    std::lock_guard<DlSharedMutex> lock(DLMutex);
    if (activeDownloads.empty()) return false;
    DLMgrMain& record = *activeDownloads.back();
    std::string reason;
    const std::string path = dlCheckedDestination(record.dst, reason);
    // As each range's file: a link put in its way since the check is not followed.
    const int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_NOTICE, "DLMGR-FW-INIT:: No previous download identified for %s , starting a fresh download \n",
               record.dst.c_str());
        return false;
    }
    struct stat st {};
    const uint32_t size = fstat(fd, &st) == 0 ? uint32_t(st.st_size) : 0;
    if (record.totalBytes > size) {
        record.currentBytes = size;
        syslog(LOG_NOTICE, "DLMGR-FW-INIT:: File %s partially downloaded, continuing the download from bytes: %lu \n",
               record.dst.c_str(), (unsigned long)size);
        ::close(fd);
        return false;
    }
    syslog(LOG_NOTICE, "DLMGR-FW-INIT:: File %s completely downloaded, so skipping a new download \n",
           record.dst.c_str());
    record.status = QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE;
    ::close(fd);
    FwDlPostMsgToMain();
    return true;
}

// Sends the same dl_done for success and failure. The outcome is found only in the record's
// status, so callers must set that first.
void DLMgrFW::FwDlPostMsgToMain() {
    // Marked stopped before the notice leaves: the main component's answer (a retry's
    // init_dl) can arrive before the publish returns, and must not find a transfer running.
    stopFlag = 1;
    QoDlmFw dlmFw;
    dlmFw.setDl_done(true);
    QoDlm dlm;
    dlm.setDlmFw(dlmFw);
    std::string text;
    dlm.toJson(text);
    if (dlPublishOnce(QO_CMP_ID_FW_DLMGR, text) == 0)
        syslog(LOG_NOTICE, "DLMGR-FW:: ****POSTMSGTOMAIN posted****");
    else
        syslog(LOG_ERR, "DLMGR-FW:: Publish POSTMSGTOMAIN Failed\n");
}

void DLMgrFW::FwDlHndlReadFail(bool retryable) {
    {
        std::lock_guard<DlSharedMutex> lock(DLMutex);
        if (activeDownloads.empty()) {
            syslog(LOG_NOTICE, "DLMGR-FW: No Active Shrd Pointer");
            return;
        }
        DLMgrMain& record = *activeDownloads.back();
        record.status = QoFwmdownloadinfo::kDownloadstatusDL_FAILED;
        // With no retries left, the failure is final for this record.
        if (!retryable) record.retriesLeft = 0;
    }
    syslog(LOG_NOTICE, "DLMGR-FW:: DL-Done- FAILED:  \n");
    FwDlPostMsgToMain();
}

// Both the worker and the transfer side may end a client; the mutex and the null test let the
// second caller return without effect. The mutex is not recursive and is held while the client
// closes, so the close event's handler must not call this method.
void DLMgrFW::DlFwDeInit() {
    std::lock_guard<std::mutex> lock(pDlDeinitMutex);
    if (!client_) return;
    stopFlag = 1;
    syslog(LOG_NOTICE, "DLMGR-FW: Destroying server..");
    clientPresent_ = false;
    client_.reset();  // closes the connection; its close event still reaches the handler
    syslog(LOG_NOTICE, "DLMGR-FW: Destroyed the server..");
    // Cleared only after the client is gone, because the handler still runs for the close event
    // during the reset.
    connection_ = nullptr;
    connParams.reset();
    countdown = 0;
    replyTimeout = 0;
    connectFailures = 0;
    noReplyCount = 0;
    syslog(LOG_NOTICE, "DLMGR-FW:: Setting connection status as NOT CONNECTED");
}

// Sets the flag before joining, otherwise the join would last as long as the transfer. It must not
// be called from the poll thread, which cannot join itself.
void DLMgrFW::stopPollThread() {
    if (!pollThread_.joinable()) return;
    stopFlag = 1;
    pollThread_.join();
}
