/*
 * Spreads requests over time by session and by address. Each bucket holds the time its next
 * request is due, and admit moves it on by one interval for every request it lets run or holds.
 * Held requests wait in order of their turn until the pacer's thread takes them out and passes
 * them to the callback given to start. The tables, the queue and the held counts change together
 * under one lock.
 */
#include "wg_request_pacer.h"

#include <pthread.h>

#include <algorithm>

WgRequestPacer::Limits WgRequestPacer::limitsFor(long clientRate, long timeScale) {
    Limits limits;
    if (clientRate <= 0) return limits;
    const double scale = (double)std::max(timeScale, 1L);
    limits.rate = (double)clientRate * scale;
    // Sessions behind one address share one and a half times a single client's rate: 10 a second
    // gives the address 15.
    limits.addressRate = limits.rate * 3 / 2;
    return limits;
}

WgRequestPacer::Clock::duration WgRequestPacer::interval(bool address) const {
    const double rate = address ? limits_.addressRate : limits_.rate;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

// A full bucket lets `burst` requests through at once: the turn may lie that far before `due`.
WgRequestPacer::Clock::duration WgRequestPacer::tolerance(bool address) const {
    const unsigned burst = address ? limits_.addressBurst : limits_.burst;
    // At 10 requests a second and a burst of 5 this is 400 ms: five run at once and the sixth
    // waits 100 ms. A burst of 0 counts as 1.
    return interval(address) * (burst > 0 ? burst - 1 : 0);
}

void WgRequestPacer::charge(Bucket& bucket, bool address, Clock::time_point turn) {
    // A due time in the past is first raised to the turn, so a long idle time earns no more than
    // the burst.
    bucket.due = std::max(bucket.due, turn) + interval(address);
}

WgRequestPacer::Verdict WgRequestPacer::admit(const Client& who, const qo::http::Request& request, bool holdable,
                                              Clock::time_point now) {
    if (!bounded() || (who.session.empty() && who.address.empty())) return Verdict::kRun;
    std::lock_guard<std::mutex> guard(lock_);
    // Pruning must come before the lookups below, as it could erase the buckets they point to.
    if (sessions_.size() + addresses_.size() >= pruneAt_) prune(now);
    Bucket* session = who.session.empty() ? nullptr : &sessions_[who.session];
    Bucket* address = who.address.empty() ? nullptr : &addresses_[who.address];
    // The turn is the later of the two buckets' own.
    Clock::time_point turn = now;
    if (session) turn = std::max(turn, session->due - tolerance(false));
    if (address) turn = std::max(turn, address->due - tolerance(true));
    if (turn > now) {
        const size_t bytes = request.body.size();
        // Limits are checked before charging, so a refused request does not delay the client's
        // later ones.
        if (!holdable || (session && session->held >= limits_.heldPerSession) ||
            (address && address->held >= limits_.heldPerAddress) || waiting_.size() >= limits_.heldInAll ||
            heldBytes_ + bytes > limits_.heldBytes)
            return Verdict::kRefused;
    }
    // Charged from the turn, not from now, so that held requests line up one interval apart
    // instead of falling due together.
    if (session) charge(*session, false, turn);
    if (address) charge(*address, true, turn);
    if (turn <= now) return Verdict::kRun;
    if (session) ++session->held;
    if (address) ++address->held;
    heldBytes_ += request.body.size();
    ++heldEver_;
    // The thread sleeps until the earliest turn, so only a new earliest one has to wake it.
    const bool first = waiting_.empty() || turn < waiting_.begin()->first;
    waiting_.emplace(turn, Waiting{request, who.session, who.address});
    if (first) wake_.notify_all();
    return Verdict::kHeld;
}

std::vector<qo::http::Request> WgRequestPacer::takeDue(Clock::time_point now) {
    std::vector<qo::http::Request> due;
    std::lock_guard<std::mutex> guard(lock_);
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        Waiting& w = waiting_.begin()->second;
        // The bucket is still there, as prune spares those with held requests.
        if (!w.session.empty()) --sessions_[w.session].held;
        if (!w.address.empty()) --addresses_[w.address].held;
        heldBytes_ -= w.request.body.size();
        due.push_back(std::move(w.request));
        waiting_.erase(waiting_.begin());
    }
    return due;
}

WgRequestPacer::Clock::time_point WgRequestPacer::nextDue() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.empty() ? Clock::time_point::max() : waiting_.begin()->first;
}

size_t WgRequestPacer::held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.size();
}

uint64_t WgRequestPacer::heldEver() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heldEver_;
}

// A bucket full again with nothing held is as good as none: forgotten, so that clients come
// and go without the tables growing.
void WgRequestPacer::prune(Clock::time_point now) {
    for (auto* table : {&sessions_, &addresses_}) {
        for (auto it = table->begin(); it != table->end();) {
            if (it->second.held == 0 && it->second.due <= now)
                it = table->erase(it);
            else
                ++it;
        }
    }
    // Waiting until the tables have doubled keeps full scans rare: 1000 buckets left means the
    // next scan comes at 2000.
    pruneAt_ = std::max<size_t>(256, 2 * (sessions_.size() + addresses_.size()));
}

void WgRequestPacer::start(std::function<void(qo::http::Request&&)> run) {
    // Ends an earlier thread before run_ is replaced, since that thread calls run_ without the
    // lock. Requests still held are dropped.
    stop();
    if (!bounded()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
    }
    run_ = std::move(run);
    thread_ = std::thread([this] { loop(); });
}

// Held requests are discarded without being run. It must not be called from the callback, where
// the thread would join itself.
void WgRequestPacer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which the loop needs to see stopping_ and end.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.clear();
    sessions_.clear();
    addresses_.clear();
    heldBytes_ = 0;
}

void WgRequestPacer::loop() {
    pthread_setname_np(pthread_self(), "wg-pacer");
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (waiting_.empty()) {
            wake_.wait(guard);
            continue;
        }
        const Clock::time_point turn = waiting_.begin()->first;
        if (turn > Clock::now()) {
            // Wakes at the turn, or sooner for an earlier request or a stop; the loop then looks
            // at everything again.
            wake_.wait_until(guard, turn);
            continue;
        }
        // takeDue locks for itself, and the callback must not keep admit waiting.
        guard.unlock();
        for (qo::http::Request& request : takeDue(Clock::now())) run_(std::move(request));
        guard.lock();
    }
}
