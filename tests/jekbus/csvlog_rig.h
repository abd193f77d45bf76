// The in-process bridge with what the board logs need: a system copy (name, clock, ports),
// a devices copy, the log folders of a board, and the log frames as the boards send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace csvtest {

// Bytes of a frame from its type byte on; the frame type is byte 0, payload from byte 4.
struct LogFrame {
    std::vector<uint8_t> bytes;
    explicit LogFrame(uint8_t type, size_t size) : bytes(size, 0) { bytes[0] = type; }
    void u8(int at, uint8_t v) { bytes[(size_t)at] = v; }
    void u16(int at, uint16_t v);
    void u32(int at, uint32_t v);
    void text(int at, const std::string& v);
};

// Type 7: address, board time, unit letter and number, change source, parameter id, and
// the two values (numbers, or texts for the text parameters).
LogFrame parameterFrame(uint8_t address, uint32_t boardTime, char letter, const char* number, uint16_t source,
                        uint16_t parameterId, uint32_t oldValue, uint32_t newValue);
LogFrame textParameterFrame(uint8_t address, uint32_t boardTime, uint16_t parameterId, const std::string& oldText,
                            const std::string& newText);
// Type 8.
LogFrame alarmFrame(uint8_t address, uint32_t boardTime, char letter, const char* number, uint16_t source,
                    uint16_t code, uint16_t kind, uint16_t alarmNumber, uint16_t state, uint32_t eventTime,
                    uint8_t origin);
// Type 0, sub-type 16, every temperature 35 °F unless set after.
LogFrame operationFrame(uint8_t address, uint32_t boardTime);

class LogRig : public bridgetest::BridgeFixture {
public:
    // systemJson: the members of the system node ("info", "clock", "ports" ...).
    explicit LogRig(const std::string& systemJson = "", const std::string& devicesJson = "");
    // Folders of the transaction, alarm, operation and sensor logs of a board.
    void folders(int address);
    void send(const LogFrame& frame);
    std::string file(const std::string& fixedPath) const;
    bool exists(const std::string& fixedPath) const;
    void put(const std::string& fixedPath, const std::string& content) const;

private:
    int sequence_ = 0;
};

}  // namespace csvtest
