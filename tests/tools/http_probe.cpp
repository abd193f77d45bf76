// Fetches one URL with the HTTP client kit and prints the reply's status word, reason, headers
// and body length; with --parse, reads raw bytes on standard input and prints what the kit's
// parser makes of them.
//
//   http_probe [--range FIRST-LAST] [--timeout SECONDS] http[s]://HOST[:PORT][/PATH]
//   http_probe --parse < bytes
#include "http_client.h"
#include "http_parser.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using qo::http::Event;
using qo::http::HttpClient;
using qo::http::HttpConnection;
using qo::http::HttpMessage;
using qo::http::HttpParser;

int usage() {
    std::fprintf(stderr,
                 "usage: http_probe [--range FIRST-LAST] [--timeout SECONDS] http[s]://HOST[:PORT][/PATH]\n"
                 "       http_probe --parse < bytes\n");
    // Callers return this value directly, so a usage error leaves the program with exit status 2,
    // apart from the 1 of a failed fetch or parse.
    return 2;
}

// Printable ASCII as it is, every other byte as \xNN.
std::string escaped(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: a byte such as 0xC3 in a signed char would be widened to a
    // negative int and print as ffffffc3 instead of c3.
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5c, so a literal "\x0a" in the input cannot be
        // confused with an escaped newline byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void printHeaders(const HttpMessage& m) {
    for (const auto& h : m.headers) std::printf("header %s: %s\n", escaped(h.name).c_str(), escaped(h.value).c_str());
}

// Reads to the end of input before parsing, then takes messages off the buffer one after another,
// so several messages sent back to back are each printed.
int parseInput() {
    HttpParser parser;
    char chunk[4096];
    ssize_t n;
    while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0) parser.append(chunk, static_cast<size_t>(n));
    int messages = 0;
    // The second condition forces one pass on empty input, which then gets a result line and
    // status 1 instead of silent success.
    while (parser.buffered() > 0 || messages == 0) {
        const long length = parser.tryParse();
        std::printf("request length %ld\n", length);
        // Zero means the header block has not ended yet, a negative length that parsing failed. A
        // partial header block after at least one full message still gives status 0; as the first
        // thing read it gives 1.
        if (length <= 0) {
            if (length == 0) std::printf("incomplete: %zu bytes wait for the end of the header block\n", parser.buffered());
            return length == 0 && messages > 0 ? 0 : 1;
        }
        // Here the headers were parsed but the body is short, which gives status 1 even when
        // earlier messages were whole.
        if (!parser.complete()) {
            std::printf("incomplete: %zu of %zu content bytes\n", parser.buffered(), parser.expectedContentLength());
            return 1;
        }
        const HttpMessage& m = parser.message();
        if (m.isReply) {
            // A reply's first line fills the same three fields as a request's: for "HTTP/1.1 200
            // OK", method holds "HTTP/1.1", uri "200" and version "OK".
            std::printf("reply %s\nstatus %s\nreason %s\n", escaped(m.method).c_str(), escaped(m.uri).c_str(), escaped(m.version).c_str());
        } else {
            std::printf("method %s\nuri %s\nversion %s\n", escaped(m.method).c_str(), escaped(m.uri).c_str(), escaped(m.version).c_str());
            if (!m.query.empty()) std::printf("query %s\n", escaped(m.query).c_str());
        }
        printHeaders(m);
        std::printf("content length %zu\ncontent %s\n", m.contentLength, escaped(m.content).c_str());
        // Drops the printed message so the next pass starts at the following one; everything
        // needed from m must be read before this.
        parser.consume();
        ++messages;
    }
    return 0;
}

// Returns 0 once any reply was printed, a 404 included, 2 for an unknown scheme, and 1 when
// connecting fails or no reply comes.
int fetch(const std::string& url, const std::string& range, int timeoutSeconds) {
    bool tls = false;
    std::string rest;
    if (url.compare(0, 7, "http://") == 0) {
        rest = url.substr(7);
    } else if (url.compare(0, 8, "https://") == 0) {
        rest = url.substr(8);
        tls = true;
    } else {
        return usage();
    }
    // For "host:8080/a?b" the authority is "host:8080" and the path "/a?b". Without a slash,
    // substr with npos takes the whole rest and the path becomes "/".
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = authority;
    int port = tls ? 443 : 80;
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = std::atoi(authority.c_str() + colon + 1);
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!range.empty()) request += "Range: bytes=" + range + "\r\n";
    request += "\r\n";

    bool done = false;
    int result = 1;
    // The handler captures by reference, so request, done and result are declared before the
    // client and outlive it.
    HttpClient client([&](HttpConnection& c, Event e) {
        if (e == Event::Connect) {
            c.write(request.data(), request.size());
        } else if (e == Event::Reply) {
            const HttpMessage& m = c.reply();
            std::printf("status %s\nreason %s\n", escaped(m.uri).c_str(), escaped(m.version).c_str());
            printHeaders(m);
            std::printf("body length %zu\n", m.contentLength);
            done = true;
            result = 0;
            return 0;
        } else if (e == Event::Close) {
            // A close after the reply is expected and stays quiet; one before it ends the wait
            // with result still 1.
            if (!done) std::printf("closed without a reply\n");
            done = true;
        }
        return e == Event::Poll ? 0 : 1;
    });
    if (!client.connect(host, port, tls)) {
        std::printf("cannot connect to %s port %d\n", host.c_str(), port);
        return 1;
    }
    // The deadline is looked at only between polls, so the wait can run over by the length of one
    // poll call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!done && std::chrono::steady_clock::now() < end) client.poll(200);
    if (!done) std::printf("no reply within %d s\n", timeoutSeconds);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string range;
    int timeout = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Accepted only as the sole argument; combined with anything else it falls through to the
        // usage error.
        if (arg == "--parse" && argc == 2) return parseInput();
        if (arg == "--range" && i + 1 < argc) {
            range = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeout = std::atoi(argv[++i]);
        } else if (i == argc - 1 && arg.compare(0, 2, "--") != 0) {
            // The URL must come last, after the options. A zero, negative or non-numeric timeout
            // falls back to 30 seconds.
            return fetch(arg, range, timeout > 0 ? timeout : 30);
        } else {
            return usage();
        }
    }
    // Reached without arguments, or when options with their values use up the command line and no
    // URL follows.
    return usage();
}
