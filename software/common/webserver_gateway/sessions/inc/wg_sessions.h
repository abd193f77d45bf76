// The sessions part: the session table and its client queues, the quick-setup owner, the
// passcodes and their guard, and the requests on them (Connect, Disconnect, Retrieve,
// ConnectQueueFlush in wg_sessions.cpp; Access and ChangePasscode in wg_access.cpp), with the
// per-second upkeep. All of it is guarded by the instance's `lock`: a public member takes it
// itself and is never called with it held, but the `_locked` steps and table(), which are for
// the other parts' operations (and the core), whose callers hold it.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <string>

#include "SessionTable.h"
#include "wg_instance.h"
#include "wg_minute_tally.h"
#include "wg_pin_guard.h"
#include "wg_result.h"

class QoPrivateNode;

class WgSessions {
public:
    explicit WgSessions(WgInstance& instance) : inst_(instance) {}
    WgSessions(const WgSessions&) = delete;
    WgSessions& operator=(const WgSessions&) = delete;

    // The instance was chosen (start-up): the passcode guard counts per endpoint on the remote
    // instance, where every client is the relay.
    void instance_selected();

    // What the dispatcher needs of the instance for one request, read together under `lock`:
    // whether bodies are sealed, whether this is the remote instance, the controller's time,
    // and whether `token` (none: "") is a session's that another address opened.
    struct RequestContext {
        bool sealing = false;
        bool remote = false;
        uint32_t now = 0;
        bool foreignToken = false;
    };
    RequestContext request_context(const std::string& token, const std::string& address) const;
    // Whether `token` is that of a live Expert session used from the address that opened it:
    // the owner, whose requests the bound on a client's request rate never slows.
    bool expert_requester(const std::string& token, const std::string& address) const;

    // ---- Sessions and client queues (wg_sessions.cpp) ----
    // Results are named (WgResult): kOk 200, kBusy 503, kRefused 400, kNoContent 204,
    // kUnauthorized 401.
    // `address`: the client's; on the local and Wi-Fi Direct instances one address holds at
    // most kSessionsPerAddress sessions. When every slot is taken, a session in which no
    // passcode was given gives way to the new one: of the address (on the remote instance,
    // the relay client) holding most such sessions, the one idle longest.
    // On the local and Wi-Fi Direct instances a session is the address's and the EndpointID's:
    // a Connect of an EndpointID that another address holds opens a session of its own. On the
    // remote one every client is the relay, so the address proves nothing: there a session is
    // its client's only when the Connect carries the session's token (`token`); a Connect
    // without it opens a session of its own beside the one it cannot prove, which runs on
    // until its own idle limit. A Connect of an EndpointID the same client holds is "already
    // exist" while that session was used within kTakeOverIdle seconds; after that the client
    // has lost its token (a page reload): the old session ends and a new one with a new token
    // is opened. A refused Connect changes nothing. The new session waits without a place
    // (SessionTable::kWaiting) until it needs one (take_place).
    WgResult::Code wgw_api_connect(const std::string& endpoint, std::string& response, const std::string& address = "",
                                   const std::string& token = "");
    static constexpr int kSessionsPerAddress = 3;
    static constexpr int kTakeOverIdle = 2;
    // The session of the token, waiting without a place, takes one: a free place, else that of
    // a session in which no passcode was given (of the address holding most such sessions,
    // the one idle longest), else, for an Expert, that of the idlest session below Expert; the
    // client queue made and the identifier registered. Where the user's queue memory, not the
    // table, is full, the same session gives way and the place is kept while the broker gives
    // that memory back, waited for outside `lock`; meanwhile sessions without a passcode take
    // no place. Else the session waits on. `passcodeOnly`: only a session in which a passcode
    // was given (after an Access). Called before every request that needs a place; takes
    // `lock` itself.
    void take_place(const std::string& token, bool passcodeOnly = false);
    WgResult::Code wgw_api_disconnect(const std::string& token, const std::string& endpoint, std::string& response);
    WgResult::Code wgw_api_retrieve(const std::string& address, const std::string& token, const std::string& endpoint,
                                    std::string& response, uint32_t timeout, uint32_t count);
    WgResult::Code wgw_api_connect_queue_flush(const std::string& token, const std::string& endpoint,
                                               std::string& response);
    // The per-second upkeep (main thread): the request notices written out, idle counts, access
    // countdown, queue flushes, overflow and idle releases.
    void wgw_connection_idle_timeout();
    void release_connection_resources(const std::string& endpoint);
    bool connection_valid(const std::string& endpoint);
    std::string get_session_token(const std::string& endpoint);
    // With a token: the session of that token when it holds the endpoint.
    void restart_idle_timer(const std::string& endpoint, const std::string& token = "");
    void set_idle_timer(const std::string& endpoint, int seconds, const std::string& token = "");
    // The client queue of the endpoint's slot, "" when no slot holds it.
    std::string wgw_get_queue_name(const std::string& endpoint) const;
    // The client queue of a slot: the instance's queue, an instance letter and the slot.
    std::string client_queue_name(int slot) const;
    // The client's broker identifier, -1 when no slot holds the endpoint.
    int get_my_comp_id(const std::string& endpoint) const;
    // Removes the client queues an earlier run of this instance left behind (start-up, before
    // any session): they are named by slot, so this run owns them.
    void remove_client_queues();
    // Closes the client queue descriptors (the remote access switched off).
    void cleanup_connections();
    void wifiDirect_active_connection_publish(const std::string& address);
    // Reports a client queue's creation to error recovery (errorCode = err_no when myQ is -1).
    // A failure is reported once a minute and counted: a client may cause it at will.
    void check_and_log_error(int myQ, int comp_id, int err_no);

