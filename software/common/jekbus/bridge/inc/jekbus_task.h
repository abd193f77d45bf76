// The bus bridge program: start-up, the broker's start-up requests, the main loop on its
// own queue, and the signal callback.
#pragma once

class JEKBUS;
class JekbusBroker;
class QoPushpullReceiveQueue;

// Everything up to registration; 1 when the start-up reached its end. Exits 2 on an
// unknown option and 1 when the receive queue cannot be made.
int qo_jekbus_task_init(int argc, char** argv, JEKBUS** created);
// The gets and subscriptions of the start-up, in order.
void setup_subscription(JekbusBroker* broker);
// One message from the bridge's queue: a document for the dispatch, or a wake-up (the
// link's "Received" drains the frames; the empty text, the loop's own, does nothing).
void qo_jekbus_handle_message(JEKBUS* bridge, const char* text, long length);
// The calling thread is the bridge's main loop: a timer armed on any other thread wakes it
// with the empty text to the bridge's queue.
void qo_jekbus_wake_on_arm(JEKBUS* bridge);
// One turn of the main loop: a message of the queue, waited for at most waitMs and no longer
// than the earliest deadline of the bridge's timers, handled; then the ticks that are due.
// False once a factory reset is complete: nothing more is handled, no timer runs.
bool qo_jekbus_loop_turn(JEKBUS* bridge, QoPushpullReceiveQueue* queue, long waitMs);
[[noreturn]] void qo_jekbus_task_main(int argc, char** argv);
// The backtrace handler's callback: logs and returns; the handler ends the process.
void qo_JEKBUS_cleanup(int signal_number);
