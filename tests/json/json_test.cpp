/*
 * Exercises the C JSON API of qo_json.h through GoogleTest: null handles, conversions, writing,
 * reading, member edits, setters and equality. A typical test parses a short text, changes the
 * tree through json_ calls and compares the written text, so a change in the parser or writer can
 * also fail tests aimed elsewhere. Tree owns a root, while raw JSONNODE pointers from json_get,
 * json_at or iterators are borrowed from it. A node passed to json_push_back or json_insert
 * changes owner, hence release() at those calls, and a popped node belongs to the caller and must
 * be wrapped or deleted. The tests share no state and may run in any order.
 */
#include "json_test_util.h"
#include "qo_json.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using jsontest::take;
using jsontest::Tree;

// Refused text gives a Tree that tests false, so callers assert on it before use. The text goes in
// as a C string and would end at a raw NUL; tests with a NUL inside the text call json_parse_n
// instead.
Tree parse(const std::string& text) { return Tree(json_parse(text.c_str())); }
// The expected texts hold no spaces or line breaks even though this goes through
// json_write_formatted, so tests compare exact compact strings.
std::string write(const JSONNODE* node) { return take(json_write_formatted(node)); }
std::string name(const JSONNODE* node) { return take(json_name(node)); }
std::string str(const JSONNODE* node) { return take(json_as_string(node)); }

// Parses and writes back; "<invalid>" when the text is refused.
std::string roundtrip(const std::string& text) {
    Tree t = parse(text);
    return t ? write(t.get()) : "<invalid>";
}

// Copies the names in member order, duplicates included, so the result stays usable after the node
// is changed or released.
std::vector<std::string> names(JSONNODE* node) {
    std::vector<std::string> out;
    for (JSONNODE_ITERATOR it = json_begin(node); it != json_end(node); ++it) out.push_back(name(*it));
    return out;
}

// Getters fall back to a neutral value, lookups to null and edits to the end position. The calls
// without an EXPECT just have to return, and a child handed to a null parent must still be
// released, since the caller has already given it up.
TEST(JsonNullHandle, EveryFunctionAcceptsIt) {
    EXPECT_EQ(json_parse(nullptr), nullptr);
    // The length of 3 must not lead to a read through the null pointer.
    EXPECT_EQ(json_parse_n(nullptr, 3), nullptr);
    EXPECT_FALSE(json_is_valid(nullptr));
    EXPECT_EQ(json_duplicate(nullptr), nullptr);
    json_delete(nullptr);
    json_free(nullptr);
    json_set_name(nullptr, "x");
    EXPECT_EQ(name(nullptr), "");
    EXPECT_EQ(json_type(nullptr), JSON_NULL);
    EXPECT_EQ(json_size(nullptr), 0u);
    EXPECT_EQ(json_at(nullptr, 0), nullptr);
    EXPECT_EQ(json_get(nullptr, "a"), nullptr);
    // The iterator itself has to be readable here: it points at a slot that holds null, so a loop
    // can dereference begin before comparing it with end.
    EXPECT_EQ(*json_begin(nullptr), nullptr);
    EXPECT_EQ(json_begin(nullptr), json_end(nullptr));
    EXPECT_EQ(json_find(nullptr, "a"), json_end(nullptr));
    EXPECT_EQ(str(nullptr), "");
    EXPECT_EQ(json_as_int(nullptr), 0);
    EXPECT_EQ(json_as_float(nullptr), 0.0);
    EXPECT_FALSE(json_as_bool(nullptr));
    EXPECT_FALSE(json_is_integer(nullptr));
    json_set_a(nullptr, "x");
    json_set_i(nullptr, 1);
    json_set_f(nullptr, 1.5);
    json_set_b(nullptr, true);
    json_nullify(nullptr);
    json_set_n(nullptr, nullptr);
    json_push_back(nullptr, json_new_i("a", 1));  // released, as the leak checker sees
    json_push_back(nullptr, nullptr);
    EXPECT_EQ(json_insert(nullptr, json_end(nullptr), json_new_i("a", 1)), json_end(nullptr));
    EXPECT_EQ(json_insert_multi(nullptr, json_end(nullptr), nullptr, nullptr), json_end(nullptr));
    EXPECT_EQ(json_erase(nullptr, json_begin(nullptr)), json_end(nullptr));
    EXPECT_EQ(json_pop_back(nullptr, "a"), nullptr);
    EXPECT_EQ(json_pop_back_at(nullptr, 0), nullptr);
    json_clear(nullptr);
    EXPECT_TRUE(json_equal(nullptr, nullptr));
    EXPECT_EQ(write(nullptr), "");
    EXPECT_EQ(take(json_write(nullptr)), "");

    Tree one(json_new_i("a", 1));
    EXPECT_FALSE(json_equal(one.get(), nullptr));
    EXPECT_FALSE(json_equal(nullptr, one.get()));
    json_set_n(one.get(), nullptr);  // changes nothing
    EXPECT_EQ(json_as_int(one.get()), 1);
    // 7 and -1 name no kind, so no node is made.
    EXPECT_EQ(json_new(7), nullptr);
    EXPECT_EQ(json_new(-1), nullptr);
}

