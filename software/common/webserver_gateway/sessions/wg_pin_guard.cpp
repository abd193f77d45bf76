#include "wg_pin_guard.h"

#include <syslog.h>

#include <algorithm>

#include "qo_settings.h"

namespace {

std::chrono::milliseconds scaledMs(long ms) { return std::chrono::milliseconds(qo::scaled(ms)); }

void dropBefore(std::deque<WgPinGuard::Clock::time_point>& times, WgPinGuard::Clock::time_point limit) {
    while (!times.empty() && times.front() <= limit) times.pop_front();
}

}  // namespace

std::string WgPinGuard::keyOf(const std::string& address, const std::string& endpoint) const {
    return perEndpoint_ ? address + " endpoint " + endpoint : address;
}

bool WgPinGuard::locked(const std::string& address, const std::string& endpoint) {
    const Clock::time_point now = Clock::now();
    if (perEndpoint_) {
        dropBefore(instanceMisses_, now - scaledMs(60000));
        if ((int)instanceMisses_.size() >= kInstanceCeiling) return true;
        ceilingLogged_ = false;
    }
    const auto found = clients_.find(keyOf(address, endpoint));
    if (found != clients_.end()) return now < found->second.lockedUntil;
    // A full table forgets no judgement: a client it has no room for waits until entries
    // expire, its tries refused unjudged meanwhile.
    forget(now);
    if (clients_.size() >= kMaxClients) {
        if (!tableFullLogged_) syslog(LOG_WARNING, "Passcode tries from new clients refused: %zu clients remembered",
                                      clients_.size());
        tableFullLogged_ = true;
        return true;
    }
    tableFullLogged_ = false;
    return false;
}

void WgPinGuard::wrong(const std::string& address, const std::string& endpoint) {
    const Clock::time_point now = Clock::now();
    forget(now);
    const std::string key = keyOf(address, endpoint);
    if (!clients_.count(key) && clients_.size() >= kMaxClients) return;  // locked() refuses it
    Client& client = clients_[key];
    client.lastSeen = now;
    dropBefore(client.misses, now - scaledMs(kWindowMs));
    client.misses.push_back(now);
    if ((int)client.misses.size() >= kTries) {
        const long lockMs = client.nextLockMs ? client.nextLockMs : kFirstLockMs;
        client.nextLockMs = std::min(lockMs * 2, kLongestLockMs);
        client.lockedUntil = now + scaledMs(lockMs);
        client.misses.clear();
        // The address only: an endpoint is the client's own text.
        syslog(LOG_WARNING, "Passcode tries from %s%s refused for %ld s after %d wrong ones", address.c_str(),
               perEndpoint_ ? " (one endpoint)" : "", lockMs / 1000, kTries);
    }
    if (perEndpoint_) {
        instanceMisses_.push_back(now);
        if ((int)instanceMisses_.size() >= kInstanceCeiling && !ceilingLogged_) {
            ceilingLogged_ = true;
            syslog(LOG_WARNING, "Passcode tries refused on this instance: %d wrong ones within a minute, the last from %s",
                   kInstanceCeiling, address.c_str());
        }
    }
}

void WgPinGuard::right(const std::string& address, const std::string& endpoint) {
    clients_.erase(keyOf(address, endpoint));
}

void WgPinGuard::forget(Clock::time_point now) {
    const Clock::time_point windowStart = now - scaledMs(kWindowMs);
    for (auto it = clients_.begin(); it != clients_.end();) {
        const Client& c = it->second;
        // Kept a window past its lock too, so the next lock is the longer one.
        const bool quiet = now >= c.lockedUntil + scaledMs(kWindowMs) && c.lastSeen <= windowStart;
        it = quiet ? clients_.erase(it) : std::next(it);
    }
}
