/*
 * Checks when daylight saving applies, using the 2024 change days, 10 March and 3 November. Each
 * moment is built as local standard time in Unix seconds, then given to both the offset function
 * and the yes/no function, which must agree. A last test checks that the zone offsets are added
 * before the rule is applied.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "qo_dst.h"

namespace {

// Local standard time as Unix seconds: the functions read t + offset as calendar time.
long at(int year, int month, int day, int hour, int minute) {
    struct tm date {};
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    // timegm reads the fields as UTC, so the result does not depend on the time zone of the
    // machine, as it would with mktime.
    return (long)timegm(&date);
}

TEST(DaylightSaving, Dates) {
    struct Case {
        int month, day, hour, minute;
        bool lateEnd;
        // Expected shift in seconds. On 3 November 01:30 still gives 3600 with lateEnd but 0
        // without it.
        int offset;
    } cases[] = {
        {3, 10, 1, 59, true, 0},     {3, 10, 2, 0, true, 3600},   {3, 3, 12, 0, true, 0},
        {3, 9, 23, 0, true, 0},      {3, 11, 0, 0, true, 3600},   {3, 31, 12, 0, true, 3600},
        {11, 3, 1, 30, true, 3600},  {11, 3, 1, 30, false, 0},    {11, 3, 0, 30, false, 3600},
        {11, 3, 2, 0, true, 0},      {11, 3, 2, 0, false, 0},     {11, 2, 23, 0, true, 3600},
        {11, 4, 0, 0, true, 0},      {11, 1, 12, 0, false, 3600}, {11, 10, 1, 0, true, 0},
        {7, 4, 12, 0, true, 3600},   {12, 25, 12, 0, true, 0},    {1, 15, 12, 0, true, 0},
        {4, 1, 0, 0, true, 3600},    {10, 31, 23, 59, true, 3600}, {2, 29, 12, 0, true, 0},
    };
    for (const Case& c : cases) {
        const long t = at(2024, c.month, c.day, c.hour, c.minute);
        EXPECT_EQ(QO_DST_offset(0, 0, true, t, c.lateEnd), c.offset)
            << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << " lateEnd " << c.lateEnd;
        EXPECT_EQ(QO_Is_DST_Applicable(t, c.lateEnd), c.offset == 3600);
        EXPECT_EQ(QO_DST_offset(0, 0, false, t, c.lateEnd), 0);
    }
}

TEST(DaylightSaving, OffsetsShiftTheMoment) {
    // 2024-03-10 07:00 UTC is 02:00 standard time five hours west.
    const long utc = at(2024, 3, 10, 7, 0);
    EXPECT_EQ(QO_DST_offset(-5 * 3600, 0, true, utc, true), 3600);
    // The second offset counts too: -60 pulls the moment back before 02:00, so the shift has not
    // begun. Six hours west it is only 01:00.
    EXPECT_EQ(QO_DST_offset(-5 * 3600, -60, true, utc, true), 0);
    EXPECT_EQ(QO_DST_offset(-6 * 3600, 0, true, utc, true), 0);
}

}  // namespace
