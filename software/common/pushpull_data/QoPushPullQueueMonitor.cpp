/*
 * Keeps traffic figures for the registered queues and ends the process when one of them stays full
 * with nothing taken from it. A timer on the monitor's own thread runs lookOnce every second;
 * checkQueue notes since when each queue has been stuck, and once that reaches the threshold,
 * queueFullFailure logs diagnostics and terminates. The entries are shared with the callers that
 * add, remove, count and read them, so _mutexList guards them. The stop flag has its own mutex,
 * _mutexRun, so that the destructor can cut a failure's pauses short.
 */
#include "QoPushPullQueueMonitor.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "qo_component_class.h"
#include "qo_runner.h"

namespace {

const long kFullSeconds = 120;
const long kLookMs = 1000;
const long kSignalDelaySeconds = 2;
const long kExitAfterSeconds = 30;

// Monotonic, so that a change of the date cannot make a queue look full for longer or shorter than
// it was.
long monotonicSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec;
}

// One diagnostic command: what it shows, the program with its arguments, and the text its
// output lines must contain ("" for every line).
struct Diagnostic {
    const char* label;
    std::vector<std::string> argv;
    const char* filter;
};

}  // namespace

// Asks the queue itself for its depth, so the descriptor must still be open; otherwise only
// "unknown attributes" is logged and the skip and drop counts are left out. The callers here hold
// _mutexList.
void QoPushPullMonitoredQueue::logStatus() const {
    struct mq_attr attr {};
    if (mq_getattr(_queueDescriptor, &attr) != 0) {
        syslog(LOG_NOTICE, "QoPushPullMonitoredQueue: Monitored queue %s (component ID %d): unknown attributes",
               _queueName.c_str(), (int)_componentId);
        return;
    }
    syslog(LOG_NOTICE, "QoPushPullMonitoredQueue: Monitored queue %s (component ID %d): %ld / %ld messages",
           _queueName.c_str(), (int)_componentId, (long)attr.mq_curmsgs, (long)attr.mq_maxmsg);
    if (_skippedMsgs != 0)
        syslog(LOG_NOTICE, "QoPushPullMonitoredQueue: Monitored queue %s (component ID %d): %d messages skipped "
               "while it was full", _queueName.c_str(), (int)_componentId, (int)_skippedMsgs);
    if (_droppedMsgs != 0)
        syslog(LOG_NOTICE, "QoPushPullMonitoredQueue: Monitored queue %s (component ID %d): %ld messages dropped "
               "past its backlog", _queueName.c_str(), (int)_componentId, _droppedMsgs);
}

long QoPushPullQueueMonitor::fullThresholdSeconds() {
    const char* text = getenv("QO_QUEUE_FULL_SECONDS");
    if (!text) return kFullSeconds;
    // Text without a leading number gives 0 and so falls back to the default, as a negative value
    // does; "90s" counts as 90.
    long seconds = strtol(text, nullptr, 10);
    return seconds > 0 ? seconds : kFullSeconds;
}

QoPushPullQueueMonitor::QoPushPullQueueMonitor() : _runMonitor(true), _fullThreshold(fullThresholdSeconds()) {
    QoLoopTimers& timers = _monitor.timers();
    // The callback uses this object, so the thread has to be stopped before the members go, as the
    // destructor does.
    _lookTimer = timers.add("pp_qmonitor", [this] { lookOnce(); });
    timers.arm(_lookTimer, kLookMs, kLookMs);
    if (!_monitor.start()) syslog(LOG_ERR, "QoPushPullQueueMonitor: no thread, no queue is watched");
    syslog(LOG_INFO, "QoPushPullQueueMonitor: Started...");
}

QoPushPullQueueMonitor::~QoPushPullQueueMonitor() {
    // The stop flag first: it ends a failure's pauses, which the thread's stop waits for.
    {
        // Changed under the mutex that pause waits with: otherwise the change could fall between
        // its test of the flag and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(_mutexRun);
        _runMonitor = false;
    }
    _wakeUp.notify_all();
    _monitor.stop();
    std::lock_guard<std::mutex> lock(_mutexList);
    // Only the entries go; the descriptors are not closed here.
    _monitoredQueues.clear();
    syslog(LOG_INFO, "QoPushPullQueueMonitor: Exited...");
}

// Duplicates are not looked for, and the lookups by descriptor stop at the first match. An entry
// must therefore be removed before its descriptor number is used for another queue.
void QoPushPullQueueMonitor::addQueue(const std::string& name, eQO_CMP_IDs_ component, mqd_t descriptor) {
    syslog(LOG_INFO, "QoPushPullQueueMonitor: Adding queue %s (component ID %d)", name.c_str(), (int)component);
    QoPushPullMonitoredQueue entry;
    entry._queueName = name;
    entry._componentId = component;
    entry._queueDescriptor = descriptor;
    std::lock_guard<std::mutex> lock(_mutexList);
    _monitoredQueues.push_back(entry);
}

