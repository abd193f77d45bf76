// The reflected table-driven CRC-32 step (polynomial 0x04C11DB7, reflected 0xEDB88320).
#pragma once

#include <cstdint>

struct QoCrc32Table {
    uint32_t words[256];
};

// The standard 256-entry table: entry i is the CRC of byte i processed bit by bit.
constexpr QoCrc32Table qo_crc32_make_table() {
    QoCrc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table.words[i] = crc;
    }
    return table;
}

inline constexpr QoCrc32Table kQoCrc32Table = qo_crc32_make_table();
static_assert(kQoCrc32Table.words[1] == 0x77073096u && kQoCrc32Table.words[255] == 0x2D02EF8Du,
              "reflected CRC-32 table");

// The table used with QO_CRC_Calc by the EEPROM record check.
inline constexpr const uint32_t (&QO_CRC32_TABLE_04C11DB7)[256] = kQoCrc32Table.words;

// Continues a CRC over `length` bytes: crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8) per byte.
// No initial or final inversion of its own; length 0 returns crc unchanged.
uint32_t QO_CRC_Calc(uint32_t crc, const uint8_t* data, uint32_t length, const uint32_t table[256]);