// Every kind through the member functions: leaves behave as empty containers.
TEST(JsonKinds, EveryKindInEveryMemberFunction) {
    struct Case {
        const char* text;
        int kind;
        // Also used below as the first index out of range: for [1,2] index 2 must give null, while
        // 0 and 1 are members.
        size_t size;
        const char* first;  // written first member, or null
    } cases[] = {
        {"null", JSON_NULL, 0, nullptr},     {"\"s\"", JSON_STRING, 0, nullptr}, {"5", JSON_NUMBER, 0, nullptr},
        {"2.5", JSON_NUMBER, 0, nullptr},    {"true", JSON_BOOL, 0, nullptr},    {"[1,2]", JSON_ARRAY, 2, "1"},
        {"{\"a\":1}", JSON_NODE, 1, "1"},   {"[]", JSON_ARRAY, 0, nullptr},     {"{}", JSON_NODE, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tree t = parse(c.text);
        ASSERT_TRUE(t);
        JSONNODE* n = t.get();
        EXPECT_EQ(json_type(n), c.kind);
        EXPECT_EQ(json_size(n), c.size);
        EXPECT_EQ(name(n), "");
        EXPECT_EQ(json_find(n, "zz"), json_end(n));
        EXPECT_EQ(json_get(n, "zz"), nullptr);
        // The end slot can be read and holds null for containers as well as leaves.
        EXPECT_EQ(*json_end(n), nullptr);
        EXPECT_EQ(json_at(n, c.size), nullptr);
        EXPECT_EQ(json_pop_back_at(n, c.size), nullptr);
        EXPECT_EQ(json_erase(n, json_end(n)), json_end(n));
        if (c.first) {
            EXPECT_EQ(write(*json_begin(n)), c.first);
            EXPECT_EQ(json_at(n, 0), *json_begin(n));
        } else {
            EXPECT_EQ(*json_begin(n), nullptr);
            EXPECT_EQ(json_begin(n), json_end(n));
        }
        const bool container = c.kind == JSON_ARRAY || c.kind == JSON_NODE;
        // A leaf cannot hold a member: it is released, the leaf unchanged.
        json_push_back(n, json_new_i("m", 1));
        // For [1,2] the push gives size 3 and this insert size 4, so the new member sits at index
        // 3, one before the end. json_end is asked again afterwards because the insert may have
        // moved the array.
        JSONNODE_ITERATOR at = json_insert(n, json_end(n), json_new_i("m", 2));
        EXPECT_EQ(at, container ? json_end(n) - 1 : json_end(n));
        EXPECT_EQ(json_size(n), container ? c.size + 2 : 0u);
        // Clearing drops the members but not the kind: an array stays an array and a number stays
        // a number.
        json_clear(n);
        EXPECT_EQ(json_type(n), c.kind);
        EXPECT_EQ(json_size(n), 0u);
        Tree copy(json_duplicate(n));
        EXPECT_TRUE(json_equal(n, copy.get()));
    }
}

// Each row gives one parsed text and what all the conversions make of it. Strings convert when
// their whole text is a JSON number, with blanks around it allowed: \" -1.5e3 \" gives -1500,
// while 12abc, 0x10 and +1 give 0.
TEST(JsonConversions, Table) {
    const double kMax = DBL_MAX;
    // A 1 and 400 zeros is far above the largest double, so it tests overflow by digits alone,
    // without an exponent. The table keeps just the c_str() pointer, so this string must outlive
    // it.
    const std::string hugeInteger = "1" + std::string(400, '0');
    struct Case {
        const char* text;
        const char* asString;
        // Cut toward zero and held within 64 bits: -7.9 gives -7, 1e300 gives INT64_MAX and -1e300
        // gives INT64_MIN.
        int64_t asInt;
        // Compared with ==, which takes 0.0 and -0.0 as equal; the sign of a zero is checked
        // through asString instead.
        double asFloat;
        // Judged on the full value and not on asInt: 0.5 is true although its integer is 0. A
        // string is true when it is the word true or a nonzero number, so \"0\" and \"abc\" are
        // false.
        bool asBool;
        // Tells how the number is held, not whether it is whole: 1.0 is held as a double and gives
        // false, as does the string \"12\".
        bool isInteger;
    } cases[] = {
        {"\"abc\"", "abc", 0, 0, false, false},
        {"\"12\"", "12", 12, 12, true, false},
        {"\" -1.5e3 \"", " -1.5e3 ", -1500, -1500, true, false},
        {"\"0\"", "0", 0, 0, false, false},
        {"\"true\"", "true", 0, 0, true, false},
        {"\"false\"", "false", 0, 0, false, false},
        {"\"12abc\"", "12abc", 0, 0, false, false},
        {"\"0x10\"", "0x10", 0, 0, false, false},
        {"\"+1\"", "+1", 0, 0, false, false},
        {"\"\"", "", 0, 0, false, false},
        {"\"7.9\"", "7.9", 7, 7.9, true, false},
        {"\"1e400\"", "1e400", INT64_MAX, kMax, true, false},
        {"\"-1e400\"", "-1e400", INT64_MIN, -kMax, true, false},
        {"\"99999999999999999999\"", "99999999999999999999", INT64_MAX, 1e20, true, false},
        {"42", "42", 42, 42, true, true},
        {"0", "0", 0, 0, false, true},
        {"-0", "0", 0, 0, false, true},
        {"-7.9", "-7.9", -7, -7.9, true, false},
        {"0.5", "0.5", 0, 0.5, true, false},
        {"1.0", "1.0", 1, 1, true, false},
        {"1e300", "1e300", INT64_MAX, 1e300, true, false},
        {"-1e300", "-1e300", INT64_MIN, -1e300, true, false},
        {"9223372036854775807", "9223372036854775807", INT64_MAX, 9223372036854775807.0, true, true},
        {"-9223372036854775808", "-9223372036854775808", INT64_MIN, -9223372036854775808.0, true, true},
        // Integers beyond 64 bits are held as the nearest double and saturate as integers.
        {"9223372036854775808", "9223372036854776000.0", INT64_MAX, 9223372036854775808.0, true, false},
        {"-9223372036854775809", "-9223372036854776000.0", INT64_MIN, -9223372036854775808.0, true, false},
        {"18446744073709551615", "18446744073709552000.0", INT64_MAX, 18446744073709551615.0, true, false},
        {"123456789012345678901234567890", "1.2345678901234568e29", INT64_MAX, 1.2345678901234568e29, true, false},
        // Beyond the double range: the largest double of the sign.
        {"1e400", "1.7976931348623157e308", INT64_MAX, kMax, true, false},
        {"-1.8e308", "-1.7976931348623157e308", INT64_MIN, -kMax, true, false},
        {"1e-400", "0.0", 0, 0, false, false},
        {"-0e400", "-0.0", 0, 0, false, false},  // refused by RapidJSON as too big, yet zero
        {"0.0000e99999999999", "0.0", 0, 0, false, false},
        {"1e-99999999999", "0.0", 0, 0, false, false},
        {"-0.000001e-400", "-0.0", 0, 0, false, false},
        {hugeInteger.c_str(), "1.7976931348623157e308", INT64_MAX, kMax, true, false},
        {"0.1e309", "1e308", INT64_MAX, 1e308, true, false},
        {"true", "true", 1, 1, true, false},
        {"false", "false", 0, 0, false, false},
        {"null", "null", 0, 0, false, false},
        {"[1]", "", 0, 0, false, false},
        {"{\"a\":1}", "", 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tree t = parse(c.text);
        ASSERT_TRUE(t);
        EXPECT_EQ(str(t.get()), c.asString);
        EXPECT_EQ(json_as_int(t.get()), c.asInt);
        EXPECT_EQ(json_as_float(t.get()), c.asFloat);
        EXPECT_EQ(json_as_bool(t.get()), c.asBool);
        EXPECT_EQ(json_is_integer(t.get()), c.isInteger);
    }
}

// NaN and infinity have no JSON spelling, so parsing cannot produce them and the nodes are built
// directly. NaN converts to 0 and false; the infinities saturate to the 64-bit limits and are
// true, yet all three give the text null.
TEST(JsonConversions, NonFiniteAndSignedZeroFromTheApi) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* asString;
        int64_t asInt;
        bool asBool;
    } cases[] = {
        {std::nan(""), "null", 0, false}, {inf, "null", INT64_MAX, true}, {-inf, "null", INT64_MIN, true},
        {-0.0, "-0.0", 0, false},         {-2.9, "-2.9", -2, true},
    };
    for (const auto& c : cases) {
        Tree n(json_new_f("x", c.value));
        EXPECT_EQ(str(n.get()), c.asString) << c.value;
        EXPECT_EQ(json_as_int(n.get()), c.asInt) << c.value;
        EXPECT_EQ(json_as_bool(n.get()), c.asBool) << c.value;
    }
}

