#include "json_writer.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qo_json {

namespace {

// For each byte: 0 when it is written as it is, else the letter after the backslash
// ('u' for \u00XX). Bytes 0x80 and above pass unchanged.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code[0x08] = 'b';
        code[0x0C] = 'f';
        code[0x0A] = 'n';
        code[0x0D] = 'r';
        code[0x09] = 't';
        code[0x22] = '"';
        code[0x5C] = '\\';
    }
};
constexpr EscapeTable kEscape;

// A growing output buffer. Each thread keeps one between writes, so that writing a large
// document costs one exactly sized allocation for the result and no regrowth.
class Out {
public:
    // What a thread keeps between writes: a queue message's worth and some.
    static constexpr size_t kKeep = 512 * 1024;

    Out() = default;
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    ~Out() { std::free(buf_); }

    void reset() { p_ = buf_; }

    // Room for n more bytes; false when memory ran out.
    bool room(size_t n) { return static_cast<size_t>(end_ - p_) >= n || grow(n); }
    void put(char c) { *p_++ = c; }
    void put(const char* s, size_t n) {
        std::memcpy(p_, s, n);
        p_ += n;
    }
    char*& cursor() { return p_; }

    // A new terminated copy of what was written, owned by the caller.
    char* take() { return newText(buf_, static_cast<size_t>(p_ - buf_)); }

    // Gives back what a very large write took.
    void trim() {
        if (static_cast<size_t>(end_ - buf_) > kKeep) {
            std::free(buf_);
            buf_ = p_ = end_ = nullptr;
        }
    }

private:
    bool grow(size_t n) {
        const size_t used = static_cast<size_t>(p_ - buf_);
        size_t cap = static_cast<size_t>(end_ - buf_);
        cap = cap ? cap * 2 : 16384;
        while (cap - used < n) cap *= 2;
        void* p = std::realloc(buf_, cap);
        if (!p) return false;
        buf_ = static_cast<char*>(p);
        p_ = buf_ + used;
        end_ = buf_ + cap;
        return true;
    }

    char* buf_ = nullptr;
    char* p_ = nullptr;
    char* end_ = nullptr;
};

bool writeString(Out& out, const Text& t) {
    const size_t n = t.len;
    if (!out.room(n * 6 + 2)) return false;
    static const char kHex[] = "0123456789abcdef";
    char* p = out.cursor();
    const auto* s = reinterpret_cast<const unsigned char*>(t.data());
    *p++ = '"';
    for (size_t k = 0; k < n; ++k) {
        const unsigned char c = s[k];
        const char e = kEscape.code[c];
        if (!e) {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '\\';
        *p++ = e;
        if (e == 'u') {
            *p++ = '0';
            *p++ = '0';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0xF];
        }
    }
    *p++ = '"';
    out.cursor() = p;
    return true;
}

bool writeLeaf(Out& out, const JsonNode* n) {
    if (!out.room(32)) return false;
    char*& p = out.cursor();
    switch (n->kind) {
        case JSON_STRING: return writeString(out, n->str);
        case JSON_NUMBER: p = n->isInt ? formatInt(n->i, p) : formatDouble(n->d, p); return true;
        case JSON_BOOL: n->i ? out.put("true", 4) : out.put("false", 5); return true;
        default: out.put("null", 4); return true;
    }
}

bool writeContainer(Out& out, const JsonNode* root, LeaveOut leaveOut, void* context) {
    struct Frame {
        const JsonNode* node;
        uint32_t next;
        bool any;  // a member written already: the next one follows a comma
    };
    std::vector<Frame> stack;
    stack.reserve(32);
    const JsonNode* c = root;
    for (;;) {
        // `c` is a container to open.
        if (!out.room(2)) return false;
        const bool object = c->kind == JSON_NODE;
        out.put(object ? '{' : '[');
        if (c->kids.size) {
            stack.push_back(Frame{c, 0, false});
        } else {
            out.put(object ? '}' : ']');
        }
        c = nullptr;
        while (!c && !stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.node->kids.size) {
                if (!out.room(1)) return false;
                out.put(f.node->kind == JSON_NODE ? '}' : ']');
                stack.pop_back();
                continue;
            }
            const JsonNode* m = f.node->kids.items[f.next++];
            if (leaveOut && f.node->kind == JSON_NODE && leaveOut(m, context)) continue;
            if (f.any) {
                if (!out.room(1)) return false;
                out.put(',');
            }
            f.any = true;
            if (f.node->kind == JSON_NODE) {
                if (!writeString(out, m->name) || !out.room(1)) return false;
                out.put(':');
            }
            if (isContainer(m))
                c = m;
            else if (!writeLeaf(out, m))
                return false;
        }
        if (!c) return true;
    }
}

}  // namespace

char* formatDouble(double d, char* out) {
    if (!std::isfinite(d)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (std::signbit(d)) {
        *out++ = '-';
        d = -d;
    }
    if (d == 0) {
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    // The shortest digits that read back exactly (and the closest of them), laid out as
    // RapidJSON lays out its own: plain up to 21 integral digits, with ".0" when integral.
    char sci[32];
    const std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<size_t>(r.ptr - sci)));
    int length = 0;
    for (const char* p = sci; p < e; ++p) {
        if (*p != '.') out[length++] = *p;
    }
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exponent);
    return rapidjson::internal::Prettify(out, length, exponent - (length - 1), 324);
}

char* formatInt(int64_t i, char* out) { return rapidjson::internal::i64toa(i, out); }

char* writeTree(const JsonNode* node, LeaveOut leaveOut, void* context) {
    thread_local Out out;
    out.reset();
    char* text = nullptr;
    try {
        if (!node || (isContainer(node) ? writeContainer(out, node, leaveOut, context) : writeLeaf(out, node)))
            text = out.take();
    } catch (const std::bad_alloc&) {
    }
    out.trim();
    return text;
}

}  // namespace qo_json
