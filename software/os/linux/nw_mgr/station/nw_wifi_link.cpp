/*
 * Turns the text report of a Wi-Fi link into figures. readLinkReport looks for four keywords in a
 * fixed order and moves on only after a match, so a detail that comes before its turn is passed
 * over. The helpers cut out and convert the numbers; a number that does not convert becomes 0,
 * while the Read flags tell which details were found.
 */
#include "nw_wifi_link.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// A decimal count within 0..INT32_MAX, else 0.
int32_t countOf(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    // Text after the digits is ignored, so " 5120 " gives 5120. An overflow in strtoll shows only
    // through errno, which is why it is cleared first.
    if (end == start || errno != 0 || value < 0 || value > INT32_MAX) return 0;
    return (int32_t)value;
}

// The text between `after` (from position `from`) and `before`, or "".
std::string between(const std::string& line, size_t from, const std::string& before) {
    const size_t end = line.find(before, from);
    if (end == std::string::npos || end < from) return "";
    return line.substr(from, end - from);
}

}  // namespace

int32_t mapSpeedtoBitrate(const std::string& line) {
    const size_t rate = line.find("/s");
    if (rate == std::string::npos || rate < 4) return 0;
    const std::string unit = line.substr(rate - 4, 4);
    float factor = 0;
    if (unit == "kbit")
        factor = 1000.0f;
    else if (unit == "MBit")
        factor = 1000000.0f;
    else if (unit == "Gbit")
        factor = 1000000000.0f;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    // The search starts past the blank after the colon: "tx bitrate: 72.2 MBit/s" yields " 72.2",
    // and times 1000000 that is 72200000.
    const size_t blank = line.find(' ', colon + 2);
    const std::string number = line.substr(colon + 1, blank == std::string::npos ? std::string::npos : blank - colon - 1);
    const char* start = number.c_str();
    char* end = nullptr;
    const float value = std::strtof(start, &end);
    if (end == start) return 0;
    const float bits = factor * value;
    // An unknown unit left factor at 0 and so gives 0. The negated test also catches NaN, and the
    // upper bound keeps the cast within int32_t: 3 Gbit/s gives 0.
    if (!(bits >= 0.0f) || bits >= 2147483648.0f) return 0;
    return (int32_t)bits;
}

WifiLinkFigures readLinkReport(const std::string& report) {
    static const char* const keywords[] = {"freq", "RX:", "TX:", "tx bitrate"};
    WifiLinkFigures figures;
    std::istringstream in(report);
    std::string line;
    int k = 0;
    while (k <= 3 && std::getline(in, line)) {
        if (line.size() > 254) line.resize(254);
        // The tool prints "Not connected." from the first column.
        if (line.compare(0, 3, "Not") == 0) {
            // Figures taken from earlier lines are dropped, so notConnected never comes with
            // partial readings.
            figures = WifiLinkFigures();
            figures.notConnected = true;
            break;
        }
        const size_t at = line.find(keywords[k]);
        // Detail lines are indented: a keyword in the first column is no detail.
        if (at == std::string::npos || at == 0) continue;
        switch (k) {
        case 0:
            figures.frequency = at + 6 <= line.size() ? countOf(line.substr(at + 6)) : 0;
            figures.frequencyRead = true;
            break;
        case 1:
        case 2: {
            const size_t from = at + 3;
            const int32_t bytes = countOf(between(line, from, "bytes"));
            const size_t open = line.find('(');
            const int32_t packets = open == std::string::npos ? 0 : countOf(between(line, open + 1, "packets"));
            if (k == 1) {
                figures.rxByteCount = bytes;
                figures.rxPacketCount = packets;
                figures.rxRead = true;
            } else {
                figures.txByteCount = bytes;
                figures.txPacketCount = packets;
                figures.txRead = true;
            }
            break;
        }
        case 3: {
            const size_t rate = line.find("/s");
            // "tx bitrate:" is 11 characters long, so the speed text starts right after the colon
            // and keeps the blank that follows it.
            if (rate != std::string::npos && rate > at + 11) {
                figures.bitRate = mapSpeedtoBitrate(line);
                figures.speed = line.substr(at + 11, rate - at - 11) + " per second";
                figures.rateRead = true;
            }
            break;
        }
        }
        // Each keyword gets one matching line, even if its number could not be read.
        ++k;
    }
    return figures;
}
