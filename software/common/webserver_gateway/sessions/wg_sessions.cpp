// Sessions and client queues: ten slots per instance, each with the client's broker
// identifier, its queue, its token, its access level and its idle count. Every operation
// here runs under the instance's `lock` (the serving threads and the main thread's tick both
// change the table): a public member takes it, and calls only the `_locked` steps while it
// holds it.
#include <fcntl.h>
#include <mqueue.h>
#include <sodium.h>
#include <sys/file.h>
#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "wg_sessions.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_wg_request.h"

#include "wg_options.h"

namespace {

const char kTokenCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,.-#'?!";
static_assert(sizeof kTokenCharacters - 1 == 69, "69 token characters");
constexpr size_t kTokenLength = 100;
// An EndpointID stands in answers and log lines: short, and of the characters a URI path
// carries as they are (RFC 3986's unreserved ones).
constexpr size_t kMaxEndpoint = 64;
// A client queue full at two ticks in a row with no Retrieve between them has had no room for
// a second: the broker has been skipping what it had for the client, whose view of the tree
// is no longer whole.
constexpr int kOverflowTicks = 2;

std::string rand_string() {
    static const int ready = sodium_init();
    (void)ready;
    std::string token(kTokenLength, ' ');
    for (char& c : token) c = kTokenCharacters[randombytes_uniform(69)];
    return token;
}

bool endpoint_usable(const std::string& endpoint) {
    if (endpoint.empty() || endpoint.size() > kMaxEndpoint) return false;
    for (unsigned char c : endpoint)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~'))
            return false;
    return true;
}

void flush_queue(int queue) {
    if (queue > 0) qo_handle_error_and_flush((mqd_t)queue);
}

}  // namespace

// ---- Slot accessors ----

int WgSessions::slot_of(const std::string& endpoint) const { return sessions_.slot_of(endpoint); }

int WgSessions::slot_of(const std::string& endpoint, const std::string& token) const {
    return sessions_.slot_of(endpoint, token);
}

static int client_base(WgInstance::eQO_WGW_Types type) {
    switch (type) {
        case WgInstance::WGW_REMOTE: return QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C0;
        case WgInstance::WGW_WIFID: return QO_CMPID_WEBSERVER_GATEWAY_WIFID_C0;
        default: return QO_CMPID_WEBSERVER_GATEWAY_C0;
    }
}

int WgSessions::get_my_comp_id(const std::string& endpoint) const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const int slot = slot_of(endpoint);
    if (!SessionTable::placed(slot)) {
        syslog(LOG_ERR, "get_my_comp_id failed for %s", endpoint.c_str());
        return kWgNone;
    }
    return comp_id_of(slot);
}

int WgSessions::comp_id_of(int slot) const { return client_base(inst_.remoteWebserver) + slot; }

bool WgSessions::connection_valid(const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return connection_valid_locked(endpoint);
}

bool WgSessions::connection_valid_locked(const std::string& endpoint) const {
    if (slot_of(endpoint) >= 0) return true;
    syslog(LOG_DEBUG, "Connection invalid");
    return false;
}

WgSessions::RequestContext WgSessions::request_context(const std::string& token,
                                                                   const std::string& address) const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    RequestContext context;
    context.sealing = inst_.enableEncryption == "True";
    context.remote = inst_.remote();
    context.now = inst_.currentTime;
    context.foreignToken = !token.empty() && !sessions_.token_from_address(token, address);
    return context;
}

bool WgSessions::expert_requester(const std::string& token, const std::string& address) const {
    if (token.empty()) return false;
    std::lock_guard<std::mutex> guard(inst_.lock);
    const int slot = sessions_.slot_of_token(token);
    return slot >= 0 && sessions_.token_from_address(token, address) &&
           sessions_[slot].endpoint_access == QO_USER_ACCESS_EXPERT;
}

