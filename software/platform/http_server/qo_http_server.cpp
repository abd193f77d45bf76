/*
 * Turns libmicrohttpd's callbacks into calls of a Handler and sends back the replies it returns.
 * Each request has a Call that passes through the library's context pointer from onUri to
 * onAccess, which collects or streams the body, and on to onCompleted, which frees it. The
 * connections sit in table_ by id, with their current phase, so that a Later reply can suspend and
 * resume one and the sweeper thread can shut one that overstays its phase. Where both locks are
 * needed, sweepLock_ is taken before tableLock_. The limits and certificate texts are set before
 * the daemon starts, because the serving threads read them without a lock.
 */
#include "qo_http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>

namespace qo {
namespace http {

namespace {

// An absent header and one with an empty value both give ""; hasHeader tells them apart.
std::string findHeader(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which urlDecode takes as a
// failure.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An empty file counts as unreadable, so start() refuses an empty certificate or key before the
// daemon is made.
bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !out.empty();
}

// The library reports every connection it turns away; a flood of them must not become a
// flood of log lines: a few per ten seconds, then one count of what was left out.
void logFromLibrary(void*, const char* format, va_list arguments) {
    // Statics, because the callback is one plain function that several serving threads may enter
    // at once.
    static std::mutex lock;
    static std::chrono::steady_clock::time_point windowStart;  // guarded by lock
    static unsigned inWindow = 0, dropped = 0;                   // guarded by lock
    constexpr unsigned kLinesPerWindow = 5;
    const auto now = std::chrono::steady_clock::now();
    unsigned droppedBefore = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The count of dropped lines is reported by the first message after the window, not by a
        // timer. With 12 messages in one window, 5 are logged and 7 dropped; the next one after
        // the ten seconds logs "7 more" and then itself. If no message follows, the count stays
        // unreported.
        if (now - windowStart >= std::chrono::seconds(10)) {
            windowStart = now;
            inWindow = 0;
            droppedBefore = dropped;
            dropped = 0;
        }
        if (++inWindow > kLinesPerWindow) {
            ++dropped;
            return;
        }
    }
    // The lock is released by now, so a slow syslog does not hold up other threads that are only
    // counting.
    if (droppedBefore) syslog(LOG_WARNING, "http: %u more library messages left out", droppedBefore);
    char line[512];
    // A longer message is cut to 511 characters and the terminating null.
    std::vsnprintf(line, sizeof line, format, arguments);
    syslog(LOG_WARNING, "http: %s", line);
}

}  // namespace

std::string Request::header(const std::string& name) const { return findHeader(headers, name); }

bool Request::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string Reply::header(const std::string& name) const { return findHeader(headers, name); }

// "a%2Fb+c" gives "a/b c". On failure out keeps what was decoded before the bad "%", so the return
// value must be checked before out is used as a whole.
bool urlDecode(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 fails, while
            // "%41" has size 3 and passes, giving 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += (char)(high * 16 + low);
            // Steps over the two digits; the loop's own increment steps over the "%".
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

// One request on its way through the library's calls; made when its URI arrives, freed
// when the library is done with it.
struct Server::Call {
    Server* server = nullptr;
    // Kept as it arrived, because fillRequest splits off and decodes the query itself.
    std::string rawUri;
    // Set by the first onAccess call, which brings the headers and no body yet.
    bool started = false;
    Request request;
    // Null before an upload is accepted, and again once parsing has failed; onAccess then swallows
    // the rest of the data.
    MHD_PostProcessor* parts = nullptr;
    bool upload = false;
    bool inPart = false;
    bool deferred = false;  // suspended for a Later reply
    // Identify the open part, so that onPart can tell a further piece of it from the start of
    // another.
    std::string partKey, partFile;
};

namespace {

// Uses the reply up: its descriptor is closed or handed to the response on each path, and fd is
// reset to -1, so the caller must not close it as well.
void queueReply(MHD_Connection* connection, Reply& reply) {
    MHD_Response* response = nullptr;
    // A small range goes out of memory with its headers in one write; a large one streams.
    constexpr uint64_t kReadWhole = 65536;
    // A range of exactly 65536 bytes is still read here; 65537 bytes are streamed from the
    // descriptor.
    if (reply.fd >= 0 && reply.length <= kReadWhole) {
        reply.body.resize((size_t)reply.length);
        const ssize_t got = pread(reply.fd, &reply.body[0], (size_t)reply.length, (off_t)reply.offset);
        ::close(reply.fd);
        reply.fd = -1;
        // A failed or short read, as when the file has shrunk since its length was taken, must not
        // go out as a full reply. Since nothing has been sent yet, the status can still become
        // 500.
        if (got != (ssize_t)reply.length) {
            reply.status = 500;
            reply.body.clear();
            reply.close = true;
        }
    }
    if (reply.fd >= 0) {
        response = MHD_create_response_from_fd_at_offset64(reply.length, reply.fd, reply.offset);
        if (!response) ::close(reply.fd);
        reply.fd = -1;  // the response owns it
    } else {
        // The library has to copy, because the reply is a local of the caller and is gone before
        // the body has been sent.
        response = MHD_create_response_from_buffer(reply.body.size(), (void*)reply.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return;
    for (const auto& h : reply.headers) {
        if (strcasecmp(h.first.c_str(), "Content-Length") == 0) continue;  // the library counts
        // When the connection is to close, the program's own Connection header gives way to the
        // "close" added below, so the two cannot contradict each other.
        if (strcasecmp(h.first.c_str(), "Connection") == 0) {
            if (reply.close) continue;
        }
        MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
    }
    if (reply.close) MHD_add_response_header(response, "Connection", "close");
    if (MHD_queue_response(connection, (unsigned)reply.status, response) != MHD_YES)
        syslog(LOG_DEBUG, "http: a reply could not be queued");
    // Drops only this function's reference; a queued response is kept alive by the library until
    // it has been sent.
    MHD_destroy_response(response);
}

// Called once for each header; returning MHD_YES keeps the iteration going. A header without a
// value is stored with an empty one.
MHD_Result collectHeader(void* context, enum MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
    headers->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Runs before the first onAccess call of the request, and the library hands the returned pointer
// to that call as *callContext.
void* onUri(void* context, const char* uri, MHD_Connection*) {
    auto* call = new Server::Call;
    call->server = static_cast<Server*>(context);
    call->rawUri = uri ? uri : "";
    return call;
}

// What a connection keeps from its start: its id and its peer's address, written once
// rather than for each of its requests.
struct Opened {
    uint64_t id;
    std::string peer;
};

// The record is made by onConnection when the connection starts and deleted when it closes;
// outside that span this gives null.
const Opened* openedOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<const Opened*>(info->socket_context) : nullptr;
}

// 0 stands for "no record" and cannot clash with an id, since ids are counted up from 1.
uint64_t connectionIdOf(MHD_Connection* connection) {
    const Opened* opened = openedOf(connection);
    return opened ? opened->id : 0;
}

// Gives "" for an address that is not IPv4; the server itself binds IPv4 only.
std::string peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!peer || !peer->client_addr || peer->client_addr->sa_family != AF_INET) return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer->client_addr)->sin_addr, text, sizeof text);
    return text;
}

// Ends a request whether it was answered or broken off. The connection goes back to the Request
// phase here, which starts the time bound of the next request on a kept connection.
void onCompleted(void* context, MHD_Connection* connection, void** callContext, enum MHD_RequestTerminationCode) {
    const uint64_t id = connectionIdOf(connection);
    if (id) static_cast<Server*>(context)->requestDone(id);
    auto* call = static_cast<Server::Call*>(*callContext);
    if (!call) return;
    if (call->parts) MHD_destroy_post_processor(call->parts);
    delete call;
    *callContext = nullptr;
}

void onConnection(void* context, MHD_Connection* connection, void** socketContext,
                  enum MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<Server*>(context);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        // Without a descriptor the connection is tracked with -1; shutLocked can then only mark
        // it, and peerGone cannot probe it.
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const std::string peer = peerOf(connection);
        *socketContext = new Opened{server->connectionOpened(fd ? fd->connect_fd : -1, peer), peer};
        return;
    }
    auto* opened = static_cast<Opened*>(*socketContext);
    if (!opened) return;
    // The handler hears of the close first, while the id is still in the table and no table lock
    // is held, so onClose may itself call answer() or peerGone().
    server->handler().onClose(opened->id);
    server->connectionClosed(opened->id);
    delete opened;
    *socketContext = nullptr;
}