TEST(JsonWrite, NonFiniteNumbersAreWrittenAsNull) {
    Tree a(json_new(JSON_ARRAY));
    json_push_back(a.get(), json_new_f("", std::nan("")));
    json_push_back(a.get(), json_new_f("", std::numeric_limits<double>::infinity()));
    json_push_back(a.get(), json_new_f("", -std::numeric_limits<double>::infinity()));
    json_push_back(a.get(), json_new_f("", 2.5));
    EXPECT_EQ(write(a.get()), "[null,null,null,2.5]");
    // The written text must be valid JSON again. The three numbers come back as real nulls, so
    // their kind is lost on the way, but the text no longer changes.
    EXPECT_EQ(roundtrip(write(a.get())), "[null,null,null,2.5]");
}

// Quote, backslash and the control bytes below 0x20 are escaped, five of them by a short letter
// form and the rest as four hex digits. The slash, byte 0x7f and UTF-8 sequences are written as
// they are.
TEST(JsonWrite, Escapes) {
    struct Case {
        // A std::string with an explicit length where needed, because one value holds a NUL in its
        // middle.
        std::string value;
        const char* written;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},  // UTF-8 passes unchanged (bytes that are not UTF-8: json_utf8_test)
    };
    for (const auto& c : cases) {
        // Through a parsed string (so NUL can be inside), and as a member name.
        std::string escaped = c.written;
        // The escaped form spells NUL as six plain characters, so the C string handed to the
        // parser is not cut short.
        Tree t = parse("{" + escaped + ":" + escaped + "}");
        ASSERT_TRUE(t) << c.written;
        JSONNODE* m = json_at(t.get(), 0);
        // json_as_string and json_name hand out C strings, which stop at the first NUL: a, NUL, b
        // reads as a. Without a NUL, find gives npos and substr keeps the whole value. The writer
        // below must still produce the full content.
        const std::string upToNul = c.value.substr(0, c.value.find('\0'));
        EXPECT_EQ(str(m), upToNul);
        EXPECT_EQ(name(m), upToNul);
        EXPECT_EQ(write(m), c.written);
        EXPECT_EQ(write(t.get()), "{" + escaped + ":" + escaped + "}");
    }
    // The same escaping for raw bytes that came in through the API and were never parsed.
    Tree named(json_new_a("k\"\n", "v\x02"));
    Tree obj(json_new(JSON_NODE));
    json_push_back(obj.get(), named.release());
    EXPECT_EQ(write(obj.get()), "{\"k\\\"\\n\":\"v\\u0002\"}");
}

// The callback is asked about members of objects and returns true to leave one out, along with
// everything below it. Array elements stay in place even when they end up empty:
// [{\"x\":1},{\"y\":2}] becomes [{},{\"y\":2}].
TEST(JsonWrite, LeavingOutMembersOfObjects) {
    struct Case {
        const char* in;
        const char* out;  // members named "x" left out
    };
    // The rows put x first, last, alone and nested, because leaving out a member must not leave a
    // stray comma behind.
    const Case cases[] = {
        {R"({"x":1})", "{}"},
        {R"({"x":1,"a":2})", R"({"a":2})"},
        {R"({"a":2,"x":1})", R"({"a":2})"},
        {R"({"a":1,"x":{"b":2},"c":[{"x":3,"d":4},{"x":5}],"x":6,"e":{"x":[1]}})", R"({"a":1,"c":[{"d":4},{}],"e":{}})"},
        {R"([{"x":1},{"y":2}])", R"([{},{"y":2}])"},
        {"[1,2]", "[1,2]"},
        {"7", "7"},
    };
    // Captures nothing, so it converts to the plain function pointer the C API takes. State
    // travels through the void pointer, which must be the address of an int, as the cast relies on
    // it.
    auto leaveOutX = [](const JSONNODE* member, void* count) -> json_bool_t {
        ++*static_cast<int*>(count);
        return std::strcmp(json_name_ref(member), "x") == 0;
    };
    for (const Case& c : cases) {
        JSONNODE* node = json_parse(c.in);
        ASSERT_NE(nullptr, node) << c.in;
        int asked = 0;
        json_char* text = json_write_except(node, leaveOutX, &asked);
        EXPECT_STREQ(c.out, text) << c.in;
        // Text from the writer is freed with json_free, a tree with json_delete; the two are not
        // interchangeable.
        json_free(text);
        // Without a test it is json_write.
        json_char* plain = json_write(node);
        json_char* same = json_write_except(node, nullptr, nullptr);
        EXPECT_STREQ(plain, same);
        json_free(plain);
        json_free(same);
        json_delete(node);
    }
}