std::string WgSessions::get_session_token(const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const int slot = slot_of(endpoint);
    return slot < 0 ? std::string() : sessions_[slot].sessionToken;
}

int WgSessions::standard_idle_limit() const { return inst_.remote() ? 60 : 10; }

void WgSessions::restart_idle_timer(const std::string& endpoint, const std::string& token) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const int slot = slot_of(endpoint, token);
    // A download ends after its session may have been replaced: only the token's own session.
    if (slot >= 0 && (token.empty() || sessions_[slot].sessionToken == token)) restart_idle_timer_locked(slot);
}

void WgSessions::restart_idle_timer_locked(int slot) {
    sessions_.restart_idle(slot, standard_idle_limit(),
                          !inst_.remote() && inst_.state == QoSystemStatus::kStateOPERATION);
}

void WgSessions::set_idle_timer(const std::string& endpoint, int seconds, const std::string& token) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    sessions_.set_idle(slot_of(endpoint, token), seconds);
}

std::string WgSessions::wgw_get_queue_name(const std::string& endpoint) const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const int slot = slot_of(endpoint);
    return SessionTable::placed(slot) ? client_queue_name(slot) : std::string();
}

std::string WgSessions::client_queue_name(int slot) const {
    // Named by slot, not by the client's EndpointID: a run that ended without releasing its
    // sessions leaves at most ten queues, which the next run knows by name and removes. A
    // separator and an instance letter keep the names apart from the instances' own queues.
    const char letter = inst_.remote() ? 'R' : inst_.remoteWebserver == WgInstance::WGW_WIFID ? 'W' : 'L';
    return inst_.instance_name + "." + letter + "." + std::to_string(slot);
}

void WgSessions::remove_client_queues() {
    std::lock_guard<std::mutex> guard(inst_.lock);
    int removed = 0;
    for (int i = 0; i < SessionTable::kSlots; ++i)
        if (mq_unlink(qo::ipcName(client_queue_name(i)).c_str()) == 0) ++removed;
    if (removed != 0) syslog(LOG_NOTICE, "Removed %d client queues of an earlier run", removed);
}

// A new session's idle limit: the relay's longer one, or a quick setup's 30 s.
int WgSessions::new_session_idle_limit() const {
    if (inst_.remote()) return 60;
    if (inst_.state != QoSystemStatus::kStateCONFIGURATION) return 10;
    syslog(LOG_DEBUG, "QUICK_CONFIG: set_connection_queue - Session timeout to 30 seconds");
    return 30;
}

uint32_t WgSessions::next_session_timestamp(const std::string& endpoint, const std::string& token) {
    if (inst_.remote()) return 0;
    const int slot = slot_of(endpoint, token);
    if (slot < 0) return 1;
    sessions_[slot].session_timestamp += 1;
    return sessions_[slot].session_timestamp;
}

int WgSessions::open_client_queue(int place, int& error) const {
    mq_attr attributes{};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    // Every placed session opens one: a success is no error, and a failure is counted by the
    // caller, once a line a minute.
    const mqd_t queue = QoPushpullApi::message_queue_create_and_error_handling(
        client_queue_name(place), O_RDWR | O_CREAT, 0660, &attributes, LOG_DEBUG, LOG_DEBUG);
    error = errno;
    if (queue == (mqd_t)-1) return kWgNone;
    // Held while the session lives: the broker lets go of a client whose queue nobody
    // locks any more (this process ended without releasing it).
    if (flock(queue, LOCK_EX | LOCK_NB) != 0)
        syslog(LOG_WARNING, "Connect: client queue of session %d is locked elsewhere (%d)", place, errno);
    return (int)queue;
}

namespace {
// EMFILE is the user's queue memory (RLIMIT_MSGQUEUE), ENOSPC the system's queue count.
bool no_queue_memory(int error) { return error == EMFILE || error == ENOSPC || error == ENOMEM; }
}  // namespace

