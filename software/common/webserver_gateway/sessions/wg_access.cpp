// Access levels and passcodes: the Access and ChangePasscode requests, and the quick-setup
// ownership that stands in for the level check while the system is being configured.
#include <sodium.h>
#include <syslog.h>

#include "wg_sessions.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_wg_request.h"

namespace {

// An empty PIN (none received yet, or after a factory reset) never opens a level.
bool pin_matches(const std::string& given, const std::string& stored) {
    // The sizes must agree before the bytes are compared, because sodium_memcmp reads the same
    // number of bytes from both: "1234" against "12345" ends here, and neither string is read past
    // its end.
    if (given.empty() || stored.empty() || given.size() != stored.size()) return false;
    // Compares in constant time, so how long a refusal takes does not tell how many leading
    // characters were right.
    return sodium_memcmp(given.data(), stored.data(), given.size()) == 0;
}

}  // namespace

// The caller holds `lock`. On false, `response` and `result` are ready to be returned as they are;
// on true, `result` is untouched and `slot` is the sender's session. The stamp is taken last,
// since take_timestamp changes the session and only the holder of its token may do that.
bool WgSessions::access_checks(const char* name, const std::string& token, uint32_t timeStamp,
                                     const std::string& endpoint, std::string& response, WgResult::Code& result,
                                     int& slot) {
    const std::string prefix = std::string(name) + ": ";
    if (token.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_User_Token, prefix + "couldn't find user token", timeStamp, response);
        result = WgResult::kUnauthorized;
        return false;
    }
    if (endpoint.empty()) {
        wgw_generate_std_response(eMRS_RES_Empty_Endpoint, prefix + "couldn't find endpointId", timeStamp, response);
        result = WgResult::kRefused;
        return false;
    }
    if (!connection_valid_locked(endpoint)) {
        wgw_generate_std_response(eMRS_RES_Ignored, prefix + "no active connection [" + endpoint + "]", timeStamp,
                                  response);
        result = WgResult::kRefused;
        return false;
    }
    slot = slot_of(endpoint, token);
    // Compared although slot_of was given the token: the EndpointID alone may lead to a session of
    // another client, and that one must not be used.
    if (token != sessions_[slot].sessionToken) {
        wgw_generate_std_response(eMRS_RES_Invalid_User_Token, prefix + "invalid user token", timeStamp, response);
        result = WgResult::kUnauthorized;
        return false;
    }
    // From here on the sender holds the session: its time stamp is kept whatever follows, so
    // a refused stamp is stored as well; before, nobody can move the session's stamp.
    if (!sessions_.take_timestamp(slot, timeStamp, inst_.remote())) {
        wgw_generate_std_response(eMRS_RES_TimeStamp_Out_Of_Sync, prefix + "Timestamp Out of Sync", timeStamp,
                                  response);
        result = WgResult::kRefused;
        return false;
    }
    return true;
}

