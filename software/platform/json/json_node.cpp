/*
 * Makes, copies, compares and releases the nodes of a JSON tree. A node is either an allocation of
 * its own or part of a shared block, and blockOffset decides how its memory goes back. Deletion
 * links nodes through doomedNext, while copying and comparing keep a work list on the heap, so
 * deep trees do not use up the call stack. Because doomedNext shares its storage with the name, a
 * name must be released before its node joins that list.
 */
#include "json_node.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qo_json {

bool Text::equals(const char* s, size_t n) const {
    return len == n && (n == 0 || std::memcmp(data(), s, n) == 0);
}

bool textSet(Text& t, const char* s, size_t n) {
    if (n <= Text::kInline) {
        char tmp[Text::kInline + 1];
        if (n) std::memcpy(tmp, s, n);  // s may point into t itself
        textRelease(t);
        std::memcpy(t.buf, tmp, n);
        t.buf[n] = '\0';
        t.len = static_cast<uint32_t>(n);
        return true;
    }
    // The copy comes before the release, so s may point into t's own heap text. The length must
    // stay below UINT32_MAX because len has 32 bits.
    char* p = n < UINT32_MAX ? newText(s, n) : nullptr;
    textRelease(t);
    if (!p) return false;
    t.storage = Text::Owned;
    t.ptr = p;
    t.len = static_cast<uint32_t>(n);
    return true;
}

char* newText(const char* s, size_t n) {
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (!p) return nullptr;
    if (n) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

JsonNode* nodeNew(int kind) {
    JsonNode* n = static_cast<JsonNode*>(std::malloc(sizeof(JsonNode)));
    if (!n) return nullptr;
    n->kind = static_cast<uint8_t>(kind);
    n->isInt = false;
    n->blockOffset = 0;
    textInit(n->name);
    switch (kind) {
        case JSON_STRING: textInit(n->str); break;
        case JSON_ARRAY:
        case JSON_NODE: n->kids = Members{nullptr, 0, 0, false}; break;
        case JSON_NUMBER:
            n->isInt = true;
            n->i = 0;
            break;
        default: n->i = 0; break;
    }
    return n;
}

// fetch_sub returns the count before the subtraction, so equality means these were the last
// references: with live at 3, dropping 3 returns 3 and frees the block. The acquire-release order
// makes other threads' earlier use of the block visible before it is freed.
void blockRelease(Block* block, uint32_t count) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        block->~Block();
        std::free(block);
    }
}

namespace {

// Holds only for a node with a non-zero blockOffset; with 0 the result would be the node's own
// address.
Block* blockOf(const JsonNode* n) {
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(const_cast<JsonNode*>(n)) - n->blockOffset);
}

Block* blockOfItems(JsonNode** items) { return reinterpret_cast<Block*>(reinterpret_cast<char*>(items) - kBlockHead); }

// Queues the members of a container on the list of nodes to release and drops its array.
// Leaves that live in the array's own block are released at once and their block
// references dropped together, which spares one atomic operation per leaf.
void doomMembers(JsonNode* n, JsonNode*& doomed) {
    Members& m = n->kids;
    Block* shared = m.sharedItems ? blockOfItems(m.items) : nullptr;
    uint32_t leavesInBlock = 0;
    for (uint32_t k = 0; k < m.size; ++k) {
        JsonNode* c = m.items[k];
        textRelease(c->name);
        // A member may be an allocation of its own or belong to another block, so sitting in a
        // shared array does not prove that it lives in this one.
        if (shared && !isContainer(c) && c->blockOffset && blockOf(c) == shared) {
            if (c->kind == JSON_STRING) textRelease(c->str);
            ++leavesInBlock;
            continue;
        }
        c->doomedNext = doomed;
        doomed = c;
    }
    // The extra one is the array's own reference. An untouched parsed array of three numbers has
    // live at 4 and gives back 3 + 1 here, which frees the block; a container member keeps its
    // reference until nodeFreeShell.
    if (shared)
        blockRelease(shared, leavesInBlock + 1);
    else
        std::free(m.items);
    m = Members{nullptr, 0, 0, false};
}

// Releases every node on the list, and everything under them, iteratively: trees built
// through the API can be deeper than any stack.
void releaseDoomed(JsonNode* doomed) {
    while (doomed) {
        JsonNode* n = doomed;
        // The link is read first, since nodeFreeShell may free n and doomMembers puts n's members
        // in front of the rest.
        doomed = n->doomedNext;
        if (isContainer(n))
            doomMembers(n, doomed);
        else if (n->kind == JSON_STRING)
            textRelease(n->str);
        nodeFreeShell(n);
    }
}

}  // namespace

void nodeFreeShell(JsonNode* node) {
    if (node->blockOffset)
        blockRelease(blockOf(node), 1);
    else
        std::free(node);
}

void nodeReleaseValue(JsonNode* node) {
    if (isContainer(node)) {
        JsonNode* doomed = nullptr;
        doomMembers(node, doomed);
        releaseDoomed(doomed);
    } else if (node->kind == JSON_STRING) {
        textRelease(node->str);
    }
    node->kind = JSON_NULL;
    node->isInt = false;
    node->i = 0;
}

// The node is not taken out of a parent's array; a caller must do that first, or the parent keeps
// a dangling pointer.
void nodeDelete(JsonNode* node) {
    if (!node) return;
    textRelease(node->name);
    node->doomedNext = nullptr;
    releaseDoomed(node);
}

