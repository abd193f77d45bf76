// The queue monitor: watches every queue the broker writes into and its own request queue.
// A queue that stays full for two minutes without taking a single message means a component
// has hung (or the broker has): the monitor logs diagnostics and reboots the controller by
// sending this
// process SIGUSR1, whose handling (qo_pushpull_data's signal thread) reboots; should that
// not happen within 30 seconds, the process ends with status 255. A full queue that is read,
// however slowly, is no such fault: the broker never waits on it (it keeps what does not fit
// in the component's backlog), and the monitor starts its count afresh at every pass that
// finds the queue moved. Web clients' queues are
// left out of that watch: a browser that stops asking is no fault of the controller, and
// the broker never waits on them (it skips a message that does not fit, counted here).
//
// The same list carries the per-queue counters of the broker statistics.
#pragma once

#include <mqueue.h>
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qo_cmp_ids.h"
#include "qo_timer_thread.h"

struct QoPushPullMonitoredQueue {
    std::string _queueName;  // the system's name ("/jekbus")
    eQO_CMP_IDs_ _componentId = QO_CMPID_RESERVED;
    mqd_t _queueDescriptor = (mqd_t)-1;
    // Monotonic seconds since when the queue has been full and taken nothing; -1 while not full.
    long _timeFull = -1;
    struct timespec _lastChange {};  // the queue's modification time at the last pass that saw it full
    int32_t _savesComp = 0;
    int32_t _totalMsgsThroughQueue = 0;
    int32_t _maxDepthUsed = 0;
    int32_t _queueDepthSum = 0;
    float _avgDepthUsed = 0;
    int32_t _skippedMsgs = 0;    // messages skipped because the queue was full (web clients)
    int32_t _skippedInRow = 0;   // of those, since the queue last took one
    long _droppedMsgs = 0;       // messages dropped from the component's backlog, past its bound

    void logStatus() const;
};

class QoPushPullQueueMonitor {
public:
    QoPushPullQueueMonitor();
    ~QoPushPullQueueMonitor();  // stops and joins the monitor thread
    QoPushPullQueueMonitor(const QoPushPullQueueMonitor&) = delete;
    QoPushPullQueueMonitor& operator=(const QoPushPullQueueMonitor&) = delete;

    void addQueue(const std::string& name, eQO_CMP_IDs_ component, mqd_t descriptor);
    void removeQueue(mqd_t descriptor);
    // One message through the queue, with the depth it holds now (statistics only).
    void incQueueStats(mqd_t descriptor);
    void incQueueSaves(eQO_CMP_IDs_ component);
    // A message skipped because the queue was full: the skips in a row, this one included.
    long countSkipped(mqd_t descriptor);
    // Messages dropped from the component's backlog because it went past its bound.
    void countDropped(mqd_t descriptor, long count);
    // The queue took a message: the skips in a row before it (0 for none), counted afresh.
    long endSkipped(mqd_t descriptor);
    // The statistics columns, four per queue in list order: names, and values (reading the
    // values resets each queue's counters).
    void getQueueNames(std::vector<std::string>& out);
    void getQueueData(std::vector<std::string>& out);
    // Both at once, so the names match the values when queues come and go meanwhile.
    void getQueueNamesAndData(std::vector<std::string>& names, std::vector<std::string>& values);

    // Seconds a queue must stay full, taking nothing, before the reboot: 120, or QO_QUEUE_FULL_SECONDS (for
    // tests) when that holds a number above 0.
    static long fullThresholdSeconds();

private:
    // One look at every queue, each second: the monitor thread's tick.
    void lookOnce();
    void checkQueue(QoPushPullMonitoredQueue& entry, long now);
    void queueFullFailure(long seconds_full, std::unique_lock<std::mutex>& list_lock);
    void generateLogOutput();
    // Sleeps up to `seconds`; false when the monitor is being stopped.
    bool pause(long seconds);
    // The two column lists; the caller holds _mutexList.
    void appendQueueNames(std::vector<std::string>& out) const;
    void appendQueueData(std::vector<std::string>& out);

    std::mutex _mutexList;  // guards _monitoredQueues
    std::deque<QoPushPullMonitoredQueue> _monitoredQueues;
    std::mutex _mutexRun;  // guards _runMonitor
    std::condition_variable _wakeUp;
    bool _runMonitor;
    long _fullThreshold;
    QoTimerThread _monitor{"pp_qmonitor"};
    QoLoopTimers::Id _lookTimer = 0;  // of _monitor, set before it starts
};
