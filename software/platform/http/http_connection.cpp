/*
 * Queues outgoing bytes and releases the connection's socket and TLS session. Both writers only
 * append to sendBuffer_; no byte goes out from here. Each first drops the part before sendOffset_,
 * so the buffer again begins with the first unsent byte.
 */
#include "http_connection.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qo {
namespace http {

HttpConnection::HttpConnection(int fd, const std::string& host, int port, bool useTls, void* tag)
    : fd_(fd), host_(host), port_(port), useTls_(useTls), tag_(tag), lastActivity_(std::chrono::steady_clock::now()) {}

HttpConnection::~HttpConnection() {
    // SSL_set_fd leaves closing the socket to the caller, so both are released, the session first.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

size_t HttpConnection::write(const void* bytes, size_t length) {
    if (sendOffset_ > 0) {  // what has left goes before more is queued
        sendBuffer_.erase(0, sendOffset_);
        sendOffset_ = 0;
    }
    sendBuffer_.append(static_cast<const char*>(bytes), length);
    return length;
}

int HttpConnection::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args; a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (sendOffset_ > 0) {
        sendBuffer_.erase(0, sendOffset_);
        sendOffset_ = 0;
    }
    // n excludes the NUL: 511 bytes still fit, 512 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        sendBuffer_.append(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        sendBuffer_.append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return n;
}

}  // namespace http
}  // namespace qo
