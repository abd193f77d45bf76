/*
 * Checks the table-driven CRC-32 against two independent references, a bitwise calculation for the
 * table and zlib for whole buffers. It then checks chaining: the running value goes in and comes
 * out without inversion, so one buffer may be fed in pieces.
 */
#include "qo_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(QoCrcCalc, TableIsTheStandardReflectedTable) {
    // Every entry against the bit-by-bit definition, computed independently here.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        ASSERT_EQ(QO_CRC32_TABLE_04C11DB7[i], crc) << i;
    }
}

TEST(QoCrcCalc, IsTheComplementOfZlibCrc32WhenStartedAtAllOnes) {
    std::mt19937 random(7);
    for (size_t length : {0u, 1u, 3u, 222u, 4096u}) {
        std::vector<uint8_t> data(length);
        for (auto& byte : data) byte = (uint8_t)random();
        uint32_t ours = QO_CRC_Calc(0xFFFFFFFFu, data.data(), (uint32_t)length, QO_CRC32_TABLE_04C11DB7);
        uint32_t zlib = (uint32_t)crc32(0, data.data(), (uInt)length);
        // zlib inverts the value on entry and on exit. For length 0 it gives 0 while ours stays
        // 0xFFFFFFFF.
        EXPECT_EQ(ours, ~zlib) << length;
    }
}

TEST(QoCrcCalc, ContinuesFromTheGivenValueAndLeavesItForEmptyInput) {
    const uint8_t text[] = {'a', 'b', 'c'};
    EXPECT_EQ(QO_CRC_Calc(0x12345678u, text, 0, QO_CRC32_TABLE_04C11DB7), 0x12345678u);
    uint32_t whole = QO_CRC_Calc(0xFFFFFFFFu, text, 3, QO_CRC32_TABLE_04C11DB7);
    uint32_t split = QO_CRC_Calc(QO_CRC_Calc(0xFFFFFFFFu, text, 1, QO_CRC32_TABLE_04C11DB7), text + 1, 2,
                                 QO_CRC32_TABLE_04C11DB7);
    EXPECT_EQ(whole, 0xCADBBE3Du);
    EXPECT_EQ(split, whole);
}

}  // namespace
