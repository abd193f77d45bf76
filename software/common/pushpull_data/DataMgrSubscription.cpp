// DataMgr: the subscription tree, a copy of the default tree's containers in which each
// container holds one "cmpID" or "notifyOnChangeOnly" entry per subscribed component.
#include <algorithm>
#include <cstring>

#include "DataMgr.h"
#include "pushpull_tree_util.h"

using qo_tree::JsonPtr;
using qo_tree::NodeName;

namespace {

// The first object member of that name (entries of the same name are numbers).
JSONNODE* FindChildObject(JSONNODE* node, const std::string& name) {
    return qo_tree::FindMember(node, name.c_str(), JSON_NODE);
}

// Whether the list already holds an entry of that name and id. A publish of many array
// elements meets the same entries once per element; keeping the list free of repeats
// keeps it as short as the number of subscribers.
bool ListHasEntry(JSONNODE* list, const char* name, json_int_t id) {
    const json_index_t count = json_size(list);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* entry = json_at(list, i);
        if (json_type(entry) == JSON_NUMBER && json_as_int(entry) == id && std::strcmp(json_name_ref(entry), name) == 0)
            return true;
    }
    return false;
}

// The mode lives only in the entry's name and the id in its value, so a list may hold the same
// component once under each name.
const char* EntryName(const SubscriberEntry& entry) {
    return entry.changeOnly ? qo_tree::kChangeOnlyEntry : qo_tree::kSubscriberEntry;
}

// Appends the entries as list members, leaving out those the list holds already.
void AppendEntries(JSONNODE* list, const std::vector<SubscriberEntry>& entries) {
    for (const SubscriberEntry& entry : entries) {
        if (!ListHasEntry(list, EntryName(entry), entry.cmpID))
            json_push_back(list, json_new_i(EntryName(entry), entry.cmpID));
    }
}

// The walk's entries as list members, then the list's repeats trimmed, unless the walk failed.
int ListEntries(DataMgr& manager, JSONNODE* list, const std::vector<SubscriberEntry>& entries, int walked) {
    // When the walk broke off midway, the entries gathered so far still land in the list, and the
    // caller gets them together with the walk's error code.
    AppendEntries(list, entries);
    return walked != 0 ? walked : manager.TrimDuplicates(list);
}

}  // namespace

// Builds the new tree completely before replacing the old one, so a failed build leaves the
// present subscriptions in force. A successful call starts without subscribers, because only
// containers are copied and entries are numbers.
int DataMgr::CreateSubscriptionTree(JSONNODE* default_tree) {
    static const char* const kFunc = "CreateSubscriptionTree";
    if (!default_tree) {
        QO_TREE_LOG(LOG_CRIT, kFunc, "Error in creating subscription tree");
        return -1;
    }
    JsonPtr root(qo_tree::NewNamed(json_type(default_tree), "subscription_tree"));
    if (!root) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
        return -1;
    }
    if (GenerateShadowTree(root.get(), default_tree) != 0) return -1;
    // The old tree goes here with the entries in it; a node found earlier by WalkSubscriptionPath
    // must not be used after this.
    json_delete(subscription_tree_);
    subscription_tree_ = root.release();
    return 0;
}

// Copies the containers of src into dest by recursion and skips plain values. For example,
// {"a":{"b":1},"c":[{"d":{}},{"e":{}}]} gives {"a":{},"c":{"d":{},"e":{}}}: b is a number and is
// left out, and both elements of c add their members to the same object.
int DataMgr::GenerateShadowTree(JSONNODE* dest, JSONNODE* src) {
    static const char* const kFunc = "GenerateShadowTree";
    if (!dest || !src) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Cannot generate shadow tree withoutsource and/or destination tree");
        return -1;
    }
    const json_index_t count = json_size(src);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(src, i);
        const int kind = json_type(member);
        if (kind != JSON_NODE && kind != JSON_ARRAY) continue;
        // An array gets an object as its shadow too, since lookups in the subscription tree accept
        // only JSON_NODE members.
        JSONNODE* shadow = qo_tree::NewNamed(JSON_NODE, NodeName(member));
        if (!shadow) {
            QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
            return -1;
        }
        // The shadow is attached before it is filled, so that dest owns it if the recursion below
        // fails.
        json_push_back(dest, shadow);
        if (kind == JSON_NODE) {
            if (GenerateShadowTree(shadow, member) != 0) return -1;
        } else {
            // Positions do not appear in subscriptions: the elements' containers meet in one object.
            const json_index_t elements = json_size(member);
            for (json_index_t e = 0; e < elements; ++e) {
                if (GenerateShadowTree(shadow, json_at(member, e)) != 0) return -1;
            }
        }
    }
    return 0;
}

