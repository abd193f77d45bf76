#include "wg_secret_filter.h"

#include <memory>

#include "qo_json.h"

namespace {

struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDeleter>;

bool strip(JSONNODE* node) {
    const int type = json_type(node);
    if (type != JSON_NODE && type != JSON_ARRAY) return false;
    bool changed = false;
    if (type == JSON_NODE) {
        for (JSONNODE* gone; (gone = json_pop_back(node, "privateNode")) != nullptr; changed = true) json_delete(gone);
        if (std::string(json_name_ref(node)) == "apDetails")
            for (JSONNODE* gone; (gone = json_pop_back(node, "password")) != nullptr; changed = true)
                json_delete(gone);
    }
    for (json_index_t i = 0; i < json_size(node); ++i) changed = strip(json_at(node, i)) || changed;
    return changed;
}

}  // namespace

bool wg_strip_secrets(std::string& message) {
    // Cheap test first: most notifications name neither.
    if (message.find("privateNode") == std::string::npos && message.find("apDetails") == std::string::npos &&
        message.find("\\u") == std::string::npos)
        return false;
    Node root(json_parse_n(message.data(), message.size()));
    if (!root || !strip(root.get())) return false;
    json_char* text = json_write(root.get());
    message = text ? text : "";
    json_free(text);
    return true;
}
