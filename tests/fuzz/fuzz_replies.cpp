// Server replies, parsed by the HTTP kit as a connection delivers them, judged by the rules the
// download worker and the log consumer act on. Whatever comes in: a range is stored only from
// a 200 or 206 with content of at most one range whose Content-Range starts where the file
// ends, a download is refused for good only for a numeric status below 500 other than those,
// and an upload counts as taken only on "200" without a length or with a decimal one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DlReplyCheck.h"
#include "LogUploadReply.h"
#include "http_parser.h"

namespace {

constexpr size_t kRange = 10240;

void check(bool ok) {
    if (!ok) std::abort();
}

bool decimal(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') ++text;
    if (text == digits) return false;
    while (*text == ' ' || *text == '\t') ++text;
    return *text == '\0';
}

void judge(const qo::http::HttpMessage& reply, uint32_t currentBytes) {
    long code = 0;
    const DlReplyVerdict verdict = dlJudgeReplyStatus(reply, kRange, code);
    check((verdict == DlReplyVerdict::kTooLong) == (reply.content.size() > kRange));
    switch (verdict) {
        case DlReplyVerdict::kRefused:
            check(code < 500 && code != 200 && code != 206);
            break;
        case DlReplyVerdict::kServerTrouble:
            check(code >= 500 || code == -1);
            break;
        case DlReplyVerdict::kEmpty:
            check((code == 200 || code == 206) && reply.content.empty());
            break;
        case DlReplyVerdict::kStore: {
            check((code == 200 || code == 206) && !reply.content.empty() && reply.content.size() <= kRange);
            long start = -1, end = -1;
            const char* range = reply.header("Content-Range");
            const DlReplyVerdict placed = dlJudgeReplyRange(range, currentBytes, start, end);
            check(placed == DlReplyVerdict::kStore || placed == DlReplyVerdict::kRangeMismatch);
            check((placed == DlReplyVerdict::kStore) == (start == long(currentBytes)));
            if (!range) check(start == 0 && end == 0);
            break;
        }
        default:
            break;
    }

    const LogUploadVerdict upload = judgeUploadReply(reply);
    const char* length = reply.header("Content-Length");
    if (upload == LogUploadVerdict::kGood) check(reply.uri == "200" && (!length || decimal(length)));
    if (reply.uri.empty()) check(upload == LogUploadVerdict::kNoStatus);
    if (length && std::strchr(length, '-')) check(upload != LogUploadVerdict::kGood);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    // The first four bytes: what the destination already holds; the fifth: the size of the
    // pieces the rest arrives in.
    uint32_t currentBytes = 0;
    std::memcpy(&currentBytes, data, sizeof currentBytes);
    const size_t piece = 1 + data[4] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 5);
    const size_t total = size - 5;

    qo::http::HttpParser parser;
    for (size_t at = 0; at < total; at += piece) {
        parser.append(bytes + at, total - at < piece ? total - at : piece);
        for (;;) {
            const long length = parser.tryParse();
            if (length <= 0 || !parser.complete()) break;
            judge(parser.take(), currentBytes);
            if (parser.buffered() == 0) break;
        }
    }
    return 0;
}
