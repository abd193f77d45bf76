// Bounds the rate of one web client's requests: a token bucket per session and per client
// address. A request past its buckets is not refused (a client loops on cheap refusals and the
// storm goes on costing the processor) but held, and run when its turn comes by the pacer's own
// thread, so a kept-alive client that waits for each answer sends at its buckets' rate. What is
// held is bounded per client and in all; past that a request is refused. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qo_http_message.h"

class WgRequestPacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Requests a second a session may send past its burst; 0: nothing is bounded.
        double rate = 0;
        unsigned burst = 64;
        // An address may hold several sessions (tabs), and its requests without a session count
        // here alone; still below two sessions' worth, so a second session adds little.
        double addressRate = 0;
        unsigned addressBurst = 128;
        // Held at once: per session, per address, in all, and the bodies' bytes in all.
        unsigned heldPerSession = 4;
        unsigned heldPerAddress = 8;
        unsigned heldInAll = 64;
        size_t heldBytes = 4u << 20;
    };
    // The limits of a session rate (QO_HTTP_CLIENT_RATE; 0 bounds nothing), faster by the time
    // scale as every period is shorter by it.
    static Limits limitsFor(long clientRate, long timeScale);

    // Who a request is charged to; an empty name is not charged.
    struct Client {
        std::string session;  // the session token the request presents (live or not)
        std::string address;  // the peer address (not on the remote instance: all is the relay)
    };
    enum class Verdict {
        kRun,      // within the buckets: serve it now
        kHeld,     // held: the pacer's thread runs it at its turn
        kRefused,  // over the buckets and nothing more may be held (or it cannot wait)
    };

    explicit WgRequestPacer(const Limits& limits) : limits_(limits) {}
    ~WgRequestPacer() { stop(); }
    WgRequestPacer(const WgRequestPacer&) = delete;
    WgRequestPacer& operator=(const WgRequestPacer&) = delete;

    bool bounded() const { return limits_.rate > 0; }
    // Charges the request to its client. `holdable`: the request can be answered later (an
    // upload cannot: its parts follow its head at once); when not, a request past its turn is
    // refused. A held request is copied and kept until its turn.
    Verdict admit(const Client& who, const qo::http::Request& request, bool holdable, Clock::time_point now);
    // The held requests whose turn has come by `now`, earliest turn first; they are no longer
    // held.
    std::vector<qo::http::Request> takeDue(Clock::time_point now);
    // The earliest turn of a held request; Clock::time_point::max() when none is held.
    Clock::time_point nextDue() const;
    size_t held() const;
    // Requests held since the start, for the tests' and benchmarks' counts.
    uint64_t heldEver() const;

    // The thread that runs each held request with `run` at its turn; one at a time.
    void start(std::function<void(qo::http::Request&&)> run);
    // Ends the thread; what is still held is dropped (its connections are closed by the
    // server's stop).
    void stop();

private:
    struct Bucket {
        Clock::time_point due{};  // when the bucket is full again (the next turn's base)
        unsigned held = 0;
    };
    struct Waiting {
        qo::http::Request request;
        std::string session, address;
    };
    Clock::duration interval(bool address) const;
    Clock::duration tolerance(bool address) const;
    void charge(Bucket& bucket, bool address, Clock::time_point turn);
    void prune(Clock::time_point now);  // lock_ held
    void loop();

    const Limits limits_;
    mutable std::mutex lock_;
    std::map<std::string, Bucket> sessions_, addresses_;  // guarded by lock_
    std::multimap<Clock::time_point, Waiting> waiting_;    // guarded by lock_, by turn
    size_t heldBytes_ = 0;                                  // guarded by lock_
    uint64_t heldEver_ = 0;                                 // guarded by lock_
    size_t pruneAt_ = 256;                                  // guarded by lock_
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by lock_
    std::function<void(qo::http::Request&&)> run_;
    std::thread thread_;
};
