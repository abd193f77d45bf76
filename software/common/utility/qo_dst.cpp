/*
 * Works out daylight saving by calendar arithmetic on a time already shifted to local standard
 * time.
 */
#include "qo_dst.h"

#include <ctime>

int QO_DST_offset(int offset, int extra, bool enable, long t, bool lateEnd) {
    if (!enable) return 0;
    return QO_Is_DST_Applicable(t + offset + extra, lateEnd) ? 3600 : 0;
}

bool QO_Is_DST_Applicable(long t, bool lateEnd) {
    const time_t when = (time_t)t;
    struct tm date {};
    if (!gmtime_r(&when, &date)) return false;
    const int month = date.tm_mon + 1;
    const bool sunday = date.tm_wday == 0;
    // Monday the 11th (tm_wday 1) gives 10: in March the second Sunday has passed, in November the
    // first.
    const int lastSunday = date.tm_mday - date.tm_wday;  // 0 or less: none yet this month
    if (month > 3 && month < 11) return true;
    if (month == 3) {
        if (lastSunday <= 7) return false;
        if (lastSunday >= 15 || !sunday) return true;
        return date.tm_hour >= 2;  // the second Sunday
    }
    if (month == 11) {
        if (!sunday) return lastSunday <= 0;
        if (date.tm_mday > 7) return false;
        // The hour is in standard time, where 01:00 is 02:00 on a daylight clock.
        return date.tm_hour < (lateEnd ? 2 : 1);  // the first Sunday
    }
    return false;
}
