/*
 * Carries one HTTP request at a time to a server and hands back its reply, through a connection
 * state shared by the requesting threads and the thread that polls the HTTP client.
 * SendHTTPRequest stores the request, wakes the client loop and waits on changed_.
 * ConnectionRoutine then connects, EventMgPoll writes the text and EventReplyReceived fills the
 * caller's reply. ConnectionPeriodicTimeout drives one countdown, in seconds, for the connect,
 * retry, reply and back-off times. resLock_ guards the state, while sendLock_ keeps a second
 * request out until the first has ended.
 */
#include "WebConnection.h"

#include "http_client.h"
#include "qo_log_file_manager.h"
#include "qo_log_redact.h"
#include "qo_settings.h"
#include "qo_time_str.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPort = 80;  // the relay is reached on port 80 whatever port is configured
constexpr long kWaitStepMs = 200;

// Whole-number division: 2500 ms becomes 2 s, and 900 ms becomes 0, which
// ConnectionPeriodicTimeout takes as no countdown running.
void toSeconds(CONN_PARAM_S& p) {
    p.connectTimeout /= 1000;
    p.respTimeout /= 1000;
    p.backOffTime /= 1000;
    p.connectRetryPeriod /= 1000;
}

}  // namespace

// Resource-lock traces of the event entry points and the connect step.
#define RES_LOCK(name)                                   \
    std::unique_lock<std::mutex> guard(resLock_);        \
    lockTrace(name, __LINE__)
// Writes the trace only. The lock is released when guard leaves its scope, so the line is logged
// while the lock is still held.
#define RES_UNLOCK_TRACE(name) unlockTrace(name, __LINE__)

WebConnection::WebConnection(qo::http::HttpClient* client, const CONN_PARAM_S& parameters) : client_(client) {
    // Two copies are kept: milliseconds for the wait bound in SendHTTPRequest, seconds for the
    // countdown.
    paramsMs_ = parameters;
    params_ = parameters;
    toSeconds(params_);
}

WebConnection::~WebConnection() {
    // A running exchange ends first.
    { std::lock_guard<std::mutex> wait(sendLock_); }
    { std::lock_guard<std::mutex> wait(resLock_); }
}

void WebConnection::UpdateConnectionParams(const CONN_PARAM_S& parameters) {
    // Copied under the resource lock: a connect on the poll thread reads the host.
    std::lock_guard<std::mutex> guard(resLock_);
    paramsMs_ = parameters;
    params_ = parameters;
    toSeconds(params_);
}

// With a null client ConnectionRoutine starts no connect, and a pending request stays pending.
void WebConnection::SetClient(qo::http::HttpClient* client) {
    std::lock_guard<std::mutex> guard(resLock_);
    client_ = client;
}

// Because wake() calls the function under the same lock, the old function is no longer running
// once this returns. The function itself must not call SetWakeUp, or it would lock against itself.
void WebConnection::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard<std::mutex> guard(wakeLock_);
    wakeUp_ = std::move(wakeUp);
}

void WebConnection::SetExchangeLog(bool enabled, std::shared_ptr<QoUtilLogFileManager> log) {
    std::lock_guard<std::mutex> guard(resLock_);
    logEnabled_ = enabled;
    // A null log leaves the present one in place, so logging can be switched on or off without
    // passing the log again.
    if (log) log_ = std::move(log);
}

bool WebConnection::HasExchangeLog() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return log_ != nullptr;
}

void WebConnection::lockTrace(const char* operation, int line) const {
    if (qo::logWanted(LOG_INFO)) syslog(LOG_INFO, "Connection resource mutex lock func %s line %d", operation, line);
}

void WebConnection::unlockTrace(const char* operation, int line) const {
    if (qo::logWanted(LOG_INFO))
        syslog(LOG_INFO, "Connection resource mutex unlock func %s line %d", operation, line);
}

void WebConnection::wake() {
    // Called under the lock, not on a copy: a copy could wake a client loop that the ping
    // thread destroyed meanwhile (a new network rebuilds the client).
    std::lock_guard<std::mutex> guard(wakeLock_);
    if (wakeUp_) wakeUp_();
}

