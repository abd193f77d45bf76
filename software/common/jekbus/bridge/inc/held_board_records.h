// Board records the link acknowledged before the bridge could apply them (no system copy for
// an alarm, no devices entry for an operational record): the boards never send an
// acknowledged record again, so they wait here, in arrival order, until they can be applied.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "p2p_frame.h"

class HeldBoardRecords {
public:
    // A minute of records of eight boards for eight minutes; the oldest goes beyond that.
    static constexpr size_t kLimit = 64;

    // Keeps the record; when kLimit are kept already, the oldest is dropped with a warning and
    // returned (else null).
    std::unique_ptr<p2p_if_msg> keep(std::unique_ptr<p2p_if_msg> record);
    // Hands each kept record, oldest first, to `apply`; a record it answers false for (still
    // not applicable) stays, in its place.
    void applyReady(const std::function<bool(p2p_if_msg*)>& apply);
    size_t size() const { return records_.size(); }

private:
    std::deque<std::unique_ptr<p2p_if_msg>> records_;
};
