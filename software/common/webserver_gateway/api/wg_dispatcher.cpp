#include "wg_dispatcher.h"

#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wg_data_tree.h"
#include "wg_fw_upload.h"
#include "wg_log_download.h"
#include "wg_parts.h"
#include "wg_sessions.h"
#include "wg_options.h"
#include "qo_wg_request.h"
#include "wg_com_log.h"
#include "wg_publish_data.h"
#include "wg_request_body.h"
#include "wg_seal.h"

namespace {

// One handler per request kind the gateway serves; a kind without one is not supported. `body`:
// the request's body as read once at the door (no members for the kinds that take none).
typedef WgResult::Code (*WgRequestHandler)(const WgParts& gw, MRS_Request& request, const WgRequestBody& body,
                                           uint32_t timeStamp, std::string& reply, const WgLater& later);

struct WgRoute {
    QO_MRS_Request_t kind;
    bool opensBody;    // the body arrives sealed (encryption on)
    bool sealsAnswer;  // the answer leaves sealed (encryption on)
    bool timeStamped;  // the body's "TimeStamp" is read
    WgRequestHandler handler;
};

WgResult::Code handle_connect(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t, std::string& reply,
                              const WgLater&) {
    return gw.sessions.wgw_api_connect(r.EndpointID, reply, r.ipAddress, r.rcvdToken);
}
WgResult::Code handle_disconnect(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t,
                                 std::string& reply, const WgLater&) {
    return gw.sessions.wgw_api_disconnect(r.rcvdToken, r.EndpointID, reply);
}
WgResult::Code handle_retrieve(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t, std::string& reply,
                               const WgLater&) {
    const std::string& query = r.query.empty() ? r.uri_str : r.query;
    r.timeout = (uint32_t)wgw_extract_LongPollingTimeout(query);
    r.retrieve_count = (uint32_t)wgw_extract_MessageCount(query);
    return gw.sessions.wgw_api_retrieve(r.ipAddress, r.rcvdToken, r.EndpointID, reply, r.timeout, r.retrieve_count);
}
WgResult::Code handle_flush(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t, std::string& reply,
                            const WgLater&) {
    return gw.sessions.wgw_api_connect_queue_flush(r.rcvdToken, r.EndpointID, reply);
}
WgResult::Code handle_publish(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                              std::string& reply, const WgLater&) {
    return gw.dataTree.wgw_api_publish(r.rcvdToken, ts, body.text({"SenderID"}), body.text({"TargetID"}),
                              WgPublishData(body.member({"Data"})), reply);
}
WgResult::Code handle_subscribe(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                                std::string& reply, const WgLater&) {
    return gw.dataTree.wgw_api_subscribe(r.rcvdToken, ts, body.text({"SubscriberID"}), body.text({"PublisherID"}),
                                body.text({"SubscriptionDetails"}), reply);
}
WgResult::Code handle_unsubscribe(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                                  std::string& reply, const WgLater&) {
    return gw.dataTree.wgw_api_unsubscribe(r.rcvdToken, ts, body.text({"SubscriberID"}), body.text({"PublisherID"}),
                                  body.text({"SubscriptionDetails"}), reply);
}
WgResult::Code handle_request_data(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                                   std::string& reply, const WgLater&) {
    return gw.dataTree.wgw_api_requestData(r.rcvdToken, ts, body.text({"SenderID"}), body.text({"TargetID"}),
                                  body.text({"AdditionalParameters", "JSONPath"}), reply);
}
WgResult::Code handle_access(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                             std::string& reply, const WgLater&) {
    return gw.sessions.wgw_api_get_access(r.rcvdToken, ts, r.EndpointID, body.text({"userAccess", "passcode", "pin"}),
                                          body.text({"userAccess", "passcode", "access"}), reply, &r.ipAddress);
}
WgResult::Code handle_change_passcode(const WgParts& gw, MRS_Request& r, const WgRequestBody& body, uint32_t ts,
                                      std::string& reply, const WgLater&) {
    return gw.sessions.wgw_api_change_passcode(r.rcvdToken, ts, r.EndpointID,
                                               body.text({"userAccess", "passcode", "pin"}),
                                               body.text({"userAccess", "passcode", "access"}), reply, &r.ipAddress);
}
WgResult::Code handle_upload(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t, std::string& reply,
                             const WgLater&) {
    return gw.upload.wgw_api_upload(r.rcvdToken, r.EndpointID, r.jek, reply);
}

WgResult::Code handle_download(const WgParts& gw, MRS_Request& r, const WgRequestBody&, uint32_t, std::string& reply,
                               const WgLater& later) {
    const std::string& query = r.query.empty() ? r.uri_str : r.query;
    r.jekAddress = (uint32_t)wgw_extract_GetRequest_Parameter(query, "Jek=");
    r.logType = (uint32_t)wgw_extract_GetRequest_Parameter(query, "LogType=");
    r.startTime = wgw_extract_GetRequest_Parameter(query, "StartTime=");
    r.endTime = wgw_extract_GetRequest_Parameter(query, "EndTime=");
    return gw.logDownload.wgw_api_download(r.rcvdToken, r.EndpointID, r.jekAddress, r.logType, (int32_t)r.startTime,
                               (int32_t)r.endTime, reply, later);
}

// Stands for a token used from another address than its session's: shorter than any session
// token, so it matches none and the operation answers "invalid user token".
const char kForeignToken[] = "-";

// The map of the web API: kind, sealing of body and answer, time stamp, handler.
const WgRoute kRoutes[] = {
    {eMRS_REQ_CONNECT, false, false, false, handle_connect},
    {eMRS_REQ_DISCONNECT, false, true, false, handle_disconnect},
    {eMRS_REQ_PUBLISH, true, true, true, handle_publish},
    {eMRS_REQ_RETRIEVE, false, true, false, handle_retrieve},
    {eMRS_REQ_SUBSCRIBE, true, true, true, handle_subscribe},
    {eMRS_REQ_UNSUBSCRIBE, true, true, true, handle_unsubscribe},
    {eMRS_REQ_REQUESTDATA, true, true, true, handle_request_data},
    {eMRS_REQ_ACCESS, true, true, true, handle_access},
    {eMRS_REQ_CHANGE_PASSCODE, true, true, true, handle_change_passcode},
    {eMRS_REQ_CONNECT_QUEUE_FLUSH, false, true, false, handle_flush},
    {eMRS_REQ_DOWNLOAD, false, true, false, handle_download},
    {eMRS_REQ_UPLOAD, false, false, false, handle_upload},
};

}  // namespace

