// The table of frames from the boards: for each link type and sub-type, the least frame
// length, a log line, and the decoder (unit_data, bytes to a record) joined with the handler
// that applies the record. The frame dispatch reads the sub-type, finds the row, drops a
// frame shorter than the row asks and hands the rest on; a frame without a row is dropped.
#pragma once

#include <cstdint>

#include "p2p_frame.h"

class JEKBUS;

struct BoardFrameRoute {
    uint8_t type;
    int firstSubType;  // kNoSubType: every sub-type of the type
    int lastSubType;
    int minimumBytes;  // counted from the type byte; 0: the handler reads the frame bounded itself
    int traceLevel;
    const char* trace;  // logged before the length check, with frame byte 4; null for none
    void (*handle)(JEKBUS& bridge, p2p_if_msg& message);
};

// The first row for the type and sub-type, or null.
const BoardFrameRoute* find_board_frame_route(uint8_t type, int subType);

// The whole table, in the order it is searched.
const BoardFrameRoute* board_frame_routes(int* count);

// The one warning for a frame dropped as too short.
void board_frame_too_short(const p2p_if_msg& message);
