// The per-connection parse state of the HTTP kit: received bytes go in, whole messages come
// out. Besides ordinary requests and replies it takes replies that begin "EVENT/", and it
// wraps input that is no HTTP (a control byte before the end of the header block) into
//   "PUT /qo_homekit HTTP/1.1\r\nContent-Length:" n <the n bytes> "\r\n\r\n"
// so that the raw bytes reach the handler as the content of that request.
#pragma once

#include "http_message.h"

#include <cstddef>
#include <string>

namespace qo {
namespace http {

class HttpParser {
public:
    // Length of the header block at the start of buf: 0 while its end (LF LF or LF CR LF) has
    // not arrived, -1 when a byte below 0x20 other than CR and LF, or 0x7F, comes first.
    static long headerLength(const char* buf, size_t len);

    // Parses a complete header block (the first len bytes of block, which need not be
    // NUL-terminated; a NUL ends it early) into message. False when it is malformed: the
    // first word is none of the nine methods and begins with neither "HTTP/" nor "EVENT/",
    // or a request's version does not begin with "HTTP/".
    static bool parseMessage(const char* block, size_t len, HttpMessage& message);

    // Received bytes, in order.
    void append(const char* bytes, size_t len) { buffer_.append(bytes, len); }
    // Room for up to len more bytes at the end of the buffer, for a read straight into it;
    // commit(n) then keeps the n bytes read (n <= len, after no other call).
    char* reserve(size_t len);
    void commit(size_t n);
    // The bytes received and not yet taken by a message, from the current message's content
    // on (a parsed header block is no longer among them).
    std::string buffer() const { return buffer_.substr(start_); }
    size_t buffered() const { return buffer_.size() - start_; }

    // One parse step. Returns the request length: 0 while the header block is incomplete,
    // else the length of the parsed block (the wrapped request's n + d + 45 for raw input);
    // -1 only when even the wrapped request could not be parsed (it always can).
    long tryParse();

    // After tryParse gave a length: whether the content has fully arrived (all of
    // "Content-Length"; without that header, whatever has arrived counts as complete).
    bool complete() const;
    // The message with its content filled in; call only when complete().
    const HttpMessage& message();
    // Drops the delivered message and its content, so the next bytes start a new one.
    void consume();
    // message() and consume() in one, the message moved out rather than copied.
    HttpMessage take();

    long requestLength() const { return requestLength_; }
    // The copy of the header block (or the wrapped request) that the message was parsed from.
    const std::string& requestCopy() const { return requestCopy_; }
    size_t expectedContentLength() const { return expected_; }
    bool hasContentLength() const { return hasContentLength_; }

private:
    std::string buffer_;
    size_t start_ = 0;  // where the current message's content begins in buffer_
    size_t reservedFrom_ = 0;
    long requestLength_ = 0;
    std::string requestCopy_;
    HttpMessage message_;
    size_t expected_ = 0;
    bool hasContentLength_ = false;
};

}  // namespace http
}  // namespace qo
