// Subscribe, Unsubscribe, RequestData and Publish: each checks the client's session and
// makes one broker request under the client's own identifier; what the broker sends back
// lands in the client's queue for its next Retrieve.
#include <syslog.h>

#include "wg_data_tree.h"
#include "qo_pushpull_api.h"
#include "qo_wg_request.h"
#include "wg_publish_data.h"
#include "wg_publish_verdict.h"

#include "wg_options.h"
#include "wg_result.h"

namespace {

enum class Kind { Subscribe, Unsubscribe, RequestData, Publish };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::Subscribe: return "Subscribe";
        case Kind::Unsubscribe: return "Unsubscribe";
        case Kind::RequestData: return "RequestData";
        default: return "Publish";
    }
}

const char* secondMessage(Kind kind) {
    switch (kind) {
        case Kind::Subscribe:
        case Kind::Unsubscribe: return "couldn't subscribe to the same endpoint";
        case Kind::RequestData: return "couldn't request data to invalid target ID";
        default: return "couldn't publish to sender itself";
    }
}

// Why a Publish past the common checks is refused; each reason is one answer (400).
enum class PublishRefusal {
    NameTwice,
    Unreadable,
    UnknownUrlsMember,
    TextTooLong,
    BlockedForQuickSetup,
    ExpertRequired,
    BasicRequired,
    ServiceModeRequired
};

struct PublishRefusalText {
    QO_MRS_Response_t code;
    const char* message;  // the answer's text (the quick-setup block's names the endpoint)
    const char* notice;   // what the request notices count, null: none
};

static_assert(kWgBelowExpertTextBytes == 256, "the refusal's text names the bound");

// In the order of PublishRefusal.
const PublishRefusalText kPublishRefusals[] = {
    {eMRS_RES_Validation_Failure, "Publish: a name is written twice in Data", "a name written twice in one object"},
    {eMRS_RES_Validation_Failure, "Publish: couldn't read Data", nullptr},
    {eMRS_RES_Validation_Failure,
     "Publish: serverAssigned.urlsSec takes only dataUpload, firmwareDownload and notification",
     "an unknown serverAssigned.urlsSec member"},
    {eMRS_RES_Validation_Failure, "Publish: below Expert a name or text in Data holds at most 256 bytes",
     "a text longer than 256 bytes"},
    {eMRS_RES_Invalid_Target, "Publish: failed [] blocked for quick-setup", nullptr},
    {eMRS_RES_Expert_Access_Required, "Publish: Access Restriction - Expert passcode required",
     "Expert passcode required"},
    {eMRS_RES_Basic_Access_Required, "Publish: Access Restriction - Basic passcode required",
     "Basic passcode required"},
    {eMRS_RES_Service_Mode_Required, "Publish: Service Mode required to update the parameter", "service mode required"},
};

}  // namespace

// The checks every data-tree request goes through, in order; true when all passed. `noData`: the
// request holds no data; `privateData`: its data names a private node.
static bool common_checks(WgInstance& inst, WgSessions& sessions, Kind kind, const std::string& token,
                          uint32_t timeStamp, const std::string& endpoint, const std::string& second, bool noData,
                          bool privateData, std::string& response, WgResult::Code& result, int& slot) {
    const std::string prefix = std::string(nameOf(kind)) + ": ";
    auto refuse = [&](QO_MRS_Response_t code, const std::string& message, WgResult::Code r) {
        wgw_generate_std_response(code, prefix + message, timeStamp, response);
        result = r;
        return false;
    };
    if (token.empty()) return refuse(eMRS_RES_Empty_User_Token, "couldn't find user token", WgResult::kUnauthorized);
    if (endpoint.empty()) return refuse(eMRS_RES_Empty_Endpoint, "couldn't find endpointId", WgResult::kRefused);
    const bool secondBad = kind == Kind::Publish ? (!second.empty() && second == endpoint)
                                                 : (second.empty() || second == endpoint);
    if (secondBad) return refuse(eMRS_RES_Invalid_Target, secondMessage(kind), WgResult::kRefused);
    if (noData) return refuse(eMRS_RES_Empty_Data_Field, "couldn't find Data", WgResult::kRefused);
    if (privateData) {
        if (kind == Kind::Subscribe)
            return refuse(eMRS_RES_Restricted_Node_Access, "private data cannot be subscribed", WgResult::kRefused);
        if (kind == Kind::RequestData)
            return refuse(eMRS_RES_Restricted_Node_Access, "private data cannot be accessed", WgResult::kRefused);
    }
    if (!sessions.connection_valid_locked(endpoint))
        return refuse(eMRS_RES_Ignored, "no active connection [" + endpoint + "]", WgResult::kRefused);
    slot = sessions.slot_of(endpoint, token);
    if (token != sessions.table()[slot].sessionToken)
        return refuse(eMRS_RES_Invalid_User_Token, "invalid user token", WgResult::kUnauthorized);
    // Only the session's holder moves its stamp; a refused stamp after a good token is kept.
    if (!sessions.table().take_timestamp(slot, timeStamp, inst.remote()))
        return refuse(eMRS_RES_TimeStamp_Out_Of_Sync, "Timestamp Out of Sync", WgResult::kRefused);
    // A session waiting for a place has no identifier at the broker yet.
    if (!SessionTable::placed(slot))
        return refuse(eMRS_RES_Expert_Access_Required, "no place yet - Expert passcode required", WgResult::kBusy);
    return true;
}

