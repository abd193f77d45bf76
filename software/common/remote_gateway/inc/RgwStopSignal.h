// SIGTERM for the whole program. The constructor blocks it in the calling thread before any
// other thread exists (every thread started later inherits the mask) and starts the one thread
// that takes it: that thread notes the stop and posts RemoteGateway::kStopWord to the control
// queue. Everything else of the end runs on the main thread, in the gateway's control loop.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

class RgwStopSignal {
public:
    // Neither copied nor moved (its atomics forbid both): its thread holds `this`.
    RgwStopSignal();
    // Ends and joins the signal thread.
    ~RgwStopSignal();

    // Set once SIGTERM came; read by the main thread where it has no queue to wait on (the
    // construction, the registration, between two objects after a bad option).
    const std::atomic<bool>& asked() const { return asked_; }

private:
    void run();

    sigset_t set_;
    std::atomic<bool> asked_{false};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};
