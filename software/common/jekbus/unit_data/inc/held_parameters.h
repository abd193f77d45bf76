// A received frame as the unit-data handlers read it: every read is bounded by the bytes
// that really arrived (the buffer behind them holds nothing meaningful), and a frame found
// shorter than its layout is logged once. Positions count from the frame's type byte.
#pragma once

#include <cstdint>
#include <string>

#include "p2p_frame.h"

class QoDeviceParameters;
class QoDeviceParametersWrapper;

class UnitFrame {
public:
    explicit UnitFrame(const p2p_if_msg* message);

    int received() const { return received_; }
    bool has(int position, int width) const { return position >= 0 && width >= 0 && position + width <= received_; }
    // The bytes from position on; call only after has().
    const uint8_t* at(int position) const { return bytes_ + position; }
    uint8_t byte(int position) const { return has(position, 1) ? bytes_[position] : 0; }
    uint16_t u16(int position) const {
        return has(position, 2) ? (uint16_t)(bytes_[position] | (bytes_[position + 1] << 8)) : 0;
    }
    // Up to `width` bytes from position, ending at the first NUL or the frame's end.
    std::string text(int position, int width) const;

    // One log line per frame: its type, the bytes received and the bytes its layout needs.
    void short_frame(int needed) const;

private:
    const uint8_t* bytes_;
    int received_;
    mutable bool logged_ = false;
};

// The first held entry whose parameter has a valid pid equal to `pid`, or null.
QoDeviceParameters* find_held_parameter(const QoDeviceParametersWrapper* held, int pid);
// Appends to `out` an entry with the held entry's id and a copy of its whole parameter.
void append_parameter_copy(QoDeviceParametersWrapper& out, const QoDeviceParameters& held);