// Does nothing when no part is open, so callers need not check; this keeps each onPartBegin
// matched by one onPartEnd.
void endPart(Server::Call* call) {
    if (!call->inPart) return;
    call->server->handler().onPartEnd(call->request.connectionId);
    call->inPart = false;
}

// The library delivers a part in pieces and announces neither its start nor its end, so both are
// worked out from the offset and the names.
MHD_Result onPart(void* context, enum MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                  const char* data, uint64_t offset, size_t size) {
    auto* call = static_cast<Server::Call*>(context);
    const std::string name = key ? key : "", file = filename ? filename : "";
    // Offset 0 separates two parts in a row with the same key and file name. A part that comes as
    // pieces at offsets 0 and 40000 begins once, and its second piece goes straight to onPartData.
    if (!call->inPart || offset == 0 || name != call->partKey || file != call->partFile) {
        endPart(call);
        call->partKey = name;
        call->partFile = file;
        call->inPart = true;
        call->server->handler().onPartBegin(call->request.connectionId, file);
    }
    // A refusal by the handler makes MHD_post_process fail, upon which onAccess drops the parser
    // and ignores the rest of the upload. An empty part begins and ends without a data call.
    if (size > 0 && !call->server->handler().onPartData(call->request.connectionId, data, size)) return MHD_NO;
    return MHD_YES;
}

