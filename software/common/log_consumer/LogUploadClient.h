// One server's upload connection: an HTTP client with a serving thread of its own that polls
// it, carrying one request at a time and turning the server's reply (or the connection's
// close) into the outcome the upload thread waits for.
//
// Threads: the upload thread calls init, exec, connect, send_file and terminate; the serving
// thread runs the client's events. A reconnect stops and joins the serving thread before the
// next one starts, so no old thread ever polls a server the object no longer owns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_client.h"
#include "log_consumer_types.h"

class LogUploadClient {
public:
    enum mongooseFileSendState { kNone = 0, kProcessing, kOutgoingPending, kWaitingResp, kGoodResp, kBadResp };

    // The upper bound of one attempt without reply or close, in one-second looks.
    static constexpr int kSendLooks = 181;

    explicit LogUploadClient(servers serverType);
    ~LogUploadClient();
    LogUploadClient(const LogUploadClient&) = delete;
    LogUploadClient& operator=(const LogUploadClient&) = delete;

    // Makes the client (state kNone); exec starts its serving thread; terminate stops it.
    void init();
    void exec();
    void terminate();

    // Opens, or reopens (over a new client and serving thread), the connection. The
    // server's connection flag turns true only at the connect event.
    void connect_proxy_client(const std::string& host, int port);

    // Hands the first `length` bytes over and waits for the reply or the close (at most
    // kSendLooks seconds): true for a reply the server took the file with (LogUploadReply.h).
    // The bytes must stay until it returns.
    bool send_file(const std::string& bytes, size_t length);

    servers serverType() const { return serverType_; }
    mongooseFileSendState currentState();

private:
    struct Serving {
        std::unique_ptr<qo::http::HttpClient> client;
        std::atomic<bool> stop{false};
        std::thread thread;
    };

    int handle(qo::http::HttpConnection& connection, qo::http::Event event);
    void serve(Serving* serving);
    void makeServing();
    void stopServing();
    void setConnectFlag(bool value);
    // Ends a request under way with that outcome; a decided outcome stays.
    void decide(mongooseFileSendState outcome);

    const servers serverType_;
    const char* const tag_;  // the connections' tag: "DataServer" or "RelayServer"
    std::unique_ptr<Serving> serving_;  // upload thread only
    bool connectedBefore_ = false;      // upload thread only

    std::mutex idleMutex_;
    std::condition_variable idleWake_;  // a serving thread's pause while it has no connection
    bool idleWakeUp_ = false;           // guarded by idleMutex_

    std::mutex stateMutex;
    std::condition_variable stateChanged_;
    mongooseFileSendState state = kNone;  // guarded by stateMutex
    const std::string* fileData = nullptr;  // guarded by stateMutex; set while a request is pending
    size_t fileLength = 0;                  // guarded by stateMutex
};
