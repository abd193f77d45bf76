/*
 * Implements the plain-function JSON interface on top of the node tree. Text enters through
 * parseTree, which builds a tree; the accessors read or change that tree, and writeTree turns it
 * back into text. Member access works on a container's slot array, whose extra last slot holds
 * null: lookups yield an index, and insertAt and detach shift the slots, moving that end slot with
 * them. Children are stored as the pointers given, so a successful insertion passes ownership to
 * the parent and detach hands it back to the caller.
 */
#include "qo_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "json_node.h"
#include "json_number.h"
#include "json_reader.h"
#include "json_writer.h"

using namespace qo_json;

namespace {

// Begin and end of every node without members: dereferenced it gives null.
JSONNODE* gNoMembers[1] = {nullptr};

char* copyOf(const char* s) { return newText(s, s ? std::strlen(s) : 0); }

// Shared first step of the json_new_* functions. A node whose name cannot be stored is deleted, so
// callers get either a complete named node or null.
JSONNODE* newNamed(const json_char* name, int kind) {
    JSONNODE* n = nodeNew(kind);
    if (n && name && !textSet(n->name, name, std::strlen(name))) {
        nodeDelete(n);
        return nullptr;
    }
    return n;
}

// Index of an iterator inside the node's member slots [begin, end] (with `withEnd`) or
// [begin, end); -1 when it points elsewhere.
long slotIndex(JSONNODE* parent, JSONNODE_ITERATOR pos, bool withEnd) {
    // A leaf or null parent has no slots, so every position is refused and the callers take their
    // failure path.
    if (!isContainer(parent) || !pos) return -1;
    // Without a slot array, the only valid position is the shared gNoMembers that json_begin and
    // json_end give, and only as an end. It maps to index 0, so inserting at json_end of an empty
    // node appends.
    if (!parent->kids.items) return pos == gNoMembers && withEnd ? 0 : -1;
    // Compared as integers because the iterator may belong to another node's array, and ordering
    // unrelated pointers has no defined result. With 3 members and 8-byte pointers, offset 16 is
    // index 2, offset 24 is index 3 and passes only with `withEnd`, and offset 12 is refused as
    // lying between slots.
    const auto b = reinterpret_cast<uintptr_t>(parent->kids.items);
    const auto p = reinterpret_cast<uintptr_t>(pos);
    if (p < b || (p - b) % sizeof(JSONNODE*) != 0) return -1;
    const uintptr_t index = (p - b) / sizeof(JSONNODE*);
    if (index > parent->kids.size || (index == parent->kids.size && !withEnd)) return -1;
    return static_cast<long>(index);
}

// Takes the member at the index out of the node (the index is in range).
JSONNODE* detach(JSONNODE* parent, size_t index) {
    Members& m = parent->kids;
    JSONNODE* child = m.items[index];
    // With size 3 and index 1 this moves two slots, the last member and the null end slot. Without
    // the end slot, dereferencing json_end would give a stale member instead of null. The size
    // must still be the old one here.
    std::memmove(m.items + index, m.items + index + 1, (m.size - index) * sizeof(JSONNODE*));  // the end slot too
    --m.size;
    return child;
}

// Linear scan, so the cost grows with the number of members, and the first of several equal names
// wins. Gives -1 for a leaf, a null node, a null name or no match.
long findIndex(const JSONNODE* node, const json_char* name) {
    if (!isContainer(node) || !name) return -1;
    const size_t len = std::strlen(name);
    for (uint32_t k = 0; k < node->kids.size; ++k) {
        if (node->kids.items[k]->name.equals(name, len)) return static_cast<long>(k);
    }
    return -1;
}

// Inserts `count` nodes at the index (count > 0, index <= size); false when memory ran out.
bool insertAt(JSONNODE* parent, size_t index, JSONNODE* const* nodes, size_t count) {
    Members& m = parent->kids;
    // The sum is formed in size_t, so it cannot wrap at 32 bits before membersReserve sees it.
    // Reserving comes first because it may move the slot array; on failure the members stay as
    // they were and the caller still owns the nodes.
    if (!membersReserve(parent, static_cast<size_t>(m.size) + count)) return false;
    // With size 3, index 1 and count 2, slots 1 to 3 move to 3 to 5; slot 3 is the null end slot,
    // hence the + 1. The regions may overlap, so this needs memmove.
    std::memmove(m.items + index + count, m.items + index, (m.size - index + 1) * sizeof(JSONNODE*));
    std::memcpy(m.items + index, nodes, count * sizeof(JSONNODE*));
    m.size += static_cast<uint32_t>(count);
    return true;
}

// Releases the node's value and makes it a leaf of the kind; the caller sets the value.
JSONNODE* makeLeaf(JSONNODE* node, int kind, bool isInt) {
    nodeReleaseValue(node);
    node->kind = static_cast<uint8_t>(kind);
    node->isInt = isInt;
    return node;
}

bool stringNumber(const JSONNODE* node, Number& num) { return readNumber(node->str.data(), node->str.len, num); }

}  // namespace

