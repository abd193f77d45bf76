// How a program learns that the broker it talks to has started anew, or has ended.
//
// A broker is alive while it holds its liveness queue: a one-byte message queue of its IPC
// namespace named like its request queue plus ".alive" (with the run-time prefix), so a
// broker in another IPC namespace is another broker, and the object goes with the
// namespace. The broker takes an exclusive flock on it at start (a second broker of the
// instance refuses to start), makes its request queue anew, and only then a read lock that
// clients test; the kernel lets go of both when the broker ends in any way. The new queue's
// identity tells one run of the broker from the next. Every 2 s (divided by QO_TIME_SCALE)
// one thread of the process compares, for each client that has sent a request, the queue
// that now bears the broker's name with the one the client holds: while no broker is alive
// the client lets its old queue go (the queue memory it holds is what a new broker needs for
// its own); when a live broker serves another queue, the client takes it and sends its
// registrations and subscriptions again (QoPushpullApi::resync_with_broker). The same pass
// looks for the marks of messages a client's queues missed (mark_missed).
#pragma once

#include <string>

class QoPushpullApi;

class QoBrokerWatch {
public:
    // The liveness queue's name of the broker instance (its suffix).
    static std::string liveness_queue(const std::string& suffix);
    // True while a broker of the instance runs and has made its request queue.
    static bool broker_alive(const std::string& suffix);
    // The broker side: opens the liveness queue (made when missing, readable by every user)
    // and takes it for the life of the process. The descriptor to keep open, or -1: errno
    // EWOULDBLOCK when another broker of the instance holds it, or the error of the queue.
    static int hold_liveness(const std::string& suffix);
    // The broker side, once its request queue is made: clients see the broker alive from
    // now on. False when the lock cannot be taken.
    static bool announce_liveness(int held);
    // A client's cheap check: the liveness queue opened once (-1 when there is none), and the
    // run of the broker that holds it, a number that differs from one broker run to the next;
    // 0 when no broker holds that queue (it ended, or the queue no longer bears the name).
    // One fcntl, no open: a client that saw run N serving its queue, and sees N again, is
    // still served by it.
    static int open_liveness(const std::string& suffix);
    static long broker_run(int liveness);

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
