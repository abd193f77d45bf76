// One web client's session: a slot of the gateway's session table (SessionTable). The slot is
// in use while `src_id` is set. Guarded by the gateway's `lock`, as the table is.
#pragma once

#include <cstdint>
#include <string>

enum eQO_USR_Access_ : int32_t {
    QO_USER_ACCESS_OPERATOR = 0,
    QO_USER_ACCESS_BASIC = 1,
    QO_USER_ACCESS_EXPERT = 2,
};

struct Session {
    std::string src_id;          // the client's EndpointID; empty: the slot is free
    std::string sessionToken;    // 100 characters, drawn at Connect
    std::string sessionAddress;  // the client address that made the session
    eQO_USR_Access_ endpoint_access = QO_USER_ACCESS_OPERATOR;
    bool setAccess = false;  // a Basic or Expert grant is in force
    bool passcodeGiven = false;  // a right passcode was given in this session (never given way)
    int access_timeout = 0;  // seconds left of that grant
    int c_q = 0;             // the client queue's descriptor, 0 when none
    int idling = 0;          // idle seconds since the last restart
    int idling_timeout = 10;  // idle limit in seconds
    unsigned session_timestamp = 0;
    uint8_t downloadLogCount = 0;  // requests left with the log-download idle limit
    // Ticks in a row the client queue was found full with no Retrieve between them; at two
    // the session ends.
    int queue_full_ticks = 0;
    // When the session was last used, in the table's order of uses: the waiting session used
    // longest ago gives way to a newcomer.
    unsigned long lastUse = 0;
    // A free place kept for a waiting session while the broker gives its queue memory back.
    bool reserved = false;
    // Why the session's last try for a place made no client queue (null: none failed).
    const char* noQueue = nullptr;

    bool in_use() const { return !src_id.empty(); }
    // The slot freed. Token, idle limit and time stamp stay: the next Connect sets them.
    void clear() {
        c_q = 0;
        src_id.clear();
        sessionAddress.clear();
        idling = 0;
        endpoint_access = QO_USER_ACCESS_OPERATOR;
        setAccess = false;
        passcodeGiven = false;
        access_timeout = 0;
        downloadLogCount = 0;
        queue_full_ticks = 0;
        noQueue = nullptr;
    }
};
