// The Range header "bytes=<first>-<last>" read as unsigned 64-bit numbers: a sign, a
// character that is no digit or a number past 64 bits reads as missing.
#pragma once

#include <cstdint>
#include <string>

struct WgByteRange {
    bool valid = false;      // "bytes=" and at least one number, nothing else
    bool hasFirst = false, hasLast = false;
    uint64_t first = 0, last = 0;
};

WgByteRange wg_parse_byte_range(const std::string& header);