TEST(JsonRead, UnicodeEscapesBecomeUtf8) {
    // The pair d83d, de00 joins into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
    // four bytes in UTF-8. The expected literal is split before the A because a hex escape would
    // otherwise swallow it as another digit.
    EXPECT_EQ(roundtrip("\"\\u00e9\\ud83d\\ude00\\u0041\""), "\"\xc3\xa9\xf0\x9f\x98\x80" "A\"");
    Tree t = parse("\"a\\u0000b\"");
    ASSERT_TRUE(t);
    EXPECT_EQ(json_type(t.get()), JSON_STRING);
    EXPECT_EQ(write(t.get()), "\"a\\u0000b\"");
}

// json_parse, json_is_valid and json_parse_n must agree on each row. The 1e400 rows show that a
// number too large for a double is accepted, while whatever follows it is still held to the
// grammar: [1e400] style text passes, [1e400 x] and [1e400.5] do not. A lone surrogate escape is
// refused, but a raw byte that is not UTF-8 is let through.
TEST(JsonRead, Validity) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"{}", true},
        {" [1, 2 ,\n\t3] ", true},
        {"5", true},
        {"\"\xff\"", true},
        {"{\"a\":{\"b\":[true,false,null]}}", true},
        {"[1e400,-1e400]", true},
        {"{\"a\":[0e400,\"1e400\"],\"b\":1e400}", true},
        {"", false},
        {" ", false},
        {"{", false},
        {"[1,]", false},
        {"{\"a\"}", false},
        {"{\"a\":1,}", false},
        {"{a:1}", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"+1", false},
        {"tru", false},
        {"NaN", false},
        {"Infinity", false},
        {"[1] [2]", false},
        {"\"open", false},
        {"\"\\x\"", false},
        {"\"\\ud800\"", false},
        {"[\"a\x01\"]", false},
        {"[1e400 x]", false},
        {"[1e400.5]", false},
        {"[1e400e5]", false},
        {"[-1e400-]", false},
        {"\"1e400", false},
        {"[1e400", false},
        {"{\"a\":1}x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tree t = parse(c.text);
        EXPECT_EQ(t != nullptr, c.valid);
        EXPECT_EQ(json_is_valid(c.text.c_str()), c.valid);
        Tree n(json_parse_n(c.text.data(), c.text.size()));
        EXPECT_EQ(n != nullptr, c.valid);
    }
}

TEST(JsonRead, LengthBoundedText) {
    const char text[] = "[1,2]xyz";
    // The first 5 bytes are exactly [1,2]; the xyz behind them would make the text invalid if it
    // were read.
    Tree t(json_parse_n(text, 5));
    ASSERT_TRUE(t);
    EXPECT_EQ(write(t.get()), "[1,2]");
    const char withNul[] = "[1,\0 2]";
    // Subtracting 1 drops the terminator but keeps the NUL in the middle, 7 bytes in all. With an
    // explicit length a NUL does not end the text; it is an illegal byte between tokens.
    EXPECT_EQ(json_parse_n(withNul, sizeof withNul - 1), nullptr);
    EXPECT_EQ(json_parse_n(text, 0), nullptr);
}

TEST(JsonRead, NestingIsCapped) {
    // Puts a 1 inside depth pairs of brackets: depth 2 with [ and ] gives [[1]]. The cap itself
    // must pass and one level more must fail, for arrays and objects alike. In the last row each
    // repeat adds two levels, an object and an array.
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string s;
        for (int k = 0; k < depth; ++k) s += open;
        s += "1";
        for (int k = 0; k < depth; ++k) s += close;
        return s;
    };
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {nested(JSON_MAX_DEPTH, "[", "]"), true},
        {nested(JSON_MAX_DEPTH + 1, "[", "]"), false},
        {nested(JSON_MAX_DEPTH, "{\"a\":", "}"), true},
        {nested(JSON_MAX_DEPTH + 1, "{\"a\":", "}"), false},
        {std::string(200000, '['), false},
        {nested(200000, "[", "]"), false},
        {nested(100000, "{\"a\":[", "]}"), false},
    };
    for (const auto& c : cases) {
        // Traces the length and not the text, which runs to 800001 characters in the largest row.
        SCOPED_TRACE(c.text.size());
        Tree t = parse(c.text);
        EXPECT_EQ(t != nullptr, c.valid);
        EXPECT_EQ(json_is_valid(c.text.c_str()), c.valid);
        if (t) {
            // The input has no blanks, so an accepted text must come back byte for byte.
            EXPECT_EQ(write(t.get()), c.text);
        }
    }
}