void fillRequest(Server::Call* call, MHD_Connection* connection, const char* method, const char* version) {
    Request& request = call->request;
    const Opened* opened = openedOf(connection);
    if (opened) request.connectionId = opened->id;
    request.method = method ? method : "";
    request.version = version ? version : "";
    const size_t mark = call->rawUri.find('?');
    // Without a "?" mark is npos and the whole URI becomes the path. "/a?x=1%2B2" gives the path
    // "/a" and the query "x=1+2".
    request.path = call->rawUri.substr(0, mark);
    if (mark != std::string::npos) request.queryValid = urlDecode(call->rawUri.substr(mark + 1), request.query);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
    request.peer = opened ? opened->peer : peerOf(connection);
    // Needs the headers collected above. Only the first 19 characters, the length of
    // "multipart/form-data", are compared, since the boundary parameter follows them.
    const std::string type = request.header("Content-Type");
    request.multipart = strncasecmp(type.c_str(), "multipart/form-data", 19) == 0;
}

// Queues the reply, or suspends the connection until a Later reply is answered.
void deliver(Server* server, MHD_Connection* connection, Server::Call* call, Reply& reply) {
    const uint64_t id = call->request.connectionId;
    if (reply.kind == Reply::Kind::Later) {
        // Marked before suspending, so that the next onAccess call for this request looks for the
        // answer instead of reading on.
        call->deferred = true;
        Reply ready;
        // On false the connection was not suspended and ready holds a reply of kind Send: either
        // the answer came before the suspend or the connection cannot wait.
        if (server->defer(id, connection, ready)) return;
        call->deferred = false;
        reply = std::move(ready);
    }
    queueReply(connection, reply);
    // The client's time to take the reply counts from here, after the program's work is over.
    server->enter(id, Server::Phase::Reply);
}

