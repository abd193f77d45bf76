/*
 * Reads values out of a parsed JSON request body by walking member names down from the root, and
 * hands them back as strings. The tree stays owned by root_; a found node is only borrowed from
 * it.
 */
#include "wg_request_body.h"

#include <strings.h>

std::string wg_json_taken(json_char* text) {
    std::string out = text ? text : "";
    json_free(text);
    return out;
}

JSONNODE* wg_member_no_case(JSONNODE* node, const char* name) {
    if (json_type(node) != JSON_NODE) return nullptr;
    for (json_index_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        // When names differ only in case, the first in document order wins.
        if (strcasecmp(json_name_ref(member), name) == 0) return member;
    }
    return nullptr;
}

// A body that does not parse is the client's text: it is refused, counted, never logged.
WgRequestBody::WgRequestBody(const std::string& text) : root_(json_parse_n(text.data(), text.size())) {}

JSONNODE* WgRequestBody::member(std::initializer_list<const char*> names) const {
    JSONNODE* node = root_.get();
    for (const char* name : names) {
        node = wg_member_no_case(node, name);
        if (!node) return nullptr;
    }
    return node;
}

std::string WgRequestBody::text(std::initializer_list<const char*> names) const {
    JSONNODE* node = member(names);
    if (!node) return "";
    const int type = json_type(node);
    // Objects and arrays come back as JSON text; any other type gives its plain string value.
    if (type == JSON_NODE || type == JSON_ARRAY) return wg_json_taken(json_write(node));
    return wg_json_taken(json_as_string(node));
}

// Unlike text(), this writes every type as JSON, so a string keeps its quotes.
std::string WgRequestBody::json(const char* name) const {
    JSONNODE* node = member({name});
    return node ? wg_json_taken(json_write(node)) : "";
}
