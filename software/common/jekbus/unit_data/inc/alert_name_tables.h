// The texts of the alerts the boards report by code: alarms, errors and info alerts. Built
// once at start, read only by the main thread.
#pragma once

#include <string>

extern const char* const alarmStr[9];
extern const char* const errorStr[29];
extern const char* const infoAlertStr[5];

// The text of an alert of list type 1 (alarm), 2 (error) or 3 (info alert) and table code:
// the table's entry, or the code in decimal where the table has none.
std::string alert_name_text(int type, int code);
