// The request dispatcher: one web request in, a result code and a reply body out. The codes
// are build_response's (0 200, -4 400, ...), -9 for a static page, -6 for a kind the gateway
// does not serve, which gets the ranged file read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class WebserverGateway;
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

// `gateway`: the instance whose sessions serve the call; null answers the operations with -3.
// `later`: where an answer made on another thread goes (a Download's, the call then gives
// WebserverGateway::kAnswerLater); empty: every answer is made at once.
int mrs_api_handler(WebserverGateway* gateway, const WgApiCall& call, std::string& reply, const WgLater& later = {});