// Works in two steps: under `lock` the passcode is judged and the level set, then, with `lock`
// released, a session that gave a right passcode seeks its place.
WgResult::Code WgSessions::wgw_api_get_access(const std::string& token, uint32_t timeStamp,
                                                    const std::string& endpoint, const std::string& pin,
                                                    const std::string& access, std::string& response,
                                                    const std::string* client) {
    WgResult::Code result = WgResult::kOk;
    // Set by `grant` alone, so an "Operation" request, which needs no passcode, never asks for a
    // place here.
    bool granted = false;
    {
    // The inner block ends this guard before take_place is called: that takes the same
    // non-recursive mutex itself and would block forever if it were still held.
    std::lock_guard<std::mutex> guard(inst_.lock);
    int slot = -1;
    if (!access_checks("Access", token, timeStamp, endpoint, response, result, slot)) return result;
    // A locked-out client's passcode is not looked at: it gets the wrong-passcode answer.
    const bool barred = client && pinGuard_.locked(*client, endpoint);
    // False for a barred client even when the passcode is right, so the answer does not reveal a
    // correct guess.
    auto matches = [&](const std::string& stored) { return !barred && pin_matches(pin, stored); };
    // Tries made during a lockout are not counted, so they neither lengthen it nor add to the next
    // one. A caller inside the process (null `client`) is not counted at all.
    auto miss = [&]() {
        if (client && !barred) pinGuard_.wrong(*client, endpoint);
    };
    // Forgets the client's own misses and raises the session. The upkeep lowers access_timeout by
    // one each second, so 1800 lasts half an hour; the first tick that finds it at 0 with
    // setAccess set puts the level back to Operator. That expiry leaves passcodeGiven as it is.
    auto grant = [&](eQO_USR_Access_ level, const char* name) {
        if (client) pinGuard_.right(*client, endpoint);
        sessions_[slot].passcodeGiven = true;
        sessions_[slot].endpoint_access = level;
        sessions_[slot].access_timeout = 1800;
        sessions_[slot].setAccess = true;
        granted = true;
        wgw_generate_std_response(eMRS_RES_Ok, std::string("Access: success - ") + name + " [" + endpoint + "]",
                                  timeStamp, response);
        return WgResult::kOk;
    };
    auto grantExpert = [&]() { return grant(QO_USER_ACCESS_EXPERT, "Expert"); };
    if (access == "Expert") {
        if (matches(expert_pin_)) result = grantExpert();
        else {
            miss();
            wgw_generate_std_response(eMRS_RES_Invalid_Expert_Pin, "Access: Invalid Expert Pin", timeStamp, response);
            result = WgResult::kRefused;
        }
    } else if (access == "Basic") {
        // The Expert passcode is tried first, so it opens Expert even when Basic was asked for,
        // and wins if both passcodes are the same. A miss is counted once, after both have failed.
        if (matches(expert_pin_)) result = grantExpert();
        else if (matches(basic_pin_)) result = grant(QO_USER_ACCESS_BASIC, "Basic");
        else {
            miss();
            wgw_generate_std_response(eMRS_RES_Invalid_Basic_Pin, "Access: Invalid Basic Pin", timeStamp, response);
            result = WgResult::kRefused;
        }
    } else if (access == "Operation") {
        // Going down needs no passcode, so this works for a locked-out client too. The countdown
        // of an earlier grant runs on, and its end merely sets Operator again.
        sessions_[slot].endpoint_access = QO_USER_ACCESS_OPERATOR;
        wgw_generate_std_response(eMRS_RES_Ok, "Access: success - Operator [" + endpoint + "]", timeStamp, response);
    } else {
        wgw_generate_std_response(eMRS_RES_Invalid_Access_Request, "Access: Invalid access request", timeStamp,
                                  response);
        result = WgResult::kRefused;
    }
    // Reached after a wrong passcode as well, so a user who mistypes does not lose the session to
    // the idle limit while trying again.
    restart_idle_timer_locked(slot);
    }
    // A session's place is judged when its passcode comes: a Basic session takes one from a
    // session without a passcode, an Expert's from the idlest below Expert too.
    if (granted) take_place(token, true);
    // The answer was fixed before the place was sought: a session that finds none is still told
    // its access succeeded, and its next Retrieve tries for a place again.
    return result;
}

