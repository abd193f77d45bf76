#include "json_reader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "json_number.h"
#include "json_utf8.h"
#include "json_writer.h"

namespace qo_json {

namespace {

namespace rj = rapidjson;

// Iterative, so nesting costs heap and never stack. Numbers come as text and are converted
// by our own reader (correctly rounded, saturating, and free of RapidJSON's conversion).
constexpr unsigned kFlags = rj::kParseIterativeFlag | rj::kParseNumbersAsStringsFlag;

// With numbers as text the reader announces no converted numbers; handlers take RawNumber.
struct NumbersAsText {
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
};

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// RapidJSON refuses numbers whose exponent or digits reach beyond the double range ("1e400",
// but also "0e400"), even when asked for numbers as text. Such a text is read again from a
// copy in which every number is written as we read it: same values, spelled so that the
// reader takes them. Only run after a refusal, so ordinary texts pay nothing; linear.
std::string respellNumbers(const char* text, size_t len) {
    std::string out;
    out.reserve(len + 32);
    size_t k = 0;
    while (k < len) {
        const char c = text[k];
        size_t j = k + 1;
        if (c == '"') {
            while (j < len && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = j < len ? j + 1 : len;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            while (j < len && isNumberChar(text[j])) ++j;
            if (isNumberText(text + k, j - k)) {
                const Number num = convertNumber(text + k, j - k);
                char buf[32];
                char* end = num.isInt ? formatInt(num.i, buf) : formatDouble(num.d, buf);
                out.append(buf, static_cast<size_t>(end - buf));
                k = j;
                continue;
            }
        }
        out.append(text + k, j - k);
        k = j;
    }
    return out;
}

// Builds the tree from the reader's events over a private copy of the text, read in place.
// Nodes wait by value on `done_` (texts longer than fit inside still pointing into the
// copy) until their container ends; the container then moves them, with those texts, into
// one block.
class TreeBuilder : public NumbersAsText {
public:
    TreeBuilder() {
        done_.reserve(64);
        open_.reserve(16);
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    ~TreeBuilder() {
        for (JsonNode& n : done_) nodeReleaseValue(&n);  // texts on done_ are never owned
    }

    // The finished tree; null when memory ran out.
    JsonNode* release() {
        if (done_.size() != 1 || !open_.empty()) return nullptr;
        auto root = static_cast<JsonNode*>(std::malloc(sizeof(JsonNode)));
        if (!root) return nullptr;
        std::memcpy(static_cast<void*>(root), &done_[0], sizeof(JsonNode));
        done_.clear();
        if (root->kind == JSON_STRING && root->str.storage == Text::Borrowed &&
            !textSet(root->str, root->str.data(), root->str.len)) {
            std::free(root);
            return nullptr;
        }
        return root;
    }

    bool Null() {
        take(JSON_NULL).i = 0;
        return true;
    }
    bool Bool(bool b) {
        take(JSON_BOOL).i = b;
        return true;
    }
    bool RawNumber(const char* s, rj::SizeType len, bool) {
        const Number num = convertNumber(s, len);
        JsonNode& n = take(JSON_NUMBER);
        n.isInt = num.isInt;
        if (num.isInt)
            n.i = num.i;
        else
            n.d = num.d;
        return true;
    }
    bool String(const char* s, rj::SizeType len, bool) {
        size_t n = len;
        if (!wellFormed(s, n)) return false;
        borrow(take(JSON_STRING).str, s, n);
        return true;
    }
    bool Key(const char* s, rj::SizeType len, bool) {
        size_t n = len;
        if (!wellFormed(s, n)) return false;
        borrow(push().name, s, n);
        keyed_ = true;
        return true;
    }
    bool StartObject() { return open(JSON_NODE); }
    bool EndObject(rj::SizeType) { return close(); }
    bool StartArray() { return open(JSON_ARRAY); }
    bool EndArray(rj::SizeType) { return close(); }

private:
    JsonNode& push() {
        JsonNode& n = done_.emplace_back();
        n.kind = JSON_NULL;
        n.isInt = false;
        n.blockOffset = 0;
        n.i = 0;
        textInit(n.name);
        return n;
    }
    // The node named by the last key, or a new unnamed one, made of the kind.
    JsonNode& take(int kind) {
        JsonNode& n = keyed_ ? done_.back() : push();
        keyed_ = false;
        n.kind = static_cast<uint8_t>(kind);
        return n;
    }
    // Short texts are copied in; longer ones point into the text until their block takes them.
    static void borrow(Text& t, const char* s, size_t len) {
        if (len <= Text::kInline) {
            std::memcpy(t.buf, s, len);
            t.buf[len] = '\0';
            t.storage = Text::Inline;
        } else {
            t.ptr = const_cast<char*>(s);
            t.storage = Text::Borrowed;
        }
        t.len = static_cast<uint32_t>(len);
    }
    // Bytes that are not UTF-8 (raw, or a lone low surrogate escape) are read as U+FFFD, so the
    // tree holds UTF-8 only; the repaired copy is kept here until its block takes it. False
    // only when the repaired text grows beyond a text's 32-bit length.
    bool wellFormed(const char*& s, size_t& len) {
        if (utf8WellFormed(s, len)) return true;
        repaired_.push_back(utf8Repaired(s, len));
        if (repaired_.back().size() >= UINT32_MAX) return false;
        s = repaired_.back().data();
        len = repaired_.back().size();
        return true;
    }
    // Copies a borrowed text into the block's text area.
    static void settle(Text& t, char*& area) {
        if (t.storage != Text::Borrowed) return;
        std::memcpy(area, t.ptr, t.len);
        area[t.len] = '\0';
        t.ptr = area;
        area += t.len + 1;
    }
    bool open(int kind) {
        if (open_.size() >= static_cast<size_t>(JSON_MAX_DEPTH)) return false;
        take(kind).kids = Members{nullptr, 0, 0, false};
        open_.push_back(done_.size() - 1);
        return true;
    }
    bool close() {
        const size_t at = open_.back();
        open_.pop_back();
        const size_t first = at + 1;
        const size_t count = done_.size() - first;
        if (!count) return true;
        size_t textBytes = 0;
        for (size_t k = first; k < done_.size(); ++k) {
            const JsonNode& n = done_[k];
            if (n.name.storage == Text::Borrowed) textBytes += n.name.len + 1;
            if (n.kind == JSON_STRING && n.str.storage == Text::Borrowed) textBytes += n.str.len + 1;
        }
        const size_t nodesAt = kBlockHead + (count + 1) * sizeof(JsonNode*);
        const size_t textAt = nodesAt + count * sizeof(JsonNode);
        if (textAt >= UINT32_MAX) return false;  // node offsets are 32 bits
        char* mem = static_cast<char*>(std::malloc(textAt + textBytes));
        if (!mem) return false;
        new (mem) Block{{static_cast<uint32_t>(count + 1)}};
        auto items = reinterpret_cast<JsonNode**>(mem + kBlockHead);
        auto nodes = reinterpret_cast<JsonNode*>(mem + nodesAt);
        char* area = mem + textAt;
        std::memcpy(static_cast<void*>(nodes), &done_[first], count * sizeof(JsonNode));
        for (size_t k = 0; k < count; ++k) {
            JsonNode& n = nodes[k];
            n.blockOffset = static_cast<uint32_t>(nodesAt + k * sizeof(JsonNode));
            settle(n.name, area);
            if (n.kind == JSON_STRING) settle(n.str, area);
            items[k] = &n;
        }
        items[count] = nullptr;
        done_[at].kids = Members{items, static_cast<uint32_t>(count), static_cast<uint32_t>(count), true};
        done_.resize(first);
        return true;
    }

    std::vector<JsonNode> done_;
    std::vector<size_t> open_;  // positions on done_ of the open containers
    std::deque<std::string> repaired_;  // texts borrowed from here stay put while it grows
    bool keyed_ = false;        // done_.back() is named and waits for its value
};

// Follows nesting only, for validation without a tree.
struct DepthHandler : NumbersAsText {
    size_t depth = 0;
    bool Null() { return true; }
    bool Bool(bool) { return true; }
    bool RawNumber(const char*, rj::SizeType, bool) { return true; }
    bool String(const char*, rj::SizeType, bool) { return true; }
    bool Key(const char*, rj::SizeType, bool) { return true; }
    bool StartObject() { return ++depth <= static_cast<size_t>(JSON_MAX_DEPTH); }
    bool EndObject(rj::SizeType) { return --depth, true; }
    bool StartArray() { return StartObject(); }
    bool EndArray(rj::SizeType) { return --depth, true; }
};

}  // namespace

JsonNode* parseTree(const char* text, size_t len, bool terminated) {
    if (!text) return nullptr;
    if (terminated)
        len = std::strlen(text);
    else if (std::memchr(text, '\0', len))
        return nullptr;
    try {
        // The reader decodes strings in place: on a copy, which the builder's texts point
        // into until their blocks take them.
        std::string copy(text, len);
        for (int pass = 0; pass < 2; ++pass) {
            TreeBuilder builder;
            rj::Reader reader;
            rj::InsituStringStream stream(&copy[0]);
            const rj::ParseResult r = reader.Parse<kFlags | rj::kParseInsituFlag>(stream, builder);
            if (r) return builder.release();
            if (pass || r.Code() != rj::kParseErrorNumberTooBig) return nullptr;
            copy = respellNumbers(text, len);
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Reads as parseTree does, without a copy and without a tree.
bool validText(const char* text, size_t len, bool terminated) {
    if (!text || (!terminated && std::memchr(text, '\0', len))) return false;
    try {
        DepthHandler h;
        rj::Reader reader;
        rj::ParseResult r;
        if (terminated) {
            rj::StringStream s(text);
            r = reader.Parse<kFlags>(s, h);
        } else {
            rj::MemoryStream s(text, len);
            r = reader.Parse<kFlags>(s, h);
        }
        if (r) return true;
        if (r.Code() != rj::kParseErrorNumberTooBig) return false;
        if (terminated) len = std::strlen(text);
        const std::string respelled = respellNumbers(text, len);
        DepthHandler again;
        rj::StringStream s(respelled.c_str());
        return !reader.Parse<kFlags>(s, again).IsError();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qo_json