// Called several times for one request: first with the headers alone, then with each piece of the
// body, last with a size of 0. A multipart request is dispatched on the first call so its parts
// can stream; others wait for the last, when the body is complete.
MHD_Result onAccess(void* context, MHD_Connection* connection, const char*, const char* method, const char* version,
                    const char* uploadData, size_t* uploadSize, void** callContext) {
    auto* server = static_cast<Server*>(context);
    auto* call = static_cast<Server::Call*>(*callContext);
    if (!call) return MHD_NO;
    Handler& handler = server->handler();
    if (call->deferred) {
        // Resumed: the reply made elsewhere is there (or, woken early, wait on).
        Reply ready;
        // Without an answer the request is delivered as Later again. defer() repeats the check
        // under the same lock that suspends, so an answer arriving between the two calls is not
        // lost.
        if (!server->takeAnswer(call->request.connectionId, ready)) {
            ready.kind = Reply::Kind::Later;
        } else {
            call->deferred = false;
        }
        deliver(server, connection, call, ready);
        return MHD_YES;
    }
    if (!call->started) {
        call->started = true;
        fillRequest(call, connection, method, version);
        if (!call->request.multipart) return MHD_YES;  // the body follows
        // The Working phase has no time bound, so the handler's thinking time is not charged to
        // the client.
        server->enter(call->request.connectionId, Server::Phase::Working);
        Reply reply = handler.onRequest(call->request);
        if (reply.kind != Reply::Kind::Upload) {
            deliver(server, connection, call, reply);
            return MHD_YES;
        }
        call->upload = true;
        server->enter(call->request.connectionId, Server::Phase::Upload);
        // The parser keeps call as its context and hands it to onPart, so it must be destroyed
        // before the Call is deleted.
        call->parts = MHD_create_post_processor(connection, 65536, onPart, call);
        if (!call->parts) {
            syslog(LOG_WARNING, "http: multipart request without a usable boundary");
            Reply bad;
            bad.status = 400;
            bad.close = true;
            deliver(server, connection, call, bad);
        }
        return MHD_YES;
    }
    // Body data is always taken whole, even when it is being dropped; setting *uploadSize to 0
    // tells the library so. The request thus still reaches its last call and gets a reply.
    if (*uploadSize != 0) {
        if (call->upload) {
            // After a parse failure or a refusal by onPartData the remaining pieces are skipped,
            // yet onUploadEnd is still called and decides the reply.
            if (call->parts && MHD_post_process(call->parts, uploadData, *uploadSize) != MHD_YES) {
                MHD_destroy_post_processor(call->parts);
                call->parts = nullptr;
            }
        } else if (!call->request.bodyTooLarge) {
            // A body of exactly maxBody() bytes passes. With a cap of 10 and 6 bytes held, a piece
            // of 4 is appended, while one of 5 drops the body and sets the flag the handler sees.
            if (call->request.body.size() + *uploadSize > server->maxBody()) {
                call->request.bodyTooLarge = true;
                call->request.body.clear();
            } else {
                call->request.body.append(uploadData, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    server->enter(call->request.connectionId, Server::Phase::Working);
    Reply reply;
    if (call->upload) {
        // onPart closes a part only when another begins, so the last one is closed here, before
        // onUploadEnd.
        endPart(call);
        reply = handler.onUploadEnd(call->request.connectionId);
    } else {
        reply = handler.onRequest(call->request);
    }
    deliver(server, connection, call, reply);
    return MHD_YES;
}

// Connections the library takes beyond the limit while the table shuts their stand-ins.
constexpr unsigned kSlack = 8;

}  // namespace

// The daemon's callbacks and the sweeper hold this object's address, so both must have ended
// before its members go.
Server::~Server() { stop(); }

bool Server::start(const Options& options) {
    // Before the lock is taken, because stop() locks the same non-recursive mutex.
    stop();
    std::lock_guard<std::mutex> guard(lock_);
    char* end = nullptr;
    const long port = std::strtol(options.port.c_str(), &end, 10);
    // *end catches trailing text such as "80x"; the empty text needs its own test, as strtol stops
    // at its terminating null as well. "0" passes and lets the system pick a port, which
    // boundPort() reports.
    if (options.port.empty() || *end || port < 0 || port > 65535) {
        syslog(LOG_ERR, "http: port '%s' is no port number", options.port.c_str());
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options.ip.empty() && inet_pton(AF_INET, options.ip.c_str(), &address.sin_addr) != 1) {
        syslog(LOG_ERR, "http: address '%s' is no IPv4 address", options.ip.c_str());
        return false;
    }
    // poll(), not epoll: the library's epoll mode stalls at about 128 connections.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    const unsigned threads = options.threads ? options.threads : 1;
    // Either file name asks for TLS. With just one set, reading the other fails and so does the
    // start, rather than the server quietly serving plain HTTP.
    const bool tls = !options.certFile.empty() || !options.keyFile.empty();
    if (tls) {
        if (!readWhole(options.certFile, cert_) || !readWhole(options.keyFile, key_)) {
            syslog(LOG_WARNING, "http: cannot read the certificate %s or its key", options.certFile.c_str());
            return false;
        }
        flags |= MHD_USE_TLS;
    }
    maxBody_ = options.maxBody;
    // Only the options set: the list ends at the first MHD_OPTION_END.
    std::vector<MHD_OptionItem> extra;
    if (tls) {
        // The library gets pointers into cert_ and key_, which must not be changed while the
        // daemon runs.
        extra.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, (void*)cert_.c_str()});
        extra.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, (void*)key_.c_str()});
    }
    if (threads > 1) extra.push_back({MHD_OPTION_THREAD_POOL_SIZE, (intptr_t)threads, nullptr});
    if (options.perAddressLimit)
        extra.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, (intptr_t)options.perAddressLimit, nullptr});
    // The library takes a few more than the limit, so a newcomer can be let in in place of
    // another connection; the table shuts one at once and keeps the limit.
    {
        std::lock_guard<std::mutex> table(tableLock_);
        table_.clear();  // the stop's close notices emptied it; nothing may outlive a restart
        live_ = 0;
        stopping_ = false;
    }
    // With a limit of 100 the library accepts up to 108. The 101st connection makes trackOpened
    // shut one, which brings live_ back to 100 while the library still counts the shut one until
    // it has closed it.
    limit_ = options.connectionLimit;
    if (options.connectionLimit)
        extra.push_back({MHD_OPTION_CONNECTION_LIMIT, (intptr_t)(options.connectionLimit + kSlack), nullptr});
    requestTimeout_ = std::chrono::milliseconds(options.requestTimeoutMs);
    uploadTimeout_ = std::chrono::milliseconds(options.uploadTimeoutMs);
    replyTimeout_ = std::chrono::milliseconds(options.replyTimeoutMs);
    extra.push_back({MHD_OPTION_END, 0, nullptr});
    // Callbacks may run on the serving threads before this call returns, so what they read is set
    // up above.
    daemon_ = MHD_start_daemon(flags, (uint16_t)port, nullptr, nullptr, onAccess, this,
                               MHD_OPTION_EXTERNAL_LOGGER, logFromLibrary, this,
                               MHD_OPTION_SOCK_ADDR, (struct sockaddr*)&address,
                               MHD_OPTION_URI_LOG_CALLBACK, onUri, this,
                               MHD_OPTION_NOTIFY_COMPLETED, onCompleted, this,
                               MHD_OPTION_NOTIFY_CONNECTION, onConnection, this,
                               MHD_OPTION_CONNECTION_TIMEOUT, options.timeoutSeconds,
                               MHD_OPTION_ARRAY, extra.data(),
                               MHD_OPTION_END);
    if (!daemon_) {
        syslog(LOG_ERR, "http: cannot serve on %s:%s", options.ip.c_str(), options.port.c_str());
        return false;
    }
    // Without a time bound there is nothing to sweep, and no thread is started.
    if (requestTimeout_.count() > 0 || uploadTimeout_.count() > 0 || replyTimeout_.count() > 0) {
        {
            std::lock_guard<std::mutex> wake(sweepLock_);
            sweepStop_ = false;
            sweepRecheck_ = false;
            // Connections may already have been accepted and their deadlines noted; resetting this
            // loses none, as the sweeper starts with a pass over the whole table.
            sweepNext_ = Clock::time_point::max();
        }
        sweeper_ = std::thread([this] { sweep(); });
        pthread_setname_np(sweeper_.native_handle(), "http_sweep");
    }
    return true;
}