int WgSessions::open_freed_client_queue(int place, int& error) const {
    // The memory of a queue just let go comes back once the broker, which holds every
    // registered queue, has taken the unregister and closed it: a moment, waited for here.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(qo::scaled(1000));
    int queue = open_client_queue(place, error);
    while (queue < 0 && no_queue_memory(error) && std::chrono::steady_clock::now() < giveUp) {
        // Short steps: the serving thread waits here, and every request behind it with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queue = open_client_queue(place, error);
    }
    return queue;
}

bool WgSessions::register_place_locked(int place, int queue) {
    if (inst_.pushpull && inst_.pushpull->comp_register((eQO_CMP_IDs_)comp_id_of(place), client_queue_name(place),
                                                        nullptr) == 0)
        return true;
    syslog(LOG_ERR, "wgw_api_connect failed: session %d not registered", place);
    mq_close((mqd_t)queue);
    mq_unlink(qo::ipcName(client_queue_name(place)).c_str());
    return false;
}

int WgSessions::give_way_locked(int slot, const char* notice) {
    if (slot < 0) return SessionTable::kNone;
    // Strangers may cause it at will: summed per minute.
    requestNotices_.count(notice);
    release_connection_resources_locked(slot);
    return slot;
}

int WgSessions::waiting_slot_locked() {
    const int waiting = sessions_.first_free_waiting();
    if (waiting >= 0) return waiting;
    return give_way_locked(sessions_.oldest_waiting(), "Connect: a waiting session gave way");
}

void WgSessions::take_place(const std::string& token, bool passcodeOnly) {
    std::unique_lock<std::mutex> guard(inst_.lock);
    int waiting = sessions_.slot_of_token(token);
    if (waiting < 0 || SessionTable::placed(waiting)) return;
    const Session& session = sessions_[waiting];
    if (passcodeOnly && !session.passcodeGiven) return;
    // While a passcode session waits for queue memory, what comes back is its.
    if (!session.passcodeGiven && sessions_.reserving()) return;
    sessions_[waiting].noQueue = nullptr;
    const std::string endpoint = session.src_id;
    const bool expert = session.passcodeGiven && session.endpoint_access == QO_USER_ACCESS_EXPERT;
    // A busy stranger's many give way before anybody's few, and a session in which the
    // passcode was given never gives way to one in which it was not; an Expert's to nobody.
    auto yielding = [&]() {
        const int slot = sessions_.give_way();
        if (slot >= 0 || !expert) return slot;
        const int below = sessions_.idlest_below_expert();
        if (below >= 0)
            syslog(LOG_NOTICE, "Access: session %d (idle %d s) gives way to an Expert", below, sessions_[below].idling);
        return below;
    };
    int place = sessions_.first_free();
    if (place < 0) place = give_way_locked(yielding(), "a session without a passcode gave way");
    if (place < 0) return;  // every place is a passcode session's (an Expert's): it waits on
    int error = 0;
    int queue = open_client_queue(place, error);
    if (queue < 0 && no_queue_memory(error)) {
        // The user's queue memory, not the table, is full (long queues take it all before the
        // ten places are taken): the same rules as for a full table.
        if (give_way_locked(yielding(), "a session without a passcode gave way, queue memory used up") >= 0) {
            sessions_[place].reserved = true;
            guard.unlock();
            queue = open_freed_client_queue(place, error);
            guard.lock();
            sessions_[place].reserved = false;
        }
    }
    check_and_log_error(queue, inst_.cmpID, queue < 0 ? error : 0);
    if (queue < 0) {
        // It waits on: for a place when passcode sessions hold the memory (an Expert passcode
        // takes one); else a Retrieve tells its client why.
        const bool memory = no_queue_memory(error);
        if (!memory || sessions_.idlest_below_expert() < 0)
            sessions_[waiting].noQueue = memory ? "no client queue: queue memory used up" : "no client queue";
        return;
    }
    // The session may have ended while the memory came back.
    waiting = sessions_.slot_of_token(token);
    if (waiting < 0 || SessionTable::placed(waiting) || sessions_[waiting].src_id != endpoint) {
        mq_close((mqd_t)queue);
        mq_unlink(qo::ipcName(client_queue_name(place)).c_str());
        return;
    }
    if (!register_place_locked(place, queue)) return;
    sessions_.move_to_place(waiting, place, queue);
}