// ---- Reading text ----

JSONNODE* json_parse(const json_char* text) { return parseTree(text, 0, true); }

// The text need not be NUL-terminated, since exactly `length` bytes are read.
JSONNODE* json_parse_n(const json_char* text, size_t length) { return parseTree(text, length, false); }

// Reads the whole text without building a tree, so calling it before json_parse reads the text
// twice.
json_bool_t json_is_valid(const json_char* text) { return validText(text, 0, true); }

// ---- Making nodes ----

JSONNODE* json_new(int kind) {
    if (kind < JSON_NULL || kind > JSON_NODE) return nullptr;
    return nodeNew(kind);
}

JSONNODE* json_new_a(const json_char* name, const json_char* value) {
    JSONNODE* n = newNamed(name, JSON_STRING);
    if (n && value && !textSet(n->str, value, std::strlen(value))) {
        nodeDelete(n);
        return nullptr;
    }
    return n;
}

JSONNODE* json_new_i(const json_char* name, json_int_t value) {
    JSONNODE* n = newNamed(name, JSON_NUMBER);
    // Leaves isInt alone and so relies on nodeNew starting a number node as an integer; json_new_f
    // has to clear the flag.
    if (n) n->i = value;
    return n;
}

JSONNODE* json_new_f(const json_char* name, json_number value) {
    JSONNODE* n = newNamed(name, JSON_NUMBER);
    if (n) {
        n->isInt = false;
        n->d = value;
    }
    return n;
}

JSONNODE* json_new_b(const json_char* name, json_bool_t value) {
    JSONNODE* n = newNamed(name, JSON_BOOL);
    if (n) n->i = value ? 1 : 0;
    return n;
}

JSONNODE* json_new_null(const json_char* name) { return newNamed(name, JSON_NULL); }

JSONNODE* json_duplicate(const JSONNODE* node) { return nodeDuplicate(node, true); }

void json_delete(JSONNODE* node) { nodeDelete(node); }

// Only for texts returned by this interface; nodes go to json_delete.
void json_free(void* text) { std::free(text); }

// ---- Names and kinds ----

void json_set_name(JSONNODE* node, const json_char* name) {
    if (!node) return;
    // A null name removes the name, and so does running out of memory while storing the new one:
    // the old name is not kept.
    if (!name || !textSet(node->name, name, std::strlen(name))) textRelease(node->name);
}

json_char* json_name(const JSONNODE* node) {
    if (!node) return copyOf("");
    return newText(node->name.data(), node->name.len);
}

const json_char* json_name_ref(const JSONNODE* node) { return node ? node->name.data() : ""; }

int json_type(const JSONNODE* node) { return node ? static_cast<int>(node->kind) : static_cast<int>(JSON_NULL); }

// ---- Members ----

json_index_t json_size(const JSONNODE* node) { return isContainer(node) ? node->kids.size : 0; }

JSONNODE* json_at(JSONNODE* node, json_index_t index) {
    // The index is unsigned, so a negative value passed by a caller becomes huge and gives null.
    if (!isContainer(node) || index >= node->kids.size) return nullptr;
    return node->kids.items[index];
}

JSONNODE* json_get(JSONNODE* node, const json_char* name) {
    const long k = findIndex(node, name);
    return k < 0 ? nullptr : node->kids.items[k];
}

JSONNODE_ITERATOR json_begin(JSONNODE* node) {
    // Empty containers and leaves share gNoMembers as both begin and end, so a loop over them ends
    // at once. That slot must never be written.
    return isContainer(node) && node->kids.items ? node->kids.items : gNoMembers;
}

JSONNODE_ITERATOR json_end(JSONNODE* node) {
    return isContainer(node) && node->kids.items ? node->kids.items + node->kids.size : gNoMembers;
}