// Follows the first member of each query level down the subscription tree. For the query
// {"a":{"b":{}}} it steps to a, then b, and stops as b has no members; a query without members
// finds the root. On failure found is left unset. The tree must exist, which AddSubscriber and
// RemoveSubscriber check beforehand.
int DataMgr::WalkSubscriptionPath(JSONNODE* query, JSONNODE*& found) {
    JSONNODE* current = subscription_tree_;
    JSONNODE* segment = query;
    while (json_size(segment) != 0) {
        segment = json_at(segment, 0);
        current = FindChildObject(current, NodeName(segment));
        // Plain values have no container in this tree, so a path that ends at one fails here.
        if (!current) return -1;
    }
    found = current;
    return 0;
}

// Returns 0 also when the component already has an entry at that path; -1 means that no entry was
// added.
int DataMgr::AddSubscriber(int cmpID, const std::string& json_ptr, bool notifyOnChangeOnly) {
    static const char* const kFunc = "AddSubscriber";
    JsonPtr query(JsonPtrToNode(json_ptr));
    if (!query) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    if (!subscription_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "No subscription tree");
        return -1;
    }
    if (ValidateAndAddSubscription(query.get(), cmpID, notifyOnChangeOnly) != 0) {
        QO_TREE_LOG(LOG_WARNING, kFunc, "Subscription failed");
        return -1;
    }
    return 0;
}

// Adds at most one entry per component to a container, whichever mode is asked for. If component 5
// holds a "cmpID" entry and now asks for changes only, the old entry stays and the result is still
// 0; to switch modes, it has to be removed first.
int DataMgr::ValidateAndAddSubscription(JSONNODE* query, int cmpID, bool notifyOnChangeOnly) {
    static const char* const kFunc = "ValidateAndAddSubscription";
    JSONNODE* place = nullptr;
    if (!query || WalkSubscriptionPath(query, place) != 0) return -1;
    if (CheckIfSubscriberExists(place, cmpID)) {
        QO_TREE_LOG(LOG_WARNING, kFunc, "Component already subscribed");
        return 0;
    }
    JSONNODE* entry = json_new_i(notifyOnChangeOnly ? "notifyOnChangeOnly" : "cmpID", cmpID);
    if (!entry) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
        return -1;
    }
    json_push_back(place, entry);
    return 0;
}

// Looks only at the container's own entries and matches either mode. Entries above or below do not
// count, so a component can be subscribed to both a container and one inside it.
bool DataMgr::CheckIfSubscriberExists(JSONNODE* subscription_node, int cmpID) {
    const json_index_t count = json_size(subscription_node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(subscription_node, i);
        if (qo_tree::IsSubscriptionEntry(member) && json_as_int(member) == cmpID) return true;
    }
    return false;
}

// A path without a container is an error, but a component that had no entry there is not: the
// result is then 0.
int DataMgr::RemoveSubscriber(int cmpID, const std::string& json_ptr) {
    static const char* const kFunc = "RemoveSubscriber";
    JsonPtr query(JsonPtrToNode(json_ptr));
    if (!query) return -1;
    if (!subscription_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "No subscription tree");
        return -1;
    }
    JSONNODE* place = nullptr;
    if (WalkSubscriptionPath(query.get(), place) != 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Unsubscribe node not found ");
        return -1;
    }
    const int result = RemoveSubscriberInternal(cmpID, place);
    if (result != 0) QO_TREE_LOG(LOG_WARNING, kFunc, "Issue in UnSubscribing");
    return result;
}

