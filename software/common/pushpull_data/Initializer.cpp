/*
 * Builds and owns the default data tree, and keeps data flagged "doNotPersist" out of what is
 * saved. Init reads the tree from the defaults file and falls back to the built-in text; the
 * pointer lent by default_tree is good until the next Init or Terminate, or the object's end.
 * IsLeftOutOfSave decides for both ways of leaving data out: TrimNonPersistentData erases members
 * from the tree itself, while WritePersistentText skips them as it writes.
 */
#include "Initializer.h"

#include "pushpull_tree_util.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"

using qo_tree::JsonPtr;

namespace {
const char kDefaultsFile[] = "/vum/others/defaults.json";
}

Initializer::Initializer() : default_tree_(nullptr) {}

Initializer::~Initializer() { json_delete(default_tree_); }

int Initializer::Init() { return CreateDefaultTree(); }

int Initializer::CreateDefaultTree() {
    static const char* const kFunc = "CreateDefaultTree";
    json_delete(default_tree_);
    // The null also steers the fallback below: a stale pointer would pass for a loaded tree when
    // the file is missing.
    default_tree_ = nullptr;

    const std::string overridePath = qo::path(kDefaultsFile);
    if (DoesFileExist(overridePath)) {
        JsonPtr tree(ParseJsonFile(overridePath));
        // The tree's root is an object; any other document cannot serve as the tree.
        if (tree && json_type(tree.get()) != JSON_NODE) {
            QO_TREE_LOG(LOG_ERR, kFunc, "JSON in file %s is no object", overridePath.c_str());
            tree.reset();
        }
        default_tree_ = tree.release();
    } else {
        QO_TREE_LOG(LOG_CRIT, kFunc, "No json defaults found");
    }

    // Reached with null when the file is missing, does not parse or holds something other than an
    // object.
    if (!default_tree_) {
        std::string text;
        getDefaultTree(text);
        default_tree_ = json_parse(text.c_str());
        if (!default_tree_) QO_TREE_LOG(LOG_CRIT, kFunc, "Invalid JSON in default tree string");
    }

    if (!default_tree_) {
        QO_TREE_LOG(LOG_CRIT, kFunc, "Default tree creation failed");
        return -1;
    }
    QO_TREE_LOG(LOG_INFO, kFunc, "Default tree created");
    return 0;
}

JSONNODE* Initializer::default_tree() { return default_tree_; }

int Initializer::Terminate() {
    json_delete(default_tree_);
    default_tree_ = nullptr;
    return 0;
}

bool Initializer::IsNodeNonPersistent(JSONNODE* node) {
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "IsNodeNonPersistent", "Null node");
        return false;
    }
    JSONNODE* flag = json_get(node, "doNotPersist");
    return flag != nullptr && json_as_bool(flag);
}

bool Initializer::IsLeftOutOfSave(const JSONNODE* member) {
    // json_get only reads; it takes no const node.
    JSONNODE* node = const_cast<JSONNODE*>(member);
    if (json_type(node) == JSON_ARRAY) {
        // One non-persistent element takes the whole array out of the saved file.
        const json_index_t count = json_size(node);
        for (json_index_t i = 0; i < count; ++i) {
            JSONNODE* flag = json_get(json_at(node, i), "doNotPersist");
            if (flag != nullptr && json_as_bool(flag)) return true;
        }
        return false;
    }
    // A plain value cannot carry the flag, so it stays unless a container around it is left out.
    if (!qo_tree::IsContainer(node)) return false;
    JSONNODE* flag = json_get(node, "doNotPersist");
    return flag != nullptr && json_as_bool(flag);
}

// Tests the members of node but not node itself, so a flag on the root has no effect here. A
// failure midway leaves the tree partly trimmed.
int Initializer::TrimNonPersistentData(JSONNODE* node) {
    if (!node) {
        QO_TREE_LOG(LOG_ERR, "TrimNonPersistentData", "Null node");
        return -1;
    }
    JSONNODE_ITERATOR it = json_begin(node);
    while (it != json_end(node)) {
        JSONNODE* member = *it;
        if (IsLeftOutOfSave(member)) {
            it = json_erase(node, it);
            continue;
        }
        if (json_type(member) == JSON_ARRAY) {
            const json_index_t count = json_size(member);
            for (json_index_t i = 0; i < count; ++i) {
                if (TrimNonPersistentData(json_at(member, i)) != 0) return -1;
            }
        } else if (qo_tree::IsContainer(member) && TrimNonPersistentData(member) != 0) {
            return -1;
        }
        ++it;
    }
    return 0;
}

// The caller owns the returned text and releases it with json_free, as WritePersistent does.
json_char* Initializer::WritePersistentText(const JSONNODE* tree) {
    return json_write_except(
        tree, [](const JSONNODE* member, void*) -> json_bool_t { return IsLeftOutOfSave(member); }, nullptr);
}

// On failure text keeps its former content.
bool Initializer::WritePersistent(const JSONNODE* tree, std::string& text) {
    json_char* written = WritePersistentText(tree);
    if (!written) return false;
    text = written;
    json_free(written);
    return true;
}
