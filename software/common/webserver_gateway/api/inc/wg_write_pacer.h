// A web session's writes into the tree, paced: each write that reaches the broker costs every
// program that follows the node (the debug level all of them; /serverAssigned the broker,
// bridge, firmware and download managers) a notice and a rewrite. One session's writes go on
// at most one a gap; what comes sooner is held in order and published by the one-second
// upkeep as the gaps pass. A newer write of the same thing replaces the one held (the newest
// wins): the same node's values, or the very same document. The client is answered as for
// any publish; past `heldMost` different writes, or `heldBytesMost` bytes of them, waiting it
// is told to come again.
//
// Guarded by the instance's `lock` (WgInstance), held by the data-tree part.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qo_json.h"

class WgWritePacer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Admit { kNow, kHeld, kFull };

    WgWritePacer(Clock::duration gap, size_t heldMost, size_t heldBytesMost)
        : gap_(gap), heldMost_(heldMost), heldBytesMost_(heldBytesMost) {}

    // Whether a publish's document is a change of the debug level alone.
    static bool isLevelChange(const JSONNODE* document);
    // What a newer write replaces when held: for a document that only sets values of
    // "serverAssigned" or "logs" (the same node's values), its names; for any other (a
    // parameter, a command, an alert clear, each meant to go), its text.
    static std::string keyOf(const JSONNODE* document, const std::string& text);
    // A write of the session with this component id: kNow when it is to be published now;
    // kHeld when it is held instead; kFull when too many are held (nothing held changes).
    Admit admit(int id, const std::string& key, const std::string& text, Clock::time_point now = Clock::now());
    // Whether writes of the session wait: a write that is not paced must go behind them.
    bool holds(int id) const;
    // The held writes whose gaps have passed (component id and text), in id order and each
    // session's in its order; they are no longer held.
    std::vector<std::pair<int, std::string>> due(Clock::time_point now = Clock::now());

private:
    struct Held {
        std::string key, text;
    };
    struct Session {
        Clock::time_point last{};  // when its last write went on
        std::deque<Held> held;     // the writes waiting for their gaps, oldest first
        size_t heldBytes = 0;      // of their texts
    };
    Clock::duration gap_;
    size_t heldMost_, heldBytesMost_;
    std::map<int, Session> sessions_;
};
