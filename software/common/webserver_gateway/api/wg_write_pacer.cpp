/*
 * Spaces out each session's writes by at least gap_ on average, holding those that come too early.
 * admit() decides whether a write goes on now, waits or finds no room, and due() later hands over
 * the waiting ones, oldest first. Both work on sessions_, where a held write is replaced by a
 * newer one with the same key, as keyOf() gives it.
 */
#include "wg_write_pacer.h"

#include <algorithm>
#include <cstring>

namespace {

// The names of a node's members, nested, without their values.
void names(const JSONNODE* node, std::string& out) {
    const int type = json_type(node);
    if (type != JSON_NODE && type != JSON_ARRAY) return;
    out += type == JSON_NODE ? '{' : '[';
    for (json_index_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(const_cast<JSONNODE*>(node), i);
        out += json_name_ref(member);
        out += ',';
        names(member, out);
    }
    out += type == JSON_NODE ? '}' : ']';
}

}  // namespace

// True only when the document is exactly {"logs":{"debugloglevel":...}}; a second member at either
// level makes it false.
bool WgWritePacer::isLevelChange(const JSONNODE* document) {
    if (!document || json_type(document) != JSON_NODE || json_size(document) != 1) return false;
    JSONNODE* logs = json_at(const_cast<JSONNODE*>(document), 0);
    return std::strcmp(json_name_ref(logs), "logs") == 0 && json_type(logs) == JSON_NODE && json_size(logs) == 1 &&
           std::strcmp(json_name_ref(json_at(logs, 0)), "debugloglevel") == 0;
}

std::string WgWritePacer::keyOf(const JSONNODE* document, const std::string& text) {
    if (!document || json_type(document) != JSON_NODE || json_size(document) == 0) return text;
    for (json_index_t i = 0; i < json_size(document); ++i) {
        const char* name = json_name_ref(json_at(const_cast<JSONNODE*>(document), i));
        // One other top-level member makes the whole text the key, so such a write replaces only
        // an identical one.
        if (std::strcmp(name, "serverAssigned") != 0 && std::strcmp(name, "logs") != 0) return text;
    }
    // Never equal to a document's text, which begins with '{' too but holds quotes.
    std::string key;
    // Values are left out: {"serverAssigned":{"a":1}} and the same with 2 both give
    // {serverAssigned,{a,}}, so the later replaces the earlier.
    names(document, key);
    return key;
}

WgWritePacer::Admit WgWritePacer::admit(int id, const std::string& key, const std::string& text,
                                        Clock::time_point now) {
    auto found = sessions_.find(id);
    // With something still held, a new write must queue even after the gap, or it would overtake
    // older ones.
    if (found == sessions_.end() || (found->second.held.empty() && now - found->second.last >= gap_)) {
        sessions_[id].last = now;
        return Admit::kNow;
    }
    Session& session = found->second;
    std::deque<Held>& held = session.held;
    const auto same = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.key == key; });
    const size_t freed = same != held.end() ? same->text.size() : 0;
    // The replaced text's bytes are credited first: with 900 held, 500 replacing 300 is checked as
    // 1100. On kFull nothing has changed, and the older write stays held.
    if ((same == held.end() && held.size() >= heldMost_) || session.heldBytes - freed + text.size() > heldBytesMost_)
        return Admit::kFull;
    if (same != held.end()) {
        session.heldBytes -= freed;
        held.erase(same);  // this newer one goes instead, after what came between
    }
    held.push_back(Held{key, text});
    session.heldBytes += text.size();
    return Admit::kHeld;
}

std::vector<std::pair<int, std::string>> WgWritePacer::due(Clock::time_point now) {
    std::vector<std::pair<int, std::string>> result;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& session = it->second;
        if (!session.held.empty() && now - session.last >= gap_) {
            // One for each gap that has passed since the last went on.
            const auto gaps = (now - session.last) / gap_;
            // With a gap of 100 ms and 350 ms passed, up to three go on in this call.
            for (auto n = gaps; n > 0 && !session.held.empty(); --n) {
                // Subtracted before the move below, which may leave the text empty.
                session.heldBytes -= session.held.front().text.size();
                result.emplace_back(it->first, std::move(session.held.front().text));
                session.held.pop_front();
            }
            // The leftover part of a gap is dropped, so the next write waits a full gap from now.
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

bool WgWritePacer::holds(int id) const {
    const auto found = sessions_.find(id);
    return found != sessions_.end() && !found->second.held.empty();
}
