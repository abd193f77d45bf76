// What became of a frame from the boards: the frame table's answer, which it logs once, and
// what a handler that can leave its record returns.
#pragma once

#include <cstdint>

enum class FrameResult : uint8_t {
    kApplied,   // the handler took the record
    kHeld,      // the record waits for data the bridge does not hold yet, and is kept
    kTooShort,  // the frame ends before what its row or its own fields need: dropped
    kNotForUs,  // a well-formed frame the bridge leaves alone (no row, a request, another kind)
};
