// DataMgr: merging fragments into the tree under write access, change detection and the
// decision whether a publish is saved.
#include <algorithm>
#include <cstring>

#include "DataMgr.h"
#include "pushpull_tree_util.h"

using qo_tree::JsonPtr;
using qo_tree::NodeName;

namespace {

const char kMerge[] = "TreeMerge";

// False for a leaf and for an empty object or array alike, so the merge treats an empty container
// in a fragment much like a leaf.
bool HasMembers(const JSONNODE* node) { return json_size(node) != 0; }

// A container of the fragment against a container of the tree of the other kind (an array
// against an object, or either against a leaf): merging it would append nameless members
// to an object, or lose the fragment's members, so it is refused.
bool KindsDiffer(const JSONNODE* tree_node, const JSONNODE* fragment_node) {
    // A fragment node without members passes here whatever the tree holds; MergeStep then decides
    // its case in the leaf branch.
    return HasMembers(fragment_node) && json_type(tree_node) != json_type(fragment_node);
}

// The largest id an array accepts: its template's "maxItems", else the fixed limit.
long ArrayIdLimit(JSONNODE* tree_array, bool& from_max_items) {
    from_max_items = false;
    if (tree_array && json_type(tree_array) == JSON_ARRAY && json_size(tree_array) != 0) {
        JSONNODE* max_items = json_get(json_at(tree_array, 0), "maxItems");
        if (max_items) {
            from_max_items = true;
            // The limit is inclusive: with "maxItems" 4, ids 0 to 4 pass the test in ElementId and
            // 5 is refused, which leaves room for the template at 0 and four more elements.
            return static_cast<long>(json_as_int(max_items));
        }
    }
    return QO_MAX_ARRAY_ID_WITHOUT_MAXITEMS;
}

// The id of a fragment's array element, checked against the array's limit; logged, and
// false with the reason in `why`, when the element cannot be placed.
bool ElementId(JSONNODE* element, JSONNODE* tree_array, long& id, std::string& why) {
    // An element that is no object counts as one without id, since the id is what gives it its
    // place.
    JSONNODE* id_node = json_type(element) == JSON_NODE ? json_get(element, "id") : nullptr;
    if (!id_node) {
        why = "an array element without id";
        QO_TREE_LOG(LOG_ERR, kMerge, "id indicating array index not found in source array element");
        return false;
    }
    id = static_cast<long>(json_as_int(id_node));
    if (id < 0) {
        why = "an array element with a negative id";
        QO_TREE_LOG(LOG_ERR, kMerge, "Invalid id in array element");
        return false;
    }
    bool from_max_items = false;
    const long limit = ArrayIdLimit(tree_array, from_max_items);
    // Besides keeping to the template, the limit bounds how many filler elements MergeArray may
    // have to create for one large id.
    if (id > limit) {
        if (from_max_items) {
            why = "Array id " + std::to_string(id) + " exceeded max items " + std::to_string(limit);
            QO_TREE_LOG(LOG_ERR, kMerge, "Array id %ld exceeded max items %ld. Tree NOT updated!", id, limit);
        } else {
            why = "Array id " + std::to_string(id) + " exceeded the limit " + std::to_string(limit);
            QO_TREE_LOG(LOG_ERR, kMerge, "Array id %ld exceeded the limit %ld of an array without max items. Tree NOT updated!",
                        id, limit);
        }
        return false;
    }
    return true;
}

// Logs only. The caller decides whether the node is skipped and recorded with NotTaken or the
// whole merge fails.
void DenyKind(const std::string& name) {
    QO_TREE_DENY(LOG_ERR, kMerge, "Node kind differs from the tree - %s - skipping this node", name.c_str());
}

}  // namespace

