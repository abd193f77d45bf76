#include "wg_secret_filter.h"

#include <cctype>
#include <memory>

#include "qo_json.h"
#include "qo_log_redact.h"

namespace {

struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDeleter>;

bool stripPrivate(JSONNODE* node) {
    const int type = json_type(node);
    if (type != JSON_NODE && type != JSON_ARRAY) return false;
    bool changed = false;
    if (type == JSON_NODE)
        for (JSONNODE* gone; (gone = json_pop_back(node, "privateNode")) != nullptr; changed = true) json_delete(gone);
    for (json_index_t i = 0; i < json_size(node); ++i) changed = stripPrivate(json_at(node, i)) || changed;
    return changed;
}

// The broker's answer to a get too big for the queue, "<path>:{"tooBig":<bytes>}", counts the
// node before the secrets are taken out: a client that reads it again sees a token's length
// change. It keeps only that the node is too big.
bool hideTooBigLength(std::string& message) {
    static const char kHead[] = ":{\"tooBig\":";
    const size_t headLength = sizeof kHead - 1;
    if (message.size() < headLength + 2 || message.back() != '}') return false;
    size_t digits = message.size() - 1;
    while (digits > 0 && std::isdigit((unsigned char)message[digits - 1])) --digits;
    if (digits == message.size() - 1 || digits < headLength ||
        message.compare(digits - headLength, headLength, kHead) != 0)
        return false;
    message.replace(digits, message.size() - 1 - digits, "true");
    return true;
}

}  // namespace

bool wg_strip_secrets(std::string& message) {
    if (hideTooBigLength(message)) return true;
    // Cheap test first: most notifications name nothing secret (a \u escape that could spell
    // a name counts as naming it).
    if (message.find("privateNode") == std::string::npos && !qo_redact::mayHoldSecret(message)) return false;
    Node root(json_parse_n(message.data(), message.size()));
    if (!root) {
        // Handed over as text: nothing from the first secret's name on.
        const std::string kept = qo_redact::withoutSecrets(message);
        const size_t privateAt = kept.find("privateNode");
        const std::string cut = privateAt == std::string::npos ? kept : kept.substr(0, privateAt);
        if (cut == message) return false;
        message = cut;
        return true;
    }
    const bool changed = stripPrivate(root.get());
    if (!qo_redact::dropSecrets(root.get()) && !changed) return false;
    json_char* text = json_write(root.get());
    message = text ? text : "";
    json_free(text);
    return true;
}