void WebConnection::ConnectionRoutine() {
    {
        // A first look without lock traces, so a call with nothing to do logs nothing. The lock is
        // released in between, hence the same test again below.
        std::lock_guard<std::mutex> peek(resLock_);
        if (state_ != kIdle || !sendPending_ || backingOff_ || client_ == nullptr) return;
    }
    RES_LOCK("ConnectionRoutine");
    if (state_ != kIdle || !sendPending_ || backingOff_ || client_ == nullptr) {
        RES_UNLOCK_TRACE("ConnectionRoutine");
        return;
    }
    syslog(LOG_INFO, "Connecting to the Server %s port : %d", params_.host.c_str(), params_.port);
    state_ = kConnecting;
    countdown_ = params_.connectTimeout;
    connectStarted_ = true;
    // Called with resLock_ held, which is not recursive: the client must not call the event
    // methods from inside connect.
    handle_ = client_->connect(params_.host, kPort, false, this);
    if (handle_ == nullptr) {
        // No connection could even be begun (the host does not resolve): counted like a
        // refused connect, so retry and back-off apply.
        ++attempts_;
        // state_ stays kConnecting, so the end of this countdown counts once more and either
        // returns to idle or backs off.
        countdown_ = params_.connectRetryPeriod;
        syslog(LOG_INFO, "Port %d: Connection with %s Closed, Connection Retry Attempt = %d", localPort_,
               params_.host.c_str(), attempts_);
    }
    changed_.notify_all();
    RES_UNLOCK_TRACE("ConnectionRoutine");
}

bool WebConnection::Owns(const qo::http::HttpConnection* connection) const {
    std::lock_guard<std::mutex> guard(resLock_);
    // handle_ is null while there is no connection, so a null argument would match it without the
    // first test.
    return connection != nullptr && handle_ == connection;
}

// A reset goes before a pending send. Returns 1 when a reset was taken, otherwise 0.
int WebConnection::EventMgPoll(qo::http::HttpConnection& connection) {
    {
        std::lock_guard<std::mutex> peek(resLock_);
        if (!resetRequested_ && !(sendPending_ && state_ == kConnected)) return 0;
    }
    RES_LOCK("EventMgPoll");
    if (resetRequested_) {
        // Example: a reset raised at serial 5 drops the pending request 5, while request 6, raised
        // before this poll, stays pending.
        resetRequested_ = false;
        // A request raised after the reset was asked for is kept for the next connection.
        if (requestSerial_ <= resetSerial_) sendPending_ = false;
        // Idle before the connection closes, so that EventClosed sees an ordinary close and counts
        // no failed attempt.
        state_ = kIdle;
        changed_.notify_all();
        RES_UNLOCK_TRACE("EventMgPoll");
        return 1;
    }
    if (sendPending_ && state_ == kConnected) {
        // The text is empty after RaiseSendPending, which wants a connection only: nothing is
        // written and the state stays kConnected.
        if (!requestText_.empty()) {
            state_ = kAwaitingReply;
            countdown_ = responseTimer_;
            const int written = connection.printf("%s", requestText_.c_str());
            if (qo::logWanted(LOG_INFO)) {
                const std::string shown = qo_redact::forLog(requestText_);
                syslog(LOG_INFO, "RGW: Port %d: sending data of length %d - %s", localPort_, written, shown.c_str());
                std::printf("RGW: Port %d: sending data of length %d - %s\n", localPort_, written, shown.c_str());
                std::fflush(stdout);
            }
        }
        sendPending_ = false;
        changed_.notify_all();
    }
    RES_UNLOCK_TRACE("EventMgPoll");
    return 0;
}

void WebConnection::EventConnected(qo::http::HttpConnection& connection) {
    RES_LOCK("EventConnected");
    localPort_ = connection.localPort();
    syslog(LOG_INFO, "Port %d: Connected to the Server %s", localPort_, params_.host.c_str());
    state_ = kConnected;
    backingOff_ = false;
    // Stops the connect time-out, which would otherwise expire on an open connection.
    countdown_ = 0;
    attempts_ = 0;
    changed_.notify_all();
    RES_UNLOCK_TRACE("EventConnected");
}