eQO_PUBLISH_AUTHORITY_ DataMgr::GetPublishAuthorityForThisNode(JSONNODE* node, eQO_COMPONENT_CLASS_ comp_class_id) {
    // The answer is the same at each level, so an internal merge passes whatever "writeAccess"
    // says. It comes before the null check, so internal callers are allowed even for a null node.
    if (comp_class_id == QO_INTERNAL) return QO_ALLOW_PUBLISH_THIS_NODE;
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "GetPublishAuthorityForThisNode", "Null node");
        return QO_NO_PUBLISH_THIS_NODE;
    }
    JSONNODE* examined = node;
    if (json_type(node) == JSON_ARRAY) {
        // An array and all its elements are judged by its template, the element with id 0.
        const json_index_t count = json_size(node);
        // The template is looked up by its id, not its position. If no element has id 0, the array
        // itself is examined.
        for (json_index_t i = 0; i < count; ++i) {
            JSONNODE* element = json_at(node, i);
            JSONNODE* id = json_get(element, "id");
            if (id && json_as_int(id) == 0) {
                examined = element;
                break;
            }
        }
    }
    // The first "writeAccess" with a known value decides.
    JSONNODE_ITERATOR it = json_find(examined, "writeAccess");
    const JSONNODE_ITERATOR end = json_end(examined);
    for (; it != end; ++it) {
        JSONNODE* member = *it;
        // The iterator walks on over the members that follow the first match, so the name is
        // compared again. An unknown value does not end the search: "writeAccess":"x" followed by
        // "writeAccess":"remote" gives the answer for "remote".
        if (std::strcmp(json_name_ref(member), "writeAccess") != 0) continue;
        const std::string access = qo_tree::NodeText(member);
        // The merge hands this value down unchanged, so a stricter "writeAccess" deeper in the
        // tree is not consulted. With the other values each container below is asked anew.
        if (access == "openAll") return QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW;
        if (access == "remote") return QO_ALLOW_PUBLISH_THIS_NODE;
        if (access == "local") {
            return comp_class_id == QO_LOCAL_CLIENT ? QO_ALLOW_PUBLISH_THIS_NODE : QO_NO_PUBLISH_THIS_NODE;
        }
        if (access == "internal") return QO_NO_PUBLISH_THIS_NODE;
    }
    // A node that says nothing, or nothing known, is closed to publishers.
    return QO_NO_PUBLISH_THIS_NODE;
}

// Returns 0 when the fragment's structure was accepted, even if single nodes were skipped for lack
// of authority or differing kind; those are reported through NotTaken. On a structural fault it
// returns -1 with the reason in refusal_.
int DataMgr::TreeMerge(JSONNODE* dest_tree, JSONNODE* src_tree, bool do_leaf_update,
                       eQO_COMPONENT_CLASS_ comp_class_id, eQO_PUBLISH_AUTHORITY_ authority) {
    if (!dest_tree || !src_tree) {
        QO_TREE_LOG(LOG_ERR, kMerge, "Null node");
        return -1;
    }
    if (KindsDiffer(dest_tree, src_tree)) {
        refusal_ = "fragment and tree node differ in kind";
        QO_TREE_LOG(LOG_ERR, kMerge, "Fragment and tree node differ in kind");
        return -1;
    }
    // Every structural fault is found before anything changes, so a fragment is taken
    // whole or refused whole.
    if (CheckMergeStructure(dest_tree, src_tree) != 0) return -1;
    const int result = MergeStep(dest_tree, src_tree, do_leaf_update, comp_class_id, authority);
    // The kept text belongs to data_tree_ alone, so merges into another tree do not touch it. It
    // is told whatever the result, because members merged before a failure stay in the tree.
    if (dest_tree == data_tree_) saved_text_.Merged(data_tree_, src_tree);
    return result;
}

// Walks fragment and tree side by side and changes neither. The faults it looks for are array
// elements that cannot be placed; a missing authority is no fault here, as the merge merely skips
// such nodes.
int DataMgr::CheckMergeStructure(JSONNODE* dest, JSONNODE* src) {
    // `dest` is null where the fragment brings a node that the tree does not hold yet.
    if (json_type(src) == JSON_ARRAY) return CheckArrayStructure(dest, src);
    const json_index_t count = json_size(src);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(src, i);
        if (!HasMembers(member)) continue;
        JSONNODE* found = dest && HasMembers(dest) ? json_get(dest, json_name_ref(member)) : nullptr;
        // The merge does not enter this subtree, so faults inside it must not refuse the rest of
        // the fragment.
        if (found && KindsDiffer(found, member)) continue;  // refused by the merge
        if (CheckMergeStructure(found, member) != 0) return -1;
    }
    return 0;
}

