// The request dispatcher: one web request in, a result and a reply body out. The results are
// build_response's (kOk 200, kRefused 400, ...), kStaticPage for a static page, kNotServed for
// a kind the gateway does not serve, which gets the ranged file read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wg_result.h"

struct WgParts;
class WgRequestBody;

// Where an answer made later on another thread goes: its result and its answer.
using WgLater = std::function<void(int, std::string)>;

struct WgApiCall {
    std::string address;  // the client's address
    std::string token;    // "User-Token", or ""
    uint64_t connId = 0;
    std::string method, uri, query, body;
};

// The "TimeStamp" of a request body: 0 on the Remote instance; the controller time when it is
// absent, "null", 0 or unreadable (then `unreadable` is set, when given); else its leading
// decimal digits.
uint32_t wg_request_timestamp(const WgRequestBody& body, bool remote, uint32_t currentTime,
                              bool* unreadable = nullptr);

// `gateway`: the parts of the instance that serve the call; null answers the operations with kBusy.
// `later`: where an answer made on another thread goes (a Download's, the call then gives
// WgResult::kAnswerLater); empty: every answer is made at once.
WgResult::Code mrs_api_handler(const WgParts* gateway, const WgApiCall& call, std::string& reply,
                               const WgLater& later = {});
