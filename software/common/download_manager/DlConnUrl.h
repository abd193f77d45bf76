// The download server's address: the override file <root>//moq/data/fw/ConnUrl.txt when it
// exists, else the address from serverAssigned.urlsSec.firmwareDownload.
#pragma once

#include <cstdint>
#include <string>

// Fixed path of the override file (opened as written, two leading slashes and all).
extern const char* const kDlConnUrlFile;

// The value of the file's last line containing "URL": the text between its first and last
// double quote. False (value "") when such a line lacks a double quote.
bool dlUrlFromFileText(const std::string& text, std::string& value);

// Host and port from a value: "<scheme>://<host>:<port>" (at most 4 port digits, else port 0)
// or "<scheme>://<host>" (443 for "https", 80 for "http:", else 0). An empty value, or a port
// text that is no number, gives "" and 0.
void dlSplitUrl(const std::string& value, std::string& host, uint32_t& port);
