// The gateway's ten session slots, each a place with a broker identifier and a client queue,
// and a few slots of sessions that wait for a place; the searches over them are linear. Not
// locked itself: the gateway's `lock` guards it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Session.h"

class SessionTable {
public:
    static constexpr int kSlots = 10;
    // Sessions without a place (slots kSlots on): every Connect opens its session in one of
    // these, which costs neither a queue nor a broker identifier, so that a flood of
    // Connects can neither take the places nor push out a session before its Access. It gets
    // a place when it first needs one (WgSessions::take_place); while every place is held by a
    // session in which a passcode was given it waits on, until an Expert passcode gives it the
    // place of the idlest session below Expert.
    static constexpr int kWaiting = 1024;
    static constexpr int kAll = kSlots + kWaiting;
    // What a search that finds no slot gives.
    static constexpr int kNone = -1;

    Session& operator[](int slot) { return slots_[slot]; }
    const Session& operator[](int slot) const { return slots_[slot]; }
    // Every slot, the waiting ones after the places.
    Session* begin() { return slots_.data(); }
    Session* end() { return slots_.data() + kAll; }
    const Session* begin() const { return slots_.data(); }
    const Session* end() const { return slots_.data() + kAll; }
    // Whether the slot is a place (a broker identifier and a client queue), not a waiting one.
    static bool placed(int slot) { return slot >= 0 && slot < kSlots; }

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
    // The first free place that is not kept for a session, -1 when none.
    int first_free() const;
    // Whether a free place is kept for a session while its queue memory comes back.
    bool reserving() const;
    // A waiting slot for a newcomer: the first free one, else -1.
    int first_free_waiting() const;
    // The waiting session that gives way to a newcomer when every waiting slot is taken: of
    // those in which no passcode was given (else of all), the one used longest ago; -1 when
    // none waits.
    int oldest_waiting() const;
    // The place an Expert takes: of the sessions below Expert, the one idle longest; -1 when
    // every place is an Expert's.
    int idlest_below_expert() const;
    // The sessions in use that the address made.
    int held_by(const std::string& address) const;
    // The session that gives way to a new one when every place is taken: of the sessions in
    // which no passcode was given, one of the address holding most of them, the one idle
    // longest; -1 when a passcode was given in every session.
    int give_way() const;
    // The session holding the token, -1 when none does.
    int slot_of_token(const std::string& token) const;

    // ---- A session's verbs; what they need of the instance comes in with the call ----
    // The session was used: its idle count starts again. A download's or upload's longer limit
    // lasts its seven uses, then `standardLimit` is back; `operating` (the controller in
    // operation, on an instance with quick setups) ends a quick setup's 30 s limit. Nothing
    // for a slot below 0.
    void restart_idle(int slot, int standardLimit, bool operating);
    // An idle limit of `seconds`; 70 (a download's or upload's) lasts seven uses. Nothing for a
    // slot below 0.
    void set_idle(int slot, int seconds);
    // The slot holds a new session from now: the client queue, EndpointID and token, Operator
    // access, the idle count from 0 to `idleLimit`.
    void open(int slot, int queue, const std::string& endpoint, const std::string& token, int idleLimit);
    // The session moves from its waiting slot to a free place with its client queue.
    void move_to_place(int waiting, int place, int queue);
    // The time stamp of a request by the session's holder: whether it is newer than the last
    // one, which it replaces either way (a refused stamp is kept too). The remote instance's
    // requests carry none: always newer, nothing stored.
    bool take_timestamp(int slot, uint32_t timeStamp, bool remote);
    // Whether the token may be used from the address: a session's token works only from the
    // address that opened it. True when no session holds the token (the operation refuses it).
    bool token_from_address(const std::string& token, const std::string& address) const;

private:
    void used(int slot) { slots_[slot].lastUse = ++uses_; }

    std::array<Session, kAll> slots_;
    unsigned long uses_ = 0;
};