void WebConnection::EventReplyReceived(qo::http::HttpConnection& connection) {
    RES_LOCK("EventReplyReceived");
    // A reply that comes after the time-out finds the state idle and is dropped.
    if (handle_ == nullptr || state_ != kAwaitingReply) {
        RES_UNLOCK_TRACE("EventReplyReceived");
        return;
    }
    if (reply_ != nullptr) {
        const qo::http::HttpMessage& message = connection.reply();
        // For a reply the client leaves the status code in uri and the reason in version.
        reply_->codeText = message.uri;
        reply_->code = (int)std::strtol(message.uri.c_str(), nullptr, 10);
        reply_->reason = message.version;
        const size_t length = std::min(message.contentLength, message.content.size());
        const size_t nul = message.content.find('\0');
        // The body ends at the shortest of the announced length, the bytes present and the first
        // NUL. With 10 announced and "abc", a NUL and "def" present, it is "abc", while bodyLength
        // stays 10. Without a NUL, find gives npos, which shortens nothing.
        reply_->body = message.content.substr(0, std::min(length, nul));
        reply_->bodyLength = (int)message.contentLength;
        reply_->remaining = responseTimer_;
        responseTimer_ = 0;
    }
    replied_ = true;
    state_ = kConnected;
    countdown_ = 0;
    backingOff_ = false;
    changed_.notify_all();
    RES_UNLOCK_TRACE("EventReplyReceived");
}

// The state at the close decides its meaning: a failed connect, a lost reply or an ordinary end.
// In the last case a pending send survives and ConnectionRoutine connects again for it.
void WebConnection::EventClosed() {
    RES_LOCK("EventClosed");
    if (state_ == kConnecting) {
        // A refused connect counts here and again when the retry countdown ends. From 0 the count
        // runs 1, 2 for the first refusal and 3, 4 for the second, which then backs off.
        ++attempts_;
        countdown_ = params_.connectRetryPeriod;
        syslog(LOG_INFO, "Port %d: Connection with %s Closed, Connection Retry Attempt = %d", localPort_,
               params_.host.c_str(), attempts_);
        // A connect time-out counted once before its late close shifts the count by one:
        // refused connects then reach the multiples of 4 here, and the connection would never
        // back off. It backs off whenever the count reaches one.
        if (attempts_ % 4 == 0) {
            backOffAfterFailedConnects();
        }
    } else if (state_ == kAwaitingReply) {
        // The send flag was cleared when the text was written, so going idle ends the sender's
        // wait with no reply filled in. The back-off lasts 5 ticks.
        backingOff_ = true;
        state_ = kIdle;
        countdown_ = 5;
        syslog(LOG_INFO,
               "Port %d: Connection with %s Closed while Sending. Going to Backoff, Connection Retry Attempt = %d",
               localPort_, params_.host.c_str(), attempts_);
    } else {
        state_ = kIdle;
        syslog(LOG_INFO, "Port %d: Connection with %s Closed, Connection Retry Attempt = %d", localPort_,
               params_.host.c_str(), attempts_);
    }
    localPort_ = 0;
    handle_ = nullptr;
    changed_.notify_all();
    RES_UNLOCK_TRACE("EventClosed");
}

// Under resLock_: every fourth failed connect, no send is kept and the next try waits the
// back-off time.
void WebConnection::backOffAfterFailedConnects() {
    // With no send pending and the state idle, the wait in SendHTTPRequest ends and its caller
    // gets no reply.
    sendPending_ = false;
    state_ = kIdle;
    countdown_ = params_.backOffTime;
    backingOff_ = true;
    syslog(LOG_DEBUG, "Port %d: Unable to Connect to Server. Backing Off for %d sec", localPort_, params_.backOffTime);
}

