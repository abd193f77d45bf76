/*
 * Counts elapsed periods on a thread of its own and wakes a reader through a message queue. run()
 * sleeps on changed_ until arm() sets armed_, then adds to due_ at each deadline; takeDueTicks()
 * collects the count and lets the next wake-up be posted. They share their state under lock_, and
 * arm() and disarm() move generation_ on so that a countdown in progress ends.
 */
#include "VUMWifiTickTimer.h"

#include <fcntl.h>
#include <syslog.h>

#include <chrono>
#include <cstring>

#include "qo_settings.h"

const char* const VUMWifiTickTimer::kWakeUp = "wifiDirectTick";

namespace {
constexpr long kPeriodMs = 1000;
}

VUMWifiTickTimer::VUMWifiTickTimer(const std::string& queueName) : queueName_(queueName) {}

VUMWifiTickTimer::~VUMWifiTickTimer() {
    {
        // The lock must be free again before the join, because run() needs it to see stopping_.
        // The queue closes after the thread that sends to it has ended.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (queue_ != (mqd_t)-1) mq_close(queue_);
}

bool VUMWifiTickTimer::arm() {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_ == (mqd_t)-1) queue_ = mq_open(qo::ipcName(queueName_).c_str(), O_WRONLY | O_NONBLOCK);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&VUMWifiTickTimer::run, this);
        } catch (const std::exception&) {
            return false;
        }
    }
    armed_ = true;
    due_ = 0;
    ++generation_;
    changed_.notify_all();
    return true;
}

void VUMWifiTickTimer::disarm() {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = false;
    due_ = 0;
    ++generation_;
    changed_.notify_all();
}

bool VUMWifiTickTimer::armed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return armed_;
}

int VUMWifiTickTimer::takeDueTicks() {
    std::lock_guard<std::mutex> guard(lock_);
    wakeUpPending_ = false;
    const int due = due_;
    due_ = 0;
    return due;
}

void VUMWifiTickTimer::run() {
    const auto period = std::chrono::milliseconds(qo::scaled(kPeriodMs));
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (!armed_) {
            changed_.wait(guard, [this] { return stopping_ || armed_; });
            continue;
        }
        const unsigned generation = generation_;
        auto next = std::chrono::steady_clock::now() + period;
        while (!stopping_ && armed_ && generation == generation_) {
            if (changed_.wait_until(guard, next, [&] { return stopping_ || !armed_ || generation != generation_; }))
                break;
            ++due_;
            // Counting from the previous deadline avoids drift: a wake-up at 1030 ms still aims
            // for 2000 ms, not 2030.
            next += period;
            if (wakeUpPending_) continue;
            // A full queue: the next tick tries again; the count keeps what is due.
            if (queue_ != (mqd_t)-1 && mq_send(queue_, kWakeUp, std::strlen(kWakeUp) + 1, 0) == 0)
                wakeUpPending_ = true;
        }
    }
}