// Trees built through the API have no depth cap: everything must work without recursion.
TEST(JsonTree, DeepTreesFromTheApiNeedNoStack) {
    // Must stay even: objects and arrays alternate from k = 0, which gives 100000 of each and
    // makes the innermost container an array. The size check below counts on that.
    const int depth = 200000;
    Tree root(json_new(JSON_ARRAY));
    JSONNODE* at = root.get();
    for (int k = 0; k < depth; ++k) {
        JSONNODE* next = json_new(k % 2 ? JSON_ARRAY : JSON_NODE);
        json_set_name(next, "n");
        // The tree owns next from here on, but the node keeps its address, so it can serve as the
        // parent in the following round.
        json_push_back(at, next);
        at = next;
    }
    json_push_back(at, json_new_i("leaf", 7));
    // The size comes to 2 + 200000 + 600000 + 1 = 800003. Objects add just their braces, since
    // they sit in arrays, where names are not written.
    const std::string text = write(root.get());
    // [ ] around the root, { } per object, "n":[ ] per array, and the 7.
    EXPECT_EQ(text.size(), 2u + depth / 2 * 2 + depth / 2 * 6 + 1);
    EXPECT_EQ(text.substr(0, 11), "[{\"n\":[{\"n\"");
    EXPECT_EQ(json_parse(text.c_str()), nullptr);  // deeper than text may nest
    Tree copy(json_duplicate(root.get()));
    EXPECT_TRUE(json_equal(root.get(), copy.get()));
    // The pointer from the build loop still names the array holding the 7. The setter releases
    // that member and the difference lies 200000 levels down, so json_equal has to reach the
    // bottom to see it.
    json_set_i(at, 1);  // the innermost container becomes a leaf
    EXPECT_FALSE(json_equal(root.get(), copy.get()));
    // The source is a child of the target, so the old contents may not be released before the new
    // value has been taken from them. The root turns from an array into the object it held.
    json_set_n(copy.get(), json_at(copy.get(), 0));  // from under itself
    EXPECT_EQ(json_type(copy.get()), JSON_NODE);
    // Releases the whole chain at once; one call frame per level could exhaust the stack.
    json_clear(root.get());
    EXPECT_EQ(write(root.get()), "[]");
}

TEST(JsonMembers, DuplicateNamesStayInOrder) {
    EXPECT_EQ(roundtrip("{\"b\":1,\"a\":[1,2],\"b\":\"x\"}"), "{\"b\":1,\"a\":[1,2],\"b\":\"x\"}");
    Tree t = parse("{\"b\":1,\"a\":[1,2],\"b\":\"x\"}");
    ASSERT_TRUE(t);
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"b", "a", "b"}));
    // With several members of one name, lookups by name give the first in order.
    EXPECT_EQ(json_find(t.get(), "b"), json_begin(t.get()));
    EXPECT_EQ(json_as_int(json_get(t.get(), "b")), 1);
    // Takes out the first b and leaves the rest in order, so the next lookup of b finds the one
    // holding x.
    Tree first(json_pop_back(t.get(), "b"));
    EXPECT_EQ(json_as_int(first.get()), 1);
    EXPECT_EQ(name(first.get()), "b");
    EXPECT_EQ(str(*json_find(t.get(), "b")), "x");
    EXPECT_EQ(write(t.get()), "{\"a\":[1,2],\"b\":\"x\"}");
    EXPECT_EQ(json_find(t.get(), "B"), json_end(t.get()));  // names match exactly
}

TEST(JsonMembers, BuildingAnObject) {
    Tree root(json_new(JSON_NODE));
    json_set_name(root.get(), "root");  // not written
    json_push_back(root.get(), json_new_a("s", "text"));
    // A null text makes an empty string, not a JSON null.
    json_push_back(root.get(), json_new_a("empty", nullptr));
    json_push_back(root.get(), json_new_i("i", -3));
    json_push_back(root.get(), json_new_f("f", 0.25));
    json_push_back(root.get(), json_new_b("b", true));
    json_push_back(root.get(), json_new_null("n"));
    JSONNODE* list = json_new(JSON_ARRAY);
    json_set_name(list, "list");
    json_push_back(list, json_new_i("ignored", 1));  // names of array entries are not written
    json_push_back(list, json_new(JSON_NODE));
    json_push_back(root.get(), list);
    json_push_back(root.get(), json_new_i(nullptr, 5));  // no name: written as ""
    json_push_back(root.get(), root.get());  // into itself: left alone
    EXPECT_EQ(write(root.get()),
              "{\"s\":\"text\",\"empty\":\"\",\"i\":-3,\"f\":0.25,\"b\":true,\"n\":null,\"list\":[1,{}],\"\":5}");
    EXPECT_EQ(name(root.get()), "root");
    EXPECT_EQ(name(json_get(root.get(), "list")), "list");
    json_set_name(root.get(), nullptr);
    EXPECT_EQ(name(root.get()), "");

    // Runs in step with the array of texts below: the same index gives a kind and what a fresh
    // node of that kind is written as. New nodes start with an empty or zero value, so a string is
    // \"\" and a bool is false.
    const int kinds[] = {JSON_NULL, JSON_STRING, JSON_NUMBER, JSON_BOOL, JSON_ARRAY, JSON_NODE};
    const char* written[] = {"null", "\"\"", "0", "false", "[]", "{}"};
    for (int k = 0; k < 6; ++k) {
        Tree n(json_new(kinds[k]));
        EXPECT_EQ(json_type(n.get()), kinds[k]);
        EXPECT_EQ(write(n.get()), written[k]);
    }
}

