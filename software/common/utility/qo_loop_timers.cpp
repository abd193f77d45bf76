#include "qo_loop_timers.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <utility>

QoLoopTimers::Id QoLoopTimers::add(std::string name, std::function<void()> tick) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Id id = nextId_++;
    Timer& timer = timers_[id];
    timer.name = std::move(name);
    timer.tick = std::make_shared<std::function<void()>>(std::move(tick));
    return id;
}

void QoLoopTimers::arm(Id id, long firstMs, long periodMs) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        Timer& timer = it->second;
        timer.armed = true;
        timer.deadline = Clock::now() + std::chrono::milliseconds(firstMs > 0 ? firstMs : 0);
        timer.period = std::chrono::milliseconds(periodMs > 0 ? periodMs : 0);
        timer.armedIn = ++arms_;
        if (runningOn_ == std::this_thread::get_id()) return;
        for (const auto& other : timers_) {
            if (other.first != id && other.second.armed && other.second.deadline <= timer.deadline) return;
        }
        wake = wake_;
    }
    if (wake) wake();
}

void QoLoopTimers::disarm(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second.armed = false;
}

bool QoLoopTimers::armed(Id id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.armed;
}

void QoLoopTimers::remove(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
}

std::string QoLoopTimers::name(Id id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    return it == timers_.end() ? std::string() : it->second.name;
}

long QoLoopTimers::waitMs(long atMostMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    long wait = atMostMs;
    for (const auto& entry : timers_) {
        const Timer& timer = entry.second;
        if (!timer.armed) continue;
        if (timer.deadline <= now) return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.deadline - now).count();
        if (left < wait) wait = static_cast<long>(left);
    }
    return wait;
}

int QoLoopTimers::runDue() {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    const unsigned long armsBefore = arms_;
    const std::thread::id outer = runningOn_;
    runningOn_ = std::this_thread::get_id();
    int ran = 0;
    for (;;) {
        // The earliest due timer not armed since this call began; ties go to the older timer.
        Timer* due = nullptr;
        for (auto& entry : timers_) {
            Timer& timer = entry.second;
            if (!timer.armed || timer.deadline > now || timer.armedIn > armsBefore) continue;
            if (due == nullptr || timer.deadline < due->deadline) due = &timer;
        }
        if (due == nullptr) break;
        if (due->period.count() > 0) {
            const auto late = now - due->deadline;
            due->deadline += due->period * (late / due->period + 1);
        } else {
            due->armed = false;
        }
        std::shared_ptr<std::function<void()>> tick = due->tick;
        lock.unlock();
        try {
            if (*tick) (*tick)();
        } catch (...) {
            lock.lock();
            runningOn_ = outer;
            throw;
        }
        ++ran;
        lock.lock();
    }
    runningOn_ = outer;
    return ran;
}

ssize_t QoLoopTimers::receive(mqd_t queue, char* buffer, size_t size, long atMostMs) const {
    // poll skips a negative descriptor and would sleep the whole wait before the failure.
    if (queue == (mqd_t)-1) {
        errno = EBADF;
        return -1;
    }
    // A queue descriptor is a file descriptor on Linux: poll waits on it with a relative time.
    struct pollfd ready = {static_cast<int>(queue), POLLIN, 0};
    const long wait = waitMs(atMostMs);
    const int events = wait > 0 ? poll(&ready, 1, static_cast<int>(wait)) : 0;
    if (events < 0) return -1;  // errno from poll (EINTR: the loop turns once more)
    // Readable or not, a deadline already past makes the receive return at once: a due timer
    // waits for no message, and a message already there is taken with it.
    const struct timespec past = {0, 0};
    return mq_timedreceive(queue, buffer, size, nullptr, &past);
}

void QoLoopTimers::setWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}
