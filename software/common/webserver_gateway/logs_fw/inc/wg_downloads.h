// The log downloads being made: each merges and packs on a thread of its own, so the serving
// thread answers other pages meanwhile, and only a few run at once: one per client, a place
// kept for the sessions in which a passcode was given, so that strangers downloading never keep
// the owner from its logs, and one more kept for Expert sessions, so that holders of the Basic
// passcode never keep the Expert out.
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
    // And one more beyond those, only for an Expert session.
    static constexpr int kExpertPlaces = 1;

    // What the asking session has shown: each standing may take the places of those below it.
    enum Standing { kNoPasscode, kPasscode, kExpert };

    WgDownloads() = default;
    ~WgDownloads();  // waits for the downloads under way
    WgDownloads(const WgDownloads&) = delete;
    WgDownloads& operator=(const WgDownloads&) = delete;

    // The work of one download. It calls giveBack once its merge is done and before it hands
    // the answer over: the client that has its answer may ask again at once and must find its
    // place free (the thread gives it back at its end in any case).
    using Work = std::function<void(const std::function<void()>& giveBack)>;
    // Runs the work on a thread of its own for the client (its address, or its session where
    // every client has one address); false (nothing run) when a download of that client holds
    // a place, or when all the places its standing may take are held (kAtOnce, with
    // kPasscodePlaces more from kPasscode, and kExpertPlaces more again for kExpert).
    bool start(Work work, const std::string& client, Standing standing);
    // Download threads not yet ended.
    int running();

private:
    struct Worker {
        std::thread thread;
        std::string client;
        bool holdsPlace = true;  // guarded by lock_
        bool ended = false;      // guarded by lock_: the thread only returns
    };
    void joinEnded();  // lock_ held

    std::mutex lock_;
    std::list<std::unique_ptr<Worker>> workers_;  // guarded by lock_
};
