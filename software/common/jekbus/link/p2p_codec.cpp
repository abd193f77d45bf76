/*
 * Gives the board link its payload checksum and its framing: stuffing removes every zero from a
 * frame so that 0x00 can mark its end, and unstuffing restores them. The CRC runs over a table
 * filled once at start-up. The functions keep no state between calls.
 */
#include "p2p_codec.h"

#include <array>

namespace {

// Entry n is n after eight CRC steps, low bit first, 0xA001 being 0x8005 with its bits reversed.
// For n = 0x80, seven shifts leave 1 and the eighth gives 0xA001.
std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        uint16_t crc = (uint16_t)n;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        table[n] = crc;
    }
    return table;
}

const std::array<uint16_t, 256> kCrcTable = makeTable();

}  // namespace

uint16_t calc_CRC16(const uint8_t* data, size_t length) {
    if (length == 0) return 0;  // an empty payload carries CRC bytes 0x0000
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) crc = (uint16_t)((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Each code byte is filled in only when its block ends, as it holds the distance to the next zero.
// Thus 11 00 22 becomes 02 11 02 22 00: five bytes, length + 2.
int p2p_cobs_encode(const uint8_t* in, int length, uint8_t* out) {
    if (length < 0 || length > 254) return -1;
    int code = 0;  // where the current block's code byte goes
    int at = 1;
    uint8_t count = 1;
    for (int i = 0; i < length; ++i) {
        if (in[i] == 0) {
            out[code] = count;
            code = at++;
            count = 1;
        } else {
            out[at++] = in[i];
            ++count;
            // 254 non-zero bytes fill a block; a frame is at most 254 bytes, so no block follows.
            if (count == 0xFF && i + 1 < length) {
                out[code] = count;
                code = at++;
                count = 1;
            }
        }
    }
    out[code] = count;
    out[at++] = 0x00;
    return at;
}

int p2p_cobs_decode(const uint8_t* in, int length, uint8_t* out, int capacity) {
    int written = 0;
    int i = 0;
    while (i < length) {
        const int code = in[i];
        if (code == 0 || i + code > length) return -1;
        if (written + code - 1 > capacity) return -1;
        for (int k = 1; k < code; ++k) out[written++] = in[i + k];
        i += code;
        // A block stands for a zero after it unless it is full (0xFF) or the last, so 02 11 02 22
        // gives 11 00 22.
        if (code < 0xFF && i < length) {
            if (written >= capacity) return -1;
            out[written++] = 0;
        }
    }
    return written;
}

std::string p2p_hex_trace(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
        text += ' ';
    }
    return text;
}
