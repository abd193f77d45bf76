// DataMgr: construction, start and end, paths, reads, copies, delete and clear.
#include "DataMgr.h"

#include <stdexcept>

#include "pushpull_tree_util.h"

using qo_tree::JsonPtr;
using qo_tree::NodeName;

namespace {

// An array position named by a path segment: a decimal number from the segment's start
// (leading blanks and a sign accepted, text after the digits ignored). False with the
// conversion's error text when the segment does not start with a number.
bool ParsePosition(const std::string& segment, long& position, std::string& error) {
    try {
        // Text after the digits is ignored, so "12abc" gives 12. "-1" is accepted here and refused
        // by the callers' range checks. A number too large for long throws as well and ends as
        // false.
        position = std::stol(segment);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace

// Both trees are null until Init; a read or a plain delete before that gets -1 from the null
// checks in the Validate methods.
DataMgr::DataMgr()
    : data_tree_(nullptr),
      subscription_tree_(nullptr),
      initializer_(std::make_shared<Initializer>()),
      timer_pending_(false),
      timer_extend_cnt(0),
      timer_stop_(false),
      save_delay_(std::chrono::seconds(5)),
      save_requested_(false),
      saved_once_(false),
      stopping_(false),
      saved_file_known_(false),
      saved_file_{},
      merging_default_tree(false),
      check_for_modified_node(false),
      node_was_modified(false),
      publish_walk_result_(0),
      recording_(false) {}

DataMgr::~DataMgr() {
    StopSaveTimer();
    ReleaseTrees();
}

// The subscription tree is built from the default tree first, then the data tree from what was
// saved, then the defaults are merged in. On -1 the trees made so far stay until Terminate or the
// destructor releases them.
int DataMgr::Init(std::shared_ptr<QoPushPullSaveCounter> stats) {
    _pushpull_stats = std::move(stats);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both flags are lowered under the mutex before any tree is built, so an Init after
        // Terminate does not start in the stopping state.
        timer_stop_ = false;
        stopping_ = false;
    }
    if (initializer_->Init() != 0) return -1;
    if (CreateSubscriptionTree(initializer_->default_tree()) != 0) return -1;
    // Whatever the saved files cannot give, the default tree gives in the next step.
    CreateDataTree();
    if (MergeToDataTree(initializer_->default_tree()) != 0) return -1;
    return 0;
}

int DataMgr::Terminate() {
    // The timer thread must be gone before the trees: a save in progress finishes first.
    StopSaveTimer();
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseTrees();
    return 0;
}

// Runs in Terminate and again in the destructor, so the pointers are set to null to keep a tree
// from being freed twice. saved_text_ is reset along with the data tree because it keeps text for
// that tree's members.
void DataMgr::ReleaseTrees() {
    json_delete(subscription_tree_);
    subscription_tree_ = nullptr;
    json_delete(data_tree_);
    data_tree_ = nullptr;
    saved_text_.Reset();
    initializer_->Terminate();
}

int DataMgr::Execute() { return -1; }

// Turns a path into a chain of nodes, each with at most one child: "/a/b/3" becomes root, a, b, 3.
// Empty segments are skipped, so "/a//b/" equals "/a/b", and "/" gives a root without children.
// The caller owns the result; null means a missing leading slash or a failed allocation.
JSONNODE* DataMgr::JsonPtrToNode(const std::string& json_ptr) {
    static const char* const kFunc = "JsonPtrToNode";
    if (json_ptr.empty() || json_ptr[0] != '/') {
        QO_TREE_LOG(LOG_ERR, kFunc, "Incorrect JSON pointer, ptr should start with /");
        return nullptr;
    }
    // Holds the root until release, so an early return frees the chain built so far.
    JsonPtr root(json_new(JSON_NODE));
    if (!root) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new failed");
        return nullptr;
    }
    JSONNODE* last = root.get();
    size_t start = 1;
    while (true) {
        const size_t slash = json_ptr.find('/', start);
        const std::string segment =
            json_ptr.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty()) {
            QO_TREE_LOG(LOG_DEBUG, kFunc, "Root path or dangling / or back to back slashes //");
        } else {
            JSONNODE* child = qo_tree::NewNamed(JSON_NODE, segment);
            if (!child) {
                QO_TREE_LOG(LOG_ERR, kFunc, "json_new failed");
                return nullptr;
            }
            json_push_back(last, child);
            last = child;
        }
        // For "/a/b" the first round finds the slash at 2 and takes "a"; the second starts at 3,
        // finds none, takes "b" and stops.
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return root.release();
}

// Fills node with the path from the top down: reading "/a/b" gives a holding b, without the other
// members of a.
int DataMgr::ReadNode(const std::string& json_ptr, JSONNODE* node, bool is_size_rqstd, long& size_of_array) {
    static const char* const kFunc = "ReadNode";
    if (!node) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    JsonPtr query(JsonPtrToNode(json_ptr));
    if (!query) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Cannot convert node to JSON ptr");
        QO_TREE_LOG(LOG_ERR, kFunc, "Read failed");
        return -1;
    }
    // A chain without children names no member, as for "/", and is refused.
    if (json_size(query.get()) == 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Cannot read the entire tree");
        QO_TREE_LOG(LOG_ERR, kFunc, "Read failed");
        return -1;
    }
    if (ValidateAndReadNode(query.get(), data_tree_, node, is_size_rqstd, size_of_array) != 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Read failed");
        // The walk attaches copies before it goes deeper, so a failure further down can leave a
        // partial branch. The clear removes it, along with anything the caller had already put in
        // node.
        json_clear(node);
        return -1;
    }
    return 0;
}

