// Small helpers shared by the data-tree sources: owned nodes, names and texts of nodes,
// and the log prefixes.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qo_json.h"
#include "qo_settings.h"

// "PushPull:<operation>@<line>: <text>", the prefix of every log line of the tree. The
// arguments (names copied out of nodes) are worked out only for a line that is written.
#define QO_TREE_LOG(level, func, fmt, ...) \
    do { \
        if (qo::logWanted(level)) syslog(level, "PushPull:%s@%d: " fmt, func, __LINE__, ##__VA_ARGS__); \
    } while (0)
// Refusals under write access.
#define QO_TREE_DENY(level, func, fmt, ...) \
    do { \
        if (qo::logWanted(level)) syslog(level, "PushPull DENY:%s@%d: " fmt, func, __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace qo_tree {

struct JsonDelete {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using JsonPtr = std::unique_ptr<JSONNODE, JsonDelete>;

std::string NodeName(const JSONNODE* node);
std::string NodeText(const JSONNODE* node);      // json_as_string
std::string WriteFormatted(const JSONNODE* node);  // json_write_formatted
// The path of a document's first member, down to a leaf ("/devices/17/device/status"): an
// array element by its id, and by its first member beside the id. For log lines.
std::string FirstPath(JSONNODE* node);
bool IsContainer(const JSONNODE* node);
// A new empty node of the kind, named.
JSONNODE* NewNamed(int kind, const std::string& name);
// The first member of that name and kind (kind -1: any), or null. Cheap when the first
// member of that name is the one.
JSONNODE* FindMember(JSONNODE* node, const char* name, int kind = -1);
// "writeAccess", "doNotPersist", "maxItems": written only from the default tree.
bool IsMetaKey(std::string_view name);
// The names of the subscription entries: told of every publish, or of changes only.
constexpr char kSubscriberEntry[] = "cmpID";
constexpr char kChangeOnlyEntry[] = "notifyOnChangeOnly";
// A member "cmpID" or "notifyOnChangeOnly" holding a component id; `changeOnly` tells which.
bool IsSubscriptionEntry(const JSONNODE* node);
bool IsSubscriptionEntry(const JSONNODE* node, bool& changeOnly);

}  // namespace qo_tree