// Removes the component from this container and from the containers below it. Unsubscribing from
// "/a" therefore also ends a subscription to "/a/b", while one to "/" stays.
int DataMgr::RemoveSubscriberInternal(int cmpID, JSONNODE* subscription_node) {
    if (!subscription_node) {
        QO_TREE_LOG(LOG_ERR, "RemoveSubscriberInternal", "Null node");
        return -1;
    }
    JSONNODE_ITERATOR it = json_begin(subscription_node);
    while (it != json_end(subscription_node)) {
        JSONNODE* member = *it;
        if (qo_tree::IsSubscriptionEntry(member) && json_as_int(member) == cmpID) {
            // json_erase returns the position of the following member, so the loop continues
            // without ++it, which would skip that member.
            it = json_erase(subscription_node, it);
            continue;
        }
        if (json_type(member) == JSON_NODE && RemoveSubscriberInternal(cmpID, member) != 0) return -1;
        ++it;
    }
    return 0;
}

int DataMgr::GetSubscribers(JSONNODE* node, JSONNODE* subscriber_list) {
    if (!node || !subscriber_list) {
        QO_TREE_LOG(LOG_ERR, "GetSubscribers", "Null node");
        return -1;
    }
    std::vector<SubscriberEntry> entries;
    const int result = CollectSubscribers(node, entries);
    return ListEntries(*this, subscriber_list, entries, result);
}

// Gathers who is to be told of a publish of node: first the root's entries, then those of the
// containers that node passes through. For {"a":{"b":1}} these are the entries of the root and of
// a, as b is a plain value without a container. Without a subscription tree, the call below
// returns -1.
int DataMgr::CollectSubscribers(JSONNODE* node, std::vector<SubscriberEntry>& entries) {
    entries.clear();
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "GetSubscribers", "Null node");
        return -1;
    }
    // A subscriber of "/" is told of every publish.
    if (!subscription_tree_) {
        QO_TREE_LOG(LOG_ERR, "GetNodeSubscriber", "Null node");
    } else {
        CollectNodeEntries(subscription_tree_, entries);
    }
    return CollectSubscribersBelow(node, subscription_tree_, entries);
}

// Appends the container's entries in order, skipping pairs of id and mode already gathered.
// Component 5 found once in each mode gives two entries.
void DataMgr::CollectNodeEntries(JSONNODE* subscription_node, std::vector<SubscriberEntry>& entries) {
    const json_index_t count = json_size(subscription_node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(subscription_node, i);
        bool changeOnly = false;
        if (!qo_tree::IsSubscriptionEntry(member, changeOnly)) continue;
        // Raised as soon as a change-only entry is met, even one already listed, and not lowered
        // here.
        if (changeOnly) check_for_modified_node = true;
        const int id = static_cast<int>(json_as_int(member));
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const SubscriberEntry& entry) {
            return entry.cmpID == id && entry.changeOnly == changeOnly;
        });
        if (!listed) entries.push_back({id, changeOnly});
    }
}

