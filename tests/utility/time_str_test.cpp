/*
 * Checks the month, day and time text in UTC, first for fixed moments and then for the current
 * time. The current time has no fixed answer, so it is compared with a second formatter written
 * here.
 */
#include "qo_time_str.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        // Filled beforehand so that a function which appended to the string, or left it alone,
        // would fail.
        std::string text = "old content that must go";
        qo_format_time_str(c.when, text);
        EXPECT_EQ(text, c.text);
    }
}

// "%b %d %H:%M:%S" of a UTC time, written out by hand.
std::string utcText(time_t when) {
    // Fixed English names keep the expected text independent of the locale, which strftime's %b
    // follows.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    snprintf(text, sizeof text, "%s %02d %02d:%02d:%02d", kMonths[utc.tm_mon], utc.tm_mday, utc.tm_hour, utc.tm_min,
             utc.tm_sec);
    return text;
}

TEST(QoTimeStr, CurrentTimeReplacesOldContent) {
    std::string text = "something much longer than a time string";
    time_t before = time(nullptr);
    qo_get_time_str(text);
    time_t after = time(nullptr);
    // The second may change during the call, so the text may match the clock read just before it
    // or just after it.
    EXPECT_TRUE(text == utcText(before) || text == utcText(after)) << text << " between " << utcText(before)
                                                                   << " and " << utcText(after);
}

}  // namespace