// Follows the path chain and the data tree one level per call, adding a copy of each node on the
// way to read_node. The last segment decides what is copied in full.
int DataMgr::ValidateAndReadNode(JSONNODE* read_path_as_node, JSONNODE* data_node, JSONNODE* read_node,
                                 bool is_size_rqstd, long& size_of_array) {
    static const char* const kFunc = "ValidateAndReadNode";
    // Each level resets this, but the level that sets a size does not recurse, so the value
    // survives to the caller.
    size_of_array = -1;
    if (!read_path_as_node || !data_node || !read_node) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    if (json_size(read_path_as_node) == 0) return 0;

    // The chain has one child per node, so index 0 is the next segment.
    JSONNODE* segment = json_at(read_path_as_node, 0);
    const std::string name = NodeName(segment);
    JSONNODE* found = json_size(data_node) ? json_get(data_node, name.c_str()) : nullptr;
    if (!found) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
        return -1;
    }
    const int kind = json_type(found);

    if (kind != JSON_ARRAY) {
        // An object without members has size 0 too and is handled as a leaf.
        if (json_size(found) == 0) {
            if (json_size(segment) != 0) {  // the path goes on below a leaf
                QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
                return -1;
            }
            JSONNODE* leaf = qo_tree::NewNamed(kind, name);
            if (!leaf) {
                QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
                return -1;
            }
            json_set_n(leaf, found);
            json_push_back(read_node, leaf);
            return 0;
        }
        JSONNODE* copy = qo_tree::NewNamed(kind, name);
        if (!copy) {
            QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
            return -1;
        }
        // Attached before it is filled: from here on read_node owns the copy, so the failure
        // returns below need not delete it.
        json_push_back(read_node, copy);
        if (json_size(segment) == 0) return CopyNode(copy, found);
        if (ValidateAndReadNode(segment, found, copy, is_size_rqstd, size_of_array) != 0) {
            QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
            return -1;
        }
        return 0;
    }

    // An array: the whole of it, or the one element that the next segment names.
    JSONNODE* array = qo_tree::NewNamed(JSON_ARRAY, name);
    if (!array) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
        return -1;
    }
    if (json_size(segment) == 0) {
        json_push_back(read_node, array);
        // Reported only when the path ends at the array: with four elements "/list" gives 4, while
        // "/list/2" leaves -1.
        if (is_size_rqstd) size_of_array = static_cast<long>(json_size(found));
        return CopyNode(array, found);
    }
    JSONNODE* position_segment = json_at(segment, 0);
    long position = 0;
    std::string error;
    if (!ParsePosition(NodeName(position_segment), position, error)) {
        // The array is not attached to read_node yet, so it must be freed by hand here and in the
        // failures that follow until the push.
        json_delete(array);
        QO_TREE_LOG(LOG_ERR, kFunc, "Exception %s", error.c_str());
        QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
        return -1;
    }
    // With four elements the positions 0 to 3 pass; the sign is tested before the cast to the
    // index type.
    if (position < 0 || static_cast<json_index_t>(position) >= json_size(found)) {
        json_delete(array);
        QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
        return -1;
    }
    JSONNODE* element = json_at(found, static_cast<json_index_t>(position));
    JSONNODE* element_copy = json_new(json_type(element));
    if (!element_copy) {
        json_delete(array);
        QO_TREE_LOG(LOG_ERR, kFunc, "json_new/json_duplicate failed");
        return -1;
    }
    // The result array holds just the chosen element, so what was at position 3 in the tree is at
    // position 0 in the answer.
    json_push_back(array, element_copy);
    json_push_back(read_node, array);
    if (json_size(position_segment) == 0) return CopyNode(element_copy, element);
    if (ValidateAndReadNode(position_segment, element, element_copy, is_size_rqstd, size_of_array) != 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Read path incorrect");
        return -1;
    }
    return 0;
}

// Copies the children of src to the front of dest, not the value or name of src itself. A src
// without children leaves dest as it is and counts as success.
int DataMgr::CopyNode(JSONNODE* dest, JSONNODE* src) {
    if (!dest || !src) {
        QO_TREE_LOG(LOG_ERR, "CopyNode", "Null node");
        return -1;
    }
    if (json_size(src) == 0) return 0;
    json_insert_multi(dest, json_begin(dest), json_begin(src), json_end(src));
    return 0;
}

