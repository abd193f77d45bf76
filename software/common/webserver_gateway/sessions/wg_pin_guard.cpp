#include "wg_pin_guard.h"

#include <syslog.h>

#include <algorithm>

#include "qo_settings.h"

namespace {

std::chrono::milliseconds scaledMs(long ms) { return std::chrono::milliseconds(qo::scaled(ms)); }

void dropBefore(std::vector<WgPinGuard::Clock::time_point>& times, WgPinGuard::Clock::time_point limit) {
    times.erase(times.begin(), std::find_if(times.begin(), times.end(), [&](auto t) { return t > limit; }));
}

// Shared entries are named so that no client key (an address) can be one.
const char kSharedMark[] = "shared ";
const char kAllOthers[] = "shared all others";
// The clients past a full shared entry's members: one count and one lock for all of them.
const char kUntold[] = "shared clients past the table";

bool isShared(const std::string& key) { return key.compare(0, sizeof kSharedMark - 1, kSharedMark) == 0; }

}  // namespace

std::string WgPinGuard::keyOf(const std::string& address, const std::string& endpoint) const {
    return perEndpoint_ ? address + " endpoint " + endpoint : address;
}

std::string WgPinGuard::sharedKeyOf(const std::string& address) const {
    // The remote instance's clients share the relay's address: there the address is the group.
    if (perEndpoint_) return kSharedMark + address;
    const size_t lastDot = address.rfind('.');
    return kSharedMark + (lastDot == std::string::npos ? address : address.substr(0, lastDot)) + ".0/24";
}

std::string WgPinGuard::entryOf(const std::string& address, const std::string& endpoint, bool make) {
    const std::string own = keyOf(address, endpoint);
    if (clients_.count(own)) return own;
    forget(now_());
    if (clients_.size() - shared_ < kMaxClients) return make ? own : std::string();
    std::string shared = sharedKeyOf(address);
    if (!clients_.count(shared) && shared_ >= kMaxNetworks) shared = kAllOthers;
    const auto found = clients_.find(shared);
    if (found != clients_.end()) {
        const std::set<std::string>& members = found->second.members;
        if (members.size() < kMaxMembers || members.count(own)) return shared;
        if (clients_.count(kUntold)) return kUntold;
        return make ? kUntold : std::string();
    }
    if (!make) return std::string();
    if (!tableFullLogged_)
        syslog(LOG_WARNING, "Passcode tries: %zu clients remembered, newer ones counted by network", kMaxClients);
    tableFullLogged_ = true;
    return shared;
}

bool WgPinGuard::locked(const std::string& address, const std::string& endpoint) {
    const Clock::time_point now = now_();
    if (perEndpoint_) {
        dropBefore(instanceMisses_, now - scaledMs(60000));
        if ((int)instanceMisses_.size() >= kInstanceCeiling) return true;
        ceilingLogged_ = false;
    }
    const std::string key = entryOf(address, endpoint, false);
    if (key.empty()) return false;  // never failed, and nothing stands for it: judged
    const Client& client = clients_[key];
    // A shared entry locks only the clients that failed under it, never a newcomer; the entry
    // of those past the members locks them all.
    if (isShared(key) && key != kUntold && !client.members.count(keyOf(address, endpoint))) return false;
    return now < client.lockedUntil;
}

void WgPinGuard::wrong(const std::string& address, const std::string& endpoint) {
    const Clock::time_point now = now_();
    const std::string key = entryOf(address, endpoint, true);
    if (!clients_.count(key) && isShared(key)) ++shared_;
    Client& client = clients_[key];
    client.lastSeen = now;
    if (isShared(key) && key != kUntold && client.members.size() < kMaxMembers)
        client.members.insert(keyOf(address, endpoint));
    dropBefore(client.misses, now - scaledMs(kWindowMs));
    client.misses.push_back(now);
    if ((int)client.misses.size() >= kTries) {
        const long lockMs = client.nextLockMs ? client.nextLockMs : kFirstLockMs;
        client.nextLockMs = std::min(lockMs * 2, kLongestLockMs);
        client.lockedUntil = now + scaledMs(lockMs);
        client.misses.clear();
        // The address only: an endpoint is the client's own text.
        syslog(LOG_WARNING, "Passcode tries from %s%s refused for %ld s after %d wrong ones",
               isShared(key) ? key.c_str() + sizeof kSharedMark - 1 : address.c_str(),
               perEndpoint_ && !isShared(key) ? " (one endpoint)" : "", lockMs / 1000, kTries);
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
    // Its own entry only: a shared one stands for others too.
    clients_.erase(keyOf(address, endpoint));
}

void WgPinGuard::forget(Clock::time_point now) {
    const Clock::time_point windowStart = now - scaledMs(kWindowMs);
    for (auto it = clients_.begin(); it != clients_.end();) {
        const Client& c = it->second;
        // Kept a window past its lock too, so the next lock is the longer one.
        const bool quiet = now >= c.lockedUntil + scaledMs(kWindowMs) && c.lastSeen <= windowStart;
        if (quiet && isShared(it->first)) --shared_;
        it = quiet ? clients_.erase(it) : std::next(it);
    }
    if (clients_.size() - shared_ < kMaxClients) tableFullLogged_ = false;
}
