/*
 * Slows down passcode guessing by counting wrong tries per client and refusing further ones for a
 * growing time. A caller asks locked() before it checks a passcode, then reports the outcome
 * through wrong() or right(). When perEndpoint_ is set, misses from all clients also go into one
 * instance-wide list, which locked() trims and wrong() fills, so the asking has to come first for
 * that count to cover just the last minute.
 */
#include "wg_pin_guard.h"

#include <syslog.h>

#include <algorithm>

#include "qo_settings.h"

namespace {

std::chrono::milliseconds scaledMs(long ms) { return std::chrono::milliseconds(qo::scaled(ms)); }

// Needs the times in ascending order, which holds because they are appended as they occur; a time
// exactly at the limit goes too.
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
        // At the ceiling everyone is refused, even a client without a miss.
        if ((int)instanceMisses_.size() >= kInstanceCeiling) return true;
        // Back under the ceiling, so the next time it is reached is logged once more.
        ceilingLogged_ = false;
    }
    const auto found = clients_.find(keyOf(address, endpoint));
    return found != clients_.end() && now < found->second.lockedUntil;
}

void WgPinGuard::wrong(const std::string& address, const std::string& endpoint) {
    const Clock::time_point now = Clock::now();
    // Has to run before clients_[key]: it makes room for a new entry and could erase the one the
    // reference points to.
    forget(now);
    const std::string key = keyOf(address, endpoint);
    Client& client = clients_[key];
    client.lastSeen = now;
    dropBefore(client.misses, now - scaledMs(kWindowMs));
    client.misses.push_back(now);
    if ((int)client.misses.size() >= kTries) {
        // Zero means no lock so far. Successive locks last kFirstLockMs, then 2 and 4 times that,
        // up to kLongestLockMs.
        const long lockMs = client.nextLockMs ? client.nextLockMs : kFirstLockMs;
        client.nextLockMs = std::min(lockMs * 2, kLongestLockMs);
        client.lockedUntil = now + scaledMs(lockMs);
        // After the lock, a full kTries new misses are needed for the next one.
        client.misses.clear();
        syslog(LOG_WARNING, "Passcode tries from %s refused for %ld s after %d wrong ones", key.c_str(), lockMs / 1000,
               kTries);
    }
    if (perEndpoint_) {
        instanceMisses_.push_back(now);
        if ((int)instanceMisses_.size() >= kInstanceCeiling && !ceilingLogged_) {
            ceilingLogged_ = true;
            syslog(LOG_WARNING, "Passcode tries refused on this instance: %d wrong ones within a minute, the last from %s",
                   kInstanceCeiling, key.c_str());
        }
    }
}

// Forgets the lock length reached as well as the misses; the instance-wide list keeps its entries.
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
    // Many addresses at once: the one heard of least recently goes first, a locked one last.
    while (clients_.size() >= kMaxClients) {
        auto oldest = clients_.begin();
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            const bool itLocked = now < it->second.lockedUntil, oldLocked = now < oldest->second.lockedUntil;
            // False sorts before true, so an unlocked entry heard of a second ago goes before a
            // locked one silent for an hour.
            if ((itLocked < oldLocked) || (itLocked == oldLocked && it->second.lastSeen < oldest->second.lastSeen))
                oldest = it;
        }
        clients_.erase(oldest);
    }
}