int DataMgr::PackMultipleGetResponse(JSONNODE* parent, JSONNODE* src_tree, eQO_COMPONENT_CLASS_ comp_class) {
    return TreeMerge(parent, src_tree, true, comp_class, QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW);
}

// Works in a fixed order: fetch the default copy, delete, merge the copy back, then ask for a
// save. A path that is not in the data tree ends with -1 at the delete, even if the default tree
// has it.
int DataMgr::DeleteNode(const std::string& json_ptr, bool restore_from_default) {
    static const char* const kFunc = "DeleteNode";
    JsonPtr query(JsonPtrToNode(json_ptr));
    if (!query) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    if (json_size(query.get()) == 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Cannot delete the entire tree");
        return -1;
    }

    JsonPtr default_node;
    if (restore_from_default) {
        default_node.reset(json_new(JSON_NODE));
        long ignored = -1;
        JSONNODE* defaults = initializer_->default_tree();
        // The copy carries its full path, so for "/a/b" it is a holding b and can be merged at the
        // top of the data tree. A failed json_new or a missing default tree counts as a failed
        // read.
        const int read = default_node && defaults
                             ? ValidateAndReadNode(query.get(), defaults, default_node.get(), false, ignored)
                             : -1;
        if (read != 0 || json_size(default_node.get()) == 0) {
            syslog(LOG_ERR, "Clear: Failed to read node(%s) from default tree.", json_ptr.c_str());
            default_node.reset();  // a plain delete then
        }
    }

    int result;
    {
        // The path and the default copy are prepared before locking, so the mutex is held just for
        // the change to the tree.
        std::lock_guard<std::mutex> lock(mutex_);
        result = ValidateAndDeleteNode(query.get(), data_tree_);
    }
    if (result == -1) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Delete failed");
        return -1;
    }

    if (default_node) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Raised and lowered under the same lock, so code that takes mutex_ first does not see it
        // raised by this restore.
        merging_default_tree = true;
        result = TreeMerge(data_tree_, default_node.get(), true, QO_INTERNAL, QO_ALLOW_PUBLISH_THIS_NODE);
        merging_default_tree = false;
        if (result != 0) {
            QO_TREE_LOG(LOG_ERR, kFunc, "Restoring the node after deletion has failed!");
            return -1;
        }
    }

    // The tree in memory has already changed, so a failed timer is logged and the delete still
    // returns 0.
    if (CreateTimerToSaveTree() == -1) QO_TREE_LOG(LOG_ERR, kFunc, "Timer creation to save tree failed");
    return 0;
}

// Goes down one segment per call and changes the tree at the last segment only, so a wrong path
// leaves the tree as it was. DeleteNode holds mutex_ around the whole walk.
int DataMgr::ValidateAndDeleteNode(JSONNODE* delete_path_as_node, JSONNODE* data_tree_node) {
    static const char* const kFunc = "ValidateAndDeleteNode";
    if (!delete_path_as_node || !data_tree_node) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null node");
        return -1;
    }
    if (json_size(delete_path_as_node) == 0) return 0;

    JSONNODE* segment = json_at(delete_path_as_node, 0);
    const std::string name = NodeName(segment);
    JSONNODE_ITERATOR it = json_find(data_tree_node, name.c_str());
    if (it == json_end(data_tree_node)) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Delete path incorrect");
        return -1;
    }
    // Whatever goes is under this top-level member: its saved text is written anew.
    if (data_tree_node == data_tree_) saved_text_.Deleting(*it);
    // The last segment removes the member whatever its type, a whole array included.
    if (json_size(segment) == 0) {
        json_erase(data_tree_node, it);
        return 0;
    }
    JSONNODE* found = *it;
    if (json_type(found) != JSON_ARRAY) return ValidateAndDeleteNode(segment, found);

    JSONNODE* position_segment = json_at(segment, 0);
    long position = 0;
    std::string error;
    if (!ParsePosition(NodeName(position_segment), position, error)) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Exception %s", error.c_str());
        QO_TREE_LOG(LOG_ERR, kFunc, "Delete path incorrect");
        return -1;
    }
    const json_index_t count = json_size(found);
    if (position < 0 || static_cast<json_index_t>(position) >= count) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Delete path incorrect");
        return -1;
    }
    const json_index_t index = static_cast<json_index_t>(position);
    // The path goes on inside the element: "/list/2/x" removes x from element 2 and keeps the
    // element.
    if (json_size(position_segment) != 0) return ValidateAndDeleteNode(position_segment, json_at(found, index));

    // With four elements, deleting position 3 leaves three; deleting position 1 leaves four, with
    // element 1 reduced to an id of 1.
    if (index + 1 == count) {
        // Popping detaches the element and hands it over, so it has to be freed here.
        json_delete(json_pop_back_at(found, index));
    } else {
        // Elements behind keep their positions, which are their ids.
        JSONNODE* element = json_at(found, index);
        json_clear(element);
        json_push_back(element, json_new_i("id", position));
    }
    return 0;
}