int DataMgr::CheckArrayStructure(JSONNODE* dest, JSONNODE* src) {
    // An array that the tree does not hold yet has no template to ask, so its elements are checked
    // against the fixed limit.
    const bool dest_is_array = dest && json_type(dest) == JSON_ARRAY;
    const json_index_t count = json_size(src);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* element = json_at(src, i);
        long id = 0;
        if (!ElementId(element, dest_is_array ? dest : nullptr, id, refusal_)) return -1;
        // An element's id is its position in the tree's array. An id at or past the end has no
        // target, and what lies below it is checked as new.
        JSONNODE* target = dest_is_array && static_cast<json_index_t>(id) < json_size(dest)
                               ? json_at(dest, static_cast<json_index_t>(id))
                               : nullptr;
        if (target && KindsDiffer(target, element)) continue;
        if (CheckMergeStructure(target, element) != 0) return -1;
    }
    return 0;
}

// `authority` is the right to change `dest` itself: its leaves and the adding of members. The
// right for a container below is worked out just before the recursion into it. A result other than
// 0 ends the whole merge, while a skipped member leaves it at 0.
int DataMgr::MergeStep(JSONNODE* dest, JSONNODE* src, bool do_leaf_update, eQO_COMPONENT_CLASS_ comp_class,
                       eQO_PUBLISH_AUTHORITY_ authority) {
    if (!dest || !src) {
        QO_TREE_LOG(LOG_ERR, kMerge, "Null node");
        return -1;
    }
    if (json_type(src) == JSON_ARRAY) return MergeArray(dest, src, do_leaf_update, comp_class, authority);

    // Reached mainly for a node just created by the caller, which gets its value here.
    if (!HasMembers(src)) {
        if (!do_leaf_update || HasMembers(dest)) return 0;
        if (authority == QO_NO_PUBLISH_THIS_NODE) {
            QO_TREE_DENY(LOG_INFO, kMerge, "Component not authorized to update this node value - %s",
                         NodeName(dest).c_str());
            NotTaken(src);
            return 0;
        }
        // UpdateLeafValue leaves a meta key of the tree as it is, so the publisher's value is
        // recorded as not taken.
        if (!merging_default_tree && qo_tree::IsMetaKey(json_name_ref(dest))) NotTaken(src);
        return UpdateLeafValue(dest, src);
    }

    const json_index_t count = json_size(src);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(src, i);
        const char* name = json_name_ref(member);  // lives as long as the fragment
        // Looked up afresh for each member: if the fragment carries a new name twice, the second
        // one finds the node the first one added and is merged into it.
        JSONNODE* found = HasMembers(dest) ? json_get(dest, name) : nullptr;

        if (!found) {
            // The member is recorded once, at its top; what it contains goes with it.
            if (authority == QO_NO_PUBLISH_THIS_NODE) {
                QO_TREE_DENY(LOG_ERR, kMerge, "Component not authorized to publish new nodes");
                QO_TREE_DENY(LOG_ERR, kMerge, "No node with name - %s - skipping this node", name);
                NotTaken(member);
                continue;
            }
            if (qo_tree::IsMetaKey(name) && !merging_default_tree) {
                NotTaken(member);
                continue;
            }
            // The new node is filled while detached and joins the tree only when complete. If a
            // step below fails, JsonPtr frees it and `dest` has not gained a half-filled member.
            JsonPtr added(qo_tree::NewNamed(json_type(member), name));
            if (!added) {
                QO_TREE_LOG(LOG_ERR, kMerge, "json_new/json_duplicate failed");
                return -1;
            }
            // Leaf updates are switched on for a new node even when the caller merges without
            // them; otherwise nodes that the default tree adds would stay without values. The
            // parent's authority is passed on, since the node is still empty and has no
            // "writeAccess" to ask.
            const int result = MergeStep(added.get(), member, true, comp_class, authority);
            if (result != 0) return result;
            json_push_back(dest, added.release());
            // The fragment's node is recorded, not the tree's, because KeepTaken trims the
            // fragment.
            if (recording_) created_.push_back(member);
        } else if (HasMembers(member)) {
            // Only this member is skipped; its siblings are still merged.
            if (KindsDiffer(found, member)) {
                DenyKind(name);
                NotTaken(member);
                continue;
            }
            const eQO_PUBLISH_AUTHORITY_ below = authority == QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW
                                                     ? QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW
                                                     : GetPublishAuthorityForThisNode(found, comp_class);
            const int result = MergeStep(found, member, do_leaf_update, comp_class, below);
            if (result != 0) return result;
        } else {
            // Without leaf updates the value in the tree wins, which is how saved settings outlast
            // the defaults in MergeToDataTree.
            if (!do_leaf_update || HasMembers(found)) {  // a leaf never replaces a container
                // An empty container there changes nothing and stays as published.
                if (!qo_tree::IsContainer(member)) NotTaken(member);
                continue;
            }
            if (authority == QO_NO_PUBLISH_THIS_NODE) {
                QO_TREE_DENY(LOG_INFO, kMerge, "Component not authorized to update this node value - %s", name);
                NotTaken(member);
                continue;
            }
            if (!merging_default_tree && qo_tree::IsMetaKey(name)) NotTaken(member);
            UpdateLeafValue(found, member);
        }
    }
    return 0;
}

