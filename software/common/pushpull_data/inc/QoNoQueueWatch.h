// How long the broker has been without its request queue, across its restarts: a start that
// cannot make the queue ends and the service manager starts it again, so the first failure's
// time is kept in a file of the volatile folder (gone at a reboot). Two minutes without the
// queue (QO_TIME_SCALE divides them) lead to a reboot request: nothing else could bring the
// controller back, since the queue monitor is the broker's own.
#pragma once

#include <string>

class QoNoQueueWatch {
public:
    // The request queue could not be made: true when the first such failure, of this start
    // or an earlier one, lies two minutes back or more.
    static bool failedLongEnough();
    // The queue is made: the count starts afresh.
    static void made();
    // The file that keeps the first failure's time (seconds since boot).
    static std::string file();
};
