// The boards' system-status report (frame type 34) as the handlers see it: the frame from
// its destination byte on (frame byte 4), packed.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct STRUCT_CONFIGURABLE_SYSTEM_STATUS {
    uint8_t destination;
    uint8_t source;
    uint8_t messageType;
    uint8_t length;
    uint8_t kind;   // 1 remote status, 2 compatible version, 5 product load
    uint8_t value;  // remote status code or compatible version
};
struct STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN {
    uint8_t destination;
    uint8_t source;
    uint8_t messageType;
    uint8_t length;
    uint8_t kind;
    uint16_t value;  // elapsed product-load minutes for kind 5
};
#pragma pack(pop)

// The kinds of the system-status report.
constexpr uint8_t SYSTEM_STATUS_REMOTE = 1;
constexpr uint8_t SYSTEM_STATUS_COMPATIBLE_VERSION = 2;
constexpr uint8_t SYSTEM_STATUS_PRODUCT_LOAD = 5;

// The compatible-feature flags: the three features now, and as they were before the last
// version report.
constexpr uint8_t FEATURE_SPARE_IO = 0x01;
constexpr uint8_t FEATURE_BLOCK_WEB_PAGE = 0x02;
constexpr uint8_t FEATURE_REMOTE_STATUS = 0x04;
constexpr uint8_t FEATURES_NOW = 0x07;
constexpr int FEATURES_BEFORE_SHIFT = 3;
