// The minimal responder the web gateway's benchmarks hold the gateway against: libmicrohttpd
// answering each path with fixed bytes (status, headers, body) and doing nothing else.
#pragma once

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qobench {

struct Canned {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The answers by path; set before the responder starts (or is forked).
inline std::map<std::string, Canned> canned;

// libmicrohttpd's access handler of the responder: a body, when any, is read and dropped.
inline MHD_Result respond(void*, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                          size_t* uploadSize, void** context) {
    if (*context == nullptr) {  // the head: the body, when any, follows
        *context = connection;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const auto found = canned.find(url);
    if (found == canned.end()) return MHD_NO;
    const Canned& c = found->second;
    MHD_Response* response =
        MHD_create_response_from_buffer(c.body.size(), (void*)c.body.data(), MHD_RESPMEM_PERSISTENT);
    for (const auto& h : c.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
    const MHD_Result result = MHD_queue_response(connection, (unsigned)c.status, response);
    MHD_destroy_response(response);
    return result;
}

// The responder on an ephemeral loopback port, with the gateway server's flags (one internal
// thread polling with poll(), a pool of `threads` when more than one); null when it does not
// start.
inline MHD_Daemon* startResponder(unsigned threads = 1) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, 0, nullptr, nullptr, respond,
                            nullptr, MHD_OPTION_SOCK_ADDR, (sockaddr*)&address, MHD_OPTION_THREAD_POOL_SIZE,
                            threads > 1 ? threads : 0u, MHD_OPTION_END);
}

inline uint16_t responderPort(MHD_Daemon* daemon) {
    return daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port : 0;
}

}  // namespace qobench
