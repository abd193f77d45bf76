#include "wg_dispatcher.h"

#include <syslog.h>

#include "qo_wg_request.h"

namespace {

// One handler per request kind the gateway serves; a kind without one is not supported.
typedef int (*WgRequestHandler)(const MRS_Request& request, std::string& reply);

struct WgRoute {
    QO_MRS_Request_t kind;
    WgRequestHandler handler;
};

// Sessions and the data-tree operations join this table as they land.
const WgRoute kRoutes[] = {{eMRS_REQ_Err, nullptr}};

}  // namespace

int mrs_api_handler(const WgApiCall& call, std::string& reply) {
    MRS_Request request;
    qo_wgw_parse_request(call.method, call.uri, call.query, request);
    if (request.version != eMRS_REQ_VERSION_1) return -9;
    request.body = call.body;
    request.rcvdToken = call.token;
    request.ipAddress = call.address;
    for (const WgRoute& route : kRoutes)
        if (route.handler && route.kind == request.request) return route.handler(request, reply);
    return -6;
}

void mrs_conn_break_event(uint64_t) {}
