/*
 * Tells at each drop whether a mark is due; the period runs from the last mark made.
 */
#include "QoMissedMark.h"

bool QoMissedMark::dropped(Clock::time_point now) {
    unmarked_ = true;
    return !everMarked_ || now - lastMark_ >= period_;
}

void QoMissedMark::marked(Clock::time_point now) {
    everMarked_ = true;
    lastMark_ = now;
    unmarked_ = false;
}
