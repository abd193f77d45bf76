// Any text: parse, write, parse the written text again and write it again. The two written
// texts must be the same bytes and the two trees equal; validation must agree with parsing;
// whatever bytes came in, the written text is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_utf8.h"
#include "qo_json.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads every member of the top level through the converters and lookups.
void readMembers(JSONNODE* node) {
    for (JSONNODE_ITERATOR it = json_begin(node); it != json_end(node); ++it) {
        json_char* name = json_name(*it);
        check(name != nullptr);
        // A member so named. A name holding NUL reads short here, so the lookup may find another,
        // later member whose whole name is that short text: only the name is checked.
        JSONNODE_ITERATOR found = json_find(node, name);
        if (found != json_end(node)) {
            json_char* foundName = json_name(*found);
            check(std::strcmp(foundName, name) == 0);
            json_free(foundName);
        }
        json_free(name);
        json_char* value = json_as_string(*it);
        check(value != nullptr);
        json_free(value);
        (void)json_as_int(*it);
        (void)json_as_float(*it);
        (void)json_as_bool(*it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    JSONNODE* first = json_parse_n(text, size);
    if (!std::memchr(text, '\0', size)) {
        const std::string terminated(text, size);
        check(json_is_valid(terminated.c_str()) == (first != nullptr));
    }
    if (!first) return 0;
    readMembers(first);

    json_char* once = json_write_formatted(first);
    check(once != nullptr);
    check(qo_json::utf8WellFormed(once, std::strlen(once)));
    JSONNODE* second = json_parse(once);
    check(second != nullptr);
    json_char* twice = json_write_formatted(second);
    check(twice != nullptr && std::strcmp(once, twice) == 0);
    check(json_equal(first, second));

    JSONNODE* copy = json_duplicate(second);
    check(json_equal(copy, first));
    json_delete(copy);

    json_free(twice);
    json_free(once);
    json_delete(second);
    json_delete(first);
    return 0;
}
