/*
 * Calls a callback periodically from a POSIX timer, whose expiries arrive on threads made by the C
 * library. An expiry carries a number instead of a pointer; tcallback() looks up the timer's State
 * by it and counts itself in running during the callback. Delete() removes the number first and
 * then waits until no other thread is inside the callback. A callback may therefore delete its own
 * timer without waiting for itself.
 */
#include "p2p_if_timer.h"

#include <signal.h>
#include <syslog.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

// What a notification thread needs: found by id in the registry, so an expiry that comes
// after Delete() finds nothing and returns.
struct p2p_if_timer::State {
    timer_t handle{};
    long id = 0;
    p2p_if_timer::Callback callback = nullptr;  // set once after arming, under lock
    void* argument = nullptr;                   // under lock
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;       // callbacks under way; under lock
    bool deleted = false;  // under lock
};

namespace {

// Never held together with a State's own lock, so the two have no order to keep.
std::mutex registryLock;
std::map<long, std::shared_ptr<p2p_if_timer::State>> registry;  // under registryLock
long nextId = 1;                                                 // under registryLock
// The timer whose callback this thread is in, if any; Delete() compares it with its own.
thread_local p2p_if_timer::State* inCallbackOf = nullptr;

void tcallback(union sigval value) {
    std::shared_ptr<p2p_if_timer::State> state;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        auto found = registry.find((long)value.sival_ptr);
        if (found == registry.end()) return;
        // The copied pointer keeps the State alive even if Delete() drops it from the registry
        // meanwhile.
        state = found->second;
    }
    p2p_if_timer::Callback callback;
    void* argument;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        // An expiry that comes before Create() has set the callback is skipped.
        if (state->deleted || !state->callback) return;
        callback = state->callback;
        argument = state->argument;
        // A count and not a flag, because a slow callback can overlap the next expiry.
        ++state->running;
    }
    p2p_if_timer::State* outer = inCallbackOf;
    inCallbackOf = state.get();
    // Called without the lock, which Delete() would need if the callback calls it.
    callback(argument);
    inCallbackOf = outer;
    std::lock_guard<std::mutex> guard(state->lock);
    --state->running;
    state->idle.notify_all();
}

}  // namespace

p2p_if_timer::~p2p_if_timer() { Delete(); }

void p2p_if_timer::setPeriod(int ms) {
    period_.it_interval.tv_sec = ms / 1000;
    period_.it_interval.tv_nsec = (long)(ms % 1000) * 1000000L;
    // The first expiry comes after a full period: 1500 ms gives 1 s and 500000000 ns for both
    // values. A period of 0 leaves the timer disarmed.
    period_.it_value = period_.it_interval;
}

int p2p_if_timer::arm() { return timer_settime(state_->handle, 0, &period_, nullptr); }

// Returns -1 if a timer exists already; Delete() has to come first. If the system refuses the
// timer, the process exits.
int p2p_if_timer::Create(int ms, Callback callback, void* argument) {
    if (state_) {
        syslog(LOG_ERR, "%s[%d] ERROR::Timer already created \n", "Create", __LINE__);
        return -1;
    }
    auto state = std::make_shared<State>();
    {
        std::lock_guard<std::mutex> guard(registryLock);
        state->id = nextId++;
        registry[state->id] = state;
    }
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_value.sival_ptr = (void*)state->id;
    event.sigev_notify_function = tcallback;
    if (timer_create(CLOCK_REALTIME, &event, &state->handle) != 0) {
        perror("timer_create");
        exit(1);
    }
    // Has to be set before arm(), which takes the handle from it.
    state_ = state;
    setPeriod(ms);
    if (arm() != 0) {
        perror("timer_settime");
        exit(1);
    }
    std::lock_guard<std::mutex> guard(state->lock);
    state->callback = callback;
    state->argument = argument;
    return 0;
}

// Disarms the timer but keeps it, so Reset() can start it again. A callback already under way runs
// on.
void p2p_if_timer::Stop() {
    if (!state_) return;
    struct itimerspec zero {};
    if (timer_settime(state_->handle, 0, &zero, nullptr) != 0) {
        perror("p2p_if_timer:: Reset -- timer_settime to zero");
        exit(1);
    }
}

// Starts a full period from now, also for a timer that was stopped.
int p2p_if_timer::Reset() {
    if (!state_) return -1;
    Stop();
    if (arm() != 0) {
        perror("p2p_if_timer::Reset -- timer_settime");
        exit(1);
    }
    return 0;
}

// The new period counts from now and also restarts a stopped timer. Unlike Reset(), a failure is
// returned and does not end the process.
int p2p_if_timer::ChangeExpiryTimeTo(int ms) {
    if (!state_) return -1;
    setPeriod(ms);
    return arm();
}

void p2p_if_timer::Delete() {
    if (!state_) return;
    std::shared_ptr<State> state = std::move(state_);
    state_.reset();
    {
        std::lock_guard<std::mutex> guard(registryLock);
        registry.erase(state->id);
    }
    if (timer_delete(state->handle) != 0) syslog(LOG_ERR, "ERROR: p2p_if_timer:: Reset -- timer_settime to zero");
    // Wait for callbacks under way, except the one this thread is in (a callback deleting its
    // own timer).
    std::unique_lock<std::mutex> guard(state->lock);
    // Turns away a thread that found the State before the erase but has not yet entered the
    // callback.
    state->deleted = true;
    const int own = inCallbackOf == state.get() ? 1 : 0;
    state->idle.wait(guard, [&] { return state->running <= own; });
}

// True from Create() until Delete(), so also while the timer is stopped.
bool p2p_if_timer::is_timer_running() const { return state_ != nullptr; }
