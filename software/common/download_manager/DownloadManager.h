// The main component of qo_download_manager on "/dlmgr" (id 0x40000013): takes the firmware
// manager's requests from fwm.fwmdownloadinfo into a queue, hands one download at a time to
// the worker (DLMgrFW) with dlm.dlmFw.init_dl, and on each dl_done (and every 120 s) reads
// fwm.fwmdownloadinfo back to report, retry or start the next entry.
//
// Threads: the main thread runs the receive loop, all queue work and the 10-s tick, a
// deadline of its queue wait.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "DLMgrFW.h"
#include "DLMgrMain.h"
#include "qo_loop_timers.h"

class QoPushpullApi;
class QoFwmdownloadinfoWrapper;
class QoFwminternal;
class QoDlmFw;

class DownloadManager {
public:
    // Creates the worker and runs its start-up (which pauses first).
    explicit DownloadManager(const std::string& suffix);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    void dlmgr_init(const std::string& suffix);
    // Registration, subscription and the receive loop; returns only when the queue keeps
    // failing.
    int dlmgr_execute(const std::string& suffix);

    // Acts on one received document.
    void handleMessage(const std::string& text);

private:
    void handleDlmFw(const QoDlmFw& dlmFw);
    void DlFwQueryDlIno(const char* tag);
    void DlMnPeriodicTimerCallback();
    int DLPostGetUrl();
    int DLInitiateDownload(const std::shared_ptr<DLMgrMain>& record, bool init);
    // `tag`: the tag of the read it answers, "" for a notice (a request).
    void DlMainHandleDlreq(QoFwmdownloadinfoWrapper& array, const std::string& tag);
    void DlMainUpdDlInfo(QoFwmdownloadinfoWrapper& array);
    void DlMainCancelDlreq(const QoFwminternal& internal);
    void DLPostMsgToFwmgr(QoFwmdownloadinfo::downloadstatusEnum status, int id, uint32_t currentBytes,
                          QoFwmdownloadinfoWrapper& array);
    void startNext();

    mqd_t queue_ = (mqd_t)-1;
    std::string queueName_;
    std::unique_ptr<QoPushpullApi> pushpull_;
    QoLoopTimers timers_;    // the main loop's deadlines: the tick
    uint32_t tickCount = 0;  // main thread only

    bool acceptRequests = true;
    bool statusQueryPending = false;
    bool progressQueryPending = false;  // main thread only
    std::atomic<bool> queueIdle{true};

    std::list<DLMgrMain> downloadQueue;  // main thread only
    std::string lastPublishedInfo;

    std::unique_ptr<DLMgrFW> pDLMgrFW;
};
