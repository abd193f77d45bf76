// The HTTP kit's client of the remote gateway with the thread that polls it: the kit's events
// go to the WebConnection whose connection they concern, and while the gate allows it (the
// tunnel is up) every pass lets each connection start the connect it wants. A request raised
// on a connection wakes the poll at once.
#pragma once

#include "http_client.h"
#include "qo_timer_thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WebConnection;

class RelayClientLoop {
public:
    // Whether connects may start now; null: always.
    using Gate = std::function<bool()>;

    explicit RelayClientLoop(Gate gate = nullptr);
    ~RelayClientLoop();  // Stop()
    RelayClientLoop(const RelayClientLoop&) = delete;
    RelayClientLoop& operator=(const RelayClientLoop&) = delete;

    qo::http::HttpClient* Client() { return client_.get(); }

    // Connections take part from Add until Remove; Remove returns once no event is being
    // handed to the connection, so it may then be destroyed.
    void Add(WebConnection* connection);
    void Remove(WebConnection* connection);

    // Starts the poll thread ("ClientPoll"); with withTicker also a thread that gives every
    // connection its one-second tick (divided by QO_TIME_SCALE), for users without a timer.
    void Start(bool withTicker);
    // Ends the threads (the poll thread after its current poll) and closes every connection.
    void Stop();
    bool Running() const { return running_; }

    // The one-second tick of every connection.
    void Tick();
    // Ends the poll's wait and the idle pause at once.
    void Wake();

private:
    int handle(qo::http::HttpConnection& connection, qo::http::Event event);
    void pollLoop();
    std::vector<WebConnection*> snapshot();

    Gate gate_;
    std::unique_ptr<qo::http::HttpClient> client_;
    std::mutex listLock_;  // held while an event is handed on
    std::vector<WebConnection*> connections_;
    std::mutex wakeLock_;
    std::condition_variable wakeCv_;
    bool woken_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread poller_;
    QoTimerThread ticker_{"ClientTick"};  // runs tickTimer_ when started with the ticker
    QoLoopTimers::Id tickTimer_ = 0;
};
