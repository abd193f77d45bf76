/*
 * Folds bytes into a running CRC, so data may come in pieces.
 */
#include "qo_crc32.h"

uint32_t QO_CRC_Calc(uint32_t crc, const uint8_t* data, uint32_t length, const uint32_t table[256]) {
    for (uint32_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}