void WebConnection::ConnectionPeriodicTimeout() {
    std::lock_guard<std::mutex> guard(resLock_);
    // Runs beside countdown_ so that EventReplyReceived can report how many seconds were left.
    if (state_ == kAwaitingReply && responseTimer_ > 0) --responseTimer_;
    if (countdown_ <= 0) return;
    // A countdown of 3 expires on the third call; 0 means none is running.
    if (--countdown_ > 0) return;
    if (backingOff_) {
        backingOff_ = false;
        syslog(LOG_DEBUG, "Port %d: BackOff timer Expired", localPort_);
    } else if (state_ == kConnecting) {
        // Steps of 4 keep the count bounded without moving its place in the cycle: 101 becomes 97,
        // then 98, just as 102 would leave the remainder 2.
        if (attempts_ > 100) attempts_ -= 4;
        ++attempts_;
        if (attempts_ % 4 != 0) {
            state_ = kIdle;
            countdown_ = params_.connectRetryPeriod;
            syslog(LOG_DEBUG, "Port %d: Unable to Connect to Server. Reconnecting", localPort_);
        } else {
            backOffAfterFailedConnects();
        }
    } else if (state_ == kAwaitingReply) {
        sendPending_ = false;
        state_ = kIdle;
        countdown_ = params_.backOffTime;
        backingOff_ = true;
        // The connection is still open: the reset lets the poll thread give it up, and the serial
        // spares a request raised after this point.
        resetRequested_ = true;
        resetSerial_ = requestSerial_;
        syslog(LOG_DEBUG, "Port %d: Server not responding to request - Backing Off for %d sec", localPort_,
               params_.backOffTime);
    }
    changed_.notify_all();
}

// Blocks until the exchange ends, fails or is cancelled. The outcome shows only in reply, which is
// left untouched when no reply came, so the caller has to prepare it beforehand.
void WebConnection::SendHTTPRequest(const std::string& requestLine, const std::string* body, HTTP_RSP_STR* reply,
                                    int /*contentKind*/) {
    std::lock_guard<std::mutex> send(sendLock_);
    {
        std::lock_guard<std::mutex> guard(resLock_);
        if (cancelled_) return;
        requestLine_ = requestLine;
        if (body != nullptr) body_ = *body;
        headers_ += "Host: " + params_.host + "\r\n";
        headers_ += "Content-Type: application/json\r\n";
        headers_ += "connection: Keep-Alive\r\n";
        headers_ += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
        reply_ = reply;
        requestText_ = requestLine_ + "\r\n" + headers_ + "\r\n" + body_;
        headers_.clear();
        responseTimer_ = kResponseSeconds;
        sendPending_ = true;
        ++requestSerial_;
        connectStarted_ = false;
        replied_ = false;
    }
    // resLock_ is already released here, so the woken code can take it.
    wake();

    // The wait ends when the exchange does; the 200-ms step only bounds a missed wake-up. A
    // request that no connect has picked up within the back-off, connect and response times
    // (counted after any back-off) is withdrawn, so it never goes out later.
    std::unique_lock<std::mutex> guard(resLock_);
    // For example 60000, 10000 and 30000 ms give 100000 ms before scaling.
    const auto bound = std::chrono::milliseconds(
        qo::scaled((long)paramsMs_.backOffTime + paramsMs_.connectTimeout + paramsMs_.respTimeout));
    auto since = std::chrono::steady_clock::now();
    while (state_ == kConnecting || state_ == kAwaitingReply || sendPending_) {
        if (cancelled_) {
            sendPending_ = false;
            syslog(LOG_INFO, "RGW: stopping: the request to the relay withdrawn");
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        // The clock restarts while anything is under way. Once a connect has begun, failed
        // attempts or the reply time-out end the wait instead of this bound.
        if (backingOff_ || connectStarted_ || state_ != kIdle) {
            since = now;
        } else if (now - since >= bound) {
            sendPending_ = false;
            syslog(LOG_ERR, "Port %d: No connection could be started. Request withdrawn", localPort_);
            break;
        }
        changed_.wait_for(guard, std::chrono::milliseconds(kWaitStepMs));
    }
    if (state_ == kConnected && replied_ && reply_ != nullptr) {
        const HTTP_RSP_STR got = *reply_;
        const std::string request = requestText_;
        const bool logIt = logEnabled_ && log_;
        // writeExchangeLog takes resLock_ itself and would deadlock if it were still held. The
        // copies made above are therefore what gets logged.
        guard.unlock();
        if (logIt) writeExchangeLog(request, got);
        if (qo::logWanted(LOG_INFO)) {
            const std::string shown = qo_redact::forLog(got.body);
            syslog(LOG_INFO, "RGW: Port %d: response receive of length %d - %s %s \r\n%s", localPort_,
                   got.bodyLength, got.codeText.c_str(), got.reason.c_str(), shown.c_str());
        }
        guard.lock();
        // The caller still receives the 5xx reply. The connection is given up by the reset, and
        // the next request waits out the back-off.
        if (got.code >= 500 && got.code <= 599) {
            countdown_ = params_.backOffTime;
            backingOff_ = true;
            resetRequested_ = true;
            resetSerial_ = requestSerial_;
            sendPending_ = false;
            state_ = kIdle;
            syslog(LOG_INFO, "Port %d: Server Error. Backing Off for %d sec", localPort_, params_.backOffTime);
        }
    }
    // The object belongs to the caller and may be gone after the return; a late reply then finds
    // null and writes nothing.
    reply_ = nullptr;
}

void WebConnection::Cancel() {
    std::lock_guard<std::mutex> guard(resLock_);
    cancelled_ = true;
    // Wakes a waiting sender at once instead of at its next 200-ms step.
    changed_.notify_all();
}

void WebConnection::writeExchangeLog(const std::string& request, const HTTP_RSP_STR& reply) {
    std::shared_ptr<QoUtilLogFileManager> log;
    {
        std::lock_guard<std::mutex> guard(resLock_);
        // The shared copy keeps the log alive if SetExchangeLog replaces it during the write.
        log = log_;
    }
    if (!log) return;
    // The request's body and the reply's body are shown as every log line shows them: secret
    // values (the registration pin among them) masked.
    std::string shownRequest = request;
    const size_t split = request.find("\r\n\r\n");
    if (split != std::string::npos) {
        // The 4 characters of the blank line stay with the headers, and only what follows is
        // masked.
        shownRequest = request.substr(0, split + 4) + qo_redact::forLog(request.substr(split + 4));
    }
    std::string now;
    qo_get_time_str(now);
    std::string entry = now + "\n" + shownRequest + "\r\n" + reply.codeText + reply.reason +
                        qo_redact::forLog(reply.body) + "\n=====================\n";
    *log << entry;
}

int WebConnection::GetState() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return state_;
}

