// The gateway's client end of one keep-alive HTTP connection to the relay (or, for the
// internet test, to the ping host) on the HTTP kit. It owns the connection state machine, the
// connect and response time-outs, retry and back-off, the request text, the reply record and
// the exchange log; the kit owns the socket.
//
// Threads: the kit's poll thread calls ConnectionRoutine and the Event* entry points; a
// one-second timer calls ConnectionPeriodicTimeout; any thread may send. The send lock lets
// one exchange through at a time; the resource lock guards the state and is never held while
// a sender waits, nor is the send lock ever taken inside it.
#pragma once

#include "RgwHttpTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QoUtilLogFileManager;

namespace qo {
namespace http {
class HttpClient;
class HttpConnection;
}  // namespace http
}  // namespace qo

class WebConnection {
public:
    enum State { kIdle = 0, kConnecting = 1, kAwaitingReply = 2, kConnected = 3 };
    // Content kind of a request; JSON is the only one.
    static constexpr int kContentJson = 0;
    // The attempt counter's value when made: the relay counts as down above 7.
    static constexpr int kStartAttempts = 8;
    // Seconds a reply may take, whatever the parameters say.
    static constexpr int kResponseSeconds = 24;

    WebConnection(qo::http::HttpClient* client, const CONN_PARAM_S& parameters);
    ~WebConnection();
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // Replaces the parameters (times kept in whole seconds); the next connect uses them.
    void UpdateConnectionParams(const CONN_PARAM_S& parameters);
    // The kit client that connects are asked of (the gateway replaces it with a new client).
    void SetClient(qo::http::HttpClient* client);
    // Called whenever a request is raised, so the poll thread starts it at once.
    void SetWakeUp(std::function<void()> wakeUp);
    // The exchange log (rgw.log): entries are written for exchanges that got a reply.
    void SetExchangeLog(bool enabled, std::shared_ptr<QoUtilLogFileManager> log);
    bool HasExchangeLog() const;

    // One blocking exchange under the send lock: the request line ("POST /path HTTP/1.1") and,
    // unless body is null, the body are set, the request is sent and the reply record filled.
    // A null body sends what the previous request left. Nothing is returned: the record holds
    // the outcome (untouched when no reply came).
    void SendHTTPRequest(const std::string& requestLine, const std::string* body, HTTP_RSP_STR* reply,
                         int contentKind = kContentJson);

    // The gateway is stopping: its timers, which count the next try, the time-outs and the
    // back-off, have ended, so a request waiting in SendHTTPRequest would wait for ever. It
    // ends at once as one that got no reply (one not yet sent never goes out), and every
    // request after it returns at once. Final: the connection goes with the threads that send on it.
    void Cancel();

    // ---- Poll thread ----
    // Starts a connect when one is wanted and allowed.
    void ConnectionRoutine();
    bool Owns(const qo::http::HttpConnection* connection) const;
    int EventMgPoll(qo::http::HttpConnection& connection);
    void EventConnected(qo::http::HttpConnection& connection);
    void EventReplyReceived(qo::http::HttpConnection& connection);
    void EventClosed();

    // ---- One-second tick ----
    void ConnectionPeriodicTimeout();

    // ---- What the gateway reads and sets directly ----
    int GetState() const;
    bool IsBackingOff() const;
    int GetAttempts() const;
    void SetAttempts(int attempts);
    std::string GetHost() const;
    void SetHost(const std::string& host);
    // Asks for a connect with nothing to send (the internet test).
    void RaiseSendPending();
    // Asks the poll thread to drop the connection.
    void RaiseReset();
    // The complete request text last sent.
    std::string LastRequest() const;

    // Makes the folder of the exchange log under the root (every missing level) and a log
    // manager for rgw.log in it, logging switched on.
    static std::shared_ptr<QoUtilLogFileManager> MakeExchangeLog();

private:
    void backOffAfterFailedConnects();
    void lockTrace(const char* operation, int line) const;
    void unlockTrace(const char* operation, int line) const;
    void wake();
    void writeExchangeLog(const std::string& request, const HTTP_RSP_STR& reply);

    mutable std::mutex sendLock_;  // "hSendmutex"
    mutable std::mutex resLock_;   // "ConnResMutex"
    std::condition_variable changed_;

    // Guarded by resLock_.
    qo::http::HttpClient* client_ = nullptr;
    qo::http::HttpConnection* handle_ = nullptr;
    State state_ = kIdle;
    bool sendPending_ = false;
    bool backingOff_ = false;
    bool resetRequested_ = false;
    uint64_t requestSerial_ = 0;  // counts raised requests
    uint64_t resetSerial_ = 0;    // the request a reset was raised after
    bool connectStarted_ = false;  // a connect began since the pending request was raised
    bool replied_ = false;         // a reply came for the request last raised
    bool cancelled_ = false;       // Cancel: no request waits any more
    int attempts_ = kStartAttempts;
    int countdown_ = 0;
    int responseTimer_ = 0;
    std::string requestLine_, headers_, body_, requestText_;
    HTTP_RSP_STR* reply_ = nullptr;
    int localPort_ = 0;
    CONN_PARAM_S params_;  // times in whole seconds
    CONN_PARAM_S paramsMs_;  // as given
    // The wake-up runs under wakeLock_, and SetWakeUp waits for it: a client loop that
    // takes its wake-up away (being destroyed) is never called after.
    mutable std::mutex wakeLock_;
    std::function<void()> wakeUp_;  // guarded by wakeLock_
    bool logEnabled_ = false;
    std::shared_ptr<QoUtilLogFileManager> log_;
};
