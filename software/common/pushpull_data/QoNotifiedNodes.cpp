#include "QoNotifiedNodes.h"

#include <vector>

namespace {

// The transient nodes that hold status, not commands: each notification of them is the
// whole current state, and the broker client asks for them again after missed messages.
// "*" stands for any element of an array.
const std::vector<std::vector<std::string>> kStatusNodes = {
    {"system", "status"},
    {"system", "time"},
    {"system", "errors", "active"},
    {"system", "remoteConnection"},
    {"system", "primarySpareIORead"},
    {"system", "wifiDirect", "APDetails"},
    {"remoteStatus"},
    {"rgw", "status"},
    {"rgw", "diagnostics"},
    {"siblings"},
    {"interfaces", "*", "info"},
    {"interfaces", "*", "wifiStatus"},
    {"interfaces", "*", "scannedList"},
    {"fwm", "fwmUsbDlInfo"},
    {"fwm", "fwmFiles"},
    {"devices", "*", "device", "status"},
    {"devices", "*", "device", "relayOperationMode"},
    {"devices", "*", "device", "spareIORead"},
};

bool isStatus(const std::vector<std::string>& path) {
    for (const std::vector<std::string>& node : kStatusNodes) {
        if (path.size() < node.size()) continue;
        bool under = true;
        for (size_t i = 0; i < node.size() && under; ++i) under = node[i] == "*" || node[i] == path[i];
        if (under) return true;
    }
    return false;
}

bool isContainer(const JSONNODE* node) {
    return node && (json_type(node) == JSON_NODE || json_type(node) == JSON_ARRAY);
}

bool markedTransient(JSONNODE* treeNode) {
    if (!treeNode || json_type(treeNode) != JSON_NODE) return false;
    JSONNODE* flag = json_get(treeNode, "doNotPersist");
    return flag && json_as_bool(flag);
}

struct Walk {
    bool droppable = true;
    bool keyed = true;
    std::string key;
    std::vector<std::string> path;

    // One set node: a leaf, or an object or array the fragment leaves empty.
    void set(bool transient, bool inArray) {
        if (transient && !isStatus(path)) droppable = false;
        if (transient || inArray) keyed = false;
        std::string at;
        for (const std::string& name : path) at += "/" + name;
        key += at + ";";
    }

    // The members of `fragment`, a container, against `tree`, its counterpart (or null).
    void members(JSONNODE* fragment, JSONNODE* tree, bool transient, bool inArray) {
        const bool array = json_type(fragment) == JSON_ARRAY;
        const json_index_t count = json_size(fragment);
        for (json_index_t i = 0; i < count && droppable; ++i) {
            JSONNODE* member = json_at(fragment, i);
            JSONNODE* counterpart = nullptr;
            if (array) {
                // An element goes by its id; the template (first element) tells its flags.
                path.push_back("*");
                if (tree && json_type(tree) == JSON_ARRAY && json_size(tree) != 0) counterpart = json_at(tree, 0);
            } else {
                const char* name = json_name_ref(member);
                path.push_back(name);
                if (tree && json_type(tree) == JSON_NODE && json_size(tree) != 0) counterpart = json_get(tree, name);
            }
            const bool below = transient || markedTransient(counterpart);
            const bool elements = inArray || array || json_type(member) == JSON_ARRAY ||
                                  (counterpart && json_type(counterpart) == JSON_ARRAY);
            if (isContainer(member) && json_size(member) != 0)
                members(member, counterpart, below, elements);
            else
                set(below, elements);
            path.pop_back();
        }
    }
};

}  // namespace

QoNotifiedNodes QoNotifiedNodes::of(const JSONNODE* fragment, const JSONNODE* tree) {
    QoNotifiedNodes kind;
    if (!fragment || json_type(fragment) != JSON_NODE) return kind;
    Walk walk;
    walk.members(const_cast<JSONNODE*>(fragment), const_cast<JSONNODE*>(tree), false, false);
    kind.droppable = walk.droppable;
    if (walk.droppable && walk.keyed) kind.key = walk.key;
    return kind;
}