// `pin` is the new passcode. The old one is not asked for: the level the session holds now
// decides. `lock` is held through the publish, so no Access is judged halfway through a change.
WgResult::Code WgSessions::wgw_api_change_passcode(const std::string& token, uint32_t timeStamp,
                                                         const std::string& endpoint, const std::string& pin,
                                                         const std::string& access, std::string& response,
                                                         const std::string* client) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    WgResult::Code result = WgResult::kOk;
    int slot = -1;
    if (!access_checks("ChangePasscode", token, timeStamp, endpoint, response, result, slot)) return result;
    // A locked-out client changes nothing: it is answered as a caller without the level.
    const bool barred = client && pinGuard_.locked(*client, endpoint);
    // Operator satisfies none of the three choices below, so a barred session is refused even if
    // it holds Expert.
    const eQO_USR_Access_ level = barred ? QO_USER_ACCESS_OPERATOR : sessions_[slot].endpoint_access;
    const char* child = nullptr;
    std::string* stored = nullptr;
    bool allowed = false;
    if (access == "Expert") {
        child = "expert";
        stored = &expert_pin_;
        allowed = level == QO_USER_ACCESS_EXPERT;
    } else if (access == "Basic") {
        child = "basic";
        stored = &basic_pin_;
        // Expert includes Basic here, but not the reverse: a Basic session that asks to change
        // "Expert" or "WIFI-Direct" is refused.
        allowed = level == QO_USER_ACCESS_BASIC || level == QO_USER_ACCESS_EXPERT;
    } else if (access == "WIFI-Direct") {
        child = "wifi";
        stored = &wifid_password_;
        allowed = level == QO_USER_ACCESS_EXPERT;
    } else {
        wgw_generate_std_response(eMRS_RES_Invalid_Access_Request, "ChangePasscode: Invalid access request", timeStamp,
                                  response);
        return WgResult::kRefused;
    }
    // Unknown names have already returned, so `access` is one of the three here, and what is not
    // "Basic" needs Expert.
    if (!allowed) {
        if (access == "Basic")
            wgw_generate_std_response(eMRS_RES_Basic_Access_Required,
                                      "ChangePasscode: Access Restriction - Basic passcode required", timeStamp,
                                      response);
        else
            wgw_generate_std_response(eMRS_RES_Expert_Access_Required,
                                      "ChangePasscode: Access Restriction - Expert passcode required", timeStamp,
                                      response);
        return WgResult::kRefused;
    }
    // An empty PIN would leave the level open to anyone.
    if (pin.empty()) {
        wgw_generate_std_response(eMRS_RES_Validation_Failure, "ChangePasscode: empty passcode", timeStamp, response);
        return WgResult::kRefused;
    }
    *stored = pin;
    QoPasscode passcode(child);
    passcode.setPin(pin);
    // Only the changed passcode is put into the node; the other two are left out of the published
    // document.
    QoPrivateNode node("privateNode");
    if (access == "Expert") node.setExpert(passcode);
    else if (access == "Basic") node.setBasic(passcode);
    else node.setWifi(passcode);
    std::string document;
    node.toJson(document);
    // Having no connection to publish on counts as a failure, like any non-zero return.
    const int published = inst_.pushpull ? inst_.pushpull->publish(inst_.cmpID, document) : -1;
    // The text holds the new passcode in the clear. It is wiped before the result is looked at, so
    // both the failed and the successful way out are covered.
    sodium_memzero(&document[0], document.size());
    if (published != 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "ChangePasscode: failed [" + endpoint + "]", timeStamp,
                                  response);
        return WgResult::kFailed;
    }
    wgw_generate_std_response(eMRS_RES_Ok, "ChangePasscode: success [" + endpoint + "]", timeStamp, response);
    restart_idle_timer_locked(slot);
    // After any successful change, whichever passcode it was, the sessions fall back to Operator,
    // the caller's own included: each has to give a passcode again.
    for (Session& session : sessions_) session.endpoint_access = QO_USER_ACCESS_OPERATOR;
    return WgResult::kOk;
}

bool WgSessions::check_updateQuicksetup_connId(const std::string& endpoint, const std::string& data) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return check_updateQuicksetup_connId_locked(slot_of(endpoint), data);
}

