/*
 * Maps a reply's size, status word and Content-Range to a verdict and keeps no state; the range
 * check is meant to follow a kStore from the status check.
 */
#include "DlReplyCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

DlReplyVerdict dlJudgeReplyStatus(const qo::http::HttpMessage& reply, size_t maxBody, long& code) {
    code = -1;
    if (reply.content.size() > maxBody) return DlReplyVerdict::kTooLong;
    const std::string& word = reply.uri;
    char* rest = nullptr;
    // The whole word must be a number: "206" passes, "206x" leaves a rest and counts as server
    // trouble.
    const long value = std::strtol(word.c_str(), &rest, 10);
    if (word.empty() || !rest || *rest != '\0') return DlReplyVerdict::kServerTrouble;
    code = value;
    if (code >= 500) return DlReplyVerdict::kServerTrouble;
    if (code != 200 && code != 206) return DlReplyVerdict::kRefused;
    if (reply.content.empty()) return DlReplyVerdict::kEmpty;
    return DlReplyVerdict::kStore;
}

DlReplyVerdict dlJudgeReplyRange(const char* contentRange, uint32_t currentBytes, long& start, long& end) {
    start = end = 0;
    // Text that does not parse reads as start 0, like a missing header.
    if (contentRange && std::sscanf(contentRange, "bytes %ld-%ld", &start, &end) != 2) start = end = 0;
    return start == long(currentBytes) ? DlReplyVerdict::kStore : DlReplyVerdict::kRangeMismatch;
}
