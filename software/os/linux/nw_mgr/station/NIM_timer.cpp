#include "NIM_timer.h"

#include <pthread.h>
#include <syslog.h>

#include "qo_settings.h"

NIM_timer::~NIM_timer() { deleteTimer(); }

bool NIM_timer::createTimer(const std::string& name, Callback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    if (created_) return true;
    name_ = name;
    callback_ = std::move(callback);
    stopping_ = false;
    try {
        thread_ = std::thread(&NIM_timer::run, this);
    } catch (const std::exception&) {
        syslog(LOG_ERR, ":%s@%d: Cannot create timer!", "createTimer", __LINE__);
        return false;
    }
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
    created_ = true;
    syslog(LOG_DEBUG, "Timer created %s@%d:", "createTimer", __LINE__);
    return true;
}

bool NIM_timer::ControlTimer(long firstS, long firstNs, long periodS, long periodNs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!created_) {
        syslog(LOG_ERR, "%s@%d: Cannot set time in the timer!", "ControlTimer", __LINE__);
        return false;
    }
    first_ = qo::scaled(std::chrono::seconds(firstS) + std::chrono::nanoseconds(firstNs));
    period_ = qo::scaled(std::chrono::seconds(periodS) + std::chrono::nanoseconds(periodNs));
    armed_ = firstS != 0 || firstNs != 0 || periodS != 0 || periodNs != 0;
    if (armed_ && first_.count() <= 0) first_ = std::chrono::nanoseconds(1);
    ++generation_;
    changed_.notify_all();
    if (std::this_thread::get_id() != thread_.get_id())
        changed_.wait(guard, [this] { return !inCallback_; });
    return true;
}

void NIM_timer::deleteTimer() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!created_) return;
        created_ = false;
        stopping_ = true;
        armed_ = false;
        ++generation_;
        changed_.notify_all();
    }
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

bool NIM_timer::created() const {
    std::lock_guard<std::mutex> guard(lock_);
    return created_;
}

bool NIM_timer::armed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return armed_;
}

unsigned NIM_timer::generation() const {
    std::lock_guard<std::mutex> guard(lock_);
    return generation_;
}

void NIM_timer::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (!armed_) {
            changed_.wait(guard, [this] { return stopping_ || armed_; });
            continue;
        }
        const unsigned generation = generation_;
        auto next = std::chrono::steady_clock::now() + first_;
        while (!stopping_ && armed_ && generation == generation_) {
            if (changed_.wait_until(guard, next, [&] { return stopping_ || !armed_ || generation != generation_; }))
                break;
            if (period_.count() > 0)
                next += period_;
            else
                armed_ = false;
            inCallback_ = true;
            guard.unlock();
            callback_(generation);
            guard.lock();
            inCallback_ = false;
            changed_.notify_all();
        }
    }
}
