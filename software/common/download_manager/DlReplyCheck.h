// How the download worker judges one reply to a ranged request, apart from acting on it, so
// the rules can be run on any reply: first its status and size, then, for the active
// download, its Content-Range against the bytes already stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_message.h"

enum class DlReplyVerdict {
    kTooLong,        // a body above one range: the attempt fails, retryable
    kRefused,        // a status below 500 other than 200 and 206: the download fails for good
    kServerTrouble,  // 500 or above, or a status that is no number: wait for a close or the time-out
    kEmpty,          // 200 or 206 without content: the attempt fails, retryable
    kRangeMismatch,  // the Content-Range starts elsewhere than asked: the attempt fails, retryable
    kStore,          // the body is the next range of the file
};

// The status and size of a reply. code is the status number (-1 when it is no number);
// a result of kStore means the range is still to be judged.
DlReplyVerdict dlJudgeReplyStatus(const qo::http::HttpMessage& reply, size_t maxBody, long& code);

// The Content-Range ("bytes <start>-<end>", or nullptr when the header is missing: then both
// read 0) against the bytes the destination holds: kStore or kRangeMismatch.
DlReplyVerdict dlJudgeReplyRange(const char* contentRange, uint32_t currentBytes, long& start, long& end);