JSONNODE_ITERATOR json_find(JSONNODE* node, const json_char* name) {
    const long k = findIndex(node, name);
    return k < 0 ? json_end(node) : node->kids.items + k;
}

// ---- Reading values ----

const json_char* json_string_ref(const JSONNODE* node, size_t* length) {
    if (!node || node->kind != JSON_STRING) return nullptr;
    if (length) *length = node->str.len;
    return node->str.data();
}

json_char* json_as_string(const JSONNODE* node) {
    if (!node) return copyOf("");
    char buf[32];
    switch (node->kind) {
        case JSON_STRING: return newText(node->str.data(), node->str.len);
        case JSON_NUMBER: {
            char* end = node->isInt ? formatInt(node->i, buf) : formatDouble(node->d, buf);
            // The formatters do not terminate the text, so the length comes from the end pointer
            // they return.
            return newText(buf, static_cast<size_t>(end - buf));
        }
        case JSON_BOOL: return copyOf(node->i ? "true" : "false");
        case JSON_NULL: return copyOf("null");
        default: return copyOf("");
    }
}

json_int_t json_as_int(const JSONNODE* node) {
    if (!node) return 0;
    switch (node->kind) {
        case JSON_NUMBER: return node->isInt ? node->i : saturatedInt(node->d);
        case JSON_BOOL: return node->i ? 1 : 0;
        case JSON_STRING: {
            Number num;
            if (!stringNumber(node, num)) return 0;
            // A fractional number in a string takes the same path as a double node: "-1.5" gives
            // -1.
            return num.isInt ? num.i : saturatedInt(num.d);
        }
        default: return 0;
    }
}

json_number json_as_float(const JSONNODE* node) {
    if (!node) return 0;
    switch (node->kind) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        case JSON_NUMBER: return node->isInt ? static_cast<double>(node->i) : node->d;
        case JSON_BOOL: return node->i ? 1 : 0;
        case JSON_STRING: {
            Number num;
            if (!stringNumber(node, num)) return 0;
            return num.isInt ? static_cast<double>(num.i) : num.d;
        }
        default: return 0;
    }
}

json_bool_t json_as_bool(const JSONNODE* node) {
    if (!node) return false;
    switch (node->kind) {
        case JSON_BOOL: return node->i != 0;
        // NaN compares unequal to 0, so without the isnan test it would count as true.
        case JSON_NUMBER: return node->isInt ? node->i != 0 : (node->d != 0 && !std::isnan(node->d));
        case JSON_STRING: {
            // The match is exact, so "True" and " true" fall through to the number test and give
            // false.
            if (node->str.equals("true", 4)) return true;
            Number num;
            if (!stringNumber(node, num)) return false;
            return num.isInt ? num.i != 0 : num.d != 0;
        }
        default: return false;
    }
}

json_bool_t json_is_integer(const JSONNODE* node) { return node && node->kind == JSON_NUMBER && node->isInt; }

// ---- Changing values ----

void json_set_a(JSONNODE* node, const json_char* value) {
    if (!node) return;
    Text t;
    textInit(t);
    // The new text is built before the old value is released, so `value` may be the node's own
    // text from json_string_ref.
    if (value && !textSet(t, value, std::strlen(value))) return;  // out of memory: unchanged
    nodeReleaseValue(node);
    node->kind = JSON_STRING;
    node->str = t;
}

void json_set_i(JSONNODE* node, json_int_t value) {
    if (node) makeLeaf(node, JSON_NUMBER, true)->i = value;
}

void json_set_f(JSONNODE* node, json_number value) {
    if (node) makeLeaf(node, JSON_NUMBER, false)->d = value;
}

void json_set_b(JSONNODE* node, json_bool_t value) {
    if (node) makeLeaf(node, JSON_BOOL, false)->i = value ? 1 : 0;
}

void json_nullify(JSONNODE* node) {
    if (node) nodeReleaseValue(node);
}

void json_set_n(JSONNODE* node, const JSONNODE* from) {
    if (!node || !from || node == from) return;
    // Copy first: `from` may lie under `node`.
    JSONNODE* copy = nodeDuplicate(from, false);
    // Nothing of the node has been touched yet, so running out of memory leaves its old value in
    // place.
    if (!copy) return;
    nodeReleaseValue(node);
    node->kind = copy->kind;
    node->isInt = copy->isInt;
    if (copy->kind == JSON_STRING)
        node->str = copy->str;
    else if (isContainer(copy))
        node->kids = copy->kids;
    else
        node->i = copy->i;
    // Frees only the node itself. Deleting the copy in full would release the text or members that
    // `node` has just taken over.
    nodeFreeShell(copy);  // its value now belongs to node; its name is empty
}