bool WebConnection::IsBackingOff() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return backingOff_;
}

int WebConnection::GetAttempts() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return attempts_;
}

// The value also sets how many failures remain until the next multiple of 4, where the connection
// backs off.
void WebConnection::SetAttempts(int attempts) {
    std::lock_guard<std::mutex> guard(resLock_);
    attempts_ = attempts;
}

std::string WebConnection::GetHost() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return params_.host;
}

// Takes effect at the next connect; an open connection stays with its old host.
void WebConnection::SetHost(const std::string& host) {
    std::lock_guard<std::mutex> guard(resLock_);
    params_.host = host;
    paramsMs_.host = host;
}

// Asks for a connection without a request and returns at once; the caller follows the outcome
// through GetState and IsBackingOff.
void WebConnection::RaiseSendPending() {
    {
        std::lock_guard<std::mutex> guard(resLock_);
        requestText_.clear();
        sendPending_ = true;
        ++requestSerial_;
        connectStarted_ = false;
    }
    wake();
}

// Only marks the reset: the state changes later, in EventMgPoll, so a caller that needs it done
// has to watch GetState.
void WebConnection::RaiseReset() {
    {
        std::lock_guard<std::mutex> guard(resLock_);
        resetRequested_ = true;
        resetSerial_ = requestSerial_;
    }
    wake();
}

std::string WebConnection::LastRequest() const {
    std::lock_guard<std::mutex> guard(resLock_);
    return requestText_;
}

std::shared_ptr<QoUtilLogFileManager> WebConnection::MakeExchangeLog() {
    const std::string folder = qo::path("/vum/data/logs/rg");
    // Makes each level in turn, since mkdir makes only one: /vum, /vum/data and so on. Starting at
    // 1 skips the leading slash. A level that exists is fine; another failure is logged and the
    // log object is still returned.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            const std::string level = folder.substr(0, at);
            if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
                syslog(LOG_ERR, "Unable to make the folder %s: %s", level.c_str(), std::strerror(errno));
        }
    }
    auto log = std::make_shared<QoUtilLogFileManager>(ArchivePerDay);
    log->setLogName(folder, "rgw.log");
    log->enableLogging();
    return log;
}
