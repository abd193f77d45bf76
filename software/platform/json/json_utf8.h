// UTF-8 as the JSON layer keeps it: every text read from outside is well-formed UTF-8, so
// whatever is stored, saved or sent again is too.
#pragma once

#include <cstddef>
#include <string>

namespace qo_json {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray or missing continuation bytes).
bool utf8WellFormed(const char* s, size_t len);

// The bytes with each ill-formed sequence replaced by U+FFFD (EF BF BD): one replacement
// per maximal subpart, the practice the Unicode standard recommends and browsers follow.
// Well-formed parts are kept byte for byte.
std::string utf8Repaired(const char* s, size_t len);

}  // namespace qo_json
