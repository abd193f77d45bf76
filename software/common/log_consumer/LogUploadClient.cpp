/*
 * Sends one buffer at a time to one server: a serving thread does the network work while the
 * caller of send_file waits for the verdict. init builds the client, exec starts its thread and
 * connect_proxy_client opens the connection. send_file publishes the buffer as kOutgoingPending,
 * the Poll event writes it and moves on to kWaitingResp, and a Reply or Close event settles the
 * outcome through decide, which wakes the sender. The state and the buffer pointer are shared
 * under stateMutex, the connect flag under logsMutex.
 */
#include "LogUploadClient.h"

#include <syslog.h>

#include <chrono>

#include "LogConsumerShared.h"
#include "LogUploadReply.h"
#include "qo_settings.h"

using qo::http::Event;
using qo::http::HttpClient;
using qo::http::HttpConnection;

namespace {

// The address of the array, not its text, marks a connection: handle compares pointers, so both
// sides must use these same arrays.
const char kDataUploadConn[] = "DataServer";
const char kRelaySrvConn[] = "RelayServer";
const long kPollWaitMs = 2000;
const long kIdlePauseMs = 1000;

}  // namespace

LogUploadClient::LogUploadClient(servers serverType)
    : serverType_(serverType), tag_(serverType == kDataUploadSrv ? kDataUploadConn : kRelaySrvConn) {}

LogUploadClient::~LogUploadClient() { stopServing(); }

LogUploadClient::mongooseFileSendState LogUploadClient::currentState() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return state;
}

void LogUploadClient::makeServing() {
    // Both callers run stopServing first, so no thread still polls a client that is replaced here.
    serving_.reset(new Serving);
    serving_->client.reset(new HttpClient([this](HttpConnection& c, Event e) { return handle(c, e); }));
    syslog(LOG_INFO, "Mongoose server started.");
}

void LogUploadClient::init() {
    stopServing();
    makeServing();
    {
        // Done after stopServing, because close events of the old client can still change the
        // state through decide.
        std::lock_guard<std::mutex> lock(stateMutex);
        state = kNone;
        fileData = nullptr;
    }
    syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "LogConsumer client - DataUpLoad"
                                                     : "LogConsumer client - RelayServer");
}

void LogUploadClient::exec() {
    if (!serving_ || serving_->thread.joinable()) return;
    Serving* serving = serving_.get();
    // The thread gets the raw pointer and never reads serving_, which stopServing resets only
    // after joining the thread.
    serving->thread = HttpClient::startThread(serverType_ == kDataUploadSrv ? "lc_data_upload" : "lc_relay",
                                              [this, serving] { serve(serving); });
}

void LogUploadClient::terminate() {
    syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "Terminating LogConsumer client - DataUpLoad"
                                                     : "Terminating LogConsumer client - RelayServer");
    stopServing();
}

// The serving thread is joined before its client goes, so the client is never polled and
// destroyed at once; its connections' close events then run here.
void LogUploadClient::stopServing() {
    if (!serving_) return;
    // Set before the two wake-ups, since the thread may be in the poll or in the idle pause and
    // must find the flag whichever one ends.
    serving_->stop = true;
    serving_->client->wakeUp();
    {
        std::lock_guard<std::mutex> lock(idleMutex_);
        // Set under the lock so the notify cannot fall unnoticed between the thread's test of the
        // flag and its sleep.
        idleWakeUp_ = true;
    }
    idleWake_.notify_all();
    if (serving_->thread.joinable()) serving_->thread.join();
    // The close events take stateMutex and logsMutex on this thread, so no caller may hold either.
    serving_.reset();
}

void LogUploadClient::serve(Serving* serving) {
    while (!serving->stop) {
        if (serving->client->poll(static_cast<int>(qo::scaled(kPollWaitMs))) != 0) continue;
        // No connection yet: a connect or the stop ends the pause early.
        std::unique_lock<std::mutex> lock(idleMutex_);
        idleWake_.wait_for(lock, std::chrono::milliseconds(qo::scaled(kIdlePauseMs)),
                           [&] { return idleWakeUp_ || serving->stop; });
        // Cleared under the lock so that the next pause waits again; a wake-up that came before
        // the pause has ended it at once.
        idleWakeUp_ = false;
    }
}

void LogUploadClient::connect_proxy_client(const std::string& host, int port) {
    syslog(LOG_INFO, "Connecting to %s:%d", host.c_str(), port);
    // The first connect uses the client init made. Later ones drop client and thread, so the old
    // connection's close event has lowered the connect flag before the new attempt can raise it.
    if (connectedBefore_ || !serving_) {
        stopServing();
        makeServing();
        exec();
    }
    connectedBefore_ = true;
    // Both servers take plain TCP, port 443 as well.
    HttpConnection* connection = serving_->client->connect(host, port, false, const_cast<char*>(tag_));
    if (!connection) {
        syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "Data upload client connection failed"
                                                         : "Relay server client connection failed");
        setConnectFlag(false);
        return;
    }
    syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "Data upload client connection sent"
                                                     : "Relay server client connection sent");
    {
        std::lock_guard<std::mutex> lock(idleMutex_);
        idleWakeUp_ = true;
    }
    idleWake_.notify_all();
}

