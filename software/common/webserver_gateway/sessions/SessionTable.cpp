#include "SessionTable.h"

int SessionTable::slot_of(const std::string& endpoint) const {
    if (endpoint.empty()) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].src_id == endpoint) return i;
    return -1;
}

int SessionTable::first_free() const {
    for (int i = 0; i < kSlots; ++i)
        if (!slots_[i].in_use()) return i;
    return -1;
}

int SessionTable::held_by(const std::string& address) const {
    int held = 0;
    for (const Session& s : slots_) held += s.in_use() && s.sessionAddress == address ? 1 : 0;
    return held;
}

int SessionTable::idlest(int least) const {
    int found = -1;
    for (int i = 0; i < kSlots; ++i) {
        const Session& s = slots_[i];
        if (s.in_use() && s.idling >= least && (found < 0 || s.idling > slots_[found].idling)) found = i;
    }
    return found;
}
