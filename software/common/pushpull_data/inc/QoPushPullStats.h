// The broker statistics (option -l): counts and handling times of the requests, and per
// monitored queue the messages, saves and depths, written as one CSV row per interval to
// /vum/data/logs/ppstat/ppstats.csv (a new file every UTC day, the old one packed).
//
// The request thread counts; the statistics thread writes a row at each interval and resets
// the interval's values. Every counter and time sum is guarded by _mutexStats.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "QoPushPullSaveCounter.h"
#include "qo_log_file_manager.h"
#include "qo_timer_thread.h"

class ResourceMgr;

class QoPushPullStats : public QoPushPullSaveCounter {
public:
    QoPushPullStats();
    ~QoPushPullStats() override;  // stops and joins the statistics thread
    QoPushPullStats(const QoPushPullStats&) = delete;
    QoPushPullStats& operator=(const QoPushPullStats&) = delete;

    // Starts the rows: the interval from /vum/data/pushpull_stats.cfg (default 3600 s; 0 or
    // no number: no rows). On the request thread.
    void init_stats_collection(std::shared_ptr<ResourceMgr> resources);
    // Writes one row and starts a new interval.
    void save_stats_data();
    // The timer's function, its value the statistics object: one row (a null value is logged).
    static void TimerCallBack(void* value);

    // Counting, by the request thread.
    void inc_saves() override;  // a saved file written (the data tree's save)
    void countPublish(double seconds);
    void countGet(double seconds);
    void countSave();
    void countSubscription();
    void countClear();
    void countRegister();  // also rebuilds the header with the next row
    void countUnregisters(int count);
    void addActiveTime(double seconds);

private:
    std::shared_ptr<ResourceMgr> resource_mgr;
    std::shared_ptr<QoUtilLogFileManager> logger;

    std::mutex _mutexStats;  // guards every field below down to _readTime
    bool _logHeader;
    int _numPublish, _numGets, _numSaves, _numSubscriptions, _numClears, _numRegisters, _numUnRegisters;
    int _numPublishTotal, _numGetsTotal, _numSavesTotal, _numClearsTotal;
    double _startTime;
    double _activeTime, _publishTime, _readTime;

    // The header line last given to the logger, "" before the first row (statistics thread).
    std::string _headerLine;

    // The statistics thread: one row each interval (request thread only; 0 until started).
    int _interval_time = 3600;  // seconds between rows (request thread)
    QoLoopTimers::Id _rowTimer = 0;
    QoTimerThread _timerThread{"pp_stats"};
};
