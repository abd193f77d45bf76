// Raw bytes, requests and replies alike, into the HTTP kit's parse step, arriving in pieces as
// on a connection. Whatever comes in: every message taken is whole, raw input is wrapped to
// exactly the received bytes, and nothing is taken that did not arrive.
#include "http_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t total = size - 1;

    qo::http::HttpMessage direct;
    qo::http::HttpParser::parseMessage(bytes, total, direct);

    qo::http::HttpParser parser;
    size_t taken = 0;
    for (size_t at = 0; at < total; at += piece) {
        const size_t n = total - at < piece ? total - at : piece;
        parser.append(bytes + at, n);
        for (;;) {
            const size_t before = parser.buffered();
            const long length = parser.tryParse();
            if (length == 0) break;
            check(length > 0);
            if (!parser.complete()) break;
            const qo::http::HttpMessage& m = parser.message();
            if (m.uri == "/qo_homekit" && m.method == "PUT" && parser.requestCopy().compare(0, 4, "PUT ") == 0 &&
                parser.requestCopy().size() == static_cast<size_t>(length) && m.contentLength == before &&
                parser.buffer() == m.content) {
                // Wrapped: the length counts the bytes, their decimal count and the 45 fixed bytes.
                check(static_cast<size_t>(length) == before + std::to_string(before).size() + 45);
            }
            check(m.contentLength == m.content.size());
            check(m.contentLength <= parser.buffered());
            if (parser.hasContentLength()) check(m.contentLength == parser.expectedContentLength());
            taken += m.contentLength;
            parser.consume();
            if (parser.buffered() == 0) break;
        }
    }
    check(taken <= total);
    return 0;
}
