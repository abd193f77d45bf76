#include "QoPackedGetReply.h"

#include <algorithm>
#include <string_view>

#include "pushpull_tree_util.h"

namespace {

bool HasMembers(JSONNODE* node) { return json_size(node) != 0; }

// Whether merging `node` into nothing only drops its meta keys and fills the gaps in front
// of its array elements: no object repeats a member name, every array element is an object
// whose "id" is within the limit of an array without "maxItems" and above the id before it.
// Anything else is left to the merge itself. `names` is scratch space.
bool TrimsLikeTheMerge(JSONNODE* node, std::vector<std::string_view>& names) {
    const json_index_t count = json_size(node);
    if (json_type(node) == JSON_ARRAY) {
        long previous = -1;
        for (json_index_t i = 0; i < count; ++i) {
            JSONNODE* element = json_at(node, i);
            JSONNODE* id_node = json_type(element) == JSON_NODE ? json_get(element, "id") : nullptr;
            if (!id_node) return false;
            const long id = static_cast<long>(json_as_int(id_node));
            if (id <= previous || id > QO_MAX_ARRAY_ID_WITHOUT_MAXITEMS) return false;
            previous = id;
            if (!TrimsLikeTheMerge(element, names)) return false;
        }
        return true;
    }
    names.clear();
    for (json_index_t i = 0; i < count; ++i) {
        const char* name = json_name_ref(json_at(node, i));
        if (!qo_tree::IsMetaKey(name)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        // The merge checks arrays under meta keys too, though it drops the keys.
        if (HasMembers(member) && !TrimsLikeTheMerge(member, names)) return false;
    }
    return true;
}

// What the merge into nothing makes of a node that TrimsLikeTheMerge accepted: meta keys
// gone, and in each array an element holding only its "id" at every position below an
// element's id that no element fills.
void Trim(JSONNODE* node) {
    if (json_type(node) == JSON_ARRAY) {
        long expected = 0;
        for (json_index_t i = 0; i < json_size(node); ++i) {
            JSONNODE* element = json_at(node, i);
            const long id = static_cast<long>(json_as_int(json_get(element, "id")));
            if (id > expected) {
                JSONNODE* filler = json_new(JSON_NODE);
                json_push_back(filler, json_new_i("id", static_cast<json_int_t>(expected)));
                json_insert(node, json_begin(node) + i, filler);
                ++expected;
                continue;  // the element moved one place on: look at it again
            }
            Trim(element);
            ++expected;
        }
        return;
    }
    for (json_index_t i = json_size(node); i-- > 0;) {
        JSONNODE* member = json_at(node, i);
        if (qo_tree::IsMetaKey(json_name_ref(member))) {
            json_delete(json_pop_back_at(node, i));
        } else if (HasMembers(member)) {
            Trim(member);
        }
    }
}

// Whether every array element on the way carries the "id" that places it in a merge: the
// read result of a path below an array element holds that element without it.
bool ElementsCarryIds(JSONNODE* node) {
    const bool array = json_type(node) == JSON_ARRAY;
    const json_index_t count = json_size(node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        if (array && (json_type(member) != JSON_NODE || !json_get(member, "id"))) return false;
        if (HasMembers(member) && !ElementsCarryIds(member)) return false;
    }
    return true;
}

}  // namespace

QoPackedGetReply::QoPackedGetReply(DataMgr& data) : data_(data), document_(json_new(JSON_NODE)) {}

bool QoPackedGetReply::empty() const { return json_size(document_.get()) == 0; }

bool QoPackedGetReply::add(Node& result, const std::string& path) {
    if (!result) return false;
    thread_local std::vector<std::string_view> names;
    if (empty() && json_type(result.get()) == JSON_NODE && TrimsLikeTheMerge(result.get(), names)) {
        Trim(result.get());
        document_ = std::move(result);
    } else {
        // The merge places array elements by their "id": a result without one cannot join the
        // document and is the caller's to send as it is. Asked first, so that a read below an
        // array element is not logged as a failed merge.
        if (!ElementsCarryIds(result.get())) return false;
        if (data_.PackMultipleGetResponse(document_.get(), result.get(), QO_INTERNAL) != 0) return false;
        result.reset();
    }
    text_valid_ = false;
    paths_.push_back(path);
    return true;
}

const std::string& QoPackedGetReply::text() {
    if (!text_valid_) {
        text_ = qo_tree::WriteFormatted(document_.get());
        text_valid_ = true;
    }
    return text_;
}

void QoPackedGetReply::clear() {
    document_.reset(json_new(JSON_NODE));
    paths_.clear();
    text_.clear();
    text_valid_ = false;
}
