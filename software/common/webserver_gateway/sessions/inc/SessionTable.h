// The gateway's ten session slots and the searches over them; every search is linear. Not
// locked itself: the gateway's `lock` guards it.
#pragma once

#include <array>
#include <string>

#include "Session.h"

class SessionTable {
public:
    static constexpr int kSlots = 10;

    Session& operator[](int slot) { return slots_[slot]; }
    const Session& operator[](int slot) const { return slots_[slot]; }
    Session* begin() { return slots_.data(); }
    Session* end() { return slots_.data() + kSlots; }
    const Session* begin() const { return slots_.data(); }
    const Session* end() const { return slots_.data() + kSlots; }

    // The first slot holding the EndpointID (compared exactly), -1 when none; an empty one
    // is held by none.
    int slot_of(const std::string& endpoint) const;
    // The slot of a request's session: of the slots holding the EndpointID, the one whose token
    // is `token`, else the first (whose token then differs); -1 when none holds it. Two clients
    // of different addresses may hold one EndpointID; the token tells their sessions apart.
    int slot_of(const std::string& endpoint, const std::string& token) const;
    // The slot a Connect of the EndpointID from `address` finds already held: with `byAddress`
    // and an address, only a session that address made; else any holding the EndpointID.
    int held(const std::string& endpoint, const std::string& address, bool byAddress) const;
    // The first free slot, -1 when every slot is in use.
    int first_free() const;
    // The sessions in use that the address made.
    int held_by(const std::string& address) const;
    // The session that gives way to a new one when every slot is taken: of the sessions in
    // which no passcode was given, one of the address holding most of them, the one idle
    // longest; -1 when a passcode was given in every session.
    int give_way() const;
    // The session holding the token, -1 when none does.
    int slot_of_token(const std::string& token) const;

private:
    std::array<Session, kSlots> slots_;
};
