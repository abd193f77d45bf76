#include "jekbus_timer.h"

#include <chrono>
#include <thread>

int jekbus_timer::Create(int ms, Tick tick, void* argument) {
    const int result = timer_.Create(ms, &jekbus_timer::expired, this);
    if (result == 0) {
        tick_ = tick;
        argument_ = argument;
        live_ = true;
    }
    return result;
}

void jekbus_timer::Delete() {
    live_ = false;
    timer_.Delete();
}

void jekbus_timer::expired(void* self) {
    auto* timer = static_cast<jekbus_timer*>(self);
    // Polled with try_lock rather than a timed lock: the thread sanitizer does not follow the
    // clock-based lock a timed wait uses and would take the unlock for a fault.
    std::unique_lock<Lock> guard(timer->lock_, std::defer_lock);
    while (!guard.try_lock()) {
        if (!timer->live_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!timer->live_) return;
    timer->tick_(timer->argument_);
}
