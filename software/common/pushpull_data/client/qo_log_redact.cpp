#include "qo_log_redact.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qo_json.h"
#include "qo_settings.h"

namespace qo_redact {

const char* const kMask = "******";

namespace {

const char* const kSecretKeys[] = {"pin",           "password",  "passphrase", "certificateToken",
                                   "userToken",     "moqToken",  "regPin",     "token"};

// A transaction-log entry of this parameter (the Wi-Fi Direct pass phrase) carries the secret
// as its old and new value.
const char* const kSecretParamId = "FE14";

bool isSecretParamId(const std::string& id) { return strcasecmp(id.c_str(), kSecretParamId) == 0; }

// Where the id first shows in any case, or npos.
size_t secretParamIdAt(std::string_view text) {
    const size_t length = strlen(kSecretParamId);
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

// What the walk does with a secret: masked for a log line, taken out for a web client.
enum class Action { Mask, Drop };

std::string redactText(const std::string& text, Action action);

// Whether a member is a secret: named by one of the keys, or the old or new value of the
// secret parameter's transaction-log entry.
bool secretMember(const std::string& name, bool secretValues) {
    return isSecretKey(name) || (secretValues && (name == "oldValue" || name == "newValue"));
}

bool redactNode(JSONNODE* node, bool secret, Action action) {
    bool changed = false;
    const bool secretValues = json_type(node) == JSON_NODE && isSecretParamId(stringMember(node, "paramId"));
    for (json_index_t i = 0; i < json_size(node);) {
        JSONNODE* member = json_at(node, i);
        const int kind = json_type(member);
        const std::string name = nameOf(member);
        const bool below = secret || secretMember(name, secretValues);
        if (below && action == Action::Drop) {
            json_delete(json_pop_back_at(node, i));
            changed = true;
            continue;
        }
        if (kind == JSON_NODE || kind == JSON_ARRAY) {
            changed = redactNode(member, below, action) || changed;
        } else if (below) {
            json_set_a(member, kMask);
            changed = true;
        } else if (kind == JSON_STRING && name == "buffer") {
            json_char* inner = json_as_string(member);
            const std::string text = inner ? inner : "";
            json_free(inner);
            if (action == Action::Mask || mayHoldSecret(text)) {
                const std::string redacted = redactText(text, action);
                json_set_a(member, redacted.c_str());
                changed = changed || redacted != text;
            }
        }
        ++i;
    }
    return changed;
}

std::string redactText(const std::string& text, Action action) {
    JSONNODE* root = json_parse_n(text.data(), text.size());
    if (!root) {
        size_t cut = std::string::npos;
        for (const char* key : kSecretKeys) cut = std::min(cut, text.find(key));
        cut = std::min(cut, secretParamIdAt(text));
        if (cut == std::string::npos) return text;
        return action == Action::Mask ? text.substr(0, cut) + kMask : text.substr(0, cut);
    }
    redactNode(root, false, action);
    json_char* written = json_write(root);
    std::string result = written ? written : "";
    json_free(written);
    json_delete(root);
    return result;
}

// For each byte, which of the keys (bit i: kSecretKeys[i]) and whether the parameter id (bit
// 8) or a \u escape (bit 9) may start there; built once from the keys themselves.
struct StartTable {
    unsigned short candidates[256] = {};
    size_t lengths[sizeof kSecretKeys / sizeof kSecretKeys[0]] = {};
    StartTable() {
        for (size_t k = 0; k < sizeof kSecretKeys / sizeof kSecretKeys[0]; ++k) {
            candidates[(unsigned char)kSecretKeys[k][0]] |= (unsigned short)(1u << k);
            lengths[k] = strlen(kSecretKeys[k]);
        }
        const unsigned char idStart = (unsigned char)kSecretParamId[0];
        candidates[idStart | 0x20] |= (unsigned short)(1u << 8);
        candidates[idStart & ~0x20] |= (unsigned short)(1u << 8);
        candidates[(unsigned char)'\\'] |= (unsigned short)(1u << 9);
    }
};
static_assert(sizeof kSecretKeys / sizeof kSecretKeys[0] <= 8, "a bit per key below the id's");

const StartTable& startTable() {
    static const StartTable table;
    return table;
}

// Whether one of the candidates `bits` starts `at` (with `left` bytes from there on).
bool secretStartsAt(const StartTable& table, const char* at, size_t left, unsigned bits) {
    if ((bits & (1u << 9)) && left >= 2 && at[1] == 'u') return true;
    const size_t idLength = strlen(kSecretParamId);
    if ((bits & (1u << 8)) && left >= idLength && strncasecmp(at, kSecretParamId, idLength) == 0) return true;
    for (bits &= 0xff; bits != 0; bits &= bits - 1) {
        const int k = __builtin_ctz(bits);
        const size_t length = table.lengths[k];
        // Every key is 3 bytes or longer: its second byte is there to look at first.
        if (left >= length && at[1] == kSecretKeys[k][1] && memcmp(at, kSecretKeys[k], length) == 0) return true;
    }
    return false;
}

}  // namespace

// One pass over the text: a byte costs one table look-up, and a key is compared only where
// the byte may start it, so a 20-KB document costs one walk, not a search per key.
bool mayHoldSecret(std::string_view text) {
    const StartTable& table = startTable();
    const char* const data = text.data();
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const unsigned bits = table.candidates[(unsigned char)data[i]];
        if (bits != 0 && secretStartsAt(table, data + i, size - i, bits)) return true;
    }
    return false;
}

std::string forLog(const std::string& text) { return mayHoldSecret(text) ? redactText(text, Action::Mask) : text; }

std::string forLog(int level, const std::string& text) { return qo::logWanted(level) ? forLog(text) : std::string(); }

const char* forLog(const char* text, size_t length, std::string& storage) {
    if (!mayHoldSecret(std::string_view(text, length))) return text;
    storage = redactText(std::string(text, length), Action::Mask);
    return storage.c_str();
}

bool dropSecrets(JSONNODE* node) {
    const int kind = json_type(node);
    return (kind == JSON_NODE || kind == JSON_ARRAY) && redactNode(node, false, Action::Drop);
}

std::string withoutSecrets(const std::string& text) {
    return mayHoldSecret(text) ? redactText(text, Action::Drop) : text;
}

bool secretParameter(unsigned parameterId) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", parameterId);
    return isSecretParamId(id);
}

}  // namespace qo_redact