void Server::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    // The sweeper goes first. sweepLock_ is released before the join, because the sweeper needs it
    // to wake and see sweepStop_.
    if (sweeper_.joinable()) {
        {
            std::lock_guard<std::mutex> wake(sweepLock_);
            sweepStop_ = true;
        }
        sweepWake_.notify_all();
        sweeper_.join();
    }
    if (!daemon_) return;
    {
        // A suspended connection must be resumed before the library stops; its reply is a
        // refusal, and replies made after this are dropped.
        std::lock_guard<std::mutex> table(tableLock_);
        // Set in the same locked section that resumes the waiting connections: defer() checks it
        // under this lock, so no connection can be suspended after the loop has passed.
        stopping_ = true;
        for (auto& entry : table_) {
            Tracked& t = entry.second;
            if (!t.suspended) continue;
            t.reply = Reply();
            t.reply.status = 503;
            t.reply.close = true;
            t.answered = true;
            // The resumed connection comes back to onAccess, where takeAnswer finds the 503 stored
            // above.
            MHD_resume_connection(t.suspended);
            t.suspended = nullptr;
        }
    }
    // Called without tableLock_, since the close notices it brings about take that lock. lock_
    // stays held while the serving threads are joined, so a handler must not call running() or
    // boundPort() during a stop.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

