/*
 * Judges a reply by its status word, which the message keeps in uri, and then by its
 * Content-Length text if that header is there.
 */
#include "LogUploadReply.h"

namespace {

// Blanks, at least one decimal digit, blanks.
bool isLength(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') ++text;
    // No digit at all fails here, as for "" or "-5"; " 12 " passes, and "12x" fails at the last
    // test.
    if (text == digits) return false;
    while (*text == ' ' || *text == '\t') ++text;
    return *text == '\0';
}

}  // namespace

LogUploadVerdict judgeUploadReply(const qo::http::HttpMessage& reply) {
    if (reply.uri.empty()) return LogUploadVerdict::kNoStatus;
    if (reply.uri != "200") return LogUploadVerdict::kBadCode;
    const char* length = reply.header("Content-Length");
    if (length && !isLength(length)) return LogUploadVerdict::kBadLength;
    return LogUploadVerdict::kGood;
}
