// The log downloads being made: each merges and packs on a thread of its own, so the serving
// thread answers other pages meanwhile, and only a few run at once: one per client, and a
// place kept for the sessions in which a passcode was given, so that strangers downloading
// never keep the owner from its logs.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class WgDownloads {
public:
    // Downloads made at once. Each takes a core while it merges and packs, and holds its
    // packed log in memory until it is sent; the controller has few of both, and the owner's
    // pages must stay quick. A client that wants more waits for one to end.
    static constexpr int kAtOnce = 2;
    // One more, only for a session in which a right passcode was given.
    static constexpr int kPasscodePlaces = 1;

    WgDownloads() = default;
    ~WgDownloads();  // waits for the downloads under way
    WgDownloads(const WgDownloads&) = delete;
    WgDownloads& operator=(const WgDownloads&) = delete;

    // Runs the work on a thread of its own for the client (its address, or its session where
    // every client has one address); false (nothing run) when a download of that client runs,
    // or when kAtOnce run (kAtOnce + kPasscodePlaces for a session with `passcode`).
    bool start(std::function<void()> work, const std::string& client, bool passcode);
    // Downloads under way now.
    int running();

private:
    struct Worker {
        std::thread thread;
        std::string client;
        bool done = false;  // guarded by lock_
    };
    void joinDone();  // lock_ held

    std::mutex lock_;
    std::list<std::unique_ptr<Worker>> workers_;  // guarded by lock_
};