int DataMgr::MergeArray(JSONNODE* dest, JSONNODE* src, bool do_leaf_update, eQO_COMPONENT_CLASS_ comp_class,
                        eQO_PUBLISH_AUTHORITY_ authority) {
    // TreeMerge, MergeStep and the loop below compare kinds first where the fragment node has
    // members, so what they let through to here is an empty array. Unlike a differing member, it
    // ends the merge.
    if (json_type(dest) != JSON_ARRAY) {
        refusal_ = "an array where the tree holds no array";
        DenyKind(NodeName(src));
        return -1;
    }
    const json_index_t count = json_size(src);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* element = json_at(src, i);
        long id = 0;
        if (!ElementId(element, dest, id, refusal_)) return -1;
        const json_index_t position = static_cast<json_index_t>(id);
        // Read again for each element, as the array grows in this loop. With size 3 and ids 5 and
        // 5, the first is appended at position 5 and the second then finds size 6 and is merged
        // into it.
        const json_index_t size = json_size(dest);

        if (position < size) {
            JSONNODE* target = json_at(dest, position);
            if (KindsDiffer(target, element)) {
                DenyKind(NodeName(dest));
                NotTaken(element);
                continue;
            }
            // The right to change an element comes from the template at position 0, not from the
            // element, which need not carry a "writeAccess" of its own.
            const eQO_PUBLISH_AUTHORITY_ below = authority == QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW
                                                     ? QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW
                                                     : GetPublishAuthorityForThisNode(json_at(dest, 0), comp_class);
            const int result = MergeStep(target, element, do_leaf_update, comp_class, below);
            if (result != 0) return result;
            continue;
        }

        if (authority == QO_NO_PUBLISH_THIS_NODE) {
            QO_TREE_DENY(LOG_INFO, kMerge, "Component not authorized to publish new array index");
            QO_TREE_DENY(LOG_INFO, kMerge, "Skipping this array index - %ld", id);
            NotTaken(element);
            continue;
        }
        JsonPtr added(json_new(json_type(element)));
        if (!added) {
            QO_TREE_LOG(LOG_ERR, kMerge, "json_new/json_duplicate failed");
            return -1;
        }
        // The element is filled before the gap is closed, so a failure here leaves the array
        // without stray fillers.
        const int result = MergeStep(added.get(), element, true, comp_class, authority);
        if (result != 0) return result;
        // Positions between the end and the new id hold only their id.
        for (json_index_t gap = size; gap < position; ++gap) {
            JSONNODE* filler = json_new(JSON_NODE);
            json_push_back(filler, json_new_i("id", static_cast<json_int_t>(gap)));
            json_push_back(dest, filler);
        }
        json_push_back(dest, added.release());
        if (recording_) created_.push_back(element);
    }
    return 0;
}

