// Reading the little-endian fields of the frames the boards send for their logs, and the
// least frame length each kind needs (counted from the frame's type byte).
#pragma once

#include <cstdint>

inline uint16_t unit_log_u16(const uint8_t* frame, int at) {
    return (uint16_t)(frame[at] | (frame[at + 1] << 8));
}
inline uint32_t unit_log_u32(const uint8_t* frame, int at) {
    return (uint32_t)frame[at] | ((uint32_t)frame[at + 1] << 8) | ((uint32_t)frame[at + 2] << 16) |
           ((uint32_t)frame[at + 3] << 24);
}

constexpr int kParameterLogFrameBytes = 53;      // numeric values end at byte 52
constexpr int kParameterTextLogFrameBytes = 86;  // texts end at byte 85
constexpr int kAlarmLogFrameBytes = 61;          // origin address ends at byte 60
constexpr int kOperationLogFrameBytes = 65;      // step position ends at byte 64
