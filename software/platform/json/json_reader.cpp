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

// Builds the tree from the reader's events. Finished nodes wait on `done_` until their
// container ends, which then takes them in one exactly sized array.
class TreeBuilder {
public:
    TreeBuilder() {
        done_.reserve(64);
        open_.reserve(16);
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    ~TreeBuilder() {
        for (JsonNode* n : done_) nodeDelete(n);
        for (const Open& o : open_) nodeDelete(o.node);
        nodeDelete(keyed_);
    }

    Overflow overflow;

    JsonNode* release() {
        if (done_.size() != 1 || !open_.empty()) return nullptr;
        JsonNode* root = done_.back();
        done_.clear();
        return root;
    }

    bool Null() { return leaf(JSON_NULL); }
    bool Bool(bool b) {
        JsonNode* n = take(JSON_BOOL);
        if (!n) return false;
        n->i = b;
        return finish(n);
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
        JsonNode* n = take(JSON_NUMBER);
        if (!n) return false;
        n->isInt = false;
        n->d = v;
        return finish(n);
    }
    bool RawNumber(const char*, rj::SizeType, bool) { return false; }
    bool String(const char* s, rj::SizeType len, bool) {
        JsonNode* n = take(JSON_STRING);
        if (!n) return false;
        textInit(n->str);
        if (!textSet(n->str, s, len)) {
            nodeDelete(n);
            return false;
        }
        return finish(n);
    }
    bool Key(const char* s, rj::SizeType len, bool) {
        keyed_ = nodeNew(JSON_NULL);
        return keyed_ && textSet(keyed_->name, s, len);
    }
    bool StartObject() { return open(JSON_NODE); }
    bool EndObject(rj::SizeType) { return close(); }
    bool StartArray() { return open(JSON_ARRAY); }
    bool EndArray(rj::SizeType) { return close(); }

private:
    struct Open {
        JsonNode* node;
        size_t first;  // its first member on done_
    };

    // The node named by the last key, or a new unnamed one, made of the kind.
    JsonNode* take(int kind) {
        JsonNode* n = keyed_;
        keyed_ = nullptr;
        if (!n) return nodeNew(kind);
        n->kind = static_cast<uint8_t>(kind);
        return n;
    }
    bool finish(JsonNode* n) {
        done_.push_back(n);
        return true;
    }
    bool leaf(int kind) {
        JsonNode* n = take(kind);
        if (!n) return false;
        n->i = 0;
        return finish(n);
    }
    bool integer(int64_t v) {
        JsonNode* n = take(JSON_NUMBER);
        if (!n) return false;
        n->isInt = true;
        n->i = v;
        return finish(n);
    }
    bool open(int kind) {
        if (open_.size() >= static_cast<size_t>(JSON_MAX_DEPTH)) return false;
        JsonNode* n = take(kind);
        if (!n) return false;
        n->kids = Members{nullptr, 0, 0};
        open_.push_back(Open{n, done_.size()});
        return true;
    }
    bool close() {
        const Open o = open_.back();
        open_.pop_back();
        const size_t count = done_.size() - o.first;
        if (count) {
            if (count >= UINT32_MAX / 2) {
                nodeDelete(o.node);
                return false;
            }
            auto items = static_cast<JsonNode**>(std::malloc((count + 1) * sizeof(JsonNode*)));
            if (!items) {
                nodeDelete(o.node);
                return false;
            }
            std::memcpy(items, done_.data() + o.first, count * sizeof(JsonNode*));
            items[count] = nullptr;
            o.node->kids = Members{items, static_cast<uint32_t>(count), static_cast<uint32_t>(count)};
            done_.resize(o.first);
        }
        return finish(o.node);
    }

    std::vector<JsonNode*> done_;
    std::vector<Open> open_;
    JsonNode* keyed_ = nullptr;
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

// Runs a fresh Handler over the text; when the reader meets an oversized number, once
// more over the text with such numbers saturated. `done` takes the successful handler.
template <class Handler, class Done>
auto readText(const char* text, size_t len, bool terminated, Done done) -> decltype(done(std::declval<Handler&>())) {
    using Result = decltype(done(std::declval<Handler&>()));
    if (!text) return Result{};
    if (!terminated && std::memchr(text, '\0', len)) return Result{};
    try {
        {
            Handler h;
            rj::ParseResult r = runReader(text, len, terminated, h);
            if (r) return done(h);
            if (!overflowed(r, h.overflow)) return Result{};
        }
        if (terminated) len = std::strlen(text);
        const std::string fixed = saturateNumbers(text, len);
        Handler h;
        if (runReader(fixed.c_str(), fixed.size(), true, h)) return done(h);
    } catch (const std::bad_alloc&) {
    }
    return Result{};
}

}  // namespace

JsonNode* parseTree(const char* text, size_t len, bool terminated) {
    return readText<TreeBuilder>(text, len, terminated, [](TreeBuilder& b) { return b.release(); });
}

bool validText(const char* text, size_t len, bool terminated) {
    return readText<DepthHandler>(text, len, terminated, [](DepthHandler&) { return true; });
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