// Belongs before the closing of the descriptor, because the farewell status reads the queue's
// depth. An unknown descriptor is ignored.
void QoPushPullQueueMonitor::removeQueue(mqd_t descriptor) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (auto it = _monitoredQueues.begin(); it != _monitoredQueues.end(); ++it) {
        if (it->_queueDescriptor != descriptor) continue;
        syslog(LOG_INFO, "QoPushPullQueueMonitor: Removing queue");
        it->logStatus();
        _monitoredQueues.erase(it);
        return;
    }
}

// Meant for the moment after a successful send, when the depth normally includes the new message.
// Depths of 1, 3 and 2 after three sends give a maximum of 3, a sum of 6 and an average of 2. If
// the depth cannot be read, the message still counts in the total.
void QoPushPullQueueMonitor::incQueueStats(mqd_t descriptor) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        if (entry._queueDescriptor != descriptor) continue;
        ++entry._totalMsgsThroughQueue;
        struct mq_attr attr {};
        if (mq_getattr(descriptor, &attr) == 0) {
            if (attr.mq_curmsgs > entry._maxDepthUsed) entry._maxDepthUsed = (int32_t)attr.mq_curmsgs;
            entry._queueDepthSum += (int32_t)attr.mq_curmsgs;
            entry._avgDepthUsed = (float)entry._queueDepthSum / (float)entry._totalMsgsThroughQueue;
        }
        return;
    }
}

void QoPushPullQueueMonitor::incQueueSaves(eQO_CMP_IDs_ component) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        if (entry._componentId != component) continue;
        ++entry._savesComp;
        return;
    }
}

// Returns the length of the current run of skips, so a caller can tell the first (1) from the
// rest; 0 means an unknown descriptor. The total beside it is not reset when the run ends.
long QoPushPullQueueMonitor::countSkipped(mqd_t descriptor) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        if (entry._queueDescriptor != descriptor) continue;
        ++entry._skippedMsgs;
        return ++entry._skippedInRow;
    }
    return 0;
}

void QoPushPullQueueMonitor::countDropped(mqd_t descriptor, long count) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        if (entry._queueDescriptor != descriptor) continue;
        entry._droppedMsgs += count;
        return;
    }
}

// Ends the run and returns its length: after three skips the first call gives 3 and the next 0, so
// the end of a run is reported once.
long QoPushPullQueueMonitor::endSkipped(mqd_t descriptor) {
    std::lock_guard<std::mutex> lock(_mutexList);
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        if (entry._queueDescriptor != descriptor) continue;
        const long inRow = entry._skippedInRow;
        entry._skippedInRow = 0;
        return inRow;
    }
    return 0;
}

void QoPushPullQueueMonitor::getQueueNames(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> lock(_mutexList);
    appendQueueNames(out);
}

void QoPushPullQueueMonitor::getQueueData(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> lock(_mutexList);
    appendQueueData(out);
}

// Both lists are made under one lock, so that each value stays at the index of its name; between
// two separate calls a queue could come or go.
void QoPushPullQueueMonitor::getQueueNamesAndData(std::vector<std::string>& names, std::vector<std::string>& values) {
    std::lock_guard<std::mutex> lock(_mutexList);
    appendQueueNames(names);
    appendQueueData(values);
}

void QoPushPullQueueMonitor::appendQueueNames(std::vector<std::string>& out) const {
    for (const QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        out.push_back(entry._queueName + "(Total)");
        out.push_back(entry._queueName + "(Saves)");
        out.push_back(entry._queueName + "(Max)");
        out.push_back(entry._queueName + "(Avg)");
    }
}

// Reading starts the figures anew, so each read covers the time since the one before. The four
// values must keep the order of appendQueueNames. Skip and drop counts are not part of this and
// run on.
void QoPushPullQueueMonitor::appendQueueData(std::vector<std::string>& out) {
    char average[64];
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        out.push_back(std::to_string(entry._totalMsgsThroughQueue));
        out.push_back(std::to_string(entry._savesComp));
        out.push_back(std::to_string(entry._maxDepthUsed));
        snprintf(average, sizeof average, "%f", (double)entry._avgDepthUsed);
        out.push_back(average);
        entry._totalMsgsThroughQueue = 0;
        entry._savesComp = 0;
        entry._maxDepthUsed = 0;
        entry._queueDepthSum = 0;
        entry._avgDepthUsed = 0;
    }
}

// Returns false when the monitor is being stopped, at once if the flag fell before the call; true
// means the full time has passed.
bool QoPushPullQueueMonitor::pause(long seconds) {
    std::unique_lock<std::mutex> lock(_mutexRun);
    _wakeUp.wait_for(lock, std::chrono::seconds(seconds), [this] { return !_runMonitor; });
    return _runMonitor;
}

