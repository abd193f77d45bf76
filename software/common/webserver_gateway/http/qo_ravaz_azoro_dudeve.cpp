#include "qo_ravaz_azoro_dudeve.h"

#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "qo_settings.h"
#include "qo_wg_file_server.h"
#include "wg_dispatcher.h"
#include "wg_host_check.h"
#include "wg_instance.h"
#include "wg_parts.h"
#include "wg_reply.h"
#include "wg_sessions.h"
#include "wg_static_files.h"

using qo::http::Reply;
using qo::http::Request;

wg_server::wg_server(const WgParts* owner)
    : gateway(owner), uploads_(qo::path("/vum/fw"), "/vum/fw"), server_(*this) {}

std::shared_ptr<WgServerControl> wg_make_server(const WgParts* gateway) {
    return std::make_shared<wg_server>(gateway);
}

bool wg_server::start() {
    qo::http::Server::Options options;
    options.ip = ip;
    options.port = port.empty() ? "80" : port;
    options.maxBody = maxBody;
    const qo::Settings& settings = qo::settings();
    options.threads = (unsigned)settings.httpThreads;
    options.timeoutSeconds = (unsigned)((qo::scaled(settings.httpTimeoutSeconds * 1000) + 999) / 1000);
    options.requestTimeoutMs = (unsigned)qo::scaled(settings.httpRequestSeconds * 1000);
    options.uploadTimeoutMs = (unsigned)qo::scaled(settings.httpUploadSeconds * 1000);
    options.replyTimeoutMs = (unsigned)qo::scaled(settings.httpReplySeconds * 1000);
    // Well below the descriptor limit: client queues, log and page files need theirs too.
    long limit = settings.httpConnections;
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limit = std::min(limit, (long)(descriptors.rlim_cur / 4));
    options.connectionLimit = (unsigned)std::max(limit, 1L);
    options.perAddressLimit = (unsigned)std::min(settings.httpPerAddress, (long)options.connectionLimit);
    // What the serving threads read without a lock is set while none runs.
    server_.stop();
    char own[256] = {};
    if (gethostname(own, sizeof own - 1) == 0) ownName_ = own;
    if (options.port == "443") {
        options.certFile = qo::path("/vum/ssl/server.pem");
        options.keyFile = qo::path("/vum/ssl/server.key");
    }
    if (pacer_) pacer_->stop();
    pacer_ = std::make_unique<WgRequestPacer>(WgRequestPacer::limitsFor(settings.httpClientRate, settings.timeScale));
    pacer_->start([this](Request&& request) { runHeld(std::move(request)); });
    alive_ = true;
    if (!server_.start(options)) {
        syslog(LOG_ERR, "Failed to start the web server.");
        return false;
    }
    syslog(LOG_NOTICE, "%s serving on %s:%s [%s]\n", "VUM-wg-server", ip.c_str(), options.port.c_str(), name.c_str());
    return true;
}

void wg_server::stop() {
    syslog(LOG_NOTICE, "%s terminating ", "VUM-MRS");
    syslog(LOG_NOTICE, " [%s] \n", name.c_str());
    server_.stop();
    // After the server: no request comes to be held any more, and the connections of those
    // still held are closed.
    if (pacer_) pacer_->stop();
    alive_ = false;
}

WgRequestPacer::Client wg_server::clientOf(const Request& request) const {
    WgRequestPacer::Client client;
    // On the remote instance every client comes through the relay's one address.
    if (!gateway || !gateway->instance.remote()) client.address = request.peer;
    // The token a request presents is its client, live or not: a session that has ended (its
    // queue left full) goes on storming with its token. A longer token than any session's is
    // charged by its first part, so the table holds nothing larger.
    const std::string token = request.header("User-Token");
    if (token.empty()) return client;
    if (gateway && gateway->sessions.expert_requester(token, request.peer)) return {};  // the owner is never slowed
    client.session = token.substr(0, kMaxToken);
    return client;
}

Reply wg_server::onRequest(const Request& request) {
    if (pacer_ && pacer_->bounded()) {
        // An upload's parts follow its head at once: it cannot wait for its turn.
        switch (pacer_->admit(clientOf(request), request, !request.multipart, WgRequestPacer::Clock::now())) {
            case WgRequestPacer::Verdict::kRun: break;
            case WgRequestPacer::Verdict::kHeld: {
                Reply later;
                later.kind = Reply::Kind::Later;
                return later;
            }
            case WgRequestPacer::Verdict::kRefused: {
                refusals_.refused(request.peer);
                Reply busy = build_response(WgResult::kBusy, "");
                busy.close = true;
                return busy;
            }
        }
    }
    return serve(request);
}

