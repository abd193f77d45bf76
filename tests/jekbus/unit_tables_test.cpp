// The parameter tables and the conversions between a board field's bytes and its value text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit_param_tables.h"

namespace {

// These tests pin down how a board field's raw bytes become value text and how typed text becomes
// a board value again, together with the rounding, pressure and relay-bit helpers beside them. The
// first two tests feed tables of cases through convert32_To_string and convert_string_To_jek_type,
// selecting the conversion by its numeric data type. The last test walks the parameter tables to
// their end rows and checks the row counts and byte positions that the record layout depends on.
struct ToText {
    int type;
    std::vector<uint8_t> bytes;
    const char* text;
};

TEST(UnitTables, BoardBytesToText) {
    // Bytes are little-endian. Types 10 and 11 count sixteenths and are then rounded to tenths:
    // 0x0231 is 561, 561 / 16 = 35.0625, shown as 35.099998 in single precision. Type 12 turns
    // minutes into seconds, 0x0168 = 360 giving 21600. Type 13 adds 978307200, the Unix time of
    // 2001-01-01 UTC, and reads four bytes only, so the trailing 9s change nothing. Types 0, 9 and
    // 17 give "0" whatever the bytes.
    const ToText cases[] = {
        {11, {0x30, 0x02}, "35.000000"},
        {11, {0x31, 0x02}, "35.099998"},
        {11, {0x34, 0x02}, "35.299999"},
        {11, {0x38, 0x02}, "35.500000"},
        {11, {0xFF, 0xFF}, "-0.100000"},
        {11, {0xFF, 0x7F}, "2047.900024"},
        {10, {0x31, 0x02}, "35.099998"},
        {1, {0xFE, 0xFF}, "-2"},
        {2, {0xFF, 0xFF}, "-1"},
        {3, {0xFE, 0xFF}, "254"},
        {12, {0x68, 0x01}, "21600"},
        {13, {0, 0, 0, 0, 9, 9, 9, 9}, "978307200"},
        {13, {0xFF, 0xFF, 0xFF, 0xFF}, "978307199"},
        {14, {10, 0, 168, 192}, "192.168.0.10"},
        {0, {0x12, 0x34}, "0"},
        {9, {0x12, 0x34}, "0"},
        {17, {0x12, 0x34}, "0"},
    };
    for (const ToText& c : cases) {
        std::vector<uint8_t> field = c.bytes;
        // Short rows are padded with zeros to eight bytes, so a conversion that reads more than
        // the row lists stays inside the buffer.
        field.resize(8, 0);
        EXPECT_EQ(convert32_To_string((QO_DATATYPES)c.type, field.data()), c.text) << "type " << c.type;
    }
    std::string ip;
    // The address is stored last part first, so 192 sits in the fourth byte.
    const uint8_t address[4] = {10, 0, 168, 192};
    convert_bytes_to_ipformat(address, ip);
    EXPECT_EQ(ip, "192.168.0.10");
    const uint8_t zero[4] = {};
    convert_bytes_to_ipformat(zero, ip);
    EXPECT_EQ(ip, "0.0.0.0");
}

TEST(UnitTables, TextToBoardValue) {
    // Fractions are cut, not rounded, on the way to the board: 35.1 * 16 = 561.6 becomes 561, and
    // 59 seconds become 0 minutes. Results keep their low 16 bits, so 65537 gives 1 and 4096 * 16
    // = 65536 gives 0. A type 13 time before 2001 gives 0.
    struct Case {
        int type;
        const char* text;
        uint32_t value;
    } cases[] = {
        {11, "35.1", 0x0231}, {11, "-0.1", 0xFFFF}, {11, "35.9", 574},   {10, "35.1", 561},
        {12, "3600", 60},     {12, "59", 0},        {13, "12", 0},       {1, "12abc", 12},
        {1, "65537", 1},      {1, "-2", 0xFFFE},    {1, "  +7", 7},      {11, "4096", 0},
    };
    for (const Case& c : cases) {
        // The odd starting value shows that a successful conversion really wrote its result, even
        // when that result is 0.
        uint32_t value = 0xDEAD;
        EXPECT_TRUE(convert_string_To_jek_type((QO_DATATYPES)c.type, c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << "type " << c.type << " text " << c.text;
    }
    // No leading integer, or one outside 32 bits: no board value at all.
    for (const char* text : {"", "abc", ".5", "-.5", "99999999999", "  "}) {
        for (int type : {1, 11, 13}) {
            uint32_t value = 0xDEAD;
            EXPECT_FALSE(convert_string_To_jek_type((QO_DATATYPES)type, text, value)) << text;
            // A refused text must leave the caller's value untouched.
            EXPECT_EQ(value, 0xDEADu);
        }
    }
    uint32_t value = 0xDEAD;
    // This text does begin with an integer, but 1e39 is beyond the single-precision maximum of
    // about 3.4e38 and is refused as well.
    EXPECT_FALSE(convert_string_To_jek_type(QO_DT_FIXED4, "1e39", value));
}

TEST(UnitTables, RoundingAndPressure) {
    EXPECT_FLOAT_EQ(approx(35.25f, 0.1f), 35.3f);
    EXPECT_FLOAT_EQ(approx(35.125f, 0.1f), 35.1f);
    EXPECT_NEAR(approx(-0.0625f, 0.1f), -0.1f, 1e-6);  // single precision: -0.099999964
    // -0.011 / 0.004 is -2.75, and the result is -2 steps, not the nearest -3.
    EXPECT_FLOAT_EQ(round2Multiple(-0.011f, 0.004f), -0.008f);
    // Raw pressure is in 1/65536 psi. Gauge pressure takes off the atmosphere: 20 - 14.7 = 5.3.
    EXPECT_FLOAT_EQ(fmt_pressure(QO_PRESSURE_PSIG, 20 * 65536), 5.3f);
    EXPECT_EQ(fmt_pressure(QO_PRESSURE_PSIA, 20 * 65536 + 1), (float)((20 * 65536 + 1) / 65536.0));
    // An unknown unit gives the same plain division by 65536 as PSIA, without rounding.
    EXPECT_EQ(fmt_pressure((ENUM_PRESSURE_UNITS)7, 3 * 65536 + 5), (float)((3 * 65536 + 5) / 65536.0));
    EXPECT_FLOAT_EQ(fmt_pressure(QO_PRESSURE_PA, 65536), 6894.8f);
    // 100 psi is about 6.8948 bar, which lands on 6.896, a multiple of 0.004.
    EXPECT_FLOAT_EQ(fmt_pressure(QO_PRESSURE_BAR, 100 * 65536), 6.896f);
}

TEST(UnitTables, RelayConverters) {
    EXPECT_EQ(convertToRelayOprModeEnum(0xAB001000u), 1);
    EXPECT_EQ(convertToRelayOprModeEnum(0x00002000u), 2);
    // Only bits 12 to 15 count, and they are compared as a whole: 3 is neither mode 1 nor mode 2,
    // so it gives 0.
    EXPECT_EQ(convertToRelayOprModeEnum(0x00003000u), 0);
    EXPECT_EQ(convertToExvEnum(0x80), 0);
    EXPECT_EQ(convertToExvEnum(0x7F), 2);
    EXPECT_EQ(convertToFanEnum(0x10), 0);
    EXPECT_EQ(convertToFanEnum(0xEF), 1);
    // The order matters: each converter's index is the bit it tests. A set bit gives 0 and a clear
    // one 1, whatever the other bits hold.
    int (*const bits[])(uint8_t) = {convertToAlarmEnum,  convertToSolenoidEnum, convertToTwoSpeedEnum,
                                    convertToDefrostEnum, convertToFanEnum,      convertToSpareEnum,
                                    convertToCompressorEnum};
    for (int bit = 0; bit < 7; ++bit) {
        EXPECT_EQ(bits[bit]((uint8_t)(1 << bit)), 0) << bit;
        EXPECT_EQ(bits[bit]((uint8_t)~(1 << bit)), 1) << bit;
    }
}

TEST(UnitTables, WalksStopAtTheEndRow) {
    int rows = 0;
    while (globalParamTable[rows].fieldOffset != -1) ++rows;
    EXPECT_EQ(rows, 45);
    EXPECT_STREQ(globalParamTable[44].name, "Light Bar Enable");
    EXPECT_EQ(globalParamTable[rows].dataType, 17);
    // The record's layout: "Defrost Type" at frame byte 16, "Light Bar Enable" at 102.
    EXPECT_EQ(8 + globalParamPosition(1), 16);
    EXPECT_EQ(8 + globalParamPosition(44), 102);
    // The index of the end row gives the position just past the last field, so the fields take 96
    // bytes after the first 8.
    EXPECT_EQ(8 + globalParamPosition(45), 104);
    // These twelve rows must stay consecutive in offset and pid, 20 to 31 and 1006 to 1017.
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(globalParamTable[17 + k].fieldOffset, 20 + k);
        EXPECT_EQ(globalParamTable[17 + k].pid, 1006 + k);
        EXPECT_EQ(globalParamTable[17 + k].dataType, 12);
    }
    rows = 0;
    while (globalExt1_paramTable[rows].fieldOffset != -1) ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(globalExt1_paramTable[2].id(), 53);
    rows = 0;
    while (localParamTable[rows].fieldOffset != -1) ++rows;
    EXPECT_EQ(rows, 20);
    rows = 0;
    while (configParamTable[rows].fieldOffset != -1) ++rows;
    EXPECT_EQ(rows, 13);
    EXPECT_EQ(configParamTable[4].mirrorPid, 1052);
    int position = 0;
    // The sensor rows are walked by count, and their widths must add up to 56 bytes.
    for (int r = 0; r < kLocalSensorRows; ++r) position += localSensorTable[r].width;
    EXPECT_EQ(position, 56);
}

}  // namespace