// ---- Requests ----

WgResult::Code WgSessions::wgw_api_connect(const std::string& endpoint, std::string& response,
                                           const std::string& address, const std::string& token) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const uint32_t timeStamp = inst_.remote() ? 0 : inst_.currentTime;
    if (endpoint.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_Endpoint, "Connect: couldn't find endpointId", timeStamp, response);
        return WgResult::kRefused;
    }
    if (!endpoint_usable(endpoint)) {
        // Refused and counted with the other refusals (one line per address and minute).
        wgw_generate_std_response(eMRS_RES_Validation_Failure,
                                  "Connect: invalid endpointId, 1 to 64 letters, digits or - . _ ~", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    // The client's own session: on the local and Wi-Fi Direct instances the one this address
    // made under the EndpointID; another address's never stands in its way. On the remote
    // instance, where every client is the relay, only the one whose token the Connect carries:
    // a stranger who knows the EndpointID opens a session of its own and ends nobody's.
    int slot = SessionTable::kNone;
    if (!inst_.remote()) {
        slot = sessions_.held(endpoint, address, true);
    } else if (!token.empty()) {
        slot = sessions_.slot_of(endpoint, token);
        if (slot >= 0 && sessions_[slot].sessionToken != token) slot = SessionTable::kNone;
    }
    if (slot >= 0 && sessions_[slot].idling < kTakeOverIdle) {
        // In use a moment ago: a second Connect of a client that has its token. Refused, it
        // changes nothing, so it never keeps a lost session alive.
        wgw_generate_std_response(eMRS_RES_Ok, "Connect: already exist [" + endpoint + "]", timeStamp, response);
        syslog(LOG_DEBUG, "Already Connected (session %d)", slot);
        return WgResult::kRefused;
    }
    if (slot >= 0) {
        // Silent for a while and asked for again by its client: the client lost its token.
        requestNotices_.count("Connect: session " + std::to_string(slot) + " replaced by its client");
        release_connection_resources_locked(slot);
    }
    // Admission. The remote instance sees every client at the relay's address.
    if (!inst_.remote() && !address.empty()) {
        const int held = sessions_.held_by(address);
        if (held >= kSessionsPerAddress) {
            syslog(LOG_DEBUG, "Connect: %d sessions from this address already", held);
            wgw_generate_std_response(eMRS_RES_System_Error, "Connect: failed, due to too many connections",
                                      timeStamp, response);
            return WgResult::kBusy;
        }
    }
    // The newcomer waits without a place, costing no queue and no identifier, until it needs
    // one (take_place): a flood of Connects then takes nobody's place and pushes out only the
    // oldest waiting session, so a page's Access that follows its Connect finds its session.
    slot = waiting_slot_locked();
    sessions_.open(slot, 0, endpoint, rand_string(), new_session_idle_limit());
    sessions_[slot].sessionAddress = address;
    // The address, not the EndpointID: the client chose that text before anything was known
    // of it. Summed per address and minute, so that churn costs the log a line a minute.
    requestNotices_.count("Connect from " + (address.empty() ? std::string("-") : address));
    wgw_generate_token_response(endpoint, sessions_[slot].sessionToken, inst_.serverType, inst_.enableEncryption,
                                timeStamp, response);
    if (g_loop_back_test) sessions_.set_idle(slot, g_connection_timeout);
    restart_idle_timer_locked(slot);
    if (!inst_.remote()) sessions_[slot].session_timestamp = timeStamp;
    return WgResult::kOk;
}

WgResult::Code WgSessions::wgw_api_disconnect(const std::string& token, const std::string& endpoint,
                                                    std::string& response) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    const uint32_t timeStamp = next_session_timestamp(endpoint, token);
    if (token.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_User_Token, "Disconnect: couldn't find user token", timeStamp,
                                  response);
        return WgResult::kUnauthorized;
    }
    if (endpoint.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_Endpoint, "Disconnect: couldn't find endpointId", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    const int slot = slot_of(endpoint, token);
    if (!connection_valid_locked(endpoint)) {
        syslog(LOG_DEBUG, "Disconnect N/A");
        response.clear();
        return WgResult::kRefused;
    }
    if (token != sessions_[slot].sessionToken) {
        wgw_generate_std_response(eMRS_RES_Invalid_User_Token, "Disconnect: invalid user token", timeStamp,
                                  response);
        return WgResult::kUnauthorized;
    }
    requestNotices_.count("Disconnect, unregister: session " + std::to_string(slot));
    release_connection_resources_locked(slot);
    response.clear();
    return WgResult::kNoContent;
}

