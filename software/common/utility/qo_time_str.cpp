/*
 * Formats a time as UTC text, 0 giving "Jan 01 00:00:00"; the text stays empty when gmtime_r
 * fails.
 */
#include "qo_time_str.h"

#include "qo_clock.h"

void qo_format_time_str(time_t when, std::string& text) {
    text.clear();
    struct tm utc {};
    if (!gmtime_r(&when, &utc)) return;
    char buffer[64];
    size_t length = strftime(buffer, sizeof buffer, "%b %d %H:%M:%S", &utc);
    text.assign(buffer, length);
}

void qo_get_time_str(std::string& text) {
    qo_format_time_str(qo_clock_time(nullptr), text);
}
