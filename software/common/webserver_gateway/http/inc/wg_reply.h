// The replies the gateway sends, as data for the HTTP layer: build_response's table of
// answer codes, and the header sets of the error and static-file replies. Every reply
// carries the one Server line "RavazAzoroDudeve-VUM".
#pragma once

#include <string>

#include "qo_http_message.h"

// The dispatcher's result (a WgResult::Code, or a status of its own) with its reply body as the
// reply to send (kUploadAllowed: take the upload, the body being the device address); the body
// is taken, not copied, when it is moved in (a packed log is megabytes).
qo::http::Reply build_response(int r, std::string body);

// An error reply of the static-page service: status, the error header set, the reason as
// the body; the connection closes after it.
qo::http::Reply wg_error_reply(int status, const std::string& reason);

// "Server", then the standard block of API replies.
void wg_add_standard_block(qo::http::Reply& reply);

// An HTTP date ("Mon, 14 Dec 2026 13:00:00 GMT").
std::string wg_http_date(time_t when);