WgResult::Code WgDataTree::wgw_api_subscribe(const std::string& token, uint32_t timeStamp,
                                                   const std::string& endpoint, const std::string& publisher,
                                                   const std::string& data, std::string& response) {
    sessions_.take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    WgResult::Code result = WgResult::kOk;
    int slot = -1;
    if (!common_checks(inst_, sessions_, Kind::Subscribe, token, timeStamp, endpoint, publisher, data.empty(),
                       data.find("/private") != std::string::npos, response, result, slot))
        return result;
    const int id = sessions_.comp_id_of(slot);
    if (!inst_.pushpull || inst_.pushpull->subscribe((eQO_CMP_IDs_)id, data, true) != 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "Subscribe: failed [" + endpoint + "]", timeStamp, response);
        return WgResult::kFailed;
    }
    wgw_generate_std_response(eMRS_RES_Ok, "Subscribe: success [" + endpoint + "]", timeStamp, response);
    if (g_loop_back_test) {
        sessions_.table()[slot].idling_timeout = g_connection_timeout;
    } else if (inst_.remote()) {
        sessions_.table()[slot].idling_timeout = 60;
    } else if (inst_.state == QoSystemStatus::kStateCONFIGURATION) {
        sessions_.table()[slot].idling_timeout = 30;
        syslog(LOG_DEBUG, "QUICK_CONFIG: wgw_api_subscribe - session timeout to 30 seconds");
    } else {
        sessions_.table()[slot].idling_timeout = 10;
    }
    sessions_.restart_idle_timer_locked(slot);
    return WgResult::kOk;
}

WgResult::Code WgDataTree::wgw_api_unsubscribe(const std::string& token, uint32_t timeStamp,
                                                     const std::string& endpoint, const std::string& publisher,
                                                     const std::string& data, std::string& response) {
    sessions_.take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    WgResult::Code result = WgResult::kOk;
    int slot = -1;
    if (!common_checks(inst_, sessions_, Kind::Unsubscribe, token, timeStamp, endpoint, publisher, data.empty(),
                       data.find("/private") != std::string::npos, response, result, slot))
        return result;
    const int id = sessions_.comp_id_of(slot);
    if (!inst_.pushpull || inst_.pushpull->un_subscribe((eQO_CMP_IDs_)id, data) != 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "Unsubscribe: failed [" + endpoint + "]", timeStamp,
                                  response);
        return WgResult::kFailed;
    }
    wgw_generate_std_response(eMRS_RES_Ok, "Unsubscribe: success [" + endpoint + "]", timeStamp, response);
    sessions_.restart_idle_timer_locked(slot);
    if (data == "/") sessions_.table()[slot].idling_timeout = g_loop_back_test ? g_connection_timeout : 100;
    return WgResult::kOk;
}

WgResult::Code WgDataTree::wgw_api_requestData(const std::string& token, uint32_t timeStamp,
                                                     const std::string& endpoint, const std::string& target,
                                                     const std::string& data, std::string& response) {
    sessions_.take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    WgResult::Code result = WgResult::kOk;
    int slot = -1;
    if (!common_checks(inst_, sessions_, Kind::RequestData, token, timeStamp, endpoint, target, data.empty(),
                       data.find("/private") != std::string::npos, response, result, slot))
        return result;
    // "success" only when the get reached a broker that knows this client: the reply then
    // always comes (a node that cannot be read is answered as such); a get lost on its way
    // would leave the client retrieving nothing, unable to tell why.
    if (!inst_.pushpull || !inst_.pushpull->broker_serving() ||
        inst_.pushpull->get((eQO_CMP_IDs_)sessions_.comp_id_of(slot), data, "", true) != 0) {
        wgw_generate_std_response(eMRS_RES_System_Error, "RequestData: failed [" + endpoint + "]", timeStamp,
                                  response);
        return WgResult::kFailed;
    }
    wgw_generate_std_response(eMRS_RES_Ok, "RequestData: success [" + endpoint + "]", timeStamp, response);
    sessions_.restart_idle_timer_locked(slot);
    return WgResult::kOk;
}