void QoPushPullQueueMonitor::lookOnce() {
    std::unique_lock<std::mutex> lock(_mutexList);
    const long now = monotonicSeconds();
    for (QoPushPullMonitoredQueue& entry : _monitoredQueues) {
        checkQueue(entry, now);
        // With a threshold of 120, a queue stuck since second 1000 fails at the first look from
        // second 1120 on.
        if (entry._timeFull != -1 && now - entry._timeFull >= _fullThreshold) {
            // No look follows: the process is ending, or the monitor is being stopped.
            _monitor.timers().disarm(_lookTimer);
            queueFullFailure(now - entry._timeFull, lock);
            // The failure has released the list lock, so the loop must not go on over the entries.
            return;
        }
    }
}

// Keeps _timeFull: -1 while the queue is not full, otherwise the time of the look that first found
// it full or last saw it move.
void QoPushPullQueueMonitor::checkQueue(QoPushPullMonitoredQueue& entry, long now) {
    // A web client that stops reading loses what does not fit; the controller goes on.
    if (qo_is_web_client(entry._componentId)) {
        entry._timeFull = -1;
        return;
    }
    struct mq_attr attr {};
    // A queue whose attributes cannot be read counts as not full, so a failed call never leads to
    // a termination.
    if (mq_getattr(entry._queueDescriptor, &attr) != 0 || attr.mq_curmsgs != attr.mq_maxmsg) {
        entry._timeFull = -1;
        return;
    }
    // Full. Every message taken from or written into a queue sets its modification time: a
    // full queue whose time moved since the last pass is read, however slowly (the broker
    // keeps what does not fit, so a reader that falls behind keeps its queue full). Only a
    // queue that has taken nothing at all counts towards the failure: its reader is hung.
    struct stat info {};
    // Works because a message queue descriptor is a file descriptor on Linux. If the call fails,
    // the queue counts as unmoved and its time runs on.
    const bool timeKnown = fstat(entry._queueDescriptor, &info) == 0;
    const bool moved = timeKnown && (info.st_mtim.tv_sec != entry._lastChange.tv_sec ||
                                     info.st_mtim.tv_nsec != entry._lastChange.tv_nsec);
    if (timeKnown) entry._lastChange = info.st_mtim;
    const bool wasFull = entry._timeFull != -1;
    if (!wasFull || moved) entry._timeFull = now;
    // A full queue that is still being read is not logged again; one that has just filled up or
    // stands still is logged at each look.
    if (wasFull && moved) return;
    syslog(LOG_WARNING, "QoPushPullQueueMonitor: A queue is full");
    entry.logStatus();
}

// Runs on the monitor's thread and takes over the caller's lock on the list. It is released before
// the pauses, so that other threads can go on counting and removing queues during them.
void QoPushPullQueueMonitor::queueFullFailure(long seconds_full, std::unique_lock<std::mutex>& list_lock) {
    syslog(LOG_CRIT, "QoPushPullQueueMonitor: Queue full failure detected (queue full for %ld seconds)", seconds_full);
    generateLogOutput();
    list_lock.unlock();

    // This process is signalled directly: no script, and no other process of the same name.
    syslog(LOG_CRIT, "QoPushPullQueueMonitor: Terminating...");
    if (!pause(kSignalDelaySeconds)) return;
    kill(getpid(), SIGUSR1);
    // Reached only if the signal did not end the process. The wait is the rest of the 30 seconds,
    // 28 after the first 2.
    if (!pause(kExitAfterSeconds - kSignalDelaySeconds)) return;
    // No static destructors: the request thread is still running.
    _exit(255);
}

void QoPushPullQueueMonitor::generateLogOutput() {
    const Diagnostic diagnostics[] = {
        {"top -b -n 1 | grep qo", {"top", "-b", "-n", "1"}, "qo"},
        {"top -bi -n 1", {"top", "-bi", "-n", "1"}, ""},
        {"ps -AF | grep qo", {"ps", "-AF"}, "qo"},
        {"pstree", {"pstree"}, ""},
    };
    qo::RunOptions options;
    // Bounds each command, so that one that hangs cannot keep the termination from following.
    options.timeoutSeconds = 10;
    for (const Diagnostic& diagnostic : diagnostics) {
        const qo::RunResult result = qo::run(diagnostic.argv, options);
        if (result.status == 127 || result.status == -1) continue;  // nothing to show
        syslog(LOG_NOTICE, "---- Output from system command %s ----", diagnostic.label);
        std::istringstream lines(result.output);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            // An empty filter is found in every line, so it lets all through. The grep in the
            // labels is done here, as no shell runs; empty lines get no number.
            if (line.empty() || line.find(diagnostic.filter) == std::string::npos) continue;
            syslog(LOG_NOTICE, "%03d: %s", ++number, line.c_str());
        }
    }
}
