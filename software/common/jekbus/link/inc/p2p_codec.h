// Byte stuffing (COBS) and CRC-16/MODBUS of the board link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-16/MODBUS (reflected 0x8005, start 0xFFFF, no final xor) over `length` bytes; 0 for none.
uint16_t calc_CRC16(const uint8_t* data, size_t length);

// Stuffs `length` bytes (at most 254) into `out`, which must hold length + 2 bytes, and ends
// it with the 0x00 delimiter. Returns the bytes written (length + 2), or -1 when too long.
int p2p_cobs_encode(const uint8_t* in, int length, uint8_t* out);

// Unstuffs the `length` raw bytes before a delimiter into `out` (capacity bytes). Returns the
// decoded length, or -1 when a code byte runs past the bytes received, a code byte is 0 or
// the result does not fit: such a string is no frame.
int p2p_cobs_decode(const uint8_t* in, int length, uint8_t* out, int capacity);

// Bytes as lowercase two-digit hexadecimal, each followed by a blank, for the debug trace.
std::string p2p_hex_trace(const uint8_t* data, size_t length);
