// Bytes that are not UTF-8 are read as U+FFFD, one per ill-formed sequence (its maximal
// subpart), wherever a text stands; well-formed UTF-8 is kept byte for byte.
#include "json_test_util.h"
#include "qo_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using jsontest::take;
using jsontest::Tree;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    std::string in;
    std::string out;
};

const Case kCases[] = {
    // well-formed, kept
    {"plain", "plain"},
    {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},  // U+10FFFF U+D7FF U+E000
    {"\xEF\xBF\xBD", R},
    // stray continuation bytes and bytes that never start a sequence
    {"a\x80" "b", "a" + R + "b"},
    {"\xBF\xBF", R + R},
    {"\xFF", R},
    {"\xFE\xFE", R + R},
    {"\xF5\x80\x80\x80", R + R + R + R},
    // overlong forms
    {"\xC0\xAF", R + R},
    {"\xC1\xBF", R + R},
    {"\xE0\x80\xAF", R + R + R},
    {"\xE0\x9F\xBF", R + R + R},
    {"\xF0\x80\x80\xAF", R + R + R + R},
    // surrogates
    {"\xED\xA0\x80", R + R + R},
    {"x\xED\xBF\xBFy", "x" + R + R + R + "y"},
    // above U+10FFFF
    {"\xF4\x90\x80\x80", R + R + R + R},
    // truncated sequences: one replacement for what was there
    {"\xC3", R},
    {"\xE2\x82", R},
    {"\xE2\x82X", R + "X"},
    {"\xF0\x9F\x98", R},
    {"\xF0\x9F\xC3\xA9", R + "\xC3\xA9"},
    {"\xF0\x9F\x98 \xF0\x9F\x98\x80", R + " \xF0\x9F\x98\x80"},
    // long enough to live outside its node
    {std::string(40, 'x') + "\xFF" + std::string(40, 'y'), std::string(40, 'x') + R + std::string(40, 'y')},
};

TEST(JsonUtf8, IllFormedBytesAreReadAsReplacementCharacters) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const std::string quoted = "\"" + c.in + "\"";
        // Alone, as a member value and as a member name; terminated and by length.
        Tree alone(json_parse(quoted.c_str()));
        ASSERT_TRUE(alone);
        EXPECT_EQ(take(json_as_string(alone.get())), c.out);
        EXPECT_EQ(take(json_write(alone.get())), "\"" + c.out + "\"");

        const std::string object = "{" + quoted + ":[" + quoted + ",1]}";
        EXPECT_TRUE(json_is_valid(object.c_str()));
        Tree tree(json_parse_n(object.data(), object.size()));
        ASSERT_TRUE(tree);
        JSONNODE* member = json_at(tree.get(), 0);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(take(json_name(member)), c.out);
        EXPECT_EQ(take(json_as_string(json_at(member, 0))), c.out);
        EXPECT_EQ(take(json_write(tree.get())), "{\"" + c.out + "\":[\"" + c.out + "\",1]}");
    }
}

TEST(JsonUtf8, OnlyTextIsRepairedAndALoneLowSurrogateEscapeToo) {
    // Outside a text such a byte is still a syntax error.
    EXPECT_FALSE(Tree(json_parse("[1,\x80]")));
    EXPECT_FALSE(json_is_valid("[1,\x80]"));
    // RapidJSON decodes a lone low surrogate escape to the bytes ED B0 80, which are not UTF-8.
    Tree t(json_parse("\"a\\udc00b\""));
    ASSERT_TRUE(t);
    EXPECT_EQ(take(json_as_string(t.get())), "a" + R + R + R + "b");
}

}  // namespace