TEST(JsonMembers, EraseInsertAndPop) {
    Tree t = parse("{\"a\":1,\"b\":2,\"c\":3}");
    ASSERT_TRUE(t);
    JSONNODE* n = t.get();
    // Erasing gives the position of the member that followed, here c, or the end when the last one
    // went. Iterators taken before an edit are not used again; each step asks for new ones.
    JSONNODE_ITERATOR it = json_erase(n, json_find(n, "b"));
    EXPECT_EQ(name(*it), "c");
    it = json_erase(n, json_find(n, "c"));
    EXPECT_EQ(it, json_end(n));
    EXPECT_EQ(write(n), "{\"a\":1}");

    // Inserting gives the position of the new member, which goes in front of the one the iterator
    // pointed at.
    it = json_insert(n, json_begin(n), json_new_i("first", 0));
    EXPECT_EQ(it, json_begin(n));
    it = json_insert(n, json_end(n), json_new_i("last", 9));
    EXPECT_EQ(it + 1, json_end(n));
    it = json_insert(n, json_begin(n) + 1, json_new_i("second", 5));
    EXPECT_EQ(name(*it), "second");
    EXPECT_EQ(write(n), "{\"first\":0,\"second\":5,\"a\":1,\"last\":9}");

    // Positions that are not the node's own release the child and give the end.
    Tree other = parse("[1,2]");
    EXPECT_EQ(json_insert(n, json_begin(other.get()), json_new_i("x", 1)), json_end(n));
    EXPECT_EQ(json_insert(n, json_end(n) + 1, json_new_i("x", 1)), json_end(n));
    EXPECT_EQ(json_insert(n, nullptr, json_new_i("x", 1)), json_end(n));
    EXPECT_EQ(json_erase(n, json_begin(other.get())), json_end(n));
    EXPECT_EQ(json_erase(n, json_end(n)), json_end(n));
    EXPECT_EQ(json_size(n), 4u);
    EXPECT_EQ(json_size(other.get()), 2u);

    Tree popped(json_pop_back_at(n, 1));
    EXPECT_EQ(name(popped.get()), "second");
    EXPECT_EQ(json_pop_back(n, "none"), nullptr);
    EXPECT_EQ(json_pop_back(n, nullptr), nullptr);
    // After second is gone three members remain, so the index is 2. The size is read before the
    // pop takes effect.
    Tree last(json_pop_back_at(n, json_size(n) - 1));
    EXPECT_EQ(name(last.get()), "last");
    EXPECT_EQ(write(n), "{\"first\":0,\"a\":1}");
    EXPECT_EQ(*json_end(n), nullptr);

    // Into an empty container through its begin.
    Tree empty(json_new(JSON_ARRAY));
    it = json_insert(empty.get(), json_begin(empty.get()), json_new_i("", 4));
    EXPECT_EQ(it, json_begin(empty.get()));
    EXPECT_EQ(write(empty.get()), "[4]");
    // An array emptied by a pop, unlike the fresh one above, must take a member at its end again.
    // The popped node itself goes back in, so release() returns its ownership.
    Tree drained = parse("[1]");
    Tree one(json_pop_back_at(drained.get(), 0));
    EXPECT_EQ(json_begin(drained.get()), json_end(drained.get()));
    it = json_insert(drained.get(), json_end(drained.get()), one.release());
    EXPECT_EQ(it, json_begin(drained.get()));
    EXPECT_EQ(write(drained.get()), "[1]");
}

TEST(JsonMembers, InsertMulti) {
    Tree dst = parse("{\"x\":1}");
    Tree src = parse("{\"crc\":5,\"a\":[1],\"b\":\"t\"}");
    JSONNODE* d = dst.get();
    // The range is half open, from the first up to but not including the last. Its members are
    // copied in order in front of the position, and the first copy's position is returned.
    JSONNODE_ITERATOR it = json_insert_multi(d, json_begin(d), json_begin(src.get()), json_end(src.get()));
    EXPECT_EQ(it, json_begin(d));
    EXPECT_EQ(write(d), "{\"crc\":5,\"a\":[1],\"b\":\"t\",\"x\":1}");
    EXPECT_EQ(write(src.get()), "{\"crc\":5,\"a\":[1],\"b\":\"t\"}");  // copies, not moves

    // A range of the node itself, inserted into itself.
    it = json_insert_multi(d, json_end(d), json_begin(d), json_begin(d) + 2);
    EXPECT_EQ(name(*it), "crc");
    EXPECT_EQ(write(d), "{\"crc\":5,\"a\":[1],\"b\":\"t\",\"x\":1,\"crc\":5,\"a\":[1]}");

    // An empty range gives the end and not the position asked for, the same answer as a refused
    // insert. A leaf as source is an empty range too, and a leaf as target takes nothing.
    EXPECT_EQ(json_insert_multi(d, json_begin(d), json_begin(src.get()), json_begin(src.get())), json_end(d));
    Tree leaf = parse("3");
    EXPECT_EQ(json_insert_multi(d, json_begin(d), json_begin(leaf.get()), json_end(leaf.get())), json_end(d));
    EXPECT_EQ(json_insert_multi(leaf.get(), json_begin(leaf.get()), json_begin(src.get()), json_end(src.get())),
              json_end(leaf.get()));
    EXPECT_EQ(json_size(d), 6u);
}

TEST(JsonMembers, ClearKeepsNameAndKind) {
    Tree t = parse("{\"el\":{\"id\":3,\"v\":[1,2]}}");
    JSONNODE* el = json_get(t.get(), "el");
    // The borrowed pointer stays good, as the node remains a member of its parent and loses just
    // its own members.
    json_clear(el);
    EXPECT_EQ(json_type(el), JSON_NODE);
    EXPECT_EQ(name(el), "el");
    json_push_back(el, json_new_i("id", 3));
    EXPECT_EQ(write(t.get()), "{\"el\":{\"id\":3}}");
}