int DataMgr::UpdateLeafValue(JSONNODE* dest_leaf, JSONNODE* src_leaf) {
    if (!dest_leaf || !src_leaf) {
        QO_TREE_LOG(LOG_ERR, "UpdateLeafValue", "Destination/source leaf is NULL");
        return -1;
    }
    // The default tree may set meta keys too, and what it sets does not count as a publisher's
    // change.
    if (merging_default_tree) {
        json_set_n(dest_leaf, src_leaf);
        return 0;
    }
    // The meta keys come from the default tree only; "maxItems" too, or any publisher of an
    // "openAll" template could lift an array's limit.
    if (qo_tree::IsMetaKey(json_name_ref(dest_leaf))) return 0;
    // Compared before the value is overwritten. The flag is only ever raised here, so one changed
    // leaf marks the whole publish as modified.
    if (check_for_modified_node && !json_equal(dest_leaf, src_leaf)) node_was_modified = true;
    json_set_n(dest_leaf, src_leaf);
    return 0;
}

// not_taken_ and created_ point into `node` afterwards, so it must stay alive and unaltered until
// KeepTaken has used them.
int DataMgr::UpdateNode(JSONNODE* node, bool& save_initiated, eQO_COMPONENT_CLASS_ comp_class) {
    static const char* const kFunc = "UpdateNode";
    if (!node || !data_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    save_initiated = false;
    // The reason reported when a step fails without giving one of its own, such as a failed
    // allocation.
    refusal_ = "refused by the merge";
    not_taken_.clear();
    created_.clear();
    if (json_type(node) != JSON_NODE) {
        refusal_ = "no object";
        QO_TREE_LOG(LOG_ERR, kFunc, "Published fragment is no object");
        return -1;
    }
    int result;
    {
        // Saves take their snapshot under the same mutex, so they see a publish either whole or
        // not at all. The lock must end with this block: CreateTimerToSaveTree takes the
        // non-recursive mutex_ itself.
        std::lock_guard<std::mutex> lock(mutex_);
        const eQO_PUBLISH_AUTHORITY_ authority = GetPublishAuthorityForThisNode(data_tree_, comp_class);
        // Must come before the merge, which raises node_was_modified; resetting the flags later
        // would lose the change.
        UpdateModifiedNodeState(node);
        recording_ = true;
        result = TreeMerge(data_tree_, node, true, comp_class, authority);
        recording_ = false;
    }
    if (result != 0) return result;

    bool save_tree = false;
    bool parameter_found = false;
    CheckForSavingDataTree(data_tree_, node, save_tree, parameter_found);
    // Saved if no "doNotPersist" was met, or if one was met with the value false. If the flags met
    // were all true, the publish stays in memory and starts no timer.
    if (!parameter_found || save_tree) {
        save_initiated = true;
        // The merge has been done by now, so a missing timer is logged but does not fail the
        // publish.
        if (CreateTimerToSaveTree() == -1) QO_TREE_LOG(LOG_ERR, kFunc, "Timer creation to save tree failed");
    }
    return 0;
}

// Completes the tree loaded at start with what the defaults add. Saved {"a":5} and default
// {"a":1,"b":2} give {"a":5,"b":2}: "a" is found and kept, "b" is new and copied with its value.
int DataMgr::MergeToDataTree(JSONNODE* default_tree) {
    static const char* const kFunc = "MergeToDataTree";
    if (!default_tree) {
        QO_TREE_LOG(LOG_CRIT, kFunc, "No default tree provided!");
        return -1;
    }
    // The tree is about to change or be replaced, so text kept from it no longer fits.
    saved_text_.Reset();
    if (data_tree_) {
        merging_default_tree = true;
        const int result = TreeMerge(data_tree_, default_tree, false, QO_INTERNAL, QO_ALLOW_PUBLISH_THIS_NODE);
        merging_default_tree = false;
        if (result == 0) {
            QO_TREE_LOG(LOG_INFO, kFunc, "Default and saved trees merged");
            return 0;
        }
        QO_TREE_LOG(LOG_CRIT, kFunc, "Default and saved trees merge failed. Using default tree as data tree");
        json_delete(data_tree_);
        data_tree_ = nullptr;
    } else {
        QO_TREE_LOG(LOG_INFO, kFunc, "No saved configuration, using default tree as data tree");
    }
    // A copy, so the caller's default tree stays the caller's.
    data_tree_ = json_duplicate(default_tree);
    if (!data_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
        return -1;
    }
    return 0;
}

int DataMgr::UpdateModifiedNodeState(JSONNODE* node) {
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "UpdateModifiedNodeState", "Null node");
        return -1;
    }
    // Both flags describe one publish and start anew with it; PublishToAllSubscribers reads them
    // afterwards.
    check_for_modified_node = false;
    node_was_modified = false;
    // The publish handler notifies from these entries: one walk gives both the change-only
    // verdict and the ids.
    publish_walk_result_ = CollectSubscribers(node, publish_subscribers_);
    return 0;
}

