// The node tree behind the JSON layer.
//
// A node made through the API is one allocation (short names and texts live inside it). A
// parsed container holds its members in one block: the member array, the member nodes and
// their longer texts, so parsing costs one allocation per container. Members stay separate
// nodes: any of them can be taken out, kept or released on its own; the block goes when
// the last of its nodes and the member array are gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qo_json.h"

namespace qo_json {

// A text with its length (it may hold NUL bytes, and is followed by one); short texts stay
// inside their owner.
struct Text {
    static constexpr uint32_t kInline = 15;
    enum Storage : uint8_t { Inline, Owned, Borrowed };  // Borrowed: lives in a block
    uint32_t len;
    Storage storage;
    union {
        char buf[kInline + 1];
        char* ptr;
    };

    const char* data() const { return storage == Inline ? buf : ptr; }
    bool equals(const char* s, size_t n) const;
};

inline void textInit(Text& t) {
    t.len = 0;
    t.storage = Text::Inline;
    t.buf[0] = '\0';
}
// Replaces the text; false when memory ran out (the text is then empty).
bool textSet(Text& t, const char* s, size_t n);
inline void textRelease(Text& t) {
    if (t.storage == Text::Owned) std::free(t.ptr);
    textInit(t);
}

// Member pointers of a container; items[size] is always null so that the end iterator
// dereferences to null. An empty container may have no array at all. A shared array lives
// in a block and holds one reference to it.
struct Members {
    JsonNode** items;
    uint32_t size;
    uint32_t cap;
    bool sharedItems;
};

// Head of a block of parsed members. Released from any thread, hence atomic.
struct Block {
    std::atomic<uint32_t> live;  // nodes of the block not yet released, plus one for the array
};
constexpr size_t kBlockHead = 8;
static_assert(sizeof(Block) <= kBlockHead, "block head");

}  // namespace qo_json

struct JsonNode {
    uint8_t kind;
    bool isInt;            // for JSON_NUMBER: i holds the value, else d
    uint32_t blockOffset;  // bytes from the head of the node's block; 0: a node of its own
    union {
        qo_json::Text name;
        JsonNode* doomedNext;  // only while the node is being released
    };
    union {
        int64_t i;
        double d;
        qo_json::Text str;
        qo_json::Members kids;
    };
};

namespace qo_json {

inline bool isContainer(const JsonNode* n) { return n && (n->kind == JSON_ARRAY || n->kind == JSON_NODE); }

// A new unnamed node of the kind with an empty value; null when memory ran out.
JsonNode* nodeNew(int kind);
// Releases the node's own memory only (its texts and members are released already).
void nodeFreeShell(JsonNode* node);
// Drops `count` references to a block; the last one releases it.
void blockRelease(Block* block, uint32_t count);
// Releases the node and everything under it without deep recursion.
void nodeDelete(JsonNode* node);
// Releases the node's value (texts, members) and makes it a null; the name stays.
void nodeReleaseValue(JsonNode* node);
// A deep copy (name included when withName); null when memory ran out.
JsonNode* nodeDuplicate(const JsonNode* node, bool withName);
// Value equality as documented for json_equal.
bool nodeEqual(const JsonNode* a, const JsonNode* b);

// Room for at least `need` members (the end slot comes on top); false when memory ran out.
bool membersReserve(JsonNode* node, size_t need);

// A new NUL-terminated copy; null when memory ran out.
char* newText(const char* s, size_t n);

}  // namespace qo_json