void wg_server::runHeld(Request&& request) {
    const uint64_t connection = request.connectionId;
    // The client gave up waiting: nothing of its request is done; a closing answer lets the
    // server end the connection.
    if (server_.peerGone(connection)) {
        ++droppedHeld_;
        Reply gone = build_response(WgResult::kBusy, "");
        gone.close = true;
        server_.answer(connection, std::move(gone));
        return;
    }
    Reply reply = serve(request);
    if (reply.kind == Reply::Kind::Later) return;  // answered by whoever makes it
    const int fd = reply.fd;
    if (!server_.answer(connection, std::move(reply)) && fd >= 0) close(fd);
}

Reply wg_server::serve(const Request& request) {
    // A name the controller does not know itself by: a page whose own name was rebound to
    // the controller's address, which must not reach the controller through the browser.
    if (!wg_host_allowed(request.header("Host"), ownName_, qo::settings().httpHosts)) {
        refusals_.refused(request.peer);
        Reply misdirected;
        misdirected.status = 421;
        misdirected.add("Cache-Control", "no-cache");
        misdirected.add("Content-Type", "text/plain");
        misdirected.body = "Misdirected Request";
        misdirected.close = true;
        return misdirected;
    }
    // Checked at the door: nothing oversized or undecodable reaches the dispatcher.
    const std::string token = request.header("User-Token");
    if (request.path.size() > kMaxUri || request.method.size() > kMaxMethod || token.size() > kMaxToken ||
        !request.queryValid || request.bodyTooLarge) {
        refusals_.refused(request.peer);
        return build_response(WgResult::kRefused, "");
    }
    if (!token.empty()) syslog(LOG_DEBUG, "User-Token: present");
    WgApiCall call{request.peer, token, request.connectionId, request.method, request.path, request.query,
                   request.body};
    // An answer made on another thread (a log download) is handed to the server then; a
    // server not held by a shared pointer makes every answer at once.
    const std::weak_ptr<wg_server> self = weak_from_this();
    WgLater later;
    if (!self.expired()) {
        const uint64_t connection = request.connectionId;
        later = [self, connection](int result, std::string answer) {
            if (const std::shared_ptr<wg_server> server = self.lock())
                server->server_.answer(connection, build_response(result, std::move(answer)));
        };
    }
    std::string reply;
    const WgResult::Code r = mrs_api_handler(gateway, call, reply, later);
    if (r == WgResult::kAnswerLater) {
        Reply later;
        later.kind = Reply::Kind::Later;
        return later;
    }
    // Refusals are counted, never written one by one: a flood of them must not fill the log.
    if (r == WgResult::kRefused || r == WgResult::kUnauthorized) refusals_.refused(request.peer);
    else refusals_.flush();
    if (r == WgResult::kStaticPage) {
        syslog(LOG_DEBUG, "Static HTML pages");
        return wg_serve_static(qo::path("/vum/html"), request);
    }
    if (r == WgResult::kNotServed) return file_req_handler(qo::path("/api/v1"), request);
    if (r == WgResult::kUploadAllowed) {
        // An upload without parts would never be answered.
        if (!request.multipart) {
            Reply refused = build_response(WgResult::kRefused, "");
            refused.close = true;
            return refused;
        }
        std::lock_guard<std::mutex> guard(uploadsLock_);
        uploads_.start(request.connectionId, reply);
    }
    return build_response(r, std::move(reply));
}

void wg_server::onPartBegin(uint64_t connectionId, const std::string& fileName) {
    std::lock_guard<std::mutex> guard(uploadsLock_);
    uploads_.partBegin(connectionId, fileName);
}

bool wg_server::onPartData(uint64_t connectionId, const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(uploadsLock_);
    return uploads_.partData(connectionId, data, size);
}

void wg_server::onPartEnd(uint64_t connectionId) {
    std::lock_guard<std::mutex> guard(uploadsLock_);
    uploads_.partEnd(connectionId, gateway ? &gateway->instance : nullptr);
}

Reply wg_server::onUploadEnd(uint64_t connectionId) {
    std::lock_guard<std::mutex> guard(uploadsLock_);
    return uploads_.finish(connectionId);
}

// No request holds a session open (Retrieve answers at once): a closed connection leaves
// the sessions as they are and drops only its upload.
void wg_server::onClose(uint64_t connectionId) {
    std::lock_guard<std::mutex> guard(uploadsLock_);
    uploads_.drop(connectionId);
}

void init_ravaz_azoro_dudeve(const std::shared_ptr<wg_server>& server) {
    if (server) server->start();
}

void terminate_ravaz_azoro_dudeve(const std::shared_ptr<wg_server>& server) {
    if (server) server->stop();
}
