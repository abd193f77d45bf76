// Where the worker finds its server: the override file's lines and the address forms.
#include <gtest/gtest.h>

#include "DlConnUrl.h"

namespace {

TEST(DownloadManagerUrl, AddressForms) {
    struct Case {
        const char* value;
        const char* host;
        uint32_t port;
    } cases[] = {
        {"http://h:8080", "h", 8080},
        {"https://dl.example:80", "dl.example", 80},
        {"http://h:65535", "h", 0},  // five port digits: no port
        {"https://files.example", "files.example", 443},
        {"http://files.example", "files.example", 80},
        {"ftp://files.example", "files.example", 0},
        {"httpsx://files.example", "files.example", 443},  // only the first five letters count
        {"http://h:80a", "h", 0},                           // a port that is no number
        {"", "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint32_t port = 1;
        dlSplitUrl(c.value, host, port);
        EXPECT_EQ(host, c.host) << c.value;
        EXPECT_EQ(port, c.port) << c.value;
    }
}

TEST(DownloadManagerUrl, OverrideFileLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* value;
    } cases[] = {
        {"URL=\"http://a:8080\"\n", true, "http://a:8080"},
        {"# server\nURL=\"http://a:1\"\nOTHER=\"x\"\nURL=\"https://b\"\n", true, "https://b"},  // the last wins
        {"URL = \"http://a:1\" # \"note\"\n", true, "http://a:1\" # \"note"},  // first to last quote
        {"NAME=\"x\"\n", true, ""},                                           // no line counts
        {"URL=\"http://a:1\"\nURL=http://b:2\n", false, ""},                  // a URL line without quotes
    };
    for (const Case& c : cases) {
        std::string value = "stale";
        EXPECT_EQ(dlUrlFromFileText(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
