// The ranged read of an API request that the dispatcher does not serve: one byte range of a
// regular file under <root>/api/v1/, streamed from the file.
#pragma once

#include <cstdint>
#include <string>

#include "qo_http_message.h"

class QoFileServer {
public:
    // Opens the file that the request path names when it resolves to a regular file inside
    // the folder (no "..", no link leading out). The bytes from start to end, clamped to the
    // file: their count (0 when none: no file, end before start, start past the end), with
    // the size and an open descriptor positioned for them (the caller owns it when count > 0).
    static uint64_t get_file(const std::string& folder, const std::string& requestPath, uint64_t start, uint64_t end,
                             uint64_t& size, int& fd);
};

// The reply to an unserved API request: 206 with Content-Range and the bytes, or 404.
qo::http::Reply file_req_handler(const std::string& folder, const qo::http::Request& request);
