/*
 * Turns the text of the override file, or a URL value from elsewhere, into a host and a port by
 * plain text search. dlUrlFromFileText picks out the quoted value and dlSplitUrl cuts such a value
 * at its colons; neither opens a file or keeps state.
 */
#include "DlConnUrl.h"

#include <syslog.h>

#include <cctype>
#include <sstream>

const char* const kDlConnUrlFile = "//moq/data/fw/ConnUrl.txt";

bool dlUrlFromFileText(const std::string& text, std::string& value) {
    value.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("URL") == std::string::npos) continue;
        const size_t first = line.find('"');
        if (first == std::string::npos) {
            syslog(LOG_NOTICE, "DLMGR-FW:: BAD URL file content \n");
            value.clear();
            return false;
        }
        const size_t last = line.rfind('"');
        // A lone quote makes first and last equal and gives an empty value. A later URL line
        // replaces an earlier one.
        value = last > first ? line.substr(first + 1, last - first - 1) : "";
    }
    // A text without a URL line ends here too: true, with an empty value.
    return true;
}

void dlSplitUrl(const std::string& value, std::string& host, uint32_t& port) {
    host.clear();
    port = 0;
    if (value.empty()) {
        syslog(LOG_ERR, "DLMGR-FW:: URL read: NO URL FOUND \n");
        return;
    }
    // With the scheme "https" the first colon is at 5 and the host starts at 8. A different last
    // colon marks a port.
    const size_t first = value.find(':');
    const size_t last = value.rfind(':');
    // The host starts three characters after the first ":" (past "//").
    const size_t hostAt = first == std::string::npos ? 3 : first + 3;
    if (first != std::string::npos && last != first) {
        host = hostAt < last ? value.substr(hostAt, last - hostAt) : "";
        const std::string portText = value.substr(last + 1);
        bool digits = !portText.empty();
        for (char c : portText) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        // A port text that is no number cannot name a server.
        port = portText.size() <= 4 && digits ? uint32_t(std::stoul(portText)) : 0;
    } else {
        syslog(LOG_ERR, "DLMGR-FW:: URL read: NOT IN EXPECTED FORMAT \n");
        if (value.compare(0, 5, "https") == 0)
            port = 443;
        else if (value.compare(0, 5, "http:") == 0)
            port = 80;
        host = hostAt < value.size() ? value.substr(hostAt) : "";
    }
    syslog(LOG_NOTICE, "DLMGR-FW:: URL read: %s & Port: %d \n", host.c_str(), int(port));
}
