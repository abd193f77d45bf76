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
// One message from the bridge's queue: a document for the dispatch, or the wake-up.
void qo_jekbus_handle_message(JEKBUS* bridge, const char* text, long length);
[[noreturn]] void qo_jekbus_task_main(int argc, char** argv);
// The backtrace handler's callback: logs and returns; the handler ends the process.
void qo_JEKBUS_cleanup(int signal_number);
