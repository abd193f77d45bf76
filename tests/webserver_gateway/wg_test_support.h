// curl as the web client of the gateway's tests.
#pragma once

#include <string>
#include <vector>

namespace wgtest {

struct CurlReply {
    int status = 0;  // 0: no reply (nothing listening, refused, timed out)
    std::string head, body;
    bool hasHeader(const std::string& line) const;  // a header line, start compared without case
    int count(const std::string& name) const;       // header lines of that name
};

// Runs curl -s -i with the arguments (a time-out of 5 s) and splits its answer.
CurlReply curl(const std::vector<std::string>& arguments);

// Runs the program (through timeout, at most `seconds`) and gives its standard output; the
// exit status in `status` (124 when it ran out of time). Standard error is dropped.
std::string runOutput(const std::vector<std::string>& argv, int seconds, int* status = nullptr);

// The status of a GET of the URL, 0 when nothing answers.
int statusOf(const std::string& url);

// The first member so named in a JSON text: a text without its quotes, or a number; "" when absent.
std::string member(const std::string& json, const std::string& name);

}  // namespace wgtest