// True when the slot's session owns the running quick setup, or becomes its owner now because
// `data` is the command with ID 1. False for everyone else while a setup runs, and for other data
// while none does. The caller holds `lock`.
bool WgSessions::check_updateQuicksetup_connId_locked(int slot, const std::string& data) {
    if (slot < 0) return false;
    const std::string& endpoint = sessions_[slot].src_id;
    const std::string& token = sessions_[slot].sessionToken;
    bool result = false;
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(data);
    // While a setup runs `data` does not matter: a second start command gets true from the owner
    // and false from another session, and the owner stays.
    if (quickSetupStartByWeb_) {
        syslog(LOG_DEBUG, "QUICK_CONFIG: check_updateQuicksetup_connId  conn_id = %s, this->connId_quickSetup = %s",
               endpoint.c_str(), connId_quickSetup_.c_str());
        // The owner's session, not its EndpointID alone: another address may hold that too.
        result = endpoint == connId_quickSetup_ && token == tokenQuickSetup_;
    } else if (object && object->objType == kCommandObj) {
        int id = 0;
        // The cast relies on the objType check above. A command without an ID is no start, and one
        // with ID 2, say, leaves the result false.
        if (static_cast<QoCommand*>(object.get())->getCmdID(&id) && id == 1) {
            syslog(LOG_DEBUG, "QUICK_CONFIG: check_updateQuicksetup_connId  cmdID == 1, start configuration");
            // Flag, EndpointID and token are set together and cleared together, since ownership is
            // judged by all three.
            quickSetupStartByWeb_ = true;
            connId_quickSetup_ = endpoint;
            tokenQuickSetup_ = token;
            result = true;
        }
    }
    syslog(LOG_DEBUG, "  check_updateQuicksetup_connId  id: %s, ret=%d", endpoint.c_str(), (int)result);
    return result;
}

void WgSessions::reset_quickSetupStartByWeb(const std::string& endpoint, bool unlock) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    reset_quickSetupStartByWeb_locked(slot_of(endpoint), unlock);
}

// Does nothing unless the slot is the owner's, so it can be called for whichever session ends. It
// must run before the slot is cleared, because it compares the slot's EndpointID and token.
void WgSessions::reset_quickSetupStartByWeb_locked(int slot, bool unlock) {
    if (slot < 0 || !quickSetupStartByWeb_ || sessions_[slot].src_id != connId_quickSetup_ ||
        sessions_[slot].sessionToken != tokenQuickSetup_)
        return;
    // Ownership ends below whether or not the UNLOCK could be published, so a failed publish does
    // not keep the other sessions blocked.
    if (unlock && inst_.pushpull) {
        QoSystemStatus status("status");
        status.setScreenLock(QoSystemStatus::kScreenLockUNLOCK);
        QoSystem document("system");
        document.setStatus(status);
        std::string text;
        document.toJson(text);
        inst_.pushpull->publish(inst_.cmpID, text);
    }
    quickSetupStartByWeb_ = false;
    syslog(LOG_DEBUG, "QUICK_CONFIG: reset_quickSetupStartByWeb  this->connId_quickSetup = %s",
           connId_quickSetup_.c_str());
    connId_quickSetup_.clear();
    tokenQuickSetup_.clear();
}

// One lock spans all three, so no request sees a mix of old and new passcodes. A passcode the node
// lacks keeps its present value.
void WgSessions::take_passcodes(QoPrivateNode& node) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    QoPasscode* code = nullptr;
    if (node.getBasic(&code) && code) code->getPin(&basic_pin_);
    // Cleared between the reads so that the null check cannot pass on the previous child's
    // pointer.
    code = nullptr;
    if (node.getExpert(&code) && code) code->getPin(&expert_pin_);
    code = nullptr;
    if (node.getWifi(&code) && code) code->getPin(&wifid_password_);
}

// Sets our copy only: nothing is published and no session loses its level, unlike ChangePasscode.
// An empty `pin` is accepted, and pin_matches then refuses every try at that level.
void WgSessions::set_passcode(Passcode which, const std::string& pin) {
    std::lock_guard<std::mutex> guard(inst_.lock);
    (which == kBasicPin ? basic_pin_ : which == kExpertPin ? expert_pin_ : wifid_password_) = pin;
}

std::string WgSessions::passcode(Passcode which) const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return which == kBasicPin ? basic_pin_ : which == kExpertPin ? expert_pin_ : wifid_password_;
}

// A snapshot: the setup may start or end as soon as `lock` is released, so a decision that depends
// on it belongs in a `_locked` step.
bool WgSessions::quick_setup_started() const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return quickSetupStartByWeb_;
}

// Empty while no quick setup runs, as the reset clears it along with the flag.
std::string WgSessions::quick_setup_owner() const {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return connId_quickSetup_;
}
