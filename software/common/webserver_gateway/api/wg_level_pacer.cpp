/*
 * Limits how often each session's change passes. admit lets one through or holds it, due later
 * hands out the held text, and either release restarts that session's gap. Held texts leave only
 * through due, so it must be called repeatedly.
 */
#include "wg_level_pacer.h"

#include <cstring>

bool WgLevelPacer::isLevelChange(const JSONNODE* document) {
    if (!document || json_type(document) != JSON_NODE || json_size(document) != 1) return false;
    JSONNODE* logs = json_at(const_cast<JSONNODE*>(document), 0);
    return std::strcmp(json_name_ref(logs), "logs") == 0 && json_type(logs) == JSON_NODE && json_size(logs) == 1 &&
           std::strcmp(json_name_ref(json_at(logs, 0)), "debugloglevel") == 0;
}

bool WgLevelPacer::admit(int id, const std::string& text, Clock::time_point now) {
    auto found = sessions_.find(id);
    if (found == sessions_.end() || now - found->second.last >= gap_) {
        Session& session = sessions_[id];
        session.last = now;
        session.held.clear();  // this newer change goes instead
        return true;
    }
    // Replaces any earlier held text but leaves last alone, so a burst cannot postpone its
    // release: with a 10 s gap, changes at 0, 3 and 6 s release the first immediately and the
    // third from 10 s.
    found->second.held = text;
    return false;
}

std::vector<std::pair<int, std::string>> WgLevelPacer::due(Clock::time_point now) {
    std::vector<std::pair<int, std::string>> result;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& session = it->second;
        if (!session.held.empty() && now - session.last >= gap_) {
            result.emplace_back(it->first, std::move(session.held));
            // A moved-from string has unspecified content, and the erase test below relies on
            // empty().
            session.held.clear();
            session.last = now;
        }
        // A session quiet for a gap holds nothing worth keeping.
        if (session.held.empty() && now - session.last >= gap_)
            it = sessions_.erase(it);
        else
            ++it;
    }
    return result;
}

void WgLevelPacer::forget(int id) { sessions_.erase(id); }