void DataMgr::NotTaken(JSONNODE* fragment_node) {
    // Recorded during UpdateNode only; a default-tree merge has no publisher's fragment to trim.
    if (recording_) not_taken_.push_back(fragment_node);
}

namespace {

bool OnlyId(JSONNODE* element) { return json_size(element) == 1 && json_get(element, "id") != nullptr; }

// The member of `sent` that `member` of the checked document stands for: by name, and for an
// array element by its "id".
JSONNODE* SentCounterpart(JSONNODE* sent, JSONNODE* member, bool in_array) {
    if (!HasMembers(sent)) return nullptr;
    if (!in_array) return json_get(sent, json_name_ref(member));
    JSONNODE* id = json_type(member) == JSON_NODE ? json_get(member, "id") : nullptr;
    if (!id) return nullptr;
    const json_index_t count = json_size(sent);
    // Searched by value, because an element may stand at another position in the sent document
    // than in the checked one.
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* element = json_at(sent, i);
        JSONNODE* sent_id = json_type(element) == JSON_NODE ? json_get(element, "id") : nullptr;
        if (sent_id && json_as_int(sent_id) == json_as_int(id)) return element;
    }
    return nullptr;
}

}  // namespace

// Removes from `node` what the merge refused and, if `with_sent`, what has no counterpart in
// `sent`. Returns true if anything went at any depth. Both pointer lists must be sorted, as they
// are searched by bisection.
bool DataMgr::TrimToTaken(JSONNODE* node, JSONNODE* sent, bool with_sent) {
    bool lost = false;
    const bool in_array = json_type(node) == JSON_ARRAY;
    // The index moves on only past a member that stays: removing one shifts the next into its
    // place, and the size is read again each time.
    for (json_index_t i = 0; i < json_size(node);) {
        JSONNODE* member = json_at(node, i);
        JSONNODE* sent_member = with_sent ? SentCounterpart(sent, member, in_array) : nullptr;
        bool drop = std::binary_search(not_taken_.begin(), not_taken_.end(), member) || (with_sent && !sent_member);
        // Children are trimmed first, since whether the container still carries anything is known
        // only then. If "b" was refused in {"a":{"b":1}}, "a" ends up empty and goes as well,
        // unless the merge created it.
        if (!drop && HasMembers(member) && TrimToTaken(member, sent_member, with_sent)) {
            lost = true;
            // A container that lost all it carried goes too, and so does an array element left
            // with its "id" alone, which would only name a place; a new one stays, being new.
            drop = (!HasMembers(member) || (in_array && OnlyId(member))) &&
                   !std::binary_search(created_.begin(), created_.end(), member);
        } else if (!drop && !HasMembers(member) && with_sent && HasMembers(sent_member)) {
            drop = true;  // the checker took out all the publisher sent in it
        }
        if (drop) {
            // Popping detaches the member and hands over its ownership, so it has to be deleted
            // here.
            json_delete(json_pop_back_at(node, i));
            lost = true;
        } else {
            ++i;
        }
    }
    return lost;
}

