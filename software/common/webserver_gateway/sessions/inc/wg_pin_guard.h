// Slows down passcode guessing: a client that gave five wrong passcodes within ten minutes
// has its further passcode tries refused, unjudged, for 30 s, then twice as long after each
// further lock, up to 15 minutes. A client is its address; on the remote instance, which sees
// every client through the relay's tunnel, its address and endpoint together, and there the
// instance as a whole takes at most a fixed number of wrong passcodes a minute, so a new
// endpoint buys no fresh tries. A full table forgets nobody before their time: tries of a
// client it has no room for are refused unjudged until entries expire. Times are divided by
// the time scale. Not locked itself: the gateway calls it under its own lock.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

class WgPinGuard {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kTries = 5;                 // wrong passcodes that lock
    static constexpr long kWindowMs = 600000;        // within this long
    static constexpr long kFirstLockMs = 30000;      // the first lock, doubled each time
    static constexpr long kLongestLockMs = 900000;   // up to this long
    static constexpr int kInstanceCeiling = 10;      // wrong passcodes a minute (remote)
    static constexpr size_t kMaxClients = 256;       // clients remembered at once

    void setPerEndpoint(bool perEndpoint) { perEndpoint_ = perEndpoint; }

    // Whether a passcode try from the client is to be refused without being judged.
    bool locked(const std::string& address, const std::string& endpoint);
    // A wrong passcode from the client; the try that completes the count locks it (one
    // warning line naming the client, never the passcode).
    void wrong(const std::string& address, const std::string& endpoint);
    // A right passcode: the client's count and lock length start afresh.
    void right(const std::string& address, const std::string& endpoint);

private:
    struct Client {
        std::deque<Clock::time_point> misses;  // within the window
        Clock::time_point lockedUntil{};
        long nextLockMs = 0;  // 0: the first lock's length
        Clock::time_point lastSeen{};
    };
    std::string keyOf(const std::string& address, const std::string& endpoint) const;
    // Forgets clients that are neither locked nor have a miss within the window.
    void forget(Clock::time_point now);

    bool perEndpoint_ = false;
    std::map<std::string, Client> clients_;
    std::deque<Clock::time_point> instanceMisses_;  // the last minute's, per-endpoint mode only
    bool ceilingLogged_ = false;
    bool tableFullLogged_ = false;
};