void LogUploadClient::setConnectFlag(bool value) {
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    (serverType_ == kDataUploadSrv ? logConsumerShared.dataUploadConnectDone
                                   : logConsumerShared.relayServerConnectDone) = value;
}

void LogUploadClient::decide(mongooseFileSendState outcome) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Only a send in progress takes an outcome, and the first one stands: after a 200 reply,
        // the close that follows does not turn kGoodResp into kBadResp. Once send_file is back at
        // kNone, a late outcome is dropped.
        if (state == kNone || state == kGoodResp || state == kBadResp) return;
        state = outcome;
        fileData = nullptr;
    }
    stateChanged_.notify_all();
}

bool LogUploadClient::send_file(const std::string& bytes, size_t length) {
    std::unique_lock<std::mutex> lock(stateMutex);
    // One send at a time: a second caller waits here, without a time limit, until the first has
    // put the state back to kNone.
    stateChanged_.wait(lock, [&] { return state == kNone; });
    state = kProcessing;
    // Only the address is kept, so the caller's string must stay unchanged until this method
    // returns. fileLength is capped at its size: 500 asked of 300 bytes sends 300.
    fileData = &bytes;
    fileLength = length < bytes.size() ? length : bytes.size();
    state = kOutgoingPending;
    lock.unlock();
    if (serving_) serving_->client->wakeUp();  // the next poll writes it
    lock.lock();

    // Woken by the reply or the close; the looks of a second each remain the upper bound.
    const auto deadline = std::chrono::steady_clock::now() + qo::scaled(std::chrono::seconds(kSendLooks));
    // The condition is tested before the first sleep, so a reply that came while the lock was free
    // is not missed.
    const bool decided =
        stateChanged_.wait_until(lock, deadline, [&] { return state == kGoodResp || state == kBadResp; });
    if (!decided) syslog(LOG_INFO, "Timeout for send. serverType = %d", static_cast<int>(serverType_));
    const bool good = decided && state == kGoodResp;
    syslog(LOG_INFO, good ? "Good response for send" : "Bad response for send");
    // The verdict is already copied into good; this frees the client for the next sender, which
    // the notify below wakes.
    state = kNone;
    fileData = nullptr;
    lock.unlock();
    stateChanged_.notify_all();
    return good;
}

int LogUploadClient::handle(HttpConnection& connection, Event event) {
    if (!connection.tag()) {
        syslog(LOG_WARNING, "Bad Param - connection_param");
        return 0;
    }
    if (connection.tag() != tag_) {
        syslog(LOG_DEBUG, "Event from unknown connection");
        return 0;
    }
    switch (event) {
    case Event::Poll: {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (state == kOutgoingPending && fileData) {
            syslog(LOG_DEBUG, "Writing file to mg_write");
            // Changed before the write so that later polls do not send the file again. The lock is
            // held through the write, so send_file cannot time out and give the buffer back while
            // it is being read.
            state = kWaitingResp;
            const size_t written = connection.write(fileData->data(), fileLength);
            syslog(LOG_DEBUG, "mg_write returned %d, file length is %d", static_cast<int>(written),
                   static_cast<int>(fileLength));
        }
        return 0;
    }
    case Event::Connect:
        syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "Connect event from data upload srv"
                                                         : "Connect event from relay srv");
        setConnectFlag(true);
        return 1;
    case Event::Request:
        return 1;
    case Event::Reply: {
        syslog(LOG_DEBUG, "Response event");
        const qo::http::HttpMessage& reply = connection.reply();
        switch (judgeUploadReply(reply)) {
        case LogUploadVerdict::kNoStatus:
            syslog(LOG_INFO, "Invalid URI in server response");
            decide(kBadResp);
            break;
        case LogUploadVerdict::kGood:
            syslog(LOG_INFO, "Got 200 good resp from server");
            decide(kGoodResp);
            break;
        case LogUploadVerdict::kBadLength:
            // A length no reply can have: the server's word on the file is not to be trusted.
            syslog(LOG_INFO, "Got 200 with a bad Content-Length from server: %s", reply.header("Content-Length"));
            decide(kBadResp);
            break;
        case LogUploadVerdict::kBadCode:
            syslog(LOG_INFO, "Got bad code from server: %s %s", reply.uri.c_str(), reply.version.c_str());
            decide(kBadResp);
            break;
        }
        return 1;
    }
    case Event::Close:
        syslog(LOG_DEBUG, serverType_ == kDataUploadSrv ? "Data upload connection closed"
                                                         : "Relay server connection closed");
        // The flag goes down before the failure is published: the woken upload thread then
        // reconnects before its second attempt.
        setConnectFlag(false);
        decide(kBadResp);
        return 0;
    default:
        return 0;
    }
}
