// How a program learns that the broker it talks to has started anew.
//
// The broker holds an exclusive lock on its liveness file for as long as it runs (the kernel
// lets go of it when the broker ends in any way), and at each start it removes its request
// queue and creates it anew, so the queue's identity tells one run of the broker from the
// next. A broker client that has registered is watched here: every 2 s (divided by
// QO_TIME_SCALE) one thread of the process compares, for each such client, the queue that
// now bears the broker's name with the one the client holds; when a live broker serves
// another queue, the client re-opens it and sends its registrations and subscriptions again
// (QoPushpullApi::resync_with_broker). The same pass looks for the marks of messages a
// client's queues missed (mark_missed).
#pragma once

#include <string>

class QoPushpullApi;

class QoBrokerWatch {
public:
    // The liveness file of the broker instance (its suffix): a file in /dev/shm named like
    // the request queue, with the run-time prefix, so parallel test runs do not meet.
    static std::string liveness_file(const std::string& suffix);
    // True while a broker of the instance runs: its liveness file is locked.
    static bool broker_alive(const std::string& suffix);
    // The broker side: creates the liveness file when missing and locks it for the life of
    // the process. The descriptor to keep open, or -1: errno EWOULDBLOCK when another broker
    // of the instance holds it, or the error of the file.
    static int hold_liveness(const std::string& suffix);

    // The mark of a queue whose broker dropped messages the queue did not take in time (its
    // owner was stopped or too slow, and the broker's backlog for it went past its bound): an
    // empty queue named after it, so that it lives where the queue lives (the same IPC
    // namespace, the same prefix). The broker sets it; the owner's watch takes it (removes
    // it) and asks again for its nodes (QoPushpullApi::ask_again_after_missed).
    static bool mark_missed(const std::string& queue);
    // True when the queue was marked; the mark is gone then.
    static bool take_missed_mark(const std::string& queue);

    // Watches the client from now on (idempotent); starts the watch thread on first use.
    static void add(QoPushpullApi* client);
    // Stops watching it; waits while the thread is resyncing it.
    static void remove(QoPushpullApi* client);
};
