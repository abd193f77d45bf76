// The parse step on whole inputs: requests, replies ("HTTP/" and "EVENT/"), and raw input
// wrapped into a PUT of "/qo_homekit" that carries the bytes as its content.
#include "http_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using qo::http::HttpMessage;
using qo::http::HttpParser;

// The wrapped request's length for n raw bytes: the 41-byte head, n in decimal, the bytes and
// the closing blank line.
long wrappedLength(const std::string& raw) { return static_cast<long>(raw.size() + std::to_string(raw.size()).size() + 45); }

// One row of the table: the input and what the parser must report for it. The length covers the
// header block with its blank line but not the content, so the POST row with its four content
// bytes expects 47 (26 + 19 + 2), not 51; only a wrapped request counts its raw bytes too. For a
// reply, the method, uri and version fields hold the protocol, the status code and the reason.
struct Case {
    const char* name;
    std::string input;
    long length;  // request length; 0: incomplete
    const char* method;
    const char* uri;
    const char* version;
    std::string content;
    bool reply;
};

const std::string kTlsHello("\x16\x03\x01", 3);
// Well formed but for the tab, which is enough to make the parser take all 39 bytes as raw input:
// 39 + 2 + 45 gives a wrapped length of 86. The control byte and the DEL below have the same
// effect.
const std::string kTabbed = "GET /status HTTP/1.1\r\nHost:\texample\r\n\r\n";
// The explicit size keeps the NUL and what follows it; built from the literal alone, the string
// would end after nine bytes instead of holding 13.
const std::string kDigits("200 12345\0abc", 13);
const std::string kReplyWithControl = "HTTP/1.1 200 OK\r\nX-Note: a\x01z\r\nContent-Length: 0\r\n\r\n";
const std::string kDel = "GET / HTTP/1.1\r\nX: \x7f\r\n\r\n";
const std::string kUnknownWord = "FETCH /x HTTP/1.1\r\n\r\n";

