// Start-up, main loop and end of qo_webserver_gateway.
#pragma once

#include <cstdint>
#include <memory>

#include "qo_pushpull_queue.h"
#include "wg_options.h"

struct wgwparams {
    QoPushpullReceiveQueue* pwg_mqueue = nullptr;
};

// Loop-back test mode: the humidity simulation's counters (the tick's, on the main thread).
extern int16_t countVal, countVal2;

// Options, main object, signal handling, log identity, broker client: 1 ready, 0 retry.
int qo_webserver_gateway_init(int argc, char** argv, wgwparams* params);
// Start-up and main loop; the process's exit status.
int qo_webserver_gateway_main(int argc, char** argv);
// The orderly stop: HTTP server, subscriptions, client queues.
int webserver_terminate();
// Callback of the fatal-signal handling: cleans up and returns.
void qo___wgw__cleanup(int signal_number);
