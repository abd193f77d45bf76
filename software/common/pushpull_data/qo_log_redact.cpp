/*
 * Masks secrets in texts before they are logged. A cheap scan of the raw bytes decides whether a
 * text could hold a secret; only then is it parsed, masked node by node and written out again, so
 * a text without a hit comes back unchanged. A hit may be a false alarm, which costs a parse and
 * may change the spacing of the logged text.
 */
#include "qo_log_redact.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "qo_json.h"
#include "qo_settings.h"

namespace qo_redact {

const char* const kMask = "******";

namespace {

// Compared with exact case, so "token" does not match inside "userToken" and both need an entry.
// The scan, the walk and the fallback for unparsable text share this list.
const char* const kSecretKeys[] = {"pin",           "password",  "passphrase", "certificateToken",
                                   "userToken",     "moqToken",  "regPin",     "token"};

// A transaction-log entry of this parameter (the Wi-Fi Direct pass phrase) carries the secret
// as its old and new value.
const char* const kSecretParamId = "FE14";

bool isSecretParamId(const std::string& id) { return strcasecmp(id.c_str(), kSecretParamId) == 0; }

// Where the id first shows in any case, or npos.
size_t secretParamIdAt(std::string_view text) {
    const size_t length = strlen(kSecretParamId);
    // Adding to the index, not subtracting from the size, keeps a text shorter than the id from
    // wrapping around.
    for (size_t at = 0; at + length <= text.size(); ++at)
        if (strncasecmp(text.data() + at, kSecretParamId, length) == 0) return at;
    return std::string_view::npos;
}

std::string stringMember(JSONNODE* node, const char* name) {
    JSONNODE* member = json_get(node, name);
    if (!member || json_type(member) != JSON_STRING) return {};
    json_char* text = json_as_string(member);
    std::string value = text ? text : "";
    json_free(text);
    return value;
}

bool isSecretKey(const std::string& name) {
    for (const char* key : kSecretKeys)
        if (name == key) return true;
    return false;
}

std::string nameOf(const JSONNODE* node) {
    json_char* text = json_name(node);
    std::string name = text ? text : "";
    json_free(text);
    return name;
}

std::string redactText(const std::string& text);

// The secret flag passes down: below a secret key every leaf is masked, whatever its type, so a
// number there becomes the mask string. Names are still checked at each level when the flag is
// off.
void redactNode(JSONNODE* node, bool secret) {
    const json_index_t count = json_size(node);
    // Decided before the loop because paramId may stand after the values it marks:
    // {"oldValue":"a","paramId":"fe14"} still has its oldValue masked.
    const bool secretValues = json_type(node) == JSON_NODE && isSecretParamId(stringMember(node, "paramId"));
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        const int kind = json_type(member);
        const std::string name = nameOf(member);
        const bool below = secret || isSecretKey(name) ||
                           (secretValues && (name == "oldValue" || name == "newValue"));
        if (kind == JSON_NODE || kind == JSON_ARRAY) {
            redactNode(member, below);
        } else if (below) {
            json_set_a(member, kMask);
        } else if (kind == JSON_STRING && name == "buffer") {
            // A "buffer" string can itself hold a JSON document, whose keys this walk would not
            // see, so its text goes through the same redaction and is put back as a string.
            json_char* inner = json_as_string(member);
            const std::string redacted = redactText(inner ? inner : "");
            json_free(inner);
            json_set_a(member, redacted.c_str());
        }
    }
}

std::string redactText(const std::string& text) {
    JSONNODE* root = json_parse_n(text.data(), text.size());
    if (!root) {
        // Unparsable text is cut at the earliest key name or parameter id, as no value's end can
        // be relied on: {"a":1,"pin":"12 keeps its first 8 characters, then the mask. Since npos
        // is the largest size_t, min ignores keys that were not found.
        size_t cut = std::string::npos;
        for (const char* key : kSecretKeys) cut = std::min(cut, text.find(key));
        cut = std::min(cut, secretParamIdAt(text));
        return cut == std::string::npos ? text : text.substr(0, cut) + kMask;
    }
    redactNode(root, false);
    json_char* written = json_write(root);
    std::string result = written ? written : "";
    json_free(written);
    json_delete(root);
    return result;
}

}  // namespace

// One pass over the text: a key is compared only where the byte matches its first letter,
// so a 20-KB document costs one walk, not a search per key.
bool mayHoldSecret(std::string_view text) {
    const char* const data = text.data();
    const size_t size = text.size();
    const size_t idLength = strlen(kSecretParamId);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\\' && i + 1 < size && data[i + 1] == 'u') return true;
        // Setting bit 0x20 folds ASCII letter case, as the id is matched in any case; the keys
        // below are not.
        if ((c | 0x20) == (kSecretParamId[0] | 0x20) && i + idLength <= size &&
            strncasecmp(data + i, kSecretParamId, idLength) == 0)
            return true;
        for (const char* key : kSecretKeys) {
            if (c != key[0]) continue;
            const size_t length = strlen(key);
            if (i + length <= size && memcmp(data + i, key, length) == 0) return true;
        }
    }
    return false;
}

std::string forLog(const std::string& text) { return mayHoldSecret(text) ? redactText(text) : text; }

std::string forLog(int level, const std::string& text) { return qo::logWanted(level) ? forLog(text) : std::string(); }

// Without a hit the caller's own pointer comes back and storage is untouched; otherwise the result
// points into storage and is valid only until that changes.
const char* forLog(const char* text, size_t length, std::string& storage) {
    if (!mayHoldSecret(std::string_view(text, length))) return text;
    storage = redactText(std::string(text, length));
    return storage.c_str();
}

}  // namespace qo_redact
