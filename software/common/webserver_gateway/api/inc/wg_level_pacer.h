// A web session's changes of the debug level, paced: every program of the controller follows
// the level, so each change that reaches the broker costs all of them a rewrite and a full
// queue. One session's changes go on at most once a gap; what comes sooner is held, a newer
// change replacing the one held (the newest wins), and published by the one-second upkeep
// once its gap has passed. The client is answered as for any publish.
//
// Guarded by the instance's `lock` (WgInstance), held by the data-tree part.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qo_json.h"

class WgLevelPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit WgLevelPacer(Clock::duration gap) : gap_(gap) {}

    // Whether a publish's document is a change of the debug level alone.
    static bool isLevelChange(const JSONNODE* document);
    // A level change of the session with this component id: true when it is to be published
    // now; false when it is held instead.
    bool admit(int id, const std::string& text, Clock::time_point now = Clock::now());
    // The held changes whose gap has passed (component id and text), in id order; they are
    // no longer held, and their publish counts as now.
    std::vector<std::pair<int, std::string>> due(Clock::time_point now = Clock::now());
    // A session that ends takes its held change with it.
    void forget(int id);

private:
    struct Session {
        Clock::time_point last{};  // when its last change went on
        std::string held;          // the change waiting for its gap (empty: none)
    };
    Clock::duration gap_;
    std::map<int, Session> sessions_;
};
