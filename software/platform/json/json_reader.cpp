#include "json_reader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace qo_json {

namespace {

namespace rj = rapidjson;

// Iterative, so nesting costs heap and never stack; full precision, so that every double we
// write reads back to the same bits.
constexpr unsigned kFlags = rj::kParseIterativeFlag | rj::kParseFullPrecisionFlag;

template <class Handler>
rj::ParseResult runReader(const char* text, size_t len, bool terminated, Handler& h) {
    rj::Reader reader;
    if (terminated) {
        rj::StringStream s(text);
        return reader.Parse<kFlags>(s, h);
    }
    rj::MemoryStream s(text, len);
    return reader.Parse<kFlags>(s, h);
}

// Numbers are held as 64-bit integers when the text is an integer that fits; any other
// number is a double. Integers outside the int64 range become the nearest double, and
// numbers beyond the double range the largest finite double of their sign.
struct Number {
    bool isInt = false;
    int64_t i = 0;
    double d = 0;

    bool setInt(int64_t v) {
        isInt = true;
        i = v;
        return true;
    }
    bool setUint(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? setDouble(static_cast<double>(v)) : setInt(static_cast<int64_t>(v)); }
    bool setDouble(double v) {
        isInt = false;
        d = v;
        return true;
    }
};

// RapidJSON refuses some numbers beyond the double range outright and hands others on as
// infinity or even NaN (the text cannot spell either), so a non-finite value stops the
// reader too and the text is read again with such numbers saturated.
struct Overflow {
    bool seen = false;
    bool check(double v) { return std::isfinite(v) || (seen = true, false); }
};

bool overflowed(const rj::ParseResult& r, const Overflow& o) {
    return r.Code() == rj::kParseErrorNumberTooBig || (r.Code() == rj::kParseErrorTermination && o.seen);
}

// Accepts a text holding a single number and nothing else.
struct NumberHandler {
    Number num;
    Overflow overflow;
    bool Null() { return false; }
    bool Bool(bool) { return false; }
    bool Int(int v) { return num.setInt(v); }
    bool Uint(unsigned v) { return num.setInt(v); }
    bool Int64(int64_t v) { return num.setInt(v); }
    bool Uint64(uint64_t v) { return num.setUint(v); }
    bool Double(double v) { return overflow.check(v) && num.setDouble(v); }
    bool RawNumber(const char*, rj::SizeType, bool) { return false; }
    bool String(const char*, rj::SizeType, bool) { return false; }
    bool StartObject() { return false; }
    bool Key(const char*, rj::SizeType, bool) { return false; }
    bool EndObject(rj::SizeType) { return false; }
    bool StartArray() { return false; }
    bool EndArray(rj::SizeType) { return false; }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

enum class NumberText { Valid, TooBig, Invalid };

NumberText classifyNumber(const char* s, size_t n, Number& num) {
    if (std::memchr(s, '\0', n)) return NumberText::Invalid;
    NumberHandler h;
    rj::ParseResult r = runReader(s, n, false, h);
    if (r) {
        num = h.num;
        return NumberText::Valid;
    }
    if (!overflowed(r, h.overflow)) return NumberText::Invalid;
    // The reader stops at the oversized number: the rest must be the number and white space.
    size_t k = r.Offset();
    const bool negative = k < n && s[k] == '-';
    while (k < n && isNumberChar(s[k])) ++k;
    while (k < n && isSpace(s[k])) ++k;
    if (k != n) return NumberText::Invalid;
    num.setDouble(negative ? -DBL_MAX : DBL_MAX);
    return NumberText::TooBig;
}

// A copy of the text in which every number beyond the double range is replaced by the
// largest finite double of its sign. Only run after the reader refused such a number, so
// ordinary texts pay nothing for it. Linear in the text's length.
std::string saturateNumbers(const char* text, size_t len) {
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
            Number num;
            if (classifyNumber(text + k, j - k, num) == NumberText::TooBig) {
                out += c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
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
class TreeBuilder {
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

    Overflow overflow;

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
    bool Int(int v) { return integer(v); }
    bool Uint(unsigned v) { return integer(v); }
    bool Int64(int64_t v) { return integer(v); }
    bool Uint64(uint64_t v) {
        Number num;
        num.setUint(v);
        return num.isInt ? integer(num.i) : Double(num.d);
    }
    bool Double(double v) {
        if (!overflow.check(v)) return false;
        JsonNode& n = take(JSON_NUMBER);
        n.isInt = false;
        n.d = v;
        return true;
    }
    bool RawNumber(const char*, rj::SizeType, bool) { return false; }
    bool String(const char* s, rj::SizeType len, bool) {
        borrow(take(JSON_STRING).str, s, len);
        return true;
    }
    bool Key(const char* s, rj::SizeType len, bool) {
        borrow(push().name, s, len);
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
    // Copies a borrowed text into the block's text area.
    static void settle(Text& t, char*& area) {
        if (t.storage != Text::Borrowed) return;
        std::memcpy(area, t.ptr, t.len);
        area[t.len] = '\0';
        t.ptr = area;
        area += t.len + 1;
    }
    bool integer(int64_t v) {
        JsonNode& n = take(JSON_NUMBER);
        n.isInt = true;
        n.i = v;
        return true;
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
    bool keyed_ = false;        // done_.back() is named and waits for its value
};

// Follows nesting only, for validation without a tree.
struct DepthHandler {
    size_t depth = 0;
    Overflow overflow;
    bool Null() { return true; }
    bool Bool(bool) { return true; }
    bool Int(int) { return true; }
    bool Uint(unsigned) { return true; }
    bool Int64(int64_t) { return true; }
    bool Uint64(uint64_t) { return true; }
    bool Double(double v) { return overflow.check(v); }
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
            rj::ParseResult r = reader.Parse<kFlags | rj::kParseInsituFlag>(stream, builder);
            if (r) return builder.release();
            if (pass || !overflowed(r, builder.overflow)) return nullptr;
            copy = saturateNumbers(text, len);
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
        rj::ParseResult r = runReader(text, len, terminated, h);
        if (r) return true;
        if (!overflowed(r, h.overflow)) return false;
        if (terminated) len = std::strlen(text);
        const std::string fixed = saturateNumbers(text, len);
        DepthHandler again;
        return runReader(fixed.c_str(), fixed.size(), true, again);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool readNumber(const char* s, size_t n, bool& isInt, int64_t& i, double& d) {
    Number num;
    if (classifyNumber(s, n, num) == NumberText::Invalid) return false;
    isInt = num.isInt;
    i = num.i;
    d = num.d;
    return true;
}

}  // namespace qo_json
