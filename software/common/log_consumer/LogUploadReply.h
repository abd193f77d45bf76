// How an upload's reply is judged: only a "200" whose length, when it gives one, is a length
// at all says the server took the file. Apart from the client, so the rule can be run on any
// reply.
#pragma once

#include "http_message.h"

enum class LogUploadVerdict {
    kGood,       // "200": the file was taken
    kNoStatus,   // no status word
    kBadCode,    // any status but "200"
    kBadLength,  // "200" with a Content-Length that is no decimal number (a negative one too)
};

LogUploadVerdict judgeUploadReply(const qo::http::HttpMessage& reply);
