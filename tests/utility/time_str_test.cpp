#include "qo_time_str.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(QoTimeStr, FormatsUtcAsMonthDayAndTime) {
    struct Case {
        time_t when;
        const char* text;
    } cases[] = {
        {5, "Jan 01 00:00:05"},
        {951782400, "Feb 29 00:00:00"},           // leap day
        {2147483647, "Jan 19 03:14:07"},          // last 32-bit second
        {(time_t)4102444799LL, "Dec 31 23:59:59"},  // past 2038
    };
    for (const Case& c : cases) {
        std::string text = "old content that must go";
        qo_format_time_str(c.when, text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(QoTimeStr, CurrentTimeReplacesOldContent) {
    std::string text = "something much longer than a time string";
    time_t before = time(nullptr);
    qo_get_time_str(text);
    time_t after = time(nullptr);
    std::string expectBefore, expectAfter;
    qo_format_time_str(before, expectBefore);
    qo_format_time_str(after, expectAfter);
    EXPECT_TRUE(text == expectBefore || text == expectAfter) << text;
    EXPECT_EQ(text.size(), 15u);
}

}  // namespace