uint64_t Server::connectionOpened(int fd, const std::string& peer) {
    const uint64_t id = trackOpened(fd, peer);
    // Done after trackOpened has released tableLock_. deadlineAt takes sweepLock_, and the sweeper
    // holds that one while it takes tableLock_; the opposite order here could deadlock.
    if (requestTimeout_.count() > 0) deadlineAt(Clock::now() + requestTimeout_);
    return id;
}

uint64_t Server::trackOpened(int fd, const std::string& peer) {
    const uint64_t id = ++lastConnection_;
    ++open_;
    std::lock_guard<std::mutex> guard(tableLock_);
    Tracked& added = table_[id];
    added.fd = fd;
    added.peer = peer;
    added.opened = added.since = Clock::now();
    ++live_;
    if (!limit_ || live_ <= limit_) return id;
    // Full: the oldest connection of the address that holds most, whatever it is doing, so a
    // stranger's many give way before anybody's few however busy they keep them.
    std::map<std::string, size_t> perPeer;
    // Shut connections are left out, as they no longer count towards the limit and merely await
    // their close notice.
    for (const auto& entry : table_)
        if (!entry.second.shut) ++perPeer[entry.second.peer];
    Tracked* victim = nullptr;
    size_t victimCount = 0;
    for (auto& entry : table_) {
        Tracked& t = entry.second;
        if (t.shut) continue;
        const size_t count = perPeer[t.peer];
        // If A holds 5, B 2 and the newcomer C 1, the oldest of A goes. On equal counts the
        // connection opened first goes, so when each address holds one, the oldest of all gives
        // way. The newcomer itself was opened last and stays.
        if (!victim || count > victimCount || (count == victimCount && t.opened < victim->opened)) {
            victim = &t;
            victimCount = count;
        }
    }
    shutLocked(victim ? *victim : added);
    return id;
}

// The entry stays in the table until the library's close notice. The descriptor is only shut down,
// not closed, because the library owns it.
void Server::shutLocked(Tracked& t) {
    if (t.shut) return;
    t.shut = true;
    --live_;
    // The library sees the end on its next poll and closes the connection itself (a suspended
    // one once its reply is there).
    if (t.fd >= 0) shutdown(t.fd, SHUT_RDWR);
}

// An id that is no longer in the table is ignored.
void Server::enter(uint64_t id, Phase phase) {
    Clock::time_point since;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        const auto found = table_.find(id);
        if (found == table_.end()) return;
        found->second.phase = phase;
        found->second.since = since = Clock::now();
    }
    // Outside the table lock, for the same lock order as in connectionOpened.
    const std::chrono::milliseconds bound = boundOf(phase);
    if (bound.count() > 0) deadlineAt(since + bound);
}

void Server::requestDone(uint64_t id) { enter(id, Phase::Request); }

void Server::connectionClosed(uint64_t id) {
    --open_;
    std::lock_guard<std::mutex> guard(tableLock_);
    const auto found = table_.find(id);
    if (found == table_.end()) return;
    // A shut connection already left live_ in shutLocked; counting it down again would make the
    // limit too lax. open_, in contrast, counts it until this notice.
    if (!found->second.shut) --live_;
    table_.erase(found);
}

bool Server::defer(uint64_t id, MHD_Connection* connection, Reply& ready) {
    std::lock_guard<std::mutex> guard(tableLock_);
    const auto found = table_.find(id);
    // Another thread may call answer() before the handler has even returned Later. The reply is
    // then handed over at once, since a connection suspended now would have nobody left to resume
    // it.
    if (found != table_.end() && found->second.answered) {
        ready = std::move(found->second.reply);
        // Moving a Reply copies its fd, so the entry is reset to leave the descriptor with one
        // holder.
        found->second.reply = Reply();
        found->second.answered = false;
        return false;
    }
    if (found == table_.end() || stopping_) {
        ready = Reply();
        ready.status = 503;
        ready.close = true;
        return false;
    }
    Tracked& t = found->second;
    t.phase = Phase::Working;
    t.since = Clock::now();
    t.suspended = connection;
    // Suspended under tableLock_, together with the note in t.suspended, so answer() sees either
    // both or neither.
    MHD_suspend_connection(connection);
    return true;
}