// Walks the data and the subscription tree side by side, matching members by name. The data sets
// the depth: publishing {"a":{}} reaches the entries of a but not those of containers below it.
int DataMgr::CollectSubscribersBelow(JSONNODE* node, JSONNODE* subscription_node,
                                     std::vector<SubscriberEntry>& entries) {
    if (!node || !subscription_node) {
        QO_TREE_LOG(LOG_ERR, "GetSubscribersInternal", "node and/or subscriber_list and/or subscription_node is NULL");
        return -1;
    }
    const json_index_t count = json_size(node);
    // Array elements that are empty or plain values end up here and find the array's own entries
    // again; CollectNodeEntries drops the repeats.
    if (count == 0) {
        CollectNodeEntries(subscription_node, entries);
        return 0;
    }
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        // Names are compared where they lie: a publish copies none.
        JSONNODE* place = qo_tree::FindMember(subscription_node, json_name_ref(member), JSON_NODE);
        // Data without a container of that name has no subscribers of its own, so its whole branch
        // is passed over without an error.
        if (!place) continue;
        CollectNodeEntries(place, entries);
        const json_index_t inner = json_size(member);
        if (inner == 0) continue;
        if (json_type(member) == JSON_NODE) {
            const int result = CollectSubscribersBelow(member, place, entries);
            if (result != 0) return result;
        } else if (json_type(member) == JSON_ARRAY) {
            // Elements are all walked against the same container, in line with GenerateShadowTree,
            // which leaves out positions.
            for (json_index_t e = 0; e < inner; ++e) {
                const int result = CollectSubscribersBelow(json_at(member, e), place, entries);
                if (result != 0) return result;
            }
        }
    }
    return 0;
}

// Keeps the first of members equal in name and value. From cmpID 3, cmpID 7, cmpID 3,
// notifyOnChangeOnly 3 only the second cmpID 3 goes. The leaf and number checks apply only to
// members that share a name, and a failure midway leaves the list partly trimmed.
int DataMgr::TrimDuplicates(JSONNODE* subscriber_list) {
    static const char* const kFunc = "TrimDuplicates";
    if (!subscriber_list) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    if (json_type(subscriber_list) != JSON_NODE) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Trim not supported on a non JSON_NODE node");
        return -1;
    }
    for (json_index_t i = 0; i < json_size(subscriber_list); ++i) {
        JSONNODE* first = json_at(subscriber_list, i);
        const std::string name = NodeName(first);
        json_index_t j = i + 1;
        while (j < json_size(subscriber_list)) {
            JSONNODE* other = json_at(subscriber_list, j);
            if (NodeName(other) != name) {
                ++j;
                continue;
            }
            if (json_size(first) != 0 || json_size(other) != 0) {
                QO_TREE_LOG(LOG_ERR, kFunc, "Cannot detect duplicates on non leaf nodes");
                return -1;
            }
            if (json_type(first) != JSON_NUMBER || json_type(other) != JSON_NUMBER) {
                QO_TREE_LOG(LOG_ERR, kFunc, "Cannot detect duplicates on non number nodes");
                return -1;
            }
            if (json_as_float(first) == json_as_float(other)) {
                // The popped node no longer belongs to the list and must be deleted. The next
                // member has moved to position j, so j stays.
                json_delete(json_pop_back_at(subscriber_list, j));
            } else {
                ++j;
            }
        }
    }
    return 0;
}

// Treats the path like published data, so "/a/b" gives the entries of the root, a and b. Unlike
// WalkSubscriptionPath, it does not fail when part of the path has no container: the entries found
// up to there are returned with 0.
int DataMgr::SubscribersOfPath(const std::string& json_ptr, std::vector<SubscriberEntry>& entries) {
    static const char* const kFunc = "GetSubscribersByJsonPtr";
    entries.clear();
    if (json_ptr.empty()) {
        QO_TREE_LOG(LOG_ERR, kFunc, "JSON pointer and/or subscriber_list is NULL");
        return -1;
    }
    JsonPtr query(JsonPtrToNode(json_ptr));
    if (!query) {
        QO_TREE_LOG(LOG_ERR, kFunc, "JSON pointer incorrect");
        return -1;
    }
    return CollectSubscribers(query.get(), entries);
}

// The same lookup with the result as JSON members; subscriber_list has to be a JSON_NODE, or the
// final trim returns -1.
int DataMgr::GetSubscribersByJsonPtr(const std::string& json_ptr, JSONNODE* subscriber_list) {
    if (!subscriber_list) {
        QO_TREE_LOG(LOG_ERR, "GetSubscribersByJsonPtr", "JSON pointer and/or subscriber_list is NULL");
        return -1;
    }
    std::vector<SubscriberEntry> entries;
    const int result = SubscribersOfPath(json_ptr, entries);
    return ListEntries(*this, subscriber_list, entries, result);
}