uint32_t wg_request_timestamp(const WgRequestBody& body, bool remote, uint32_t currentTime, bool* unreadable) {
    if (remote) return 0;
    const std::string text = body.text({"TimeStamp"});
    if (text.empty() || text == "null") return currentTime;
    const char* start = text.c_str();
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
    const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(start, &end, 10);
    const bool noDigits = *digits < '0' || *digits > '9';
    const bool negative = *start == '-';
    if (noDigits || errno == ERANGE || negative || value > 0xFFFFFFFFull) {
        syslog(LOG_DEBUG, "Invalid Timestamp received from the web page = %s",
               noDigits ? "no digits" : strerror(ERANGE));
        if (unreadable) *unreadable = true;
        return currentTime;
    }
    return value == 0 ? currentTime : (uint32_t)value;
}

namespace {

WgResult::Code serve(const WgParts* gateway, const WgApiCall& call, std::string& reply, const WgLater& callLater) {
    // A page needs nothing of the request record: most requests are pages.
    if (qo_wgw_parse_request_version(call.uri) != eMRS_REQ_VERSION_1) return WgResult::kStaticPage;
    MRS_Request request;
    qo_wgw_parse_request(call.method, call.uri, call.query, request);
    syslog(LOG_DEBUG, "API Handler");
    // The body text ends at its first NUL; the raw bytes go to the cipher whole.
    request.body = call.body.substr(0, call.body.find('\0'));
    request.rcvdToken = call.token;
    request.ipAddress = call.address;
    // Static pages and unserved kinds need no gateway object; the operations do.
    const WgRoute* route = nullptr;
    for (const WgRoute& r : kRoutes)
        if (r.kind == request.request) route = &r;
    if (!route) {
        syslog(LOG_DEBUG, "Request not supported");
        return WgResult::kNotServed;
    }
    if (!gateway) return WgResult::kBusy;
    const WgParts& gw = *gateway;
    // A token works only from the address that opened its session: one seen elsewhere (a
    // shared screen, a proxy's log) opens nothing.
    const WgSessions::RequestContext context =
        gw.sessions.request_context(route->kind == eMRS_REQ_CONNECT ? std::string() : request.rcvdToken, call.address);
    const bool sealing = context.sealing;
    if (sealing && route->opensBody) qo_wgw_decrypt_payload(request.rcvdToken, request.body, call.body);
    // A foreign token is then no session's token; the answer is still sealed with it.
    const std::string sealingToken = request.rcvdToken;
    if (context.foreignToken) {
        syslog(LOG_DEBUG, "A session token from another address");
        request.rcvdToken = kForeignToken;
    }
    // The body read once, opened: every field the handler takes comes from this reading.
    const WgRequestBody body(route->opensBody ? request.body : std::string());
    bool unreadable = false;
    const uint32_t timeStamp =
        route->timeStamped ? wg_request_timestamp(body, context.remote, context.now, &unreadable) : 0;
    // A stranger may send it with every request: summed per address and minute.
    if (unreadable)
        gw.sessions.notices().count("Invalid Timestamp received from the web page, from " + request.ipAddress);
    reply.clear();
    WgLater later = callLater;
    if (later && sealing && route->sealsAnswer) {
        // An answer made later leaves sealed as one made at once.
        later = [token = sealingToken, to = callLater](int result, std::string answer) {
            qo_wgw_encrypt_payload(token, answer);
            to(result, std::move(answer));
        };
    }
    const WgResult::Code result = route->handler(gw, request, body, timeStamp, reply, later);
    if (result == WgResult::kAnswerLater) return result;
    if (sealing && route->sealsAnswer) qo_wgw_encrypt_payload(sealingToken, reply);
    return result;
}

}  // namespace

WgResult::Code mrs_api_handler(const WgParts* gateway, const WgApiCall& call, std::string& reply,
                               const WgLater& later) {
    if (call.method.empty() || call.uri.empty()) return WgResult::kBusy;
    reply.clear();
    const WgResult::Code result = serve(gateway, call, reply, later);
    // Written after serving: the request as it arrived (sealed when sealed), then the reply
    // as it leaves.
    if (g_mrs_com_log_enabled && gateway && gateway->comLog.started()) {
        gateway->comLog.exchange(call.address, call.connId, call.method, call.uri, call.query,
                                 call.body.substr(0, call.body.find('\0')), result, reply, reply.size());
    }
    return result;
}
