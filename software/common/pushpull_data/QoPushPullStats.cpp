/*
 * Counts publishes, reads, saves and other operations and appends them as CSV rows to a log at a
 * fixed interval. The counting methods add to shared fields under _mutexStats; the timer thread
 * calls save_stats_data(), which turns them into a row, adds some of them to running totals and
 * starts the next interval at zero. Each row ends with values from the resource manager's queue
 * monitor, so the columns change with the queues. init_stats_collection() creates the log and the
 * timer and has to run before a row is written.
 */
#include "QoPushPullStats.h"

#include <syslog.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include "ResourceMgr.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_time_str.h"

namespace {

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ",";
        text += values[i];
    }
    return text;
}

}  // namespace

QoPushPullStats::QoPushPullStats()
    : _logHeader(true),
      _numPublish(0), _numGets(0), _numSaves(0), _numSubscriptions(0), _numClears(0), _numRegisters(0),
      _numUnRegisters(0),
      _numPublishTotal(0), _numGetsTotal(0), _numSavesTotal(0), _numClearsTotal(0),
      _startTime(0), _activeTime(0), _publishTime(0), _readTime(0) {
    syslog(LOG_INFO, "QoPushPullStats: Started...");
}

QoPushPullStats::~QoPushPullStats() {
    // Before any field goes: a row under way finishes, no other starts.
    _timerThread.stop();
}

void QoPushPullStats::init_stats_collection(std::shared_ptr<ResourceMgr> resources) {
    {
        std::lock_guard<std::mutex> lock(_mutexStats);
        resource_mgr = std::move(resources);
        _startTime = qo_pushpull_get_timestamp();
    }
    // A repeated call keeps the log and the timer, but takes the new resource manager and restarts
    // the interval's clock.
    if (!logger) {
        logger = std::make_shared<QoUtilLogFileManager>(ArchivePerDay);
        logger->setLogName(qo::path("/vum/data/logs/ppstat"), "ppstats.csv");
    }
    const std::string config = qo::path("/vum/data/pushpull_stats.cfg");
    if (DoesFileExist(config)) {
        std::ifstream file(config);
        std::stringstream text;
        text << file.rdbuf();
        // Text that does not begin with a number reads as 0, which leaves the timer off; without
        // the file the interval keeps the value it had.
        _interval_time = (int)strtol(text.str().c_str(), nullptr, 10);
    }
    if (_rowTimer != 0 || _interval_time <= 0) return;
    QoLoopTimers& timers = _timerThread.timers();
    const long intervalMs = _interval_time * 1000L;
    _rowTimer = timers.add("pp_stats", [this] { TimerCallBack(this); });
    timers.arm(_rowTimer, intervalMs, intervalMs);
    if (!_timerThread.start()) syslog(LOG_ERR, "PushPull Stats: Failed to create timer to save data!");
}

void QoPushPullStats::save_stats_data() {
    try {
        // Shared ownership keeps the monitor alive after the lock is released, so the queue query
        // and the file write below do not hold up the counting threads.
        std::shared_ptr<QoPushPullQueueMonitor> monitor;
        std::ostringstream row;
        bool header = false;
        {
            std::lock_guard<std::mutex> lock(_mutexStats);
            if (resource_mgr) monitor = resource_mgr->get_queue_monitor();
            const double now = qo_pushpull_get_timestamp();
            const double elapsed = now - _startTime;
            _numPublishTotal += _numPublish;
            _numGetsTotal += _numGets;
            _numSavesTotal += _numSaves;
            _numClearsTotal += _numClears;
            // Taken and cleared under the lock: a register that comes later sets the flag again
            // for the next row.
            header = _logHeader;
            _logHeader = false;

            std::string when;
            qo_get_time_str(when);
            char text[1024];
            // Active time is a percentage: 3 s active in 60 s gives 5. Averages are in
            // milliseconds: 0.5 s over 10 publishes gives 50. The tests for zero keep an idle
            // interval from dividing by zero.
            snprintf(text, sizeof text,
                     "%s, %f, %d, %d, %f, %d, %d, %f, %d, %d, %d, %d, %d, %d, %d, ", when.c_str(),
                     elapsed > 0 ? 100.0 * _activeTime / elapsed : 0.0, _numPublishTotal, _numPublish,
                     _numPublish ? 1000.0 * _publishTime / _numPublish : 0.0, _numGetsTotal, _numGets,
                     _numGets ? 1000.0 * _readTime / _numGets : 0.0, _numSavesTotal, _numSaves, _numClearsTotal,
                     _numClears, _numSubscriptions, _numRegisters, _numUnRegisters);
            row << text;

            // The totals are left out here, as they run on across rows.
            _numPublish = _numGets = _numSaves = _numSubscriptions = _numClears = _numRegisters = _numUnRegisters = 0;
            _activeTime = _publishTime = _readTime = 0;
            _startTime = qo_pushpull_get_timestamp();
        }
        std::vector<std::string> names;
        std::vector<std::string> values;
        if (monitor) monitor->getQueueNamesAndData(names, values);
        const std::string header_line =
            "UTC Time, Percent Active, Total Publishes, Publishes, Avg Pub Time, Total Reads, Reads, "
            "Avg Read Time, Total Saves, Saves, Total Clears, Clears, Subscriptions, Registers, Unregisters," +
            joined(names) + "\n";
        // Comparing the text also catches queue changes that did not set the flag. On the first
        // row _headerLine is empty, so the header goes only through setLogFileHeader().
        if (header || header_line != _headerLine) {
            logger->setLogFileHeader(header_line);
            logger->enableLogging();
            // The queues changed since the header of the current file: it gets the new header
            // too, so each row sits under its own queues' columns.
            if (!_headerLine.empty() && header_line != _headerLine) *logger << header_line;
            _headerLine = header_line;
        }
        *logger << row.str() << joined(values) << "\n";
    } catch (const std::exception& e) {
        // Caught here so that it does not escape into the timer thread. Counts already reset get
        // no row of their own but stay in the totals.
        syslog(LOG_ERR, "PushPull Stats: Exception during data logging: %s", e.what());
    }
}

void QoPushPullStats::inc_saves() {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numSaves;
}

void QoPushPullStats::countPublish(double seconds) {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numPublish;
    _publishTime += seconds;
}

void QoPushPullStats::countGet(double seconds) {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numGets;
    _readTime += seconds;
}

// Takes no lock itself: inc_saves() locks the same mutex, which is not recursive.
void QoPushPullStats::countSave() { inc_saves(); }

void QoPushPullStats::countSubscription() {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numSubscriptions;
}

void QoPushPullStats::countClear() {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numClears;
}

void QoPushPullStats::countRegister() {
    std::lock_guard<std::mutex> lock(_mutexStats);
    ++_numRegisters;
    // The new queue adds a column, so the next row sets the header again.
    _logHeader = true;
}

void QoPushPullStats::countUnregisters(int count) {
    std::lock_guard<std::mutex> lock(_mutexStats);
    _numUnRegisters += count;
}

void QoPushPullStats::addActiveTime(double seconds) {
    std::lock_guard<std::mutex> lock(_mutexStats);
    _activeTime += seconds;
}

void QoPushPullStats::TimerCallBack(void* value) {
    if (!value) {
        syslog(LOG_ERR, "PushPull Stats: Failed to call save function!");
        return;
    }
    static_cast<QoPushPullStats*>(value)->save_stats_data();
}
