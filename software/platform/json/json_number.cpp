/*
 * Checks and converts JSON number texts without allocating. isNumberText scans the grammar once,
 * convertNumber relies on that check having passed, and readNumber trims white space and then runs
 * both in this order. saturatedInt turns a double into a 64-bit integer.
 */
#include "json_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace qo_json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For a number the double range cannot hold: whether it is too large (else too small),
// from the decimal position of its first non-zero digit.
bool tooLarge(const char* p, const char* end) {
    if (*p == '-') ++p;
    long long intDigits = 0, fracZeros = 0;
    bool nonZero = false;
    for (; p < end && isDigit(*p); ++p) {
        if (nonZero || *p != '0') {
            nonZero = true;
            ++intDigits;
        }
    }
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p) {
            if (nonZero) continue;
            if (*p == '0')
                ++fracZeros;
            else
                nonZero = true;
        }
    }
    long long exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool minus = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; p < end && isDigit(*p); ++p) {
            // The exponent stops growing after ten significant digits, so a very long one cannot
            // overflow.
            if (exp < 1000000000) exp = exp * 10 + (*p - '0');
        }
        if (minus) exp = -exp;
    }
    // 123e400 gives 3 + 400, too large; 0.001e-400 gives -2 - 400, too small.
    return (intDigits ? intDigits : -fracZeros) + exp > 0;
}

}  // namespace

bool isNumberText(const char* s, size_t n) {
    size_t k = 0;
    if (k < n && s[k] == '-') ++k;
    // A leading zero stands alone: for 01 the scan stops at the 1 and the final k == n fails.
    if (k < n && s[k] == '0') {
        ++k;
    } else if (k < n && s[k] >= '1' && s[k] <= '9') {
        while (k < n && isDigit(s[k])) ++k;
    } else {
        return false;
    }
    if (k < n && s[k] == '.') {
        const size_t from = ++k;
        while (k < n && isDigit(s[k])) ++k;
        if (k == from) return false;
    }
    if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        const size_t from = k;
        while (k < n && isDigit(s[k])) ++k;
        if (k == from) return false;
    }
    return k == n;
}

Number convertNumber(const char* s, size_t n) {
    Number num;
    const char* end = s + n;
    const bool negative = *s == '-';
    const char* p = s + negative;
    while (p < end && isDigit(*p)) ++p;
    if (p == end) {  // digits only: an integer
        uint64_t u = 0;
        bool fits = true;
        for (p = s + negative; p < end; ++p) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            // Tested before multiplying, as the result could wrap: at u = 1844674407370955161 a
            // digit 5 still fits and a 6 does not.
            if (u > (UINT64_MAX - digit) / 10) {
                fits = false;
                break;
            }
            u = u * 10 + digit;
        }
        const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
        if (fits && u <= limit) {
            num.isInt = true;
            // -2^63 has no positive counterpart: negate in unsigned arithmetic.
            num.i = negative ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u);
            return num;
        }
    }
    // Reached by fractions, exponents and integers beyond 64 bits. On a range error from_chars
    // leaves num.d alone and does not tell which end was passed, so tooLarge decides: -1e400
    // becomes -DBL_MAX and -1e-400 becomes -0.0.
    const std::from_chars_result r = std::from_chars(s, end, num.d);
    if (r.ec == std::errc::result_out_of_range) num.d = std::copysign(tooLarge(s, end) ? DBL_MAX : 0.0, negative ? -1.0 : 1.0);
    return num;
}

bool readNumber(const char* s, size_t n, Number& out) {
    while (n && isSpace(*s)) ++s, --n;
    while (n && isSpace(s[n - 1])) --n;
    if (!isNumberText(s, n)) return false;
    out = convertNumber(s, n);
    return true;
}

int64_t saturatedInt(double d) {
    if (std::isnan(d)) return 0;
    // INT64_MAX has no exact double, so the test is against 2^63, the first value that does not
    // fit; -2^63 fits and is cast normally.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace qo_json
