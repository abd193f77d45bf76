// Daylight saving as the boards apply it: the United States rule in force since 2007
// (second Sunday of March, 02:00, to the first Sunday of November).
#pragma once

// 3600 when `enable` holds and the moment t + offset + extra (t in Unix seconds, offset the
// controller's UTC offset, extra a further shift, all in seconds) falls in daylight saving;
// else 0.
int QO_DST_offset(int offset, int extra, bool enable, long t, bool lateEnd);

// Whether t, read as a calendar time in UTC (the caller's offsets make it local standard
// time), falls in daylight saving. On its last day the period ends before 02:00 when
// lateEnd holds, else before 01:00.
bool QO_Is_DST_Applicable(long t, bool lateEnd);
