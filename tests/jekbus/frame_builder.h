// A board frame for the decoders' tests, written out field by field from its type byte. The
// buffer is always a whole frame (254 bytes, as the link hands it on): the bytes that arrived
// are zero but for the fields set, the rest hold a filler, so a decoder that reads past
// `received` finds 0xEE instead of zeros. Fields set past the end stand for what a longer
// frame would have held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_frame_records.h"

namespace frametest {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes bytes = Bytes(254, 0xEE);
    int received = 0;

    // A frame of `type` of which `size` bytes arrived.
    explicit Frame(uint8_t type, int size) : received(size) {
        for (int i = 0; i < size; ++i) bytes[(size_t)i] = 0;
        bytes[0] = type;
    }
    Frame& u8(int at, uint8_t value) {
        bytes[(size_t)at] = value;
        return *this;
    }
    Frame& le16(int at, uint16_t value) { return u8(at, (uint8_t)value).u8(at + 1, (uint8_t)(value >> 8)); }
    Frame& le32(int at, uint32_t value) { return le16(at, (uint16_t)value).le16(at + 2, (uint16_t)(value >> 16)); }
    // `values` from byte `at` on, as they stand.
    Frame& put(int at, const Bytes& values) {
        for (size_t i = 0; i < values.size(); ++i) bytes[(size_t)at + i] = values[i];
        return *this;
    }
    Frame& text(int at, const std::string& value) { return put(at, Bytes(value.begin(), value.end())); }
    // The same frame of which only `size` bytes arrived.
    Frame cut(int size) const {
        Frame f = *this;
        f.received = size;
        return f;
    }
};

// Runs a decoder over the bytes of `f` that arrived.
template <typename Record, typename Decode>
FrameDecode run(Decode decode, const Frame& f, Record& out) {
    return decode(f.bytes.data(), f.received, out);
}

}  // namespace frametest