// ---- Changing members ----

void json_push_back(JSONNODE* parent, JSONNODE* child) {
    // The pointer is stored without a copy, so the child must not still belong to another parent;
    // take it out with json_pop_back first. On failure the child is released, so the caller must
    // not use it after the call unless the parent is known to have taken it.
    if (!child || child == parent) return;
    if (!isContainer(parent) || !insertAt(parent, parent->kids.size, &child, 1)) nodeDelete(child);
}

JSONNODE_ITERATOR json_insert(JSONNODE* parent, JSONNODE_ITERATOR pos, JSONNODE* child) {
    if (!child || child == parent) return json_end(parent);
    const long index = slotIndex(parent, pos, true);
    if (index < 0 || !insertAt(parent, static_cast<size_t>(index), &child, 1)) {
        nodeDelete(child);
        return json_end(parent);
    }
    // Computed from the current slot array, since the insertion may have moved it and left `pos`
    // dangling.
    return parent->kids.items + index;
}

JSONNODE_ITERATOR json_insert_multi(JSONNODE* parent, JSONNODE_ITERATOR pos, JSONNODE_ITERATOR first,
                                    JSONNODE_ITERATOR last) {
    // The position is turned into an index before anything changes; the index stays valid when the
    // slot array moves.
    const long index = slotIndex(parent, pos, true);
    if (index < 0 || !first) return json_end(parent);
    std::vector<JSONNODE*> copies;
    try {
        // Copies first: the range may belong to the parent itself. The end slot bounds it.
        for (JSONNODE_ITERATOR it = first; it != last && *it; ++it) {
            JSONNODE* c = nodeDuplicate(*it, true);
            if (!c) throw std::bad_alloc();
            copies.push_back(c);
        }
    } catch (const std::bad_alloc&) {
        // All or nothing: when a copy fails, the parent has not been touched and the copies
        // collected so far are released.
        for (JSONNODE* c : copies) nodeDelete(c);
        return json_end(parent);
    }
    if (copies.empty()) return json_end(parent);
    // On success the parent owns the copies and the vector merely drops its pointers.
    if (!insertAt(parent, static_cast<size_t>(index), copies.data(), copies.size())) {
        for (JSONNODE* c : copies) nodeDelete(c);
        return json_end(parent);
    }
    return parent->kids.items + index;
}

JSONNODE_ITERATOR json_erase(JSONNODE* parent, JSONNODE_ITERATOR pos) {
    const long index = slotIndex(parent, pos, false);
    if (index < 0) return json_end(parent);
    nodeDelete(detach(parent, static_cast<size_t>(index)));
    // The next member has moved into the freed slot, so a loop that erases must not also advance.
    // Erasing index 2 of 3 returns json_end.
    return parent->kids.items + index;
}

JSONNODE* json_pop_back(JSONNODE* parent, const json_char* name) {
    const long k = findIndex(parent, name);
    return k < 0 ? nullptr : detach(parent, static_cast<size_t>(k));
}

JSONNODE* json_pop_back_at(JSONNODE* parent, json_index_t index) {
    if (!isContainer(parent) || index >= parent->kids.size) return nullptr;
    return detach(parent, index);
}

void json_clear(JSONNODE* node) {
    if (!isContainer(node)) return;
    // nodeReleaseValue leaves a null node, as json_nullify relies on, so the kind is saved here
    // and put back afterwards.
    const int kind = node->kind;
    nodeReleaseValue(node);
    node->kind = static_cast<uint8_t>(kind);
    node->kids = Members{nullptr, 0, 0, false};
}

json_bool_t json_equal(const JSONNODE* a, const JSONNODE* b) { return nodeEqual(a, b); }

// ---- Writing text ----

json_char* json_write(const JSONNODE* node) { return writeTree(node); }

json_char* json_write_formatted(const JSONNODE* node) { return writeTree(node); }

json_char* json_write_except(const JSONNODE* node, json_bool_t (*leave_out)(const JSONNODE* member, void* context),
                             void* context) {
    // The callback is asked about members only, never about `node` itself. Nothing below a
    // left-out member is asked about or written, and commas follow what is written: {"a":1,"b":2}
    // without "a" gives {"b":2}.
    return writeTree(node, leave_out, context);
}