WgResult::Code WgSessions::wgw_api_retrieve(const std::string& address, const std::string& token,
                                                  const std::string& endpoint, std::string& response, uint32_t,
                                                  uint32_t count) {
    take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    const uint32_t timeStamp = next_session_timestamp(endpoint, token);
    if (token.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_User_Token, "Retrieve: couldn't find user token", timeStamp,
                                  response);
        return WgResult::kUnauthorized;
    }
    if (endpoint.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_Endpoint, "Retrieve: couldn't find endpointId", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    if (!connection_valid_locked(endpoint)) {
        wgw_generate_std_response(eMRS_RES_Ignored, "Retrieve: no active connection [" + endpoint + "]", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    const int slot = slot_of(endpoint, token);
    Session& session = sessions_[slot];
    if (token != session.sessionToken) {
        wgw_generate_std_response(eMRS_RES_Invalid_User_Token, "Retrieve: invalid user token", timeStamp, response);
        return WgResult::kUnauthorized;
    }
    if (inst_.remoteWebserver == WgInstance::WGW_WIFID) wifiDirect_active_connection_publish(address);
    if (!SessionTable::placed(slot) && session.noQueue) {
        wgw_generate_std_response(eMRS_RES_System_Error, std::string("Retrieve: failed, ") + session.noQueue,
                                  timeStamp, response);
        return WgResult::kBusy;
    }
    if (!SessionTable::placed(slot)) {
        // Kept alive while its client asks: the passcode may take a while to type.
        restart_idle_timer_locked(slot);
        wgw_generate_std_response(eMRS_RES_Expert_Access_Required, "Retrieve: no place yet - Expert passcode required",
                                  timeStamp, response);
        return WgResult::kBusy;
    }
    // A session whose queue could not be made has nothing to read from.
    if (session.c_q <= 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "Retrieve: no client queue [" + endpoint + "]", timeStamp,
                                  response);
        return WgResult::kBusy;
    }
    // The answer's reading looks at the queue's count itself: an empty queue reads nothing.
    const uint32_t largest = count >= 1 && count <= 64 ? count : 10;
    const int taken =
        wgw_generate_message_array_response((mqd_t)session.c_q, largest, endpoint, timeStamp, response);
    syslog(LOG_DEBUG, "wgw_generate_message_array_response - msgCnt: %u for sys [%s]", (unsigned)taken,
           endpoint.c_str());
    if (taken == 0) wgw_generate_std_response(eMRS_RES_Ok, "Retrieve: No Data in the Queue", timeStamp, response);
    session.queue_full_ticks = 0;  // the client reads
    restart_idle_timer_locked(slot);
    return WgResult::kOk;
}

WgResult::Code WgSessions::wgw_api_connect_queue_flush(const std::string& token, const std::string& endpoint,
                                                             std::string& response) {
    take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    const uint32_t timeStamp = next_session_timestamp(endpoint, token);
    if (token.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_User_Token, "ConnectQueueFlush: couldn't find user token",
                                  timeStamp, response);
        return WgResult::kUnauthorized;
    }
    if (endpoint.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_Endpoint, "ConnectQueueFlush: couldn't find endpointId", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    if (!connection_valid_locked(endpoint)) {
        syslog(LOG_DEBUG, "ConnectQueueFlush N/A [%s]", endpoint.c_str());
        wgw_generate_std_response(eMRS_RES_Ignored, "ConnectQueueFlush: no active connection [" + endpoint + "]",
                                  timeStamp, response);
        return WgResult::kRefused;
    }
    const int slot = slot_of(endpoint, token);
    Session& session = sessions_[slot];
    if (token != session.sessionToken) {
        wgw_generate_std_response(eMRS_RES_Invalid_User_Token, "ConnectQueueFlush: invalid user token", timeStamp,
                                  response);
        return WgResult::kUnauthorized;
    }
    if (!SessionTable::placed(slot)) {
        restart_idle_timer_locked(slot);
        wgw_generate_std_response(eMRS_RES_Expert_Access_Required,
                                  "ConnectQueueFlush: no place yet - Expert passcode required", timeStamp, response);
        return WgResult::kBusy;
    }
    if (session.c_q <= 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "ConnectQueueFlush: no client queue [" + endpoint + "]",
                                  timeStamp, response);
        return WgResult::kBusy;
    }
    syslog(LOG_DEBUG, "Flushing the message queue [%s]", endpoint.c_str());
    flush_queue(session.c_q);
    session.queue_full_ticks = 0;
    wgw_generate_std_response(eMRS_RES_Ok, "ConnectQueueFlush: success [" + endpoint + "]", timeStamp, response);
    restart_idle_timer_locked(slot);
    return WgResult::kOk;
}