// Parsed members share one allocation per container; each must still live and go on its own.
TEST(JsonMembers, ParsedMembersLiveOnTheirOwn) {
    Tree t = parse("{\"a\":\"a text too long to sit inside a node\",\"a long member name, kept apart\":[1,2,3],\"c\":1}");
    ASSERT_TRUE(t);
    Tree a(json_pop_back(t.get(), "a"));
    // With a gone the array has moved up to index 0.
    Tree list(json_pop_back_at(t.get(), 0));
    t.reset();  // the tree goes before the members taken out of it
    EXPECT_EQ(str(a.get()), "a text too long to sit inside a node");
    EXPECT_EQ(name(list.get()), "a long member name, kept apart");

    JSONNODE* l = list.get();
    // Taking out the middle entry closes the gap but keeps the storage, which the next two
    // additions use up and then outgrow.
    Tree two(json_pop_back_at(l, 1));
    EXPECT_EQ(write(l), "[1,3]");
    json_insert(l, json_end(l), json_new_i("", 4));  // fits where the taken one was
    json_push_back(l, json_new_i("", 5));            // needs a larger array
    json_push_back(l, two.release());
    EXPECT_EQ(write(l), "[1,3,4,5,2]");
    // Leaves [3,4,5,2], so index 0 below is the 3, a parsed number that becomes a long text.
    json_erase(l, json_begin(l));
    json_set_a(json_at(l, 0), "replaced by a text that is long as well");
    EXPECT_EQ(write(l), "[\"replaced by a text that is long as well\",4,5,2]");
    json_set_name(list.get(), "short");
    Tree holder = parse("{\"x\":[\"another long text in a block of its own\"]}");
    // Puts members of a tree that is already gone into another one. The string keeps its name a,
    // which is not written inside an array, while the list appears under its new name.
    json_push_back(json_get(holder.get(), "x"), a.release());
    json_push_back(holder.get(), list.release());
    EXPECT_EQ(write(holder.get()), "{\"x\":[\"another long text in a block of its own\",\"a text too long to sit inside a node\"],"
                                   "\"short\":[\"replaced by a text that is long as well\",4,5,2]}");
}

// Members taken out of one tree may be released by other threads while it is released.
TEST(JsonMembers, MembersReleasedFromOtherThreads) {
    std::string text = "[";
    for (int k = 0; k < 64; ++k) text += std::string(k ? "," : "") + "{\"id\":" + std::to_string(k) + ",\"name\":\"parameter with a long name " + std::to_string(k) + "\",\"v\":[1,2]}";
    text += "]";
    // How the threads overlap differs from run to run, so the race is tried several times.
    for (int round = 0; round < 20; ++round) {
        Tree t = parse(text);
        ASSERT_TRUE(t);
        // Declared before the threads, which hold references to these lists, so it outlives them.
        // Even k takes v and odd k takes name: lists 0 and 2 get arrays, lists 1 and 3 get
        // strings, and the other members of each element stay in the tree.
        std::vector<JSONNODE*> taken[4];
        for (int k = 0; k < 64; ++k) {
            JSONNODE* element = json_at(t.get(), static_cast<json_index_t>(k));
            taken[k % 4].push_back(json_pop_back(element, k % 2 ? "name" : "v"));
        }
        std::vector<std::thread> threads;
        for (auto& nodes : taken)
            threads.emplace_back([&nodes] {
                for (JSONNODE* n : nodes) json_delete(n);
            });
        // Must come before the joins: the tree is then released while the threads may still be
        // deleting members that came from the same allocations.
        t.reset();
        for (auto& th : threads) th.join();
    }
}

TEST(JsonValues, SettersReplaceKindAndKeepName) {
    // Starts as an object with a nested array, so the first setter has a subtree to release. The
    // same pointer is used throughout, as each setter changes the node in place.
    Tree t = parse("{\"n\":{\"deep\":[1,2,3]}}");
    JSONNODE* n = json_get(t.get(), "n");
    json_set_a(n, "text");
    EXPECT_EQ(write(t.get()), "{\"n\":\"text\"}");
    // Gives the next setter a text outside the node to release.
    json_set_a(n, "a longer text that lives outside the node");
    json_set_i(n, -5);
    EXPECT_EQ(write(t.get()), "{\"n\":-5}");
    EXPECT_TRUE(json_is_integer(n));
    // A whole double keeps its .0 when written, so it does not turn into an integer when read
    // back.
    json_set_f(n, 2.0);
    EXPECT_EQ(write(t.get()), "{\"n\":2.0}");
    EXPECT_FALSE(json_is_integer(n));
    json_set_b(n, true);
    EXPECT_EQ(write(t.get()), "{\"n\":true}");
    json_nullify(n);
    EXPECT_EQ(write(t.get()), "{\"n\":null}");
    json_set_a(n, nullptr);
    EXPECT_EQ(write(t.get()), "{\"n\":\"\"}");
    EXPECT_EQ(name(n), "n");
}

TEST(JsonValues, SetNTakesKindAndValue) {
    Tree t = parse("{\"a\":1,\"b\":{\"x\":[1,{\"y\":2}]}}");
    JSONNODE* a = json_get(t.get(), "a");
    JSONNODE* b = json_get(t.get(), "b");
    // Copies kind and value but not the name: the member is still called a.
    json_set_n(a, b);
    EXPECT_EQ(write(t.get()), "{\"a\":{\"x\":[1,{\"y\":2}]},\"b\":{\"x\":[1,{\"y\":2}]}}");
    EXPECT_EQ(name(a), "a");
    json_set_i(json_at(json_get(b, "x"), 0), 9);  // a holds copies
    EXPECT_EQ(write(a), "{\"x\":[1,{\"y\":2}]}");
    // b is replaced by its own child x, so the copy must be taken before the old object is
    // released. The 9 set above shows that the current value is used.
    json_set_n(b, json_get(b, "x"));  // from under itself
    EXPECT_EQ(write(b), "[9,{\"y\":2}]");
    Tree s = parse("\"str\"");
    json_set_n(b, s.get());
    EXPECT_EQ(write(t.get()), "{\"a\":{\"x\":[1,{\"y\":2}]},\"b\":\"str\"}");
    // Setting a node from itself must leave it as it was, not release the value it is about to
    // copy.
    json_set_n(b, b);
    EXPECT_EQ(write(b), "\"str\"");
}