// The rows copy the strings above while the globals are initialized, so those strings must stay
// defined before the table. The last row carries the bytes of the first one as content: control
// bytes turn a message into raw input only when they stand before the blank line. Blanks ahead of
// a start line are skipped but still counted, which is why the MKCOL row expects 22 and not 19.
const Case kCases[] = {
    {"tls greeting", kTlsHello, 49, "PUT", "/qo_homekit", "1.1", kTlsHello, false},
    {"no blank line yet", "GET /a HTTP/1.1\r\nHost: x\r\n", 0, "", "", "", "", false},
    {"tab in a header", kTabbed, wrappedLength(kTabbed), "PUT", "/qo_homekit", "1.1", kTabbed, false},
    {"raw input starting with digits", kDigits, wrappedLength(kDigits), "PUT", "/qo_homekit", "1.1", kDigits, false},
    {"DEL in a header", kDel, wrappedLength(kDel), "PUT", "/qo_homekit", "1.1", kDel, false},
    {"reply holding a control byte", kReplyWithControl, wrappedLength(kReplyWithControl), "PUT", "/qo_homekit", "1.1",
     kReplyWithControl, false},
    {"unknown first word", kUnknownWord, wrappedLength(kUnknownWord), "PUT", "/qo_homekit", "1.1", kUnknownWord, false},
    {"request with query", "GET /v1/x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 35, "GET", "/v1/x", "1.1", "", false},
    {"request with content", "POST /v1/Upload HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", 47, "POST", "/v1/Upload", "1.1",
     "body", false},
    {"leading blank lines, LF only", "\r\n MKCOL /d HTTP/1.0\n\n", 22, "MKCOL", "/d", "1.0", "", false},
    {"HTTP reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 38, "HTTP/1.1", "200", "OK", "ok", true},
    {"EVENT reply", "EVENT/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 39, "EVENT/1.0", "200", "OK", "ok", true},
    {"reason with blanks", "HTTP/1.1 503 Service Unavailable\r\n\r\n", 36, "HTTP/1.1", "503", "Service Unavailable", "", true},
    {"binary content after the header block", "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\n\x16\x03\x01", 43,
     "HTTP/1.1", "206", "Partial", kTlsHello, true},
};

TEST(HttpParser, TableOfInputs) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh parser for each row, so bytes left in the buffer by one input cannot reach the
        // next.
        HttpParser parser;
        parser.append(c.input.data(), c.input.size());
        EXPECT_EQ(parser.tryParse(), c.length);
        if (c.length == 0) {
            EXPECT_FALSE(parser.complete());
            EXPECT_EQ(parser.buffer(), c.input);  // nothing taken while waiting
            continue;
        }
        // A failure here leaves the whole test, so the rows after it are not tried.
        ASSERT_TRUE(parser.complete());
        const HttpMessage& m = parser.message();
        EXPECT_EQ(m.method, c.method);
        EXPECT_EQ(m.uri, c.uri);
        EXPECT_EQ(m.version, c.version);
        EXPECT_EQ(m.isReply, c.reply);
        EXPECT_EQ(m.content, c.content);
        // Messages without a Content-Length header have empty content in the table, so they must
        // report 0.
        EXPECT_EQ(m.contentLength, c.content.size());
    }
}

TEST(HttpParser, WrappedRequestIsTheTabledBytes) {
    HttpParser parser;
    parser.append(kDigits.data(), kDigits.size());
    ASSERT_EQ(parser.tryParse(), wrappedLength(kDigits));
    // No line end separates the number from the raw bytes: 41 + 2 + 13 + 4 makes the 60 bytes that
    // wrappedLength expects.
    const std::string expected = std::string("PUT /qo_homekit HTTP/1.1\r\nContent-Length:") + "13" + kDigits + "\r\n\r\n";
    EXPECT_EQ(parser.requestCopy(), expected);
    EXPECT_EQ(parser.requestCopy().c_str()[expected.size()], '\0');
    // The header's value runs on into the raw bytes up to the first NUL; the length is still n.
    const HttpMessage& m = parser.message();
    ASSERT_NE(m.header("content-length"), nullptr);
    EXPECT_STREQ(m.header("Content-Length"), "13200 12345");
    // Converting the header's text would give 13200, so the length has to come from the count of
    // raw bytes.
    EXPECT_EQ(parser.expectedContentLength(), 13u);
    // The raw bytes stay in the receive buffer as the content.
    EXPECT_EQ(parser.buffer(), kDigits);
}

// Calls parseMessage without a receive buffer, so a refused block shows up as false instead of
// being wrapped. Method names are case-sensitive, a request's last word must start with "HTTP/",
// and the slash belongs to a reply's start, so "HTTPS/1.1" and a bare "EVENT" both fail.
TEST(HttpParser, MessageStartRules) {
    struct Start {
        const char* block;
        bool valid;
    };
    const Start starts[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},         {"PROPFIND /d HTTP/1.1\r\n\r\n", true},
        {"OPTIONS * HTTP/1.1\r\n\r\n", true},     {"GET / FTP/1.0\r\n\r\n", false},
        {"get / HTTP/1.1\r\n\r\n", false},        {"FETCH / HTTP/1.1\r\n\r\n", false},
        {"HTTPS/1.1 200 OK\r\n\r\n", false},      {"EVENT/1.0 200 OK\r\n\r\n", true},
        {"HTTP/1.0 404 Not Found\r\n\r\n", true}, {"EVENT 200 OK\r\n\r\n", false},
    };
    for (const Start& s : starts) {
        HttpMessage m;
        EXPECT_EQ(HttpParser::parseMessage(s.block, std::strlen(s.block), m), s.valid) << s.block;
    }
}

TEST(HttpParser, KeepAliveRepliesFollowEachOther) {
    const std::string two = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEVENT/1.0 204 No Content\r\n\r\n";
    HttpParser parser;
    parser.append(two.data(), two.size());
    ASSERT_GT(parser.tryParse(), 0);
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.message().content, "abc");
    // Must drop the first header block together with its three content bytes; anything left over
    // would stand in front of "EVENT/1.0".
    parser.consume();
    ASSERT_GT(parser.tryParse(), 0);
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.message().uri, "204");
    EXPECT_EQ(parser.message().version, "No Content");
    parser.consume();
    // An empty buffer counts as incomplete, not as raw input to wrap.
    EXPECT_EQ(parser.tryParse(), 0);
}

TEST(HttpParser, ContentWaitsForItsLength) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n12";
    HttpParser parser;
    parser.append(reply.data(), reply.size());
    // The header block's length is reported as soon as the block is whole, even though only two of
    // the five content bytes have arrived.
    ASSERT_GT(parser.tryParse(), 0);
    EXPECT_FALSE(parser.complete());
    parser.append("345", 3);
    // There is no second tryParse: appending the missing bytes is enough to complete a message
    // whose header block is already parsed.
    ASSERT_TRUE(parser.complete());
    EXPECT_EQ(parser.message().content, "12345");
}

}  // namespace
