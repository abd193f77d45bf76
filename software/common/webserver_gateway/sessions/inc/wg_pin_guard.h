// Slows down passcode guessing: a client that gave five wrong passcodes within ten minutes
// has its further passcode tries refused, unjudged, for 30 s, then twice as long after each
// further lock, up to 15 minutes. A client is its address (a session's token works only from
// the address that opened it); on the remote instance, which sees every client through the
// relay's tunnel, its address and endpoint together, and there the instance as a whole takes
// at most a fixed number of wrong passcodes a minute, so a new endpoint buys no fresh tries.
//
// The table remembers kMaxClients clients, more than a /24 network holds, so guessers on the
// controller's own LAN can never fill it. Past that, a client without an entry of its own is
// counted with the others of its /24 network (on the remote instance: of its address) in one
// shared entry, and past kMaxNetworks of those, with all the rest in one last entry. A client
// that has not failed is never refused for want of room: a shared entry that gathered five
// wrong passcodes refuses only the clients whose wrong passcodes it counted (at most
// kMaxMembers of them, a /24 network's worth). Past those members clients can no longer be
// told apart, so they share one more entry, its count and its lock, newcomers included:
// guessing is never free, and the owner may then be refused with them until the lock ends.
// Times are divided by the time scale. Not locked itself: the gateway calls it under its own
// lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class WgPinGuard {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kTries = 5;                 // wrong passcodes that lock
    static constexpr long kWindowMs = 600000;        // within this long
    static constexpr long kFirstLockMs = 30000;      // the first lock, doubled each time
    static constexpr long kLongestLockMs = 900000;   // up to this long
    static constexpr int kInstanceCeiling = 10;      // wrong passcodes a minute (remote)
    static constexpr size_t kMaxClients = 1024;      // clients remembered one by one
    static constexpr size_t kMaxNetworks = 256;      // shared entries of networks
    static constexpr size_t kMaxMembers = 256;       // clients a shared entry can refuse

    // The clock is the steady one; a test hands in its own to decide when each try comes.
    explicit WgPinGuard(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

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
        std::vector<Clock::time_point> misses;  // within the window, at most kTries
        Clock::time_point lockedUntil{};
        long nextLockMs = 0;  // 0: the first lock's length
        Clock::time_point lastSeen{};
        std::set<std::string> members;  // a shared entry's: the clients whose misses it counted
    };
    std::string keyOf(const std::string& address, const std::string& endpoint) const;
    // The shared entry that stands for a client without one of its own.
    std::string sharedKeyOf(const std::string& address) const;
    // The entry that counts the client's tries: its own, or the shared one when the table has
    // no room for it; empty when none is there yet and `make` is false.
    std::string entryOf(const std::string& address, const std::string& endpoint, bool make);
    // Forgets clients that are neither locked nor have a miss within the window.
    void forget(Clock::time_point now);

    std::function<Clock::time_point()> now_;
    bool perEndpoint_ = false;
    std::map<std::string, Client> clients_;
    size_t shared_ = 0;  // entries of clients_ that are shared
    std::vector<Clock::time_point> instanceMisses_;  // the last minute's, per-endpoint mode only
    bool ceilingLogged_ = false;
    bool tableFullLogged_ = false;
};