WgResult::Code WgDataTree::wgw_api_publish(const std::string& token, uint32_t timeStamp,
                                                 const std::string& endpoint, const std::string& target,
                                                 const WgPublishData& data, std::string& response) {
    sessions_.take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    WgResult::Code result = WgResult::kOk;
    int slot = -1;
    if (!common_checks(inst_, sessions_, Kind::Publish, token, timeStamp, endpoint, target, !data.given(), false,
                       response, result, slot))
        return result;
    const eQO_USR_Access_ access = sessions_.table()[slot].endpoint_access;
    // One reason, one answer: its code and text, and the notice summed per session and minute
    // (a client may send refusals at will).
    auto refuse = [&](PublishRefusal why) {
        const PublishRefusalText& text = kPublishRefusals[static_cast<int>(why)];
        if (text.notice)
            sessions_.notices().count(std::string("Publish refused: ") + text.notice + ", session " +
                                      std::to_string(slot));
        const std::string message = why == PublishRefusal::BlockedForQuickSetup
                                        ? "Publish: failed [" + endpoint + "] blocked for quick-setup"
                                        : text.message;
        wgw_generate_std_response(text.code, message, timeStamp, response);
        return WgResult::kRefused;
    };
    // Judged and forwarded is the one reading of the document: the verdict reads its nodes, the
    // programs that act on it the text written from them.
    WgPublishDocument document;
    switch (wgw_publish_document(data.root(), document)) {
        case QO_PUBLISH_DOCUMENT_OK: break;
        case QO_PUBLISH_DOCUMENT_NAME_TWICE: return refuse(PublishRefusal::NameTwice);
        default: return refuse(PublishRefusal::Unreadable);
    }
    // A member the tree does not hold would be dropped behind the gateway's back: refused here,
    // with its reason.
    if (!wgw_urls_members_known(document, access)) return refuse(PublishRefusal::UnknownUrlsMember);
    // A long address would grow /serverAssigned past a message, and every program's get of it
    // would then read nothing: no identity, tokens or addresses.
    if (!wgw_texts_bounded(document, access)) return refuse(PublishRefusal::TextTooLong);
    if (inst_.state == QoSystemStatus::kStateCONFIGURATION) {
        if (!sessions_.check_updateQuicksetup_connId_locked(slot, document.text))
            return refuse(PublishRefusal::BlockedForQuickSetup);
        // The quick-setup owner is not judged by level, but points no server address
        // outside the service's domain, and sets no identity, claim or token, unless Expert.
        if (!wgw_server_assigned_allowed(document, access)) return refuse(PublishRefusal::ExpertRequired);
    } else {
        switch (wgw_check_parameter_edit(document, access, inst_.operatingMode)) {
            case QO_PUBLISH_PERFORM: break;
            case QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED: return refuse(PublishRefusal::BasicRequired);
            case QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED: return refuse(PublishRefusal::ExpertRequired);
            case QO_PUBLISH_SERVICE_MODE_REQUIRED: return refuse(PublishRefusal::ServiceModeRequired);
            default: return refuse(PublishRefusal::Unreadable);
        }
    }
    // "success" only when a broker runs that knows this client: a publish into the queue of
    // a broker that has gone, or one sent before a new broker has the session's registration,
    // is lost without a word. A write held for later is answered so too.
    auto failed = [&] {
        wgw_generate_std_response(eMRS_RES_System_Error, "Publish: failed [" + endpoint + "]", timeStamp, response);
        return WgResult::kFailed;
    };
    if (!inst_.pushpull || !inst_.pushpull->broker_serving()) return failed();
    // A write below Expert, or a level change at any level, that comes sooner than its gap is
    // held and goes with the upkeep: a client's storm reaches the broker, and every program
    // that follows the node, a few times a second. Any write of a session whose writes wait
    // goes behind them, or an older one would land last.
    const int id = sessions_.comp_id_of(slot);
    if (access != QO_USER_ACCESS_EXPERT || WgWritePacer::isLevelChange(document.root) || writePacer_.holds(id)) {
        switch (writePacer_.admit(id, WgWritePacer::keyOf(document.root, document.text), document.text)) {
            case WgWritePacer::Admit::kNow: break;
            case WgWritePacer::Admit::kHeld:
                wgw_generate_std_response(eMRS_RES_Ok, "Publish: success [" + endpoint + "]", timeStamp, response);
                sessions_.restart_idle_timer_locked(slot);
                return WgResult::kOk;
            case WgWritePacer::Admit::kFull:
                sessions_.notices().count("Publish refused: too many writes waiting, session " + std::to_string(slot));
                wgw_generate_std_response(eMRS_RES_Ignored,
                                          "Publish: too many writes waiting, try again [" + endpoint + "]", timeStamp,
                                          response);
                return WgResult::kBusy;
        }
    }
    if (inst_.pushpull->publish((eQO_CMP_IDs_)id, document.text) != 0) return failed();
    wgw_generate_std_response(eMRS_RES_Ok, "Publish: success [" + endpoint + "]", timeStamp, response);
    sessions_.restart_idle_timer_locked(slot);
    return WgResult::kOk;
}

std::vector<std::pair<int, std::string>> WgDataTree::due_writes() {
    std::lock_guard<std::mutex> guard(inst_.lock);
    return writePacer_.due();
}
