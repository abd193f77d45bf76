/*
 * Copies names and texts out of JSON nodes, finds members and recognizes the special keys of the
 * data tree, without any state of its own. FindMember returns a pointer into the caller's tree,
 * while NewNamed makes a node that belongs to no tree yet.
 */
#include "pushpull_tree_util.h"

#include <cstring>

namespace qo_tree {

namespace {

// Takes over the library's buffer: it is copied, then freed, so the caller must not use it again.
// Null gives an empty string.
std::string TakeText(json_char* text) {
    std::string out = text ? text : "";
    json_free(text);
    return out;
}

}  // namespace

std::string NodeName(const JSONNODE* node) { return TakeText(json_name(node)); }

std::string NodeText(const JSONNODE* node) { return TakeText(json_as_string(node)); }

std::string WriteFormatted(const JSONNODE* node) { return TakeText(json_write_formatted(node)); }

bool IsContainer(const JSONNODE* node) {
    const int kind = json_type(node);
    return node != nullptr && (kind == JSON_NODE || kind == JSON_ARRAY);
}

JSONNODE* NewNamed(int kind, const std::string& name) {
    JSONNODE* node = json_new(kind);
    if (node) json_set_name(node, name.c_str());
    return node;
}

JSONNODE* FindMember(JSONNODE* node, const char* name, int kind) {
    JSONNODE_ITERATOR it = json_find(node, name);
    const JSONNODE_ITERATOR end = json_end(node);
    if (it == end) return nullptr;
    if (kind < 0 || json_type(*it) == kind) return *it;
    // The first match had the wrong kind, so later members of the same name are tried: in
    // {"a":1,"a":{}} a search for "a" as JSON_NODE returns the second.
    for (++it; it != end; ++it) {
        if (json_type(*it) == kind && std::strcmp(json_name_ref(*it), name) == 0) return *it;
    }
    return nullptr;
}

bool IsMetaKey(std::string_view name) {
    return name == "writeAccess" || name == "doNotPersist" || name == "maxItems";
}

bool IsSubscriptionEntry(const JSONNODE* node) {
    bool changeOnly = false;
    return IsSubscriptionEntry(node, changeOnly);
}

// A node that is not a number returns before changeOnly is written, so the caller's value
// survives.
bool IsSubscriptionEntry(const JSONNODE* node, bool& changeOnly) {
    if (json_type(node) != JSON_NUMBER) return false;
    const char* name = json_name_ref(node);
    changeOnly = std::strcmp(name, kChangeOnlyEntry) == 0;
    return changeOnly || std::strcmp(name, kSubscriberEntry) == 0;
}

std::string FirstPath(JSONNODE* node) {
    std::string path;
    bool element = false;
    while (node && (json_type(node) == JSON_NODE || json_type(node) == JSON_ARRAY) && json_size(node) != 0) {
        if (json_type(node) == JSON_ARRAY) {
            node = json_at(node, 0);
            JSONNODE* id = json_type(node) == JSON_NODE ? json_get(node, "id") : nullptr;
            path += "/" + std::to_string(id ? json_as_int(id) : 0);
            element = true;
            continue;
        }
        json_index_t first = 0;
        // The id already stands in the path, so it is skipped if another member follows:
        // {"id":17,"device":5} gives "/17/device", but {"id":17} alone gives "/17/id".
        if (element && json_size(node) > 1 && std::strcmp(json_name_ref(json_at(node, 0)), "id") == 0) first = 1;
        element = false;
        node = json_at(node, first);
        path += "/" + std::string(json_name_ref(node));
    }
    return path.empty() ? "/" : path;
}

}  // namespace qo_tree
