// The table of frames from the boards: for each link type and sub-type, the least frame
// length, a log line, and the decoder (unit_data, bytes to a record) joined with the handler
// that applies the record and, for the records that may wait, the test of whether the bridge
// holds what the record needs. The frame dispatch reads the sub-type, finds the row, drops a
// frame shorter than the row asks and hands the rest on; a frame without a row is left alone.
#pragma once

#include <cstdint>

#include "board_frame_result.h"
#include "p2p_frame.h"

class JEKBUS;

struct BoardFrameRoute {
    uint8_t type;
    int firstSubType;  // kNoSubType: every sub-type of the type
    int lastSubType;
    int minimumBytes;  // counted from the type byte; 0: the decoder checks the length alone
    int traceLevel;
    // Logged before the length check, with the sub-type (frame byte 4 for a type without
    // one); null for none.
    const char* trace;
    // Decodes the frame; a record that waits is held (not applied), any other is applied.
    FrameResult (*handle)(JEKBUS& bridge, p2p_if_msg& message);
};

// One frame by the table: the row's decoder and handler, or the reason it was not applied.
// A frame too short or left alone is logged here, once; a held one where it is kept.
// `again`: a held record tried once more, whose row's log line came with it already.
FrameResult dispatch_board_frame(JEKBUS& bridge, p2p_if_msg& message, bool again = false);

// The first row for the type and sub-type, or null.
const BoardFrameRoute* find_board_frame_route(uint8_t type, int subType);

// The whole table, in the order it is searched.
const BoardFrameRoute* board_frame_routes(int* count);

// The one warning for a frame dropped as too short (`payloadLength`: received bytes less 4).
void board_frame_too_short(int type, int payloadLength);
