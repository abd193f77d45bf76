#include "SavedTreeText.h"

#include <cstring>
#include <new>

#include "Initializer.h"

namespace {

json_bool_t LeftOut(const JSONNODE* member, void*) { return Initializer::IsLeftOutOfSave(member); }

bool IsContainer(const JSONNODE* node) {
    const int kind = json_type(node);
    return kind == JSON_NODE || kind == JSON_ARRAY;
}

bool TakeText(json_char* written, std::string& out) {
    if (!written) return false;
    out.assign(written);
    json_free(written);
    return true;
}

}  // namespace

// ---- Changes ----

void SavedTreeText::Merged(const JSONNODE* tree, const JSONNODE* fragment) {
    if (!all_ && tree && fragment) MarkBelow(tree, fragment, 0);
}

void SavedTreeText::MarkBelow(const JSONNODE* node, const JSONNODE* fragment, int depth) {
    // Follows the fragment into the tree as the merge does (the first member of a name, the
    // element at the position its "id" names). What the merge adds is new to the tree and
    // has no kept text; only a kept container that already was there can be stale.
    if (depth == kCutDepth) {
        changed_.insert(node);
        return;
    }
    JSONNODE* tree_node = const_cast<JSONNODE*>(node);  // json_get and json_at only read
    JSONNODE* frag = const_cast<JSONNODE*>(fragment);
    const json_index_t count = json_size(frag);
    if (json_type(frag) == JSON_ARRAY) {
        if (json_type(tree_node) != JSON_ARRAY) return;
        for (json_index_t i = 0; i < count; ++i) {
            JSONNODE* element = json_at(frag, i);
            JSONNODE* id = json_type(element) == JSON_NODE ? json_get(element, "id") : nullptr;
            if (!id) continue;
            const json_int_t position = json_as_int(id);
            if (position < 0 || static_cast<json_index_t>(position) >= json_size(tree_node)) continue;
            MarkBelow(json_at(tree_node, static_cast<json_index_t>(position)), element, depth + 1);
        }
        return;
    }
    if (json_type(tree_node) != JSON_NODE) return;  // leaves above the cut are written at each save
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(frag, i);
        // A leaf above the cut is written at each save; at the cut it may turn a kept empty
        // container into a leaf.
        if (json_size(member) == 0 && depth + 1 < kCutDepth) continue;
        JSONNODE* found = json_get(tree_node, json_name_ref(member));
        if (found) MarkBelow(found, member, depth + 1);
    }
}

void SavedTreeText::Deleting(const JSONNODE* top) {
    if (top) purged_.insert(top);
}

void SavedTreeText::Reset() {
    all_ = true;
    changed_.clear();
    purged_.clear();
}

// ---- Snapshot ----

bool SavedTreeText::Snapshot(const JSONNODE* tree) {
    if (all_) {
        kept_.clear();
    } else if (!purged_.empty()) {
        for (auto it = kept_.begin(); it != kept_.end();) {
            it = purged_.count(it->second.top) ? kept_.erase(it) : std::next(it);
        }
    }
    ++generation_;
    scratch_.clear();
    layout_.clear();
    length_ = 0;
    bool done = false;
    try {
        if (!tree) {
            done = false;
        } else if (IsContainer(tree)) {
            done = LayContainer(tree, 0, nullptr);
        } else {
            std::string leaf;
            done = TakeText(json_write(tree), leaf);
            if (done) Put(leaf.data(), leaf.size());
        }
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done) {
        // What was half rewritten is not trusted; the next snapshot writes everything.
        kept_.clear();
        layout_.clear();
        scratch_.clear();
        length_ = 0;
        all_ = true;
        return false;
    }
    // Texts of nodes no longer in the tree (or left out now) go.
    for (auto it = kept_.begin(); it != kept_.end();) {
        it = it->second.seen != generation_ ? kept_.erase(it) : std::next(it);
    }
    changed_.clear();
    purged_.clear();
    all_ = false;
    return true;
}

std::string& SavedTreeText::Join(size_t room) {
    // The text's buffer stays from save to save: a fresh one of this size costs more in page
    // faults than the copying does.
    joined_.clear();
    joined_.reserve(length_ + room);
    for (const Stretch& s : layout_) joined_.append(s.kept ? *s.kept : scratch_, s.offset, s.length);
    layout_.clear();
    scratch_.clear();
    length_ = 0;
    return joined_;
}

bool SavedTreeText::LayContainer(const JSONNODE* node, int depth, const JSONNODE* top) {
    JSONNODE* container = const_cast<JSONNODE*>(node);
    const bool object = json_type(container) == JSON_NODE;
    Put(object ? '{' : '[');
    bool any = false;
    const json_index_t count = json_size(container);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(container, i);
        const JSONNODE* member_top = depth == 0 ? member : top;
        const bool at_cut = depth + 1 == kCutDepth && IsContainer(member);
        Kept* kept = nullptr;
        if (at_cut) {
            // A kept text holds its verdict with it: both change only with the container.
            kept = &KeptFor(member, member_top);
            if (!kept->has_value || changed_.count(member)) {
                if (!TakeText(json_write_except(member, LeftOut, nullptr), kept->value)) return false;
                kept->left_out = object && Initializer::IsLeftOutOfSave(member);
                kept->has_value = true;
            }
            if (kept->left_out) continue;
        } else if (object && Initializer::IsLeftOutOfSave(member)) {
            continue;
        }
        if (any) Put(',');
        any = true;
        if (object) {
            if (!kept) kept = &KeptFor(member, member_top);
            if (!Head(*kept, member)) return false;
            PutKept(kept->head);
        }
        if (at_cut) {
            PutKept(kept->value);
        } else if (IsContainer(member)) {
            if (!LayContainer(member, depth + 1, member_top)) return false;
        } else {
            json_char* written = json_write(member);
            if (!written) return false;
            Put(written, std::strlen(written));
            json_free(written);
        }
    }
    Put(object ? '}' : ']');
    return true;
}

SavedTreeText::Kept& SavedTreeText::KeptFor(const JSONNODE* node, const JSONNODE* top) {
    Kept& kept = kept_[node];
    if (kept.seen != generation_) {
        // A node met for the first time in this snapshot; one met before keeps its texts
        // unless its name is not the one they were written for.
        if (kept.top != top || (kept.has_head && kept.name != json_name_ref(node))) kept = Kept();
        kept.top = top;
        kept.seen = generation_;
    }
    return kept;
}

bool SavedTreeText::Head(Kept& kept, const JSONNODE* member) {
    if (kept.has_head) return true;
    // The name written as a text value by the JSON layer, so it is escaped as in the whole text.
    const char* name = json_name_ref(member);
    JSONNODE* as_text = json_new_a("", name);
    if (!as_text) return false;
    const bool written = TakeText(json_write(as_text), kept.head);
    json_delete(as_text);
    if (!written) return false;
    kept.head += ':';
    kept.name = name;
    kept.has_head = true;
    return true;
}

void SavedTreeText::Put(const char* text, size_t length) {
    if (!layout_.empty() && !layout_.back().kept && layout_.back().offset + layout_.back().length == scratch_.size()) {
        layout_.back().length += length;
    } else {
        layout_.push_back(Stretch{nullptr, scratch_.size(), length});
    }
    scratch_.append(text, length);
    length_ += length;
}

void SavedTreeText::PutKept(const std::string& text) {
    if (text.empty()) return;
    layout_.push_back(Stretch{&text, 0, text.size()});
    length_ += text.size();
}