    // ---- Access levels and passcodes (wg_access.cpp) ----
    // `client`: the address the request came from, whose passcode tries the guard counts;
    // null for a caller inside the process.
    WgResult::Code wgw_api_get_access(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                      const std::string& pin, const std::string& access, std::string& response,
                                      const std::string* client = nullptr);
    WgResult::Code wgw_api_change_passcode(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                           const std::string& pin, const std::string& access, std::string& response,
                                           const std::string* client = nullptr);
    // The tree's privateNode (the answer to the gateway's tagged get): the passcodes it holds
    // replace ours, together (main thread).
    void take_passcodes(QoPrivateNode& node);
    enum Passcode { kBasicPin, kExpertPin, kWifiPassword };
    void set_passcode(Passcode which, const std::string& pin);
    std::string passcode(Passcode which) const;
    bool check_updateQuicksetup_connId(const std::string& endpoint, const std::string& data);
    // Ends a web quick setup owned by the endpoint (publishing the UNLOCK in the configuration
    // state when `unlock`).
    void reset_quickSetupStartByWeb(const std::string& endpoint, bool unlock = true);
    // Whether a web quick setup runs, and the EndpointID of its owner.
    bool quick_setup_started() const;
    std::string quick_setup_owner() const;

    // The notices of clients' requests (Connect, Disconnect, a refused Publish, an unreadable
    // time stamp), summed per session and minute; written out by the upkeep. Its own lock.
    WgMinuteTally& notices() { return requestNotices_; }

    // ---- For a caller that holds `lock` (the other parts' operations) ----
    SessionTable& table() { return sessions_; }
    const SessionTable& table() const { return sessions_; }
    // The slot holding the endpoint, -1 when none; with a token, the slot of the session that
    // token belongs to when it holds the endpoint.
    int slot_of(const std::string& endpoint) const;
    int slot_of(const std::string& endpoint, const std::string& token) const;
    bool connection_valid_locked(const std::string& endpoint) const;
    int comp_id_of(int slot) const;
    // The session table's restart with the instance's limits and state.
    void restart_idle_timer_locked(int slot);
    bool check_updateQuicksetup_connId_locked(int slot, const std::string& data);
    // The answer's time stamp of Disconnect, Retrieve, ConnectQueueFlush and Download, stored
    // back.
    uint32_t next_session_timestamp(const std::string& endpoint, const std::string& token);

private:
    void release_connection_resources_locked(int slot);
    void reset_quickSetupStartByWeb_locked(int slot, bool unlock);
    // A waiting slot for a newcomer: a free one, else the one of the oldest waiting session,
    // which gives way.
    int waiting_slot_locked();
    // The session gives way to a newcomer's place (the notice summed per minute); the place,
    // or -1 for none.
    int give_way_locked(int slot, const char* notice);
    // Opens the place's client queue, the descriptor or -1 with `error`. Needs no lock: the
    // queue is named by the place, which is free or kept for the caller.
    int open_client_queue(int place, int& error) const;
    // The same after a session was let go: waits (up to a second) for its queue memory.
    int open_freed_client_queue(int place, int& error) const;
    // Registers the place's identifier under its queue; false (the queue closed and removed
    // again) when the broker refused it.
    bool register_place_locked(int place, int queue);
    // A new session's idle limit on this instance in the controller's state.
    int new_session_idle_limit() const;
    int standard_idle_limit() const;
    // Common token, endpoint and time-stamp checks of Access and ChangePasscode; true passed, with
    // the session's slot in `slot`.
    bool access_checks(const char* name, const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                       std::string& response, WgResult::Code& result, int& slot);

    WgInstance& inst_;
    // Guarded by the instance's `lock`: the sessions, one slot each; the quick-setup owner (its
    // EndpointID and its session's token: another address may hold the same EndpointID); the
    // passcodes; the guard that counts wrong passcodes per client and locks out guessers.
    SessionTable sessions_;
    bool quickSetupStartByWeb_ = false;
    std::string connId_quickSetup_;
    std::string tokenQuickSetup_;
    std::string basic_pin_, expert_pin_, wifid_password_;
    WgPinGuard pinGuard_;
    WgMinuteTally requestNotices_{LOG_NOTICE, "requests of other sessions"};
    // Client queues that could not be made: a stranger's session can ask for one at will.
    WgMinuteTally queueFailures_{LOG_ERR, "Client queues not made"};
};
