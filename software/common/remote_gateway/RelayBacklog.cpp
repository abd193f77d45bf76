/*
 * Keeps documents that wait for the relay, oldest first, within a count and a byte bound. Each
 * gets a key made of its target and the paths of its leaves but not their values, so a newer
 * document that sets the same things replaces the older one. A second, readable summary serves the
 * log lines. bytes_ must equal the summed data sizes, so each insertion and removal adjusts it.
 */
#include "RelayBacklog.h"

#include "qo_json.h"

#include <syslog.h>

#include <algorithm>
#include <vector>

namespace {

// One path step, its length first, so no name can pass for two steps.
void step(std::string& path, const char* mark, const std::string& name) {
    // The name "a/b" with the mark "/" appends "/3:a/b".
    path += mark;
    path += std::to_string(name.size());
    path += ':';
    path += name;
}

// An empty result means the element cannot be told apart by id: it is no object, or its id is
// missing, empty or neither number nor string.
std::string idOf(JSONNODE* element) {
    if (json_type(element) != JSON_NODE) return "";
    JSONNODE* id = json_get(element, "id");
    if (id == nullptr || (json_type(id) != JSON_NUMBER && json_type(id) != JSON_STRING)) return "";
    json_char* text = json_as_string(id);
    std::string value = text != nullptr ? text : "";
    json_free(text);
    // The type goes in front so that the number 5 and the string "5" stay different ids.
    return value.empty() ? "" : std::to_string(json_type(id)) + value;
}

// Every leaf's path; arrays of elements with an "id" are walked element by element, other
// arrays count as one leaf. The parser bounds the depth.
void leaves(JSONNODE* node, const std::string& path, std::vector<std::string>& out) {
    const int kind = json_type(node);
    const json_index_t n = json_size(node);
    if (kind == JSON_NODE && n > 0) {
        for (json_index_t i = 0; i < n; ++i) {
            JSONNODE* member = json_at(node, i);
            std::string next = path;
            step(next, "/", json_name_ref(member));
            leaves(member, next, out);
        }
        return;
    }
    if (kind == JSON_ARRAY && n > 0) {
        // All ids are collected before any path is written, so one element without an id turns the
        // whole array into a single leaf, with no partial paths left in out.
        std::vector<std::string> ids;
        for (json_index_t i = 0; i < n; ++i) {
            ids.push_back(idOf(json_at(node, i)));
            if (ids.back().empty()) {
                out.push_back(path + "[]");
                return;
            }
        }
        for (json_index_t i = 0; i < n; ++i) {
            std::string next = path;
            step(next, "#", ids[i]);
            leaves(json_at(node, i), next, out);
        }
        return;
    }
    // Plain values all end in "=0", whatever they hold: {"a":{"b":1}} gives "/1:a/1:b=0". An empty
    // object or array ends in its kind instead, so it does not match a plain value.
    out.push_back(path + "=" + std::to_string(kind == JSON_NODE || kind == JSON_ARRAY ? kind : 0));
}

}  // namespace

// Names the top members and one level below, for the log only: {"devices":{"a":1,"b":2},"x":3}
// gives "devices.a+b,x".
std::string RelayBacklog::NodeOf(const std::string& data) {
    JSONNODE* root = json_parse_n(data.data(), data.size());
    if (root == nullptr || json_type(root) != JSON_NODE || json_size(root) == 0) {
        json_delete(root);
        return "a text that is no document";
    }
    std::string node;
    for (json_index_t i = 0; i < json_size(root); ++i) {
        JSONNODE* top = json_at(root, i);
        if (!node.empty()) node += ",";
        node += json_name_ref(top);
        if (json_type(top) != JSON_NODE) continue;
        for (json_index_t j = 0; j < json_size(top); ++j) {
            node += j == 0 ? "." : "+";
            node += json_name_ref(json_at(top, j));
        }
    }
    json_delete(root);
    return node;
}

std::string RelayBacklog::KeyOf(const std::string& target, const std::string& data) {
    std::string key;
    step(key, "@", target);
    JSONNODE* root = json_parse_n(data.data(), data.size());
    if (root == nullptr) {
        // Not JSON: only the same text stands for it.
        step(key, "!", data);
        return key;
    }
    std::vector<std::string> paths;
    leaves(root, "", paths);
    json_delete(root);
    // Sorted so that the order of members does not matter. For target "T" both {"a":1} and {"a":2}
    // give "@1:T|6:/1:a=0".
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) step(key, "|", path);
    return key;
}

void RelayBacklog::Keep(const std::string& target, const std::string& data) {
    Document document{target, data, NodeOf(data), KeyOf(target, data)};
    const auto same = std::find_if(documents_.begin(), documents_.end(),
                                   [&](const Document& kept) { return kept.key == document.key; });
    if (same != documents_.end()) {
        // Subtracted before the erase, which invalidates the iterator. The replacement joins at
        // the back, so it counts as the newest and gives up the old one's place.
        bytes_ -= same->data.size();
        documents_.erase(same);
    }
    syslog(LOG_DEBUG, "RGW: document of %s kept for the relay", document.node.c_str());
    // Has to precede the move below, which leaves document.data unspecified.
    bytes_ += document.data.size();
    documents_.push_back(std::move(document));
    // The newest stays even when it alone is over the byte bound.
    while (documents_.size() > 1 && (documents_.size() > kMaxDocuments || bytes_ > kMaxBytes)) {
        syslog(LOG_WARNING, "RGW: %zu documents wait for the relay; the oldest, of %s, is dropped",
               documents_.size(), documents_.front().node.c_str());
        PopFront();
    }
}

// Does nothing on an empty backlog; otherwise the size is taken off while the front document still
// exists.
void RelayBacklog::PopFront() {
    if (documents_.empty()) return;
    bytes_ -= documents_.front().data.size();
    documents_.pop_front();
}
