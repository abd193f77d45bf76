// The result of one web request: each operation returns one, the dispatcher hands it on, and
// build_response turns it into the reply's status and header set and the communication log's
// result column. The numbers are the log's, so they stay as they were.
#pragma once

struct WgResult {
    // Unscoped with a fixed type: the log and the server's reply table read the number.
    enum Code : int {
        kOk = 0,                // 200 with the answer
        kEmpty = -1,            // 204, no body
        kHeld = -2,             // a held answer (long polling): 503, the layer cannot hold one
        kBusy = -3,             // 503: no place, no gateway, downloads busy
        kRefused = -4,          // 400: the request or its session fails a check
        kFailed = -5,           // 500: the broker or the files failed
        kNotServed = -6,        // not an operation: the ranged file read answers
        kNoContent = -7,        // 204 (a Disconnect's answer)
        kPackedLog = -8,        // 200 with a packed log
        kStaticPage = -9,       // not an API request: the static pages answer
        kUnauthorized = -10,    // 401: no or a wrong token
        kUploadAllowed = -11,   // the upload goes on; the answer is the device address
        kAnswerLater = -12,     // the answer follows from another thread
    };
};

// What a lookup that finds no slot, queue or identifier gives: not a result.
constexpr int kWgNone = -1;