bool DataMgr::KeepTaken(JSONNODE* node, JSONNODE* sent) {
    // Nothing was refused and there is no sent document to compare with, so the fragment and its
    // subscribers stand as they are.
    if (!node || (not_taken_.empty() && !sent)) {
        created_.clear();
        return false;
    }
    std::sort(not_taken_.begin(), not_taken_.end());
    std::sort(created_.begin(), created_.end());
    const bool trimmed = TrimToTaken(node, sent, sent != nullptr);
    // The trimming may have freed nodes these pointers name, so they are dropped at once.
    not_taken_.clear();
    created_.clear();
    // The subscribers are those of what is left.
    if (trimmed) publish_walk_result_ = CollectSubscribers(node, publish_subscribers_);
    return trimmed;
}

// False only when the subscriber walk asked for changes only and the merge changed no leaf. Valid
// for the latest publish.
bool DataMgr::PublishToAllSubscribers() { return !check_for_modified_node || node_was_modified; }

bool DataMgr::IsNodeNonPersistent(JSONNODE* node, bool& parameter_found) {
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "IsNodeNonPersistent", "Null node");
        return false;
    }
    JSONNODE* flag = json_get(node, "doNotPersist");
    if (!flag) return false;
    // Set but not cleared here, so the caller must start it at false. It tells an absent flag from
    // one that is false, as both return false.
    parameter_found = true;
    return json_as_bool(flag);
}

// `save_tree` and `parameter_found` gather results over the whole walk and must be false at the
// start. The flags are read from the tree, not from the fragment, and the root's own flag is not
// examined.
int DataMgr::CheckForSavingDataTree(JSONNODE* dest_tree, JSONNODE* src_tree, bool& save_tree, bool& parameter_found) {
    if (!dest_tree || !src_tree) {
        QO_TREE_LOG(LOG_ERR, "CheckForSavingDataTree", "Null node");
        return -1;
    }
    // One part that has to be saved settles it for the whole tree.
    if (save_tree || !HasMembers(src_tree)) return 0;
    // A "doNotPersist" key met on the way decides this level: the rest is not examined.
    auto decided_by_flag = [&](JSONNODE* container) {
        // Kept apart from parameter_found, which may already be true from another branch and would
        // wrongly end this level.
        bool found_here = false;
        const bool non_persistent = IsNodeNonPersistent(container, found_here);
        if (!found_here) return false;
        parameter_found = true;
        if (!non_persistent) save_tree = true;
        return true;
    };
    const json_index_t count = json_size(src_tree);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(src_tree, i);
        JSONNODE* counterpart = HasMembers(dest_tree) ? json_get(dest_tree, json_name_ref(member)) : nullptr;
        // A member that did not make it into the tree has no say in saving.
        if (!counterpart) continue;
        if (json_type(member) == JSON_ARRAY) {
            // Elements are judged by the array's template.
            JSONNODE* tmpl = json_type(counterpart) == JSON_ARRAY && HasMembers(counterpart)
                                 ? json_at(counterpart, 0)
                                 : counterpart;
            if (decided_by_flag(tmpl)) return 0;
            const json_index_t elements = json_size(member);
            for (json_index_t e = 0; e < elements; ++e) {
                // Each element is walked against the template, so flags deeper in the template
                // count for elements at any position.
                const int result = CheckForSavingDataTree(tmpl, json_at(member, e), save_tree, parameter_found);
                if (result != 0) return result;
            }
        } else if (qo_tree::IsContainer(counterpart)) {
            if (decided_by_flag(counterpart)) return 0;
            const int result = CheckForSavingDataTree(counterpart, member, save_tree, parameter_found);
            if (result != 0) return result;
        }
    }
    return 0;
}
