/*
 * Turns result codes and errors into replies with their headers. In build_response most codes just
 * pick a status and share the ending, which adds the standard headers and the body; codes that
 * need other headers or no body return from within the switch.
 */
#include "wg_reply.h"

#include <ctime>
#include <utility>

#include "wg_result.h"

using qo::http::Reply;

namespace {
const char* const kServer = "RavazAzoroDudeve-VUM";

void addSecurityHeaders(Reply& reply) {
    reply.add("X-XSS-Protection", "1; mode=block");
    reply.add("X-Content-Type-Options", "nosniff");
    reply.add("X-Frame-Options", "DENY");
}
}  // namespace

// Fills a local tm through gmtime_r, so serving threads can call it at the same time. Zero gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string wg_http_date(time_t when) {
    tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

void wg_add_standard_block(Reply& reply) {
    reply.add("Server", kServer);
    reply.add("Cache-Control", "no-cache");
    reply.add("Connection", "Keep-Alive");
    reply.add("Content-Type", "text/plain");
    addSecurityHeaders(reply);
}

Reply wg_error_reply(int status, const std::string& reason) {
    Reply reply;
    reply.status = status;
    reply.add("Server", kServer);
    reply.add("Cache-Control", "no-cache");
    reply.add("Content-Type", "text/plain");
    addSecurityHeaders(reply);
    // An error ends the connection, so the "Keep-Alive" of the standard block is left out above.
    reply.close = true;
    reply.body = reason;
    return reply;
}

Reply build_response(int r, std::string body) {
    Reply reply;
    switch (r) {
        case WgResult::kOk: reply.status = 200; break;
        case WgResult::kEmpty:
        case WgResult::kNoContent:
            // A 204 reply has no body in HTTP, so whatever the caller passed is dropped.
            reply.status = 204;
            wg_add_standard_block(reply);
            return reply;
        case WgResult::kHeld:
            // A held reply (long polling) is answered later; the layer cannot hold one yet.
            reply.status = 503;
            break;
        case WgResult::kBusy: reply.status = 503; break;
        case WgResult::kRefused: reply.status = 400; break;
        case WgResult::kFailed: reply.status = 500; break;
        case WgResult::kPackedLog:
            reply.status = 200;
            reply.add("Server", kServer);
            reply.add("Cache-Control", "no-cache");
            reply.add("Connection", "Keep - Alive");
            // The content type and the security headers go out only together with a body.
            if (!body.empty()) {
                reply.add("Content-Type", "application/x-gunzip");
                addSecurityHeaders(reply);
                reply.body = std::move(body);
            }
            return reply;
        case WgResult::kUnauthorized: reply.status = 401; break;
        case WgResult::kUploadAllowed:
            // The kind marks this reply for the layer that sends it; no status or header is set
            // here.
            reply.kind = Reply::Kind::Upload;
            reply.body = std::move(body);
            return reply;
        // For example, 404 is sent as 404 but 700 as 500, unless a case above has taken the
        // number.
        default:
            // Any other code is the status itself; one the protocol cannot carry is a fault.
            reply.status = (r >= 100 && r <= 599) ? r : 500;
            break;
    }
    wg_add_standard_block(reply);
    reply.body = std::move(body);
    return reply;
}