// Integers and doubles compare by exact value. 9007199254740993 is 2^53 + 1, which a double would
// round to 9007199254740992, so comparing both as doubles would wrongly find them equal; INT64_MAX
// against 2^63 is the same trap. Strings compare past a NUL, and members of objects must match in
// name and order.
TEST(JsonValues, Equal) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"1", "1.0", true},
        {"1", "1.5", false},
        {"9007199254740993", "9007199254740992.0", false},
        {"9223372036854775807", "9223372036854775808", false},
        {"-0.0", "0", true},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"a\\u0000\"", false},
        {"\"1\"", "1", false},
        {"true", "1", false},
        {"true", "true", true},
        {"null", "null", true},
        {"[]", "{}", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"{\"a\":1}", "{\"b\":1}", false},
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", false},
        {"{\"a\":{\"b\":[1,{\"c\":null}]}}", "{\"a\":{\"b\":[1,{\"c\":null}]}}", true},
        {"{\"a\":{\"b\":[1,{\"c\":null}]}}", "{\"a\":{\"b\":[1,{\"c\":false}]}}", false},
    };
    for (const auto& c : cases) {
        Tree a = parse(c.a), b = parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(json_equal(a.get(), b.get()), c.equal) << c.a << " vs " << c.b;
        // Both orders are tried because an integer against a double may take a different path than
        // the reverse.
        EXPECT_EQ(json_equal(b.get(), a.get()), c.equal) << c.b << " vs " << c.a;
    }
    Tree x(json_new_i("x", 1)), y(json_new_i("y", 1));
    EXPECT_TRUE(json_equal(x.get(), y.get()));  // own names are not compared
    Tree n1(json_new_f("", std::nan(""))), n2(json_new_f("", std::nan("")));
    EXPECT_TRUE(json_equal(n1.get(), n2.get()));  // an unchanged NaN is no change
}

TEST(JsonValues, DuplicateIsDeepAndNamed) {
    Tree t = parse("{\"a\":[1,\"a long string outside the node\",{\"b\":null}]}");
    json_set_name(t.get(), "top");
    Tree copy(json_duplicate(t.get()));
    // The root's own name is copied as well, although it appears in no written text and json_equal
    // ignores it.
    EXPECT_EQ(name(copy.get()), "top");
    EXPECT_TRUE(json_equal(t.get(), copy.get()));
    // Changes a nested entry of the copy; the original must keep its 1, which shows that the
    // levels below are not shared.
    json_set_i(json_at(json_get(copy.get(), "a"), 0), 2);
    EXPECT_EQ(write(t.get()), "{\"a\":[1,\"a long string outside the node\",{\"b\":null}]}");
    EXPECT_FALSE(json_equal(t.get(), copy.get()));
}

// The broker's saved tree carries a checksum of its own text: write, parse and write must
// give the same bytes, and every double must read back to the same bits.
TEST(JsonWrite, StableBytesAndExactDoubles) {
    struct Case {
        double value;
        // The shortest digits that read back to the same double. Plain digits are used up to 1e20
        // and an exponent from 1e21 on, and a .0 marks a whole value as a double. The literal
        // 9007199254740993.0 is already rounded to an even value by the compiler, hence the text
        // ending in 2.
        const char* written;
    } cases[] = {
        {0.1, "0.1"},
        {1e300, "1e300"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {1e21, "1e21"},
        {1e20, "100000000000000000000.0"},
        {1e-7, "1e-7"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {DBL_MAX, "1.7976931348623157e308"},
        {-DBL_MAX, "-1.7976931348623157e308"},
        {9007199254740993.0, "9007199254740992.0"},
    };
    for (const auto& c : cases) {
        Tree n(json_new_f("", c.value));
        const std::string text = write(n.get());
        EXPECT_EQ(text, c.written);
        Tree back = parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(json_type(back.get()), JSON_NUMBER);
        EXPECT_FALSE(json_is_integer(back.get())) << text;
        const double got = json_as_float(back.get());
        // Compares bits because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0) << text;
        EXPECT_EQ(write(back.get()), text);
    }

    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    int checked = 0;
    while (checked < 20000) {
        // Random bits spread over all exponents, tiny and huge, where random decimal values would
        // cluster. Patterns with all exponent bits set are infinity or NaN and are skipped without
        // being counted.
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        ++checked;
        Tree n(json_new_f("", d));
        const std::string text = write(n.get());
        Tree back = parse(text);
        ASSERT_TRUE(back) << text;
        const double got = json_as_float(back.get());
        // ASSERT ends the test at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(std::memcmp(&got, &d, sizeof d), 0) << text;
        ASSERT_EQ(write(back.get()), text);
    }

    const char* texts[] = {
        "{\"b\":1,\"a\":[1,2],\"b\":\"x\"}",
        "[0.1,1e300,-0.0,5e-324,1.0,-7,9223372036854775807,-9223372036854775808]",
        "[1E2,1e+2,0.10,100e-2,1.5e-7,9223372036854775808,1e400,\"\\u00e9\\/\"]",
        "{\"s\":\"\\u0001\\t\",\"n\":null,\"t\":true,\"f\":false,\"o\":{},\"a\":[]}",
    };
    for (const char* t : texts) {
        // The first pass may change the spelling, 1E2 to 100.0 for instance; from then on the text
        // must stay fixed and still hold equal values.
        const std::string once = roundtrip(t);
        EXPECT_EQ(roundtrip(once), once) << t;
        Tree a = parse(t), b = parse(once);
        EXPECT_TRUE(json_equal(a.get(), b.get())) << t;
    }
    EXPECT_EQ(roundtrip("[1E2,1e+2,0.10,100e-2,1.5e-7]"), "[100.0,100.0,0.1,1.0,1.5e-7]");
}

TEST(JsonWrite, IntegersStayIntegers) {
    // Values around the 32-bit and 64-bit limits. INT32_MAX is widened before the 1 is added,
    // since the sum would overflow an int. INT64_MAX - 1 would come back changed if it passed
    // through a double.
    const int64_t values[] = {0, -1, 1, INT32_MAX, INT32_MIN, int64_t(INT32_MAX) + 1, INT64_MAX, INT64_MIN, INT64_MAX - 1};
    for (int64_t v : values) {
        Tree n(json_new_i("", v));
        const std::string text = write(n.get());
        EXPECT_EQ(text, std::to_string(v));
        Tree back = parse(text);
        ASSERT_TRUE(back);
        EXPECT_TRUE(json_is_integer(back.get())) << text;
        EXPECT_EQ(json_as_int(back.get()), v);
    }
}

}  // namespace
