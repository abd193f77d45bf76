#include "json_utf8.h"

#include <cstdint>
#include <cstring>

namespace qo_json {

namespace {

// Bytes of the well-formed sequence at p (1 to 4), or 0 when it is ill-formed; `taken` is
// then the length of its maximal subpart (at least 1), the bytes one U+FFFD stands for.
size_t sequenceAt(const unsigned char* p, size_t left, size_t& taken) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    size_t need;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        taken = 1;  // a continuation byte, C0, C1 or F5 to FF
        return 0;
    }
    size_t k = 1;
    for (; k < need && k < left; ++k) {
        const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (p[k] < lo || p[k] > hi) break;
    }
    if (k == need) return need;
    taken = k;
    return 0;
}

// Length of the leading ASCII run, eight bytes at a time.
size_t asciiRun(const char* s, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < len && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool utf8WellFormed(const char* s, size_t len) {
    size_t i = asciiRun(s, len);
    while (i < len) {
        size_t taken = 0;
        const size_t n = sequenceAt(reinterpret_cast<const unsigned char*>(s) + i, len - i, taken);
        if (!n) return false;
        i += n;
        if (n == 1) i += asciiRun(s + i, len - i);
    }
    return true;
}

std::string utf8Repaired(const char* s, size_t len) {
    std::string out;
    out.reserve(len + 8);
    size_t i = 0;
    while (i < len) {
        size_t taken = 0;
        const size_t n = sequenceAt(reinterpret_cast<const unsigned char*>(s) + i, len - i, taken);
        if (n) {
            out.append(s + i, n);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += taken;
        }
    }
    return out;
}

}  // namespace qo_json
