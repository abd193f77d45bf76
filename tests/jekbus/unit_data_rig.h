// The in-process bridge for the unit-data tests: frames in at the receive side, each with
// the next sequence, and what it published for that frame read back as data objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "qo_devices_wrapper.h"
#include "qo_system.h"

namespace unitdata {

class Rig : public bridgetest::BridgeFixture {
public:
    // The documents published while this frame was handled.
    std::vector<std::string> frame(int type, const std::vector<uint8_t>& payload);
    // The documents published while the broker document was handled.
    std::vector<std::string> doc(const std::string& json);

private:
    int sequence_ = 0;
};

// The system node of a published document (empty when it has none); devices likewise.
QoSystem systemOf(const std::string& text);
QoDevicesWrapper devicesOf(const std::string& text);

// Little-endian bytes of a value.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);

}  // namespace unitdata
