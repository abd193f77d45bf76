// The transfer half of the download worker: one kept-alive connection, one range of at most
// 10240 bytes in flight, each range appended to the destination and made durable before the
// next request, and the 100-ms tick that times connects, replies and back-offs.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "DLMgrFW.h"
#include "DlDestination.h"
#include "DlReplyCheck.h"
#include "qo_settings.h"

using qo::http::Event;
using qo::http::HttpConnection;

namespace {

// The idle wait handed to the loop's timers for one poll; scaled like the tick, so both shrink or
// grow together.
constexpr long kPollWaitMs = 500;
// The unit of countdown: connectTimeout, reconnectDelay and backoffTime are counts of these ticks,
// so a count of 50 stands for 5 seconds.
constexpr long kTickMs = 100;
constexpr int kPlainPort = 80;

// Request targets come from the data tree: one with blanks or control bytes would change the
// request itself, so it is never sent.
bool sendableTarget(const std::string& src) {
    // An empty target would leave the request line without a path.
    if (src.empty()) return false;
    // Taken as unsigned, so that bytes above 0x7F, as in UTF-8 names, do not turn negative and
    // fall under the blank test. That test also catches CR and LF, which would end the request
    // line early.
    for (unsigned char c : src)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace

// Body of the worker thread. It loads the server address, then polls, runs the due tick and
// connects in turn until stopFlag is set. Requests and replies are handled in FwDlEvtHandler, the
// connect and the time-outs around it here.
void DLMgrFW::PollforClientEvt() {
    pthread_setname_np(pthread_self(), "dlmgrFwPoll");
    // Without an address no connection can be made, so the failure is reported as a retryable one
    // and the thread ends before the tick is armed.
    if (!loadServer()) {
        syslog(LOG_ERR, "DLMGR-FW: No URL/PORT, Send fail to DLMAIN");
        FwDlHndlReadFail(true);
        DlFwDeInit();
        return;
    }
    // The tick runs between polls, on this thread, with the transfer it times.
    transferTimers_.arm(tickTimer_, qo::scaled(kTickMs), qo::scaled(kTickMs));
    bool first = true;
    for (;;) {
        if (first) syslog(LOG_DEBUG, "DLMGR-FW: Polling for client");
        first = false;
        const long waitMs = transferTimers_.waitMs(qo::scaled(kPollWaitMs));
        // When poll returns 0 the thread sleeps for the same wait, so the loop cannot spin if poll
        // came back at once.
        if (client_->poll(int(waitMs)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        transferTimers_.runDue();
        // Comes after the due tick, so a back-off that has just run out can be followed by a
        // connect in the same pass. The state test keeps it from opening a second connection while
        // one is being made or used.
        if (ChkNwConn() && connParams.state == ConnParams_t::kNotConnected && connParams.backoff == 0) ConnToServer();
        if (stopFlag) {
            // Tunnel state and host are read before DlFwDeInit, because the log line after it
            // still reports them.
            const bool tunnel = ChkNwConn();
            const std::string name = connParams.host;
            transferTimers_.disarm(tickTimer_);
            DlFwDeInit();
            syslog(LOG_NOTICE, "DLMGR-FW: Failed to PollForClient %s, %d", name.c_str(), tunnel ? 1 : 0);
            return;
        }
    }
}

// Starts one connection attempt; success or failure shows later, through FwDlEvtHandler or the
// tick. countdown is loaded first, so the attempt is timed from its start.
void DLMgrFW::ConnToServer() {
    syslog(LOG_NOTICE, "DLMGR-FW: Connecting to the Server %s", connParams.serverName.c_str());
    countdown = connParams.connectTimeout;
    if (connParams.host.empty() || connParams.port == 0) return;
    // From here on the poll loop starts no further attempt, and an expired countdown counts as a
    // failed connect.
    connParams.state = ConnParams_t::kConnecting;
    // Plain HTTP only on port 80; every other port speaks TLS, verified against QO_CA_FILE.
    const int port = int(connParams.port);
    // Port 80 gives false for the TLS argument; 443 or 8080 gives true. On a null result the state
    // stays kConnecting, and the countdown already running leads into the tick's connect branch.
    connection_ = client_->connect(connParams.host, port, port != kPlainPort, this);
    if (!connection_) syslog(LOG_ERR, "DLMGR-FW: cannot open a connection to %s:%d", connParams.host.c_str(), port);
}

int DLMgrFW::FwDlEvtHandler(HttpConnection& connection, Event event) {
    // Once ConnToServer has stored a new connection, late events of an earlier one no longer match
    // and cannot disturb its state. After a close connection_ is null and matches nothing.
    if (&connection != connection_) return 0;
    syslog(LOG_NOTICE, "DLMGR-FW:: MG Event %d ", int(event));
    const int port = int(connParams.port);
    switch (event) {
        case Event::Poll:
            syslog(LOG_NOTICE, "DLMGR-FW:: MG Event Poll");
            FwDlEvtMgPoll();
            return 0;
        case Event::Connect:
            syslog(LOG_NOTICE, "DLMGR-FW:: MG Event connected");
            syslog(LOG_NOTICE, "Port %d: Connected to the Server %s", port, connParams.host.c_str());
            // kReady is what lets the next Poll event send a request. The connect countdown may
            // still be running, but no branch of the tick acts on kReady when it expires.
            connParams.state = ConnParams_t::kReady;
            connectFailures = 0;
            return 1;
        case Event::Auth:
            return 1;
        case Event::Request:
            syslog(LOG_NOTICE, "DLMGR-FW:: MG Event Request");
            return 1;
        case Event::Reply:
            // Input that is no HTTP reaches here as a reply for "/qo_homekit": only logged.
            if (connection.reply().uri == "/qo_homekit") {
                syslog(LOG_NOTICE, "DLMGR-FW:: MG Event Request");
                return 1;
            }
            syslog(LOG_NOTICE, "DLMGR-FW:: MG Event Reply");
            FwDlEvtReplyReceived(connection);
            return 1;
        case Event::Close:
            syslog(LOG_NOTICE, "DLMGR-FW:: MG Event closed");
            // Closed before it was ever connected: counted as a connect failure, with the state
            // left at kConnecting so that the tick goes on counting from here.
            if (connParams.state == ConnParams_t::kConnecting) {
                ++connectFailures;
                countdown = connParams.reconnectDelay;
            } else {
                // An established connection was lost. Without the back-off mark the poll loop
                // would see kNotConnected and reconnect at once. The download's failure is
                // reported later, when the tick ends the back-off.
                connParams.backoff = 1;
                countdown = connParams.backoffTime;
                connParams.state = ConnParams_t::kNotConnected;
                syslog(LOG_NOTICE, "DLMGR-FW:: Setting connection status as NOT CONNECTED");
            }
            syslog(LOG_NOTICE, "Port %d: Connection with %s Closed", port, connParams.host.c_str());
            // The pointer must not be used after the close; FwDlEvtMgPoll sends nothing while it
            // is null.
            connection_ = nullptr;
            noReplyCount = 0;
            return 0;
    }
    return 0;
}

// Sends the request for the next range of the active download. It acts in kReady alone and leaves
// kRequestSent behind, which is how no second request goes out before the first is answered or
// timed out.
void DLMgrFW::FwDlEvtMgPoll() {
    if (connParams.state != ConnParams_t::kReady || !connection_) return;
    std::string src, range;
    uint32_t start = 0, end = 0;
    {
        // The lock covers just the copying, so the main component is not held up by network
        // output. The mutex is not recursive: code running under it must not lock it again.
        std::lock_guard<DlSharedMutex> lock(DLMutex);
        if (activeDownloads.empty()) return;
        const DLMgrMain& record = *activeDownloads.back();
        // The test also covers a total of 0, for which totalBytes - 1 below would wrap around.
        if (record.currentBytes >= record.totalBytes) return;  // completion went with the last reply
        src = record.src;
        start = record.currentBytes;
        // The end is inclusive, as HTTP ranges are. With 25000 bytes in total, the first request
        // asks for 0-10239; with 20480 stored, start + 10239 is 30719, so the end becomes 24999
        // and the last range has 4520 bytes.
        end = start + (kRangeBytes - 1) < record.totalBytes - 1 ? start + (kRangeBytes - 1) : record.totalBytes - 1;
    }
    if (!sendableTarget(src)) {
        syslog(LOG_ERR, "DLMGR-FW:: the source path holds blanks or control bytes, not requested");
        // Reported as final: the same path would be refused again on every retry.
        FwDlHndlReadFail(false);
        return;
    }
    range = "bytes=" + std::to_string(start) + "-" + std::to_string(end);
    connection_->printf("GET %s HTTP/1.1\r\nHost: %s\r\n", src.c_str(), connParams.host.c_str());
    connection_->printf("Connection: Keep-Alive\r\n");
    connection_->printf("Range: %s\r\n", range.c_str());
    // The empty line ends the header block; until it arrives the server has no complete request to
    // answer.
    connection_->printf("\r\n");
    // Arms the reply time-out: when countdown reaches 0 in kRequestSent, the tick treats the
    // server as silent.
    replyTimeout = kReplyTimeoutTicks;
    countdown = replyTimeout.load();
    connParams.state = ConnParams_t::kRequestSent;
    syslog(LOG_NOTICE, "DLMGR-FW:: Port %d: sending data of length %lu to %lu src %s host %s range %s",
           int(connParams.port), (unsigned long)start, (unsigned long)end, src.c_str(), connParams.host.c_str(),
           range.c_str());
}

// Appends one range to the destination and returns true once it is written, synced and closed
// without error. The bytes land at the file's end, so the caller has to match the reply's start
// against currentBytes first.
bool DLMgrFW::storeRange(const std::string& dst, const std::string& body) {
    // Looked at again for every range: a link put in its way meanwhile is not followed.
    std::string reason;
    const std::string path = dlCheckedDestination(dst, reason);
    if (path.empty()) return false;
    // O_CREAT makes the file on its first range. O_NOFOLLOW refuses a link that took the file's
    // place after the check above.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // A write may take part of the data, so the loop goes on from what was accepted. An
    // interrupted call is repeated; a result of 0 counts as failure, as it would otherwise loop
    // without progress.
    for (size_t done = 0; ok && done < body.size();) {
        const ssize_t put = ::write(fd, body.data() + done, body.size() - done);
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) done += size_t(put);
    }
    // The range must survive a power cut before the next one is asked for.
    ok = ::fsync(fd) == 0 && ok;
    // The call stands before the && so that the descriptor is closed after a failed write too, and
    // an error from close fails the range as well.
    return ::close(fd) == 0 && ok;
}

// Judges the reply in two stages, status and size first, then its range against the active record
// under the lock. A range that passes is stored and counted, and the state returns to kReady for
// the next request.
void DLMgrFW::FwDlEvtReplyReceived(HttpConnection& connection) {
    // A reply that comes after its time-out finds another state here and is dropped, so it cannot
    // be stored as the answer to a later request.
    if (connParams.state != ConnParams_t::kRequestSent) {
        syslog(LOG_WARNING, "DLMGR-FW:: Mg-Reply received as we send something:  \n");
        return;
    }
    if (!connection_) {
        syslog(LOG_WARNING, "DLMGR-FW:: Mg-Reply received as there is no valid server configured:  \n");
        return;
    }
    const std::string& body = connection.reply().content;
    long code = -1;
    switch (dlJudgeReplyStatus(connection.reply(), kRangeBytes, code)) {
        // Size is judged before the status, so a server that ignores the Range header and sends a
        // larger file whole ends here.
        case DlReplyVerdict::kTooLong:
            syslog(LOG_WARNING, "DLMGR-FW:: Mg-Reply received more than max Range: %d:  \n", int(body.size()));
            FwDlHndlReadFail(true);
            return;
        case DlReplyVerdict::kRefused:
            syslog(LOG_ERR, "DLMGR-FW:: Bad URI code: %d  \n", int(code));
            // Not retryable: a 404, for example, would be answered the same way again.
            FwDlHndlReadFail(false);
            return;
        case DlReplyVerdict::kServerTrouble:
            // A status that is no number is treated as a server's trouble: wait for a close or
            // the reply time-out.
            syslog(LOG_ERR, "DLMGR-FW:: Bad URI code Server: %d  \n", int(code));
            // State and countdown stay as they are, so nothing new is requested until a close or
            // the tick moves the state on.
            return;
        case DlReplyVerdict::kEmpty:
            // Storing nothing would ask for the same range again at once, for ever.
            syslog(LOG_ERR, "DLMGR-FW:: Mg-Reply %d without content, the attempt fails", int(code));
            replyTimeout = 0;
            // The exchange is over. Left in kRequestSent, it would later be counted by the tick as
            // an unanswered request too.
            connParams.state = ConnParams_t::kReady;
            FwDlHndlReadFail(true);
            return;
        default:
            break;
    }
    // Set under the lock and acted on after it is released, so the failure handling runs without
    // holding DLMutex.
    bool failedStart = false;
    {
        std::lock_guard<DlSharedMutex> lock(DLMutex);
        // The main component may take the record away while a request is in flight, as a cancel
        // does; the body then has no destination.
        if (activeDownloads.empty()) {
            syslog(LOG_WARNING, "DLMGR-FW:: Mg-Reply received but no active shared pointer in the queue");
            return;
        }
        DLMgrMain& record = *activeDownloads.back();
        noReplyCount = 0;
        syslog(LOG_NOTICE, "DLMGR-FW:: CurrentBytes: %lu , TotalBytes: %lu\n", (unsigned long)record.currentBytes,
               (unsigned long)record.totalBytes);
        long start = 0, end = 0;
        const char* header = connection.header("Content-Range");
        if (!header) syslog(LOG_ERR, "cntn_rng_hdr is NULL");
        // A missing header reads as start 0, so it passes for the first range but is a mismatch
        // once 10240 bytes are stored.
        if (dlJudgeReplyRange(header, record.currentBytes, start, end) == DlReplyVerdict::kRangeMismatch) {
            syslog(LOG_DEBUG, "cntn_rng_hdr %s", header ? header : "");
            syslog(LOG_ERR, "DLMGR-FW:: Request start index %ld Response start index %ld %ld\n",
                   long(record.currentBytes), start, end);
            syslog(LOG_ERR, "DLMGR-FW:: Response and Request start index doesnt match\n");
            failedStart = true;
        } else if (!storeRange(record.dst, body)) {
            syslog(LOG_ERR, "DLMGR-FW:: Remote Download Destination image file not available: %s \n",
                   record.dst.c_str());
            // The status goes into the shared record before the message, because the main
            // component reads the outcome from that record. currentBytes stays at the last range
            // stored in full.
            record.status = QoFwmdownloadinfo::kDownloadstatusDL_FAILED;
            syslog(LOG_ERR, "DLMGR-FW:: DL-Done- FAILED:  \n");
            FwDlPostMsgToMain();
        } else {
            // Counted by the bytes stored, not by the header's end value: 20480 plus a body of
            // 4520 reaches 25000 and completes the file.
            record.currentBytes += uint32_t(body.size());
            if (record.currentBytes < record.totalBytes) {
                record.status = QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS;
            } else {
                // A body longer than the range asked for could push the count past the total, so
                // it is capped.
                record.currentBytes = record.totalBytes;
                record.status = QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE;
                syslog(LOG_NOTICE, "DLMGR-FW:: DL-Done- COMPLETE: \n");
                FwDlPostMsgToMain();
            }
        }
    }
    if (failedStart) {
        // Nothing of the reply is stored; like any other failed range, it is retried (from
        // what the destination holds).
        FwDlHndlReadFail(true);
        return;
    }
    // Stops the reply countdown before the state opens for the next request.
    replyTimeout = 0;
    countdown = 0;
    connParams.state = ConnParams_t::kReady;
    // The next request leaves at once instead of after the poll's wait.
    client_->wakeUp();
}

// Runs each tick on the worker thread and counts countdown down; what an expiry means depends on
// backoff and the connection state. A countdown of 0 means that nothing is being timed.
void DLMgrFW::DlFwPeriodicTimerCallback() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || !clientPresent_ || countdown == 0) return;
    if (--countdown != 0) return;
    const int port = int(connParams.port);
    // Tested ahead of the state. Clearing the mark is what allows PollforClientEvt to connect
    // again; the interrupted attempt is reported as retryable at this point.
    if (connParams.backoff) {
        syslog(LOG_WARNING, "DLMGR-FW:Port %d: BackOff timer Expired", port);
        connParams.backoff = 0;
        FwDlHndlReadFail(true);
    } else if (connParams.state == ConnParams_t::kConnecting) {
        // Counts that are no multiple of 3 wait for reconnectDelay once more. The third, sixth and
        // so on start a back-off and set kNotConnected, which the poll loop needs before it opens
        // a new connection.
        if (++connectFailures % 3 != 0) {
            countdown = connParams.reconnectDelay;
            syslog(LOG_WARNING, "DLMGR-FW:Port %d: Unable to Connect to Server. Will reconnect in %d sec", port,
                   int(connParams.reconnectDelay * kTickMs / 1000));
        } else {
            connParams.backoff = 1;
            connParams.state = ConnParams_t::kNotConnected;
            countdown = connParams.backoffTime;
            syslog(LOG_WARNING, "DLMGR-FW:Port %d: Unable to Connect to Server. Backing Off for %d sec", port,
                   int(connParams.backoffTime * kTickMs / 1000));
        }
    } else if (connParams.state == ConnParams_t::kRequestSent) {
        // The request went unanswered. connection_ is left alone, but with the state at
        // kNotConnected a late reply on it is ignored.
        ++noReplyCount;
        connParams.backoff = 1;
        connParams.state = ConnParams_t::kNotConnected;
        countdown = connParams.backoffTime;
        syslog(LOG_NOTICE, "DLMGR-FW: Port %d: Server not responding to request - Backing Off for %d msec", port,
               int(connParams.backoffTime * kTickMs));
    }
}
