/*
 * Runs a callback periodically from a thread that polls a timerfd and, for stopping, an eventfd.
 * Create starts the thread; Stop, Reset and ChangeExpiryTimeTo only set the timerfd, and Delete
 * wakes the thread to end it. Both sides hold the State through a shared_ptr, so it outlives a
 * timer deleted from its own callback.
 */
#include "p2p_if_timer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// What the notification thread shares with the timer object. A thread per timer (not the C
// library's thread per expiry) can be stopped and joined, and sanitizers see it.
struct p2p_if_timer::State {
    int timer = -1;  // timerfd
    int wake = -1;   // eventfd: stop the thread
    p2p_if_timer::Callback callback = nullptr;
    void* argument = nullptr;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::thread thread;  // lock
    // Runs when the last holder lets go, so the descriptors stay open as long as the thread can
    // poll them.
    ~State() {
        if (timer >= 0) close(timer);
        if (wake >= 0) close(wake);
    }
};

namespace {

thread_local p2p_if_timer::State* notifying = nullptr;  // the timer whose thread this is

void notify(std::shared_ptr<p2p_if_timer::State> state) {
    notifying = state.get();
    struct pollfd fds[2] = {{state->timer, POLLIN, 0}, {state->wake, POLLIN, 0}};
    while (!state->stopping) {
        if (poll(fds, 2, -1) < 0) continue;
        // Checked before the timer, so a stop wins when both are ready.
        if (fds[1].revents || state->stopping) break;
        uint64_t expirations = 0;
        // The read fetches and clears the expiry count: three expiries during a slow callback lead
        // to one further call, not three.
        if (read(state->timer, &expirations, sizeof expirations) != (ssize_t)sizeof expirations) continue;
        if (!state->stopping && state->callback) state->callback(state->argument);
    }
}

}  // namespace

p2p_if_timer::~p2p_if_timer() { Delete(); }

// Splits ms because tv_nsec must stay below one second: 1500 gives 1 s and 500000000 ns. A period
// of 0 leaves it_value zero, which disarms the timer.
void p2p_if_timer::setPeriod(int ms) {
    period_.it_interval.tv_sec = ms / 1000;
    period_.it_interval.tv_nsec = (long)(ms % 1000) * 1000000L;
    period_.it_value = period_.it_interval;
}

// Flags 0 make the time relative, so the first expiry is a full period from this call. Needs
// state_ set.
int p2p_if_timer::arm() { return timerfd_settime(state_->timer, 0, &period_, nullptr); }

int p2p_if_timer::Create(int ms, Callback callback, void* argument) {
    if (state_) {
        syslog(LOG_ERR, "%s[%d] ERROR::Timer already created \n", "Create", __LINE__);
        return -1;
    }
    auto state = std::make_shared<State>();
    state->timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    state->wake = eventfd(0, EFD_CLOEXEC);
    if (state->timer < 0 || state->wake < 0) {
        perror("timer_create");
        exit(1);
    }
    state->callback = callback;
    state->argument = argument;
    state_ = state;
    setPeriod(ms);
    if (arm() != 0) {
        perror("timer_settime");
        exit(1);
    }
    // Held until the thread is stored, so a first callback that calls Delete() waits here instead
    // of finding an empty std::thread.
    std::lock_guard<std::mutex> guard(state->lock);
    state->thread = std::thread(notify, state);
    pthread_setname_np(state->thread.native_handle(), "p2p_timer");
    return 0;
}

// Leaves period_ alone for Reset to arm with again, and does not wait for a callback under way.
void p2p_if_timer::Stop() {
    if (!state_) return;
    struct itimerspec zero {};
    if (timerfd_settime(state_->timer, 0, &zero, nullptr) != 0) {
        perror("p2p_if_timer:: Reset -- timer_settime to zero");
        exit(1);
    }
}

int p2p_if_timer::Reset() {
    if (!state_) return -1;
    Stop();
    if (arm() != 0) {
        perror("p2p_if_timer::Reset -- timer_settime");
        exit(1);
    }
    return 0;
}

// Returns a failed arming to the caller, where Reset ends the process.
int p2p_if_timer::ChangeExpiryTimeTo(int ms) {
    if (!state_) return -1;
    setPeriod(ms);
    return arm();
}

// Clears state_ first, so a second call, such as the destructor's, does nothing. Outside the
// callback it blocks until the callback returns, so the caller must not hold a lock the callback
// takes.
void p2p_if_timer::Delete() {
    if (!state_) return;
    std::shared_ptr<State> state = std::move(state_);
    state_.reset();
    state->stopping = true;
    const uint64_t one = 1;
    if (write(state->wake, &one, sizeof one) != (ssize_t)sizeof one)
        syslog(LOG_ERR, "ERROR: p2p_if_timer:: Reset -- timer_settime to zero");
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        // Moved out so that the State is never destroyed with a joinable thread, which would
        // terminate the program.
        thread = std::move(state->thread);
    }
    // From its own callback the thread cannot be joined: it ends when the callback returns.
    if (notifying == state.get())
        thread.detach();
    else
        thread.join();
}

// Tells whether a timer exists, not whether it is armed: still true after Stop().
bool p2p_if_timer::is_timer_running() const { return state_ != nullptr; }
