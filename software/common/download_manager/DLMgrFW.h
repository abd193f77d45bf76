// The download worker of qo_download_manager: a broker component of its own on "/dlmgrfw"
// (id 0x40000015). It follows the tunnel's state (interfaces entry 1) and the server address
// (serverAssigned, or the override file), and on init_dl fetches the active download into its
// destination (only inside /vum/fw) in ranges of 10240 bytes over the HTTP kit, resuming from
// what the file holds.
// It answers every download with dl_done.
//
// Threads: the worker thread (receive loop, start of a download) and the poll thread (the
// transfer, every HTTP event and the 100-ms tick, a deadline of its poll wait;
// DLMgrFWTransfer.cpp). The counters and the connection state are atomics: the worker thread
// resets them when it ends a transfer.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DLMgrMain.h"
#include "DlSharedMutex.h"
#include "qo_loop_timers.h"
#include "http_client.h"
#include "qo_interface_wi_fi_status.h"

class QoPushpullApi;

// The connection settings of the transfer; times in 100-ms ticks.
struct ConnParams_t {
    static constexpr uint32_t kConnectTimeout = 80;   // 8 s
    static constexpr uint32_t kBackoffTime = 600;     // 60 s
    static constexpr uint32_t kReconnectDelay = 300;  // 30 s

    enum State : uint32_t { kNotConnected = 0, kConnecting = 1, kRequestSent = 2, kReady = 3 };

    std::string host;        // poll thread (worker thread while none runs)
    std::string serverName;  // nothing fills it; the connect message prints it
    std::atomic<uint32_t> port{80};
    const uint32_t connectTimeout = kConnectTimeout;
    const uint32_t backoffTime = kBackoffTime;
    const uint32_t reconnectDelay = kReconnectDelay;
    std::atomic<uint32_t> state{kNotConnected};
    std::atomic<uint8_t> backoff{0};

    void reset() {
        host.clear();
        serverName.clear();
        port = 80;
        state = kNotConnected;
        backoff = 0;
    }
};

class DLMgrFW {
public:
    static constexpr uint32_t kRangeBytes = 10240;
    // A request left without reply fails the attempt after this (30 s), then the back-off.
    static constexpr uint32_t kReplyTimeoutTicks = 300;

    DLMgrFW();
    ~DLMgrFW();
    DLMgrFW(const DLMgrFW&) = delete;
    DLMgrFW& operator=(const DLMgrFW&) = delete;

    // Start-up: pause, broker client, queue "/dlmgrfw" + suffix, registration, worker thread.
    void DLMgrFw_init(const std::string& suffix);
    // Whether the tunnel reports "associated".
    bool ChkNwConn() const { return wifiState == QoInterfaceWiFiStatus::kStatusAssociated; }

    // The active download, shared with the main component: at most one record, and every
    // access to the list or the record happens under DLMutex. Ready before any thread runs.
    DlSharedMutex DLMutex;
    std::list<std::shared_ptr<DLMgrMain>> activeDownloads;  // guarded by DLMutex

private:
    // Broker side (DLMgrFW.cpp).
    void DLMgrFw_thread_exec();
    void handleMessage(const std::string& text);
    void DlFwQueryWifiState();
    void DlFwQueryUrl();
    void GetConnUrl(std::string& url, uint32_t& port);
    // GetConnUrl into connParams; false when there is no host or no port.
    bool loadServer();
    void DlFwInit();
    // Whether the active download's destination may be written; a refused one fails the
    // download without retry.
    bool destinationTaken();
    // A retry that is not started here goes back to the failed status, which the main
    // component's next progress query retries.
    void leaveRetryForLater();
    bool DlFwChkFiles();
    void FwDlPostMsgToMain();
    void FwDlHndlReadFail(bool retryable);
    void DlFwDeInit();
    void stopPollThread();

    // Transfer (DLMgrFWTransfer.cpp).
    void PollforClientEvt();
    void ConnToServer();
    int FwDlEvtHandler(qo::http::HttpConnection& connection, qo::http::Event event);
    void FwDlEvtMgPoll();
    void FwDlEvtReplyReceived(qo::http::HttpConnection& connection);
    void DlFwPeriodicTimerCallback();
    // Appends one range to the destination and makes it durable; false when it cannot.
    bool storeRange(const std::string& dst, const std::string& body);

    mqd_t queue_ = (mqd_t)-1;
    std::string queueName_;
    std::unique_ptr<QoPushpullApi> pushpull_;
    std::mutex pDlDeinitMutex;  // the test for a present client and its destruction
    ConnParams_t connParams;
    std::atomic<int> wifiState{QoInterfaceWiFiStatus::kStatusDisassociated};
    std::string serverUrl;  // worker thread only

    std::unique_ptr<qo::http::HttpClient> client_;  // made by the worker thread, ended by DlFwDeInit
    std::atomic<bool> clientPresent_{false};
    qo::http::HttpConnection* connection_ = nullptr;  // poll thread only
    std::thread workerThread_;
    std::thread pollThread_;  // owned by the worker thread (joined before the next start)
    std::atomic<bool> running_{true};  // false: the worker thread ends
    std::atomic<uint8_t> stopFlag{1};

    std::atomic<uint32_t> countdown{0};
    std::atomic<uint32_t> replyTimeout{0};
    std::atomic<uint32_t> connectFailures{0};
    std::atomic<uint32_t> noReplyCount{0};
    QoLoopTimers transferTimers_;  // the poll thread's deadlines
    const QoLoopTimers::Id tickTimer_;  // armed while the poll thread polls
};
