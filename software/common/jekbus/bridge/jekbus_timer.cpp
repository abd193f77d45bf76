/*
 * Maps a handle's calls onto one loop entry that lives as long as the handle. The created_ flag,
 * not the armed state, decides which calls are accepted and whether a due tick reaches its
 * callback.
 */
#include "jekbus_timer.h"

#include <syslog.h>

#include <utility>

jekbus_timer::jekbus_timer(QoLoopTimers& loop, std::string name)
    : loop_(loop), id_(loop.add(std::move(name), [this] { expired(); })) {}

jekbus_timer::~jekbus_timer() { loop_.remove(id_); }

int jekbus_timer::Create(int ms, Tick tick, void* argument) {
    if (created_) {
        syslog(LOG_ERR, "%s[%d] ERROR::Timer already created \n", "Create", __LINE__);
        return -1;
    }
    created_ = true;
    tick_ = tick;
    argument_ = argument;
    periodMs_ = ms;
    loop_.arm(id_, ms, ms);
    return 0;
}

void jekbus_timer::Delete() {
    created_ = false;
    loop_.disarm(id_);
}

void jekbus_timer::Stop() {
    if (created_) loop_.disarm(id_);
}

int jekbus_timer::Reset() {
    if (!created_) return -1;
    loop_.arm(id_, periodMs_, periodMs_);
    return 0;
}

int jekbus_timer::ChangeExpiryTimeTo(int ms) {
    if (!created_) return -1;
    // Kept for later calls too: after Create(1000) and ChangeExpiryTimeTo(200), a Reset arms 200,
    // not 1000.
    periodMs_ = ms;
    loop_.arm(id_, ms, ms);
    return 0;
}

void jekbus_timer::expired() {
    // A tick already due when its timer was deleted does not run.
    if (created_ && tick_) tick_(argument_);
}