bool Server::takeAnswer(uint64_t id, Reply& ready) {
    std::lock_guard<std::mutex> guard(tableLock_);
    const auto found = table_.find(id);
    if (found == table_.end() || !found->second.answered) return false;
    ready = std::move(found->second.reply);
    found->second.reply = Reply();
    found->second.answered = false;
    return true;
}

// True means the reply was stored for the connection, not that the client has received it.
bool Server::answer(uint64_t connectionId, Reply reply) {
    std::lock_guard<std::mutex> guard(tableLock_);
    const auto found = table_.find(connectionId);
    if (found == table_.end() || stopping_) return false;
    Tracked& t = found->second;
    t.reply = std::move(reply);
    // Forced to Send, so the resumed request is replied to and cannot be deferred a second time.
    t.reply.kind = Reply::Kind::Send;
    // Must precede the resume, so the reply is in place when the serving thread asks for it.
    t.answered = true;
    if (t.suspended) {
        MHD_resume_connection(t.suspended);
        t.suspended = nullptr;
    }
    return true;
}

bool Server::peerGone(uint64_t connectionId) {
    std::lock_guard<std::mutex> guard(tableLock_);
    const auto found = table_.find(connectionId);
    if (found == table_.end() || found->second.shut || stopping_) return true;
    if (found->second.fd < 0) return false;
    // Held under tableLock_: the library cannot close and reuse the descriptor meanwhile.
    char byte;
    // Peeks without waiting, so a byte the client has already sent stays for the library. 0 means
    // the client closed its end; EAGAIN means it is there but silent; an error such as ECONNRESET
    // means it is gone.
    const ssize_t n = recv(found->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Zero means no bound, for a phase without one as well as for a time-out left at 0.
std::chrono::milliseconds Server::boundOf(Phase phase) const {
    switch (phase) {
        case Phase::Request: return requestTimeout_;
        case Phase::Upload: return uploadTimeout_;
        case Phase::Reply: return replyTimeout_;
        default: return std::chrono::milliseconds(0);  // the program's own time
    }
}

void Server::sweep() {
    // Sleeps until the next connection's deadline, without one until a connection opens: an
    // idle server does not wake at all.
    std::unique_lock<std::mutex> wake(sweepLock_);
    // Checked under sweepLock_ before sleeping and on each wake, so a notice sent during a pass is
    // not missed and a spurious wake does nothing.
    const auto woken = [this] { return sweepStop_ || sweepRecheck_; };
    while (!sweepStop_) {
        Clock::time_point next = Clock::time_point::max();
        {
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> guard(tableLock_);
            for (auto& entry : table_) {
                const std::chrono::milliseconds bound = boundOf(entry.second.phase);
                if (entry.second.shut || bound.count() <= 0) continue;
                // With a bound of 30 s, a phase begun at second 100 is due at 130: a pass at 130
                // or later shuts it, and an earlier one makes 130 a candidate for the next wake.
                const Clock::time_point due = entry.second.since + bound;
                if (due <= now)
                    shutLocked(entry.second);
                else
                    next = std::min(next, due);
            }
        }
        // sweepLock_ has been held since before the scan, so a deadline arising during it waits in
        // deadlineAt and is then compared with this new value.
        sweepNext_ = next;
        sweepRecheck_ = false;
        if (next == Clock::time_point::max())
            sweepWake_.wait(wake, woken);
        else
            sweepWake_.wait_until(wake, next, woken);
    }
}

void Server::deadlineAt(Clock::time_point due) {
    std::lock_guard<std::mutex> wake(sweepLock_);
    // If the sweeper wakes at second 10, a deadline at 12 needs no notice, as the pass at 10 will
    // find it; one at 8 must wake it now. A wake whose phase has meanwhile ended costs just one
    // pass.
    if (due >= sweepNext_) return;  // the sweeper wakes before it anyway
    sweepNext_ = due;
    sweepRecheck_ = true;
    sweepWake_.notify_all();
}

bool Server::running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return daemon_ != nullptr;
}

// Gives 0 when the server is not running. The number comes from the daemon, not from the options,
// so it is the real one even when the system chose it.
uint16_t Server::boundPort() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!daemon_) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

}  // namespace http
}  // namespace qo
