#include "wg_secret_filter.h"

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

}  // namespace

bool wg_strip_secrets(std::string& message) {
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
