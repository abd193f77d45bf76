#include "http_parser.h"

#include <cstdint>
#include <cstring>

namespace qo {
namespace http {
namespace {

constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "CONNECT", "PUT", "DELETE", "OPTIONS", "PROPFIND", "MKCOL"};
// More header lines than this are left unparsed: a count from outside is bounded before use.
constexpr size_t kMaxHeaders = 40;
constexpr char kWrapHead[] = "PUT /qo_homekit HTTP/1.1\r\nContent-Length:";
constexpr size_t kWrapHeadLength = sizeof(kWrapHead) - 1;  // 41
constexpr char kWrapTail[] = "\r\n\r\n";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The next word of [pos, end): up to the first byte of delims; the run of delimiters after it
// is skipped.
std::string nextWord(const char*& pos, const char* end, const char* delims) {
    const char* start = pos;
    while (pos < end && std::strchr(delims, *pos) == nullptr) ++pos;
    std::string word(start, pos);
    while (pos < end && std::strchr(delims, *pos) != nullptr) ++pos;
    return word;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The leading decimal number of a "Content-Length" value, saturated far above any buffer
// (counted in 64 bits: size_t has 32 on the controller).
size_t leadingNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (n > (static_cast<uint64_t>(1) << 40)) break;
        n = n * 10 + static_cast<uint64_t>(*text - '0');
    }
    return n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n);
}

}  // namespace

long HttpParser::headerLength(const char* buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return -1;
        if (c != '\n') continue;
        if (i + 1 < len && buf[i + 1] == '\n') return static_cast<long>(i + 2);
        if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return static_cast<long>(i + 3);
    }
    return 0;
}

bool HttpParser::parseMessage(const char* block, size_t len, HttpMessage& message) {
    message = HttpMessage();
    const void* nul = std::memchr(block, '\0', len);
    const char* end = nul ? static_cast<const char*>(nul) : block + len;
    const char* pos = block;
    while (pos < end && isSpace(*pos)) ++pos;
    message.method = nextWord(pos, end, " ");
    message.uri = nextWord(pos, end, " ");
    message.version = nextWord(pos, end, "\r\n");

    bool isRequest = false;
    for (const char* m : kMethods)
        if (message.method == m) isRequest = true;
    if (isRequest) {
        if (!startsWith(message.version, "HTTP/")) return false;
        message.version.erase(0, 5);
        const size_t q = message.uri.find('?');
        if (q != std::string::npos) {
            message.query = message.uri.substr(q + 1);
            message.uri.erase(q);
        }
    } else if (startsWith(message.method, "HTTP/") || startsWith(message.method, "EVENT/")) {
        message.isReply = true;
    } else {
        return false;
    }

    while (pos < end && message.headers.size() < kMaxHeaders) {
        HttpHeader h;
        h.name = nextWord(pos, end, ": ");
        h.value = nextWord(pos, end, "\r\n");
        if (h.name.empty()) break;
        message.headers.push_back(std::move(h));
    }
    return true;
}

long HttpParser::tryParse() {
    if (requestLength_ > 0) return requestLength_;
    if (requestLength_ == 0) requestLength_ = headerLength(buffer_.data(), buffer_.size());

    if (requestLength_ > 0) {
        requestCopy_.assign(buffer_, 0, static_cast<size_t>(requestLength_));
        if (parseMessage(requestCopy_.data(), requestCopy_.size(), message_)) {
            // The header block is dropped with the content in consume(): one move, not two.
            start_ = static_cast<size_t>(requestLength_);
            const char* length = message_.header("Content-Length");
            hasContentLength_ = length != nullptr;
            expected_ = length ? leadingNumber(length) : 0;
            return requestLength_;
        }
        // A complete header block that is no message is raw input too; it stays in the buffer
        // so that the wrapped request carries all of it.
        requestLength_ = -1;
    }
    if (requestLength_ < 0) {
        // No HTTP: the bytes become the content of a made-up PUT and stay where they are.
        const size_t n = buffer_.size();
        const std::string digits = std::to_string(n);
        requestCopy_.clear();
        requestCopy_.reserve(kWrapHeadLength + digits.size() + n + 4);
        requestCopy_.append(kWrapHead, kWrapHeadLength);
        requestCopy_.append(digits);
        requestCopy_.append(buffer_);
        requestCopy_.append(kWrapTail, 4);
        // std::string keeps a NUL after the last byte, so the header values end inside it.
        requestLength_ = static_cast<long>(n + digits.size() + 45);
        if (!parseMessage(requestCopy_.data(), requestCopy_.size(), message_)) return -1;
        hasContentLength_ = true;
        expected_ = n;
        return requestLength_;
    }
    return 0;
}

char* HttpParser::reserve(size_t len) {
    reservedFrom_ = buffer_.size();
    buffer_.resize(reservedFrom_ + len);
    return &buffer_[reservedFrom_];
}

void HttpParser::commit(size_t n) { buffer_.resize(reservedFrom_ + n); }

bool HttpParser::complete() const {
    return requestLength_ > 0 && (!hasContentLength_ || buffered() >= expected_);
}

const HttpMessage& HttpParser::message() {
    const size_t take = hasContentLength_ ? expected_ : buffered();
    message_.content.assign(buffer_, start_, take);
    message_.contentLength = message_.content.size();
    return message_;
}

HttpMessage HttpParser::take() {
    message();
    HttpMessage taken = std::move(message_);
    message_.contentLength = taken.contentLength;
    consume();
    return taken;
}

void HttpParser::consume() {
    buffer_.erase(0, start_ + message_.contentLength);
    start_ = 0;
    requestLength_ = 0;
    requestCopy_.clear();
    expected_ = 0;
    hasContentLength_ = false;
    message_ = HttpMessage();
}

}  // namespace http
}  // namespace qo
