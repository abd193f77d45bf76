// Log lines of the broker never carry secrets: the values under privateNode, userAccess and
// serverAssigned, rgw.regPin and the interfaces' passwords are replaced by "***" before a
// request or a published text is logged. A request envelope's "buffer" is redacted as the
// document it carries. Text that is no JSON is cut before the first secret's key.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "qo_json.h"
#include "qo_settings.h"

namespace qo_redact {

namespace detail {

// What the members of a node are, seen from the root of a document.
enum Scope { kOutside, kSecret, kRgw, kInterfaces };

inline const char* const kSecretKeys[] = {"privateNode", "userAccess", "serverAssigned", "regPin", "password"};

inline std::string nameOf(const JSONNODE* node) {
    json_char* text = json_name(node);
    std::string name = text ? text : "";
    json_free(text);
    return name;
}

std::string redactText(const std::string& text);

inline void redactNode(JSONNODE* node, Scope scope, int depth) {
    const json_index_t count = json_size(node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        const int kind = json_type(member);
        const std::string name = nameOf(member);
        Scope below = scope;
        if (scope == kOutside && depth == 0) {
            if (name == "privateNode" || name == "userAccess" || name == "serverAssigned") below = kSecret;
            else if (name == "rgw") below = kRgw;
            else if (name == "interfaces") below = kInterfaces;
        } else if ((scope == kRgw && name == "regPin") || (scope == kInterfaces && name == "password")) {
            below = kSecret;
        }
        if (kind == JSON_NODE || kind == JSON_ARRAY) {
            redactNode(member, below, depth + 1);
        } else if (below == kSecret) {
            json_set_a(member, "***");
        } else if (kind == JSON_STRING && name == "buffer") {
            json_char* inner = json_as_string(member);
            const std::string redacted = redactText(inner ? inner : "");
            json_free(inner);
            json_set_a(member, redacted.c_str());
        }
    }
}

inline std::string redactText(const std::string& text) {
    JSONNODE* root = json_parse_n(text.data(), text.size());
    if (!root) {
        size_t cut = std::string::npos;
        for (const char* key : kSecretKeys) cut = std::min(cut, text.find(key));
        return cut == std::string::npos ? text : text.substr(0, cut) + "***";
    }
    redactNode(root, kOutside, 0);
    json_char* written = json_write(root);
    std::string result = written ? written : "";
    json_free(written);
    json_delete(root);
    return result;
}

}  // namespace detail

// Whether the text may carry a secret: one of the keys, or a \u escape that could spell one.
inline bool mayHoldSecret(std::string_view text) {
    if (text.find("\\u") != std::string_view::npos) return true;
    for (const char* key : detail::kSecretKeys)
        if (text.find(key) != std::string_view::npos) return true;
    return false;
}

// The text as it may be logged.
inline std::string forLog(const std::string& text) {
    return mayHoldSecret(text) ? detail::redactText(text) : text;
}

// The text as a line of that level may show it: redacted when the line gets past the log
// mask, empty when the line is dropped anyway (nothing is then scanned or copied).
inline std::string forLog(int level, const std::string& text) {
    return qo::logWanted(level) ? forLog(text) : std::string();
}

// The same for a NUL-terminated text of `length` bytes, copied only when it needs redacting:
// the text itself, or the redacted copy held in `storage`.
inline const char* forLog(const char* text, size_t length, std::string& storage) {
    if (!mayHoldSecret(std::string_view(text, length))) return text;
    storage = detail::redactText(std::string(text, length));
    return storage.c_str();
}

}  // namespace qo_redact
