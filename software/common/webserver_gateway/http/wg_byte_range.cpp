/*
 * Reads one "bytes=first-last" header from left to right, with a single position handed from step
 * to step. Either number may be missing but not both: "bytes=500-" is valid, "bytes=-" is not.
 */
#include "wg_byte_range.h"

namespace {

// Digits from pos into value; false for none or an overflow. pos moves past the digits.
bool readNumber(const std::string& text, size_t& pos, uint64_t& value) {
    const size_t begin = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = (uint64_t)(text[pos] - '0');
        // Tested before multiplying, as unsigned overflow would wrap unnoticed:
        // 1844674407370955161 may still take the digit 5 but not 6.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    return pos > begin;
}

}  // namespace

WgByteRange wg_parse_byte_range(const std::string& header) {
    WgByteRange range;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return range;
    size_t pos = prefix.size();
    range.hasFirst = readNumber(header, pos, range.first);
    if (!range.hasFirst) range.first = 0;
    if (pos >= header.size() || header[pos] != '-') {
        range.hasFirst = false;
        range.first = 0;
        return range;
    }
    ++pos;
    range.hasLast = readNumber(header, pos, range.last);
    if (!range.hasLast) range.last = 0;
    // Text left over makes the range invalid: "bytes=0-9,20-29" stops at the comma, with both
    // numbers still marked as read.
    range.valid = pos == header.size() && (range.hasFirst || range.hasLast);
    return range;
}
