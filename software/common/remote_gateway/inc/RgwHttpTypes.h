// The parameters of one relay connection and the record of one reply, shared by the
// connection and the requests made over it.
#pragma once

#include <string>

// Connection parameters as the gateway holds them (times in milliseconds).
struct CONN_PARAM_S {
    std::string host;        // server host name or dotted address; also the "Host" header
    std::string secondText;  // carried and copied, used by nothing
    int port = 0;            // configured port: written into the connect log line only
    int connectTimeout = 0;
    int respTimeout = 0;     // kept: the response time-out is a fixed 24 s
    int backOffTime = 0;
    int connectRetryPeriod = 0;
    int maxConnectAttempts = 0;  // kept, not used
};

// The outcome of one exchange, filled by the connection when a reply arrives.
struct HTTP_RSP_STR {
    int code = 0;
    std::string codeText;  // second word of the status line, as received
    std::string reason;    // rest of the status line
    std::string body;
    int bodyLength = 0;
    int remaining = 0;  // seconds left of the response time-out when the reply came

    void clear() { *this = HTTP_RSP_STR(); }
};