// ---- Ending sessions ----

void WgSessions::release_connection_resources(const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    release_connection_resources_locked(slot_of(endpoint));
}

void WgSessions::release_connection_resources_locked(int slot) {
    if (slot < 0 || !sessions_[slot].in_use()) return;
    if (!SessionTable::placed(slot)) {
        // A waiting session has no identifier and no queue.
        reset_quickSetupStartByWeb_locked(slot, inst_.state == QoSystemStatus::kStateCONFIGURATION);
        sessions_[slot].clear();
        return;
    }
    const std::string endpoint = sessions_[slot].src_id;
    if (!inst_.pushpull || inst_.pushpull->comp_unregister((eQO_CMP_IDs_)comp_id_of(slot)) != 0)
        syslog(LOG_WARNING, "unregister failed [%s]", endpoint.c_str());
    if (sessions_[slot].c_q > 0) mq_close((mqd_t)sessions_[slot].c_q);
    if (mq_unlink(qo::ipcName(client_queue_name(slot)).c_str()) != 0)
        syslog(LOG_ERR, "mq_unlink failed [%s] (%d)", endpoint.c_str(), errno);
    // The quick-setup owner gone, the others are no longer blocked (UNLOCK only while the
    // quick setup still runs).
    reset_quickSetupStartByWeb_locked(slot, inst_.state == QoSystemStatus::kStateCONFIGURATION);
    sessions_[slot].clear();
}

