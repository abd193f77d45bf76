// The gateway's HTTP server: bound on the instance's address and port (TLS on "443"), it
// checks each request at the door, hands it to the dispatcher and turns the result into the
// reply: a static page, the ranged file read, or build_response's answer. Its connections
// time out and are bounded per client address and in all (the QO_HTTP_* settings). Only the
// Host names it knows itself by are served (421 otherwise); refusals are counted per client
// address and minute in one log line. Each client's request rate is bounded (WgRequestPacer):
// a request past it waits for its turn, never on the serving thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "qo_http_server.h"
#include "wg_fw_receiver.h"
#include "wg_refusal_tally.h"
#include "wg_request_pacer.h"
#include "wg_server_control.h"

struct WgParts;

class wg_server : public qo::http::Handler, public WgServerControl, public std::enable_shared_from_this<wg_server> {
public:
    // Working limits of one request; a longer text gets 400 and is not dispatched.
    static constexpr size_t kMaxUri = 255, kMaxMethod = 19, kMaxToken = 100;

    // `gateway`: the parts of the instance whose requests the server carries (not owned; they outlive the
    // server); null serves static pages alone.
    explicit wg_server(const WgParts* gateway = nullptr);

    const WgParts* const gateway;
    // Longest body taken (the queue message size plus 16); uploads stream instead.
    size_t maxBody = 262144 + 16;

    // The server's control (WgServerControl): ip, port and name, start, stop, alive.
    bool start() override;
    void stop() override;
    bool alive() const override { return alive_; }
    // The port bound (for a port text "0").
    uint16_t boundPort() const { return server_.boundPort(); }

    qo::http::Reply onRequest(const qo::http::Request& request) override;
    void onPartBegin(uint64_t connectionId, const std::string& fileName) override;
    bool onPartData(uint64_t connectionId, const char* data, size_t size) override;
    void onPartEnd(uint64_t connectionId) override;
    qo::http::Reply onUploadEnd(uint64_t connectionId) override;
    void onClose(uint64_t connectionId) override;

    // Requests held for their turn now, and since the start (for the tests' counts).
    size_t heldRequests() const { return pacer_ ? pacer_->held() : 0; }
    uint64_t heldEver() const { return pacer_ ? pacer_->heldEver() : 0; }
    // Held requests dropped unserved because their client had gone.
    uint64_t droppedHeld() const { return droppedHeld_; }
    size_t openConnections() const { return server_.openConnections(); }

private:
    // The request past the door's pacing: dispatched and turned into its reply.
    qo::http::Reply serve(const qo::http::Request& request);
    // A held request at its turn, on the pacer's thread: served and answered, or dropped when
    // its client has gone.
    void runHeld(qo::http::Request&& request);
    WgRequestPacer::Client clientOf(const qo::http::Request& request) const;

    std::mutex uploadsLock_;  // the serving threads meet in uploads_
    WgFwReceiver uploads_;    // guarded by uploadsLock_
    qo::http::Server server_;
    std::atomic<bool> alive_{false};
    std::string ownName_;  // the host name, set before serving
    WgRefusalTally refusals_;
    std::atomic<uint64_t> droppedHeld_{0};
    // Made at each start with the settings of then; last, so its thread, which answers
    // through server_, ends first.
    std::unique_ptr<WgRequestPacer> pacer_;
};

void init_ravaz_azoro_dudeve(const std::shared_ptr<wg_server>& server);
void terminate_ravaz_azoro_dudeve(const std::shared_ptr<wg_server>& server);
