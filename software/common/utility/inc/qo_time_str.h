// Short UTC time texts for log lines and statistics rows.
#pragma once

#include <ctime>
#include <string>

// The current UTC time of the controller's clock (qo_clock.h) as "%b %d %H:%M:%S" (for
// example "Jan 01 00:00:05"). The text is cleared first; it stays empty when the formatting
// yields nothing.
void qo_get_time_str(std::string& text);

// The same text for a given time; qo_get_time_str uses it with the current time.
void qo_format_time_str(time_t when, std::string& text);