bool membersReserve(JsonNode* node, size_t need) {
    Members& m = node->kids;
    if (need <= m.cap && m.items) return true;
    // With need below half the 32-bit range, the doubled capacity still fits in cap.
    if (need >= UINT32_MAX / 2) return false;
    // A full array of 3 grows to 6 for a fourth member; a node without an array asked for 9 goes
    // 4, 8, 16 and allocates 17 slots, the last for the null end.
    size_t cap = m.cap ? m.cap : 4;
    while (cap < need) cap *= 2;
    const size_t bytes = (cap + 1) * sizeof(JsonNode*);
    if (m.sharedItems) {
        // A block's array cannot grow: move to an array of our own.
        auto items = static_cast<JsonNode**>(std::malloc(bytes));
        if (!items) return false;
        std::memcpy(items, m.items, m.size * sizeof(JsonNode*));
        // Only the pointers have moved. Members living in the block hold their own references and
        // stay where they are, so the block is freed here only if none is left.
        blockRelease(blockOfItems(m.items), 1);
        m.items = items;
        m.sharedItems = false;
    } else {
        void* p = std::realloc(m.items, bytes);
        if (!p) return false;
        m.items = static_cast<JsonNode**>(p);
    }
    m.cap = static_cast<uint32_t>(cap);
    m.items[m.size] = nullptr;
    return true;
}

namespace {

// A copy of the node's name and leaf value; a container comes with an empty array sized
// for the source's members. Null when memory ran out.
JsonNode* shallowCopy(const JsonNode* src, bool withName) {
    // Starts as a null so that a failed name copy, which leaves the name empty, has only the shell
    // to give back.
    JsonNode* n = nodeNew(JSON_NULL);
    if (!n) return nullptr;
    if (withName && !textSet(n->name, src->name.data(), src->name.len)) {
        nodeFreeShell(n);
        return nullptr;
    }
    n->kind = src->kind;
    n->isInt = src->isInt;
    if (src->kind == JSON_STRING) {
        textInit(n->str);
        if (!textSet(n->str, src->str.data(), src->str.len)) {
            n->kind = JSON_NULL;
            nodeDelete(n);
            return nullptr;
        }
    } else if (isContainer(src)) {
        n->kids = Members{nullptr, 0, 0, false};
        if (src->kids.size && !membersReserve(n, src->kids.size)) {
            nodeDelete(n);
            return nullptr;
        }
    } else {
        n->i = src->i;  // copies the double's bits as well
    }
    return n;
}

}  // namespace

JsonNode* nodeDuplicate(const JsonNode* node, bool withName) {
    if (!node) return nullptr;
    JsonNode* root = shallowCopy(node, withName);
    if (!root || !isContainer(node)) return root;
    try {
        std::vector<std::pair<const JsonNode*, JsonNode*>> work{{node, root}};
        while (!work.empty()) {
            auto [src, dst] = work.back();
            work.pop_back();
            for (uint32_t k = 0; k < src->kids.size; ++k) {
                const JsonNode* s = src->kids.items[k];
                JsonNode* c = shallowCopy(s, true);
                if (!c) {
                    nodeDelete(root);
                    return nullptr;
                }
                // Size and null end are brought up to date with each member, so nodeDelete can
                // release a half-built copy.
                dst->kids.items[dst->kids.size++] = c;
                dst->kids.items[dst->kids.size] = nullptr;
                // c already hangs in the tree, so if this throws, the handler's nodeDelete frees
                // it too.
                if (isContainer(s) && s->kids.size) work.emplace_back(s, c);
            }
        }
    } catch (const std::bad_alloc&) {
        nodeDelete(root);
        return nullptr;
    }
    return root;
}

namespace {

bool intEqualsDouble(int64_t i, double d) {
    // Exact: 2^53 + 1 must not equal 2^53.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    // The range test comes first because converting a double outside int64_t is undefined; NaN
    // fails it as well. 3 equals 3.0, while 3.5 is refused by trunc.
    return std::trunc(d) == d && static_cast<int64_t>(d) == i;
}

bool leafEqual(const JsonNode* a, const JsonNode* b) {
    switch (a->kind) {
        case JSON_STRING: return a->str.equals(b->str.data(), b->str.len);
        case JSON_BOOL: return (a->i != 0) == (b->i != 0);
        case JSON_NUMBER:
            if (a->isInt && b->isInt) return a->i == b->i;
            if (a->isInt) return intEqualsDouble(a->i, b->d);
            if (b->isInt) return intEqualsDouble(b->i, a->d);
            // The same NaN stored twice has not changed.
            return a->d == b->d || (std::isnan(a->d) && std::isnan(b->d));
        default: return true;
    }
}

}  // namespace

// Members are compared by position, so two objects with the same members in another order are
// unequal. The names of a and b themselves are not compared.
bool nodeEqual(const JsonNode* a, const JsonNode* b) {
    if (!a || !b) return a == b;
    try {
        std::vector<std::pair<const JsonNode*, const JsonNode*>> work{{a, b}};
        while (!work.empty()) {
            auto [x, y] = work.back();
            work.pop_back();
            if (x == y) continue;
            if (x->kind != y->kind) return false;
            if (!isContainer(x)) {
                if (!leafEqual(x, y)) return false;
                continue;
            }
            if (x->kids.size != y->kids.size) return false;
            for (uint32_t k = 0; k < x->kids.size; ++k) {
                const JsonNode* cx = x->kids.items[k];
                const JsonNode* cy = y->kids.items[k];
                if (!cx->name.equals(cy->name.data(), cy->name.len)) return false;
                work.emplace_back(cx, cy);
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory reads as unequal.
        return false;
    }
    return true;
}

}  // namespace qo_json