void WgSessions::wgw_connection_idle_timeout() {
    std::lock_guard<std::mutex> guard(inst_.lock);
    requestNotices_.flush();
    queueFailures_.flush();
    for (Session& s : sessions_)
        if (s.in_use() && s.idling <= s.idling_timeout) s.idling += 1;
    for (Session& s : sessions_) {
        if (!s.in_use()) continue;
        if (s.access_timeout > 0) {
            s.access_timeout -= 1;
        } else if (s.setAccess) {
            s.setAccess = false;
            s.endpoint_access = QO_USER_ACCESS_OPERATOR;
        }
    }
    // Every slot due for a flush is flushed, not only the first.
    for (Session& s : sessions_)
        if (s.in_use() && s.idling % 20 == 0) flush_queue(s.c_q);
    // A client whose queue overflows loses what the broker had for it: its session ends, so
    // that the client connects again and reads the tree afresh instead of a partial view.
    for (int slot = 0; slot < SessionTable::kSlots; ++slot) {
        Session& s = sessions_[slot];
        if (!s.in_use() || s.c_q <= 0) continue;
        struct mq_attr attributes {};
        const bool full = mq_getattr((mqd_t)s.c_q, &attributes) == 0 && attributes.mq_maxmsg > 0 &&
                          attributes.mq_curmsgs >= attributes.mq_maxmsg;
        s.queue_full_ticks = full ? s.queue_full_ticks + 1 : 0;
        if (s.queue_full_ticks < kOverflowTicks) continue;
        syslog(LOG_NOTICE, "Client queue overflow, unregister [%s]", s.src_id.c_str());
        release_connection_resources_locked(slot);
    }
    for (int slot = 0; slot < SessionTable::kAll; ++slot) {
        Session& s = sessions_[slot];
        if (!s.in_use() || s.idling <= s.idling_timeout) continue;
        // A session that never took a place (a Connect and nothing more) is counted with the
        // other strangers' notices: a flood of them would write a line each.
        if (s.c_q > 0)
            syslog(LOG_NOTICE, "Idle timeout, unregister [%s]", s.src_id.c_str());
        else
            requestNotices_.count("Idle timeout of sessions without a place");
        release_connection_resources_locked(slot);
    }
}

// ---- Reports ----

void WgSessions::check_and_log_error(int myQ, int comp_id, int err_no) {
    const int code = myQ == -1 ? err_no : 0;
    if (myQ == -1) {
        // Counted, and said once a minute: any session without a place may ask for a queue.
        if (!queueFailures_.count("Client queue not made (error " + std::to_string(err_no) + ")")) return;
        syslog(LOG_ERR, "Queue Open Failed with Error: %d for pid: %d ", err_no, comp_id);
    }
    if (inst_.pushpull)
        inst_.pushpull->publish((eQO_CMP_IDs_)comp_id, "{\"errorRecovery\":{\"logError\":{\"errorCode\":" +
                                                     std::to_string(code) + ",\"componentId\":" +
                                                     std::to_string(comp_id) + "}}}");
    syslog(LOG_DEBUG, "check_and_log_error Error: %d pid: %d ", code, comp_id);
}

void WgSessions::wifiDirect_active_connection_publish(const std::string& address) {
    // The address is the peer's, as the server read it from the socket: digits, dots, colons.
    std::string ip;
    for (char c : address)
        if (isxdigit((unsigned char)c) || c == '.' || c == ':') ip += c;
    if (inst_.pushpull)
        inst_.pushpull->publish(inst_.cmpID,
                                "{\"connectionManagement\":[{\"id\":0,\"connectedDeviceInfo\":{\"deviceIp\":\"" + ip +
                                    "\",\"deviceStatus\":\"ACTIVE\"}}]}");
}

void WgSessions::instance_selected() {
    std::lock_guard<std::mutex> guard(inst_.lock);
    pinGuard_.setPerEndpoint(inst_.remote());
}

void WgSessions::cleanup_connections() {
    std::lock_guard<std::mutex> guard(inst_.lock);
    syslog(LOG_WARNING, "cleanup_connections()");
    for (Session& session : sessions_) {
        if (session.c_q == 0) continue;
        const int result = mq_close((mqd_t)session.c_q);
        if (result == 0) session.c_q = 0;
        else syslog(LOG_WARNING, "error returned for mq_close(): %d, errno %s", result, strerror(errno));
    }
}
