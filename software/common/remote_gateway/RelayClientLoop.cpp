/*
 * Drives a set of WebConnection objects from one poll thread. While the gate agrees, a pass runs
 * their routines, then polls the HTTP client, whose events come back through handle() to the
 * connection that owns the socket. listLock_ guards the list, wakeLock_ the wake-up and stop
 * flags. The loop only borrows the connections, so the gateway stops it and removes a connection
 * before destroying that connection.
 */
#include "RelayClientLoop.h"

#include "WebConnection.h"
#include "qo_settings.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {
constexpr int kPollMs = 250;
constexpr long kTickMs = 1000;
}  // namespace

RelayClientLoop::RelayClientLoop(Gate gate) : gate_(std::move(gate)) {
    client_.reset(new qo::http::HttpClient(
        [this](qo::http::HttpConnection& connection, qo::http::Event event) { return handle(connection, event); }));
}

RelayClientLoop::~RelayClientLoop() {
    // No connection wakes this loop once it is gone: each one's wake-up is taken away, which
    // waits for a wake-up running on another thread.
    for (WebConnection* connection : snapshot()) connection->SetWakeUp(nullptr);
    Stop();
    // The client reports the close of every connection still open to the handler, which
    // still needs the list.
    std::unique_ptr<qo::http::HttpClient> client(client_.release());
    // client_ is already empty here, so a Wake() during the close reports finds no client instead
    // of one being destroyed.
    client.reset();
}

void RelayClientLoop::Add(WebConnection* connection) {
    {
        std::lock_guard<std::mutex> guard(listLock_);
        if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end())
            connections_.push_back(connection);
    }
    // Done for a connection already listed too. When the gateway rebuilds its loop, this moves the
    // connection over to the new client.
    connection->SetClient(client_.get());
    connection->SetWakeUp([this] { Wake(); });
}

void RelayClientLoop::Remove(WebConnection* connection) {
    connection->SetWakeUp(nullptr);
    std::lock_guard<std::mutex> guard(listLock_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
}

// Copies the pointers so the connection routines run without listLock_, which handle() takes for
// itself. The copy keeps nothing alive: Remove() does not wait for a pass that already holds one.
std::vector<WebConnection*> RelayClientLoop::snapshot() {
    std::lock_guard<std::mutex> guard(listLock_);
    return connections_;
}

// listLock_ stays held during the owner's callback, so Remove() waits for a running event, and a
// callback must not call Add() or Remove().
int RelayClientLoop::handle(qo::http::HttpConnection& connection, qo::http::Event event) {
    std::lock_guard<std::mutex> guard(listLock_);
    WebConnection* owner = nullptr;
    for (WebConnection* c : connections_) {
        if (c->Owns(&connection)) {
            owner = c;
            break;
        }
    }
    if (owner == nullptr) return 0;
    switch (event) {
        case qo::http::Event::Poll: return owner->EventMgPoll(connection);
        case qo::http::Event::Connect: owner->EventConnected(connection); return 1;
        case qo::http::Event::Reply: owner->EventReplyReceived(connection); return 1;
        case qo::http::Event::Close:
            syslog(LOG_DEBUG, "ClientEventHandler(): MG_CLOSE event: errno %d", errno);
            owner->EventClosed();
            return 0;
        default: return 0;
    }
}

// The poll thread may be asleep on wakeCv_ or inside the client's poll, so both are woken.
void RelayClientLoop::Wake() {
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        woken_ = true;
    }
    wakeCv_.notify_all();
    if (qo::http::HttpClient* client = client_.get()) client->wakeUp();
}

void RelayClientLoop::pollLoop() {
    while (!stop_) {
        // No gate counts as open. A closed gate skips only the routines; polling goes on, so open
        // connections still get their events.
        if (!gate_ || gate_()) {
            for (WebConnection* c : snapshot()) c->ConnectionRoutine();
        }
        const int open = client_->poll(kPollMs);
        if (open == 0) {
            // Nothing open: pause, unless a request is raised meanwhile.
            std::unique_lock<std::mutex> guard(wakeLock_);
            wakeCv_.wait_for(guard, std::chrono::milliseconds(kPollMs), [this] { return woken_ || stop_; });
        }
        std::lock_guard<std::mutex> guard(wakeLock_);
        // A wake-up landing just before this loses no request, since the next pass starts with the
        // routines.
        woken_ = false;
    }
}

void RelayClientLoop::Tick() {
    for (WebConnection* c : snapshot()) c->ConnectionPeriodicTimeout();
}

// Without the ticker, the owner has to call Tick() itself, as the gateway does from
// TickConnections().
void RelayClientLoop::Start(bool withTicker) {
    if (running_) return;
    stop_ = false;
    running_ = true;
    poller_ = qo::http::HttpClient::startThread("ClientPoll", [this] { pollLoop(); });
    if (withTicker) {
        QoLoopTimers& timers = ticker_.timers();
        if (tickTimer_ == 0) tickTimer_ = timers.add("ClientTick", [this] { Tick(); });
        timers.arm(tickTimer_, qo::scaled(kTickMs), qo::scaled(kTickMs));
        ticker_.start();
    }
}

// Setting stop_ under wakeLock_ keeps the pause from missing it. Must not run on the poll thread,
// which would join itself; a second call finds nothing to join.
void RelayClientLoop::Stop() {
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        stop_ = true;
    }
    wakeCv_.notify_all();
    if (client_) client_->wakeUp();
    if (poller_.joinable()) poller_.join();
    ticker_.stop();
    running_ = false;
}
