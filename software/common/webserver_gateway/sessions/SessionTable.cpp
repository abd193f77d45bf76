/*
 * Finds, opens, moves and ages client sessions in one fixed array, where the low indexes are
 * places and the rest are waiting slots. The searches return an index or kNone and change nothing,
 * so the caller picks a slot first and then passes it to a method that modifies it. A session
 * opened in a waiting slot keeps its identity, access and use order when it moves to a place.
 * Opening a session or restarting its idle count also advances a counter shared by the table,
 * which ranks waiting sessions by last use.
 */
#include "SessionTable.h"

#include <syslog.h>

#include <map>

int SessionTable::slot_of(const std::string& endpoint) const {
    if (endpoint.empty()) return kNone;
    for (int i = 0; i < kAll; ++i)
        if (slots_[i].src_id == endpoint) return i;
    return kNone;
}

int SessionTable::slot_of(const std::string& endpoint, const std::string& token) const {
    if (endpoint.empty()) return kNone;
    int first = kNone;
    for (int i = 0; i < kAll; ++i) {
        if (slots_[i].src_id != endpoint) continue;
        if (!token.empty() && slots_[i].sessionToken == token) return i;
        // Only remembered, because a later slot may hold the same EndpointID with the matching
        // token.
        if (first < 0) first = i;
    }
    return first;
}

int SessionTable::held(const std::string& endpoint, const std::string& address, bool byAddress) const {
    if (!byAddress || address.empty()) return slot_of(endpoint);
    for (int i = 0; i < kAll; ++i)
        if (slots_[i].src_id == endpoint && slots_[i].sessionAddress == address) return i;
    return kNone;
}

int SessionTable::first_free() const {
    for (int i = 0; i < kSlots; ++i)
        if (!slots_[i].in_use() && !slots_[i].reserved) return i;
    return kNone;
}

bool SessionTable::reserving() const {
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].reserved) return true;
    return false;
}

int SessionTable::first_free_waiting() const {
    for (int i = kSlots; i < kAll; ++i)
        if (!slots_[i].in_use()) return i;
    return kNone;
}

int SessionTable::oldest_waiting() const {
    int found = kNone;
    for (int i = kSlots; i < kAll; ++i) {
        const Session& s = slots_[i];
        if (!s.in_use()) continue;
        if (found < 0) {
            found = i;
            continue;
        }
        const Session& best = slots_[found];
        // When just one of the two had a passcode given, the one without it wins, however recent
        // its use. Otherwise the smaller lastUse wins: 12 gives way before 40.
        if (s.passcodeGiven != best.passcodeGiven ? best.passcodeGiven : s.lastUse < best.lastUse) found = i;
    }
    return found;
}

int SessionTable::idlest_below_expert() const {
    int found = kNone;
    for (int i = 0; i < kSlots; ++i) {
        const Session& s = slots_[i];
        if (!s.in_use() || s.endpoint_access == QO_USER_ACCESS_EXPERT) continue;
        if (found < 0 || s.idling > slots_[found].idling) found = i;
    }
    return found;
}

int SessionTable::held_by(const std::string& address) const {
    int held = 0;
    for (const Session& s : slots_) held += s.in_use() && s.sessionAddress == address ? 1 : 0;
    return held;
}

int SessionTable::give_way() const {
    std::map<std::string, int> held;
    // Sessions with a passcode don't count against their address, since they can't be chosen
    // below.
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].in_use() && !slots_[i].passcodeGiven) ++held[slots_[i].sessionAddress];
    int found = kNone;
    for (int i = 0; i < kSlots; ++i) {
        const Session& s = slots_[i];
        if (!s.in_use() || s.passcodeGiven) continue;
        if (found < 0) {
            found = i;
            continue;
        }
        const Session& best = slots_[found];
        const int count = held[s.sessionAddress], bestCount = held[best.sessionAddress];
        // With three such sessions from one address and one from another, a session of the first
        // address goes even if the other has idled longer. Idle time decides only between equal
        // counts, and a full tie keeps the lower slot.
        if (count > bestCount || (count == bestCount && s.idling > best.idling)) found = i;
    }
    return found;
}

int SessionTable::slot_of_token(const std::string& token) const {
    if (token.empty()) return kNone;
    // The in_use() test matters because clear() leaves the old token in a freed slot.
    for (int i = 0; i < kAll; ++i)
        if (slots_[i].in_use() && slots_[i].sessionToken == token) return i;
    return kNone;
}

void SessionTable::restart_idle(int slot, int standardLimit, bool operating) {
    if (slot < 0) return;
    Session& session = slots_[slot];
    session.idling = 0;
    used(slot);
    if (session.downloadLogCount != 0) {
        // After a count of 7, the seventh restart reaches 0 and brings the standard limit back;
        // the six before it leave the limit alone.
        if (--session.downloadLogCount == 0) session.idling_timeout = standardLimit;
        return;
    }
    if (operating && session.idling_timeout == 30) {
        session.idling_timeout = 10;
        syslog(LOG_DEBUG, "QUICK_CONFIG: restart_idle_timer - session timeout reset to 10 seconds");
    }
}

void SessionTable::set_idle(int slot, int seconds) {
    if (slot < 0) return;
    slots_[slot].idling_timeout = seconds;
    if (seconds == 70) slots_[slot].downloadLogCount = 7;
}

void SessionTable::open(int slot, int queue, const std::string& endpoint, const std::string& token, int idleLimit) {
    Session& session = slots_[slot];
    session.c_q = queue;
    session.src_id = endpoint;
    session.endpoint_access = QO_USER_ACCESS_OPERATOR;
    session.sessionToken = token;
    session.idling = 0;
    session.idling_timeout = idleLimit;
    used(slot);
}

void SessionTable::move_to_place(int waiting, int place, int queue) {
    slots_[place] = slots_[waiting];
    slots_[place].c_q = queue;
    slots_[place].reserved = false;
    slots_[place].noQueue = nullptr;
    // Must follow the copy, as it empties the source. clear() keeps the token, so that is wiped
    // separately.
    slots_[waiting].clear();
    slots_[waiting].sessionToken.clear();
}

bool SessionTable::token_from_address(const std::string& token, const std::string& address) const {
    const int slot = slot_of_token(token);
    return slot < 0 || slots_[slot].sessionAddress.empty() || slots_[slot].sessionAddress == address;
}

bool SessionTable::take_timestamp(int slot, uint32_t timeStamp, bool remote) {
    if (remote) return true;
    // Compared before the stored stamp is overwritten; an equal stamp is not newer.
    const bool newer = timeStamp > slots_[slot].session_timestamp;
    slots_[slot].session_timestamp = timeStamp;
    return newer;
}
