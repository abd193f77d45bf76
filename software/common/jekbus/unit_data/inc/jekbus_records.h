// The records the bridge's callers fill for the frames to the boards, as they travel
// (little-endian, packed), and the rows of the transaction-log table.
#pragma once

#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct PARAM_RECORD {
    uint16_t length = 5;
    uint8_t fieldOffset = 0;
    uint16_t value = 0;
};
struct DATE_TIME_RECORD {
    uint16_t length = 7;
    uint8_t fieldOffset = 0;
    uint32_t time = 0;  // seconds since 2001-01-01 UTC
};
struct CFG_RECORD {
    uint16_t length = 23;
    uint8_t fieldOffset = 0;
    uint8_t data[20] = {};
};
struct ALARM_RECORD {
    uint16_t length = 17;
    uint16_t address = 0;
    uint8_t kind = 0;
    uint8_t alarmId = 0;
    uint8_t status = 0;
    uint32_t timeStamp = 0;
    uint32_t updateTime = 0;
    uint16_t equipmentId = 0;
};
#pragma pack(pop)
static_assert(sizeof(PARAM_RECORD) == 5 && sizeof(DATE_TIME_RECORD) == 7 && sizeof(CFG_RECORD) == 23 &&
                  sizeof(ALARM_RECORD) == 17,
              "record layouts as the boards read them");

// A transaction-log record as sent in a type-45 frame (83 bytes at most).
struct UNIT_TRANS_LOG {
    uint8_t bytes[83] = {};
};

struct vumTransationLogTableElement {
    std::string name;
    int paramId;
    int requestId;  // its low 16 bits are sent
    int dataType;   // 3 number, 15 text, 16 masked text
    int sendToBoards;
};

// Seconds between 1970-01-01 and 2001-01-01, the boards' epoch.
constexpr uint32_t JEK_EPOCH_OFFSET = 978307200u;

// The decimal address text as a board address: true only for a whole decimal number from
// 0 to 255 with nothing after it.
bool jekbus_parse_address(const std::string& text, uint8_t* address);
