// The decoders of the parameter and configuration frames from byte tables: each frame
// written out from its type byte, the record or the refusal expected of it. The bytes behind
// those that arrived are filled with a marker, so a decoder that reads past the frame shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_param_records.h"
#include "frame_builder.h"

namespace {

using frametest::Bytes;
using frametest::Frame;
using frametest::run;

// A transaction answer of `sub` with field offset F at byte 18 and the value from byte 19.
Frame single(uint8_t sub, int size, uint8_t offset, const Bytes& value = {}) {
    return Frame(eTRANSACTION, size).u8(9, sub).u8(18, offset).put(19, value);
}

// Configuration parameter: 19 bytes carry the field offset; the value bytes its field is
// read by must follow (the port blocks from offset 28, six fields a port).
TEST(ParamDecoders, ConfigParamNeedsTheValueItsFieldReads) {
    struct Case {
        const char* name;
        Frame frame;
        FrameDecode result;
    } cases[] = {
        {"offset missing", single(0, 18, 28), FrameDecode::kCutShort},
        {"port 0 enabled, one byte", single(0, 20, 28, {1}), FrameDecode::kRecord},
        {"port 0 enabled, no value", single(0, 19, 28), FrameDecode::kCutShort},
        {"port 0 address, two bytes", single(0, 21, 30, {0x2C, 0x01}), FrameDecode::kRecord},
        {"port 0 address, one byte", single(0, 20, 30, {0x2C}), FrameDecode::kCutShort},
        {"port 0 name letter alone", single(0, 20, 32, {'C'}), FrameDecode::kRecord},
        {"port 0 field 5 reads nothing", single(0, 19, 33), FrameDecode::kRecord},
        {"port 1 enabled, no value", single(0, 19, 34), FrameDecode::kCutShort},
        {"IP address, four bytes", single(0, 23, 8, {1, 0, 168, 192}), FrameDecode::kRecord},
        {"IP address, three bytes", single(0, 22, 8, {1, 0, 168}), FrameDecode::kCutShort},
        {"Primary EV, two bytes", single(0, 21, 1, {3, 2}), FrameDecode::kRecord},
        {"Primary EV, one byte", single(0, 20, 1, {3}), FrameDecode::kCutShort},
        {"system name, one byte", single(0, 20, 18, {'N'}), FrameDecode::kRecord},
        {"system name, none", single(0, 19, 18), FrameDecode::kCutShort},
        {"Unit Records, no parameter", single(0, 19, 17), FrameDecode::kRecord},
        {"offset without a row", single(0, 19, 2), FrameDecode::kRecord},
    };
    for (const Case& c : cases) {
        ConfigParamRecord record;
        EXPECT_EQ(run(decode_config_param, c.frame, record), c.result) << c.name;
    }
}

TEST(ParamDecoders, ConfigParamRecord) {
    // Record length 7, the IP address row, its value last octet first; bytes after the
    // frame's end read as 0.
    ConfigParamRecord record;
    ASSERT_EQ(run(decode_config_param, single(0, 23, 8, {1, 0, 168, 192}).put(16, {7, 0}), record),
              FrameDecode::kRecord);
    EXPECT_EQ(record.recordLength, 7);
    EXPECT_EQ(record.fieldOffset, 8);
    EXPECT_EQ(configParamTable[record.row].pid, 1038);
    EXPECT_EQ(Bytes(record.value, record.value + 5), (Bytes{1, 0, 168, 192, 0}));
    // A whole value of 20 bytes: the system name, read no further than byte 38.
    Frame name = single(0, 40, 18, {'C', 'o', 'l', 'd', ' ', 'R', 'o', 'o', 'm', ' ', 'N', 'o', 'r', 't', 'h', '-',
                                    'W', 'e', 's', 't', 'X'});
    ASSERT_EQ(run(decode_config_param, name, record), FrameDecode::kRecord);
    EXPECT_EQ(std::string(record.value, record.value + kConfigValueBytes), "Cold Room North-West");
    EXPECT_EQ(configParamTable[record.row].fieldOffset, 18);
    // An offset no row carries selects the end row.
    ASSERT_EQ(run(decode_config_param, single(0, 19, 2), record), FrameDecode::kRecord);
    EXPECT_EQ(configParamTable[record.row].fieldOffset, -1);
}

TEST(ParamDecoders, GlobalSingleParam) {
    struct Case {
        const char* name;
        Frame frame;
        FrameDecode result;
        int pid;  // of the row selected
        const char* text;
        uint8_t firstByte;
    } cases[] = {
        // Date/Time: four bytes of seconds since 2001-01-01.
        {"date and time 0", single(2, 23, 0, {0, 0, 0, 0}), FrameDecode::kRecord, -1, "978307200", 0},
        {"date and time cut", single(2, 22, 0, {0, 0, 0}), FrameDecode::kCutShort, 0, "", 0},
        {"set point 35.0", single(2, 21, 7, {0x30, 0x02}), FrameDecode::kRecord, 1024, "35.000000", 0x30},
        {"set point 35.1", single(2, 21, 7, {0x31, 0x02}), FrameDecode::kRecord, 1024, "35.099998", 0x31},
        {"set point cut", single(2, 20, 7, {0x30}), FrameDecode::kCutShort, 0, "", 0},
        {"product load time", single(2, 21, 10, {5, 0}), FrameDecode::kRecord, 1027, "5", 5},
        {"UTC offset -300", single(2, 21, 42, {0xD4, 0xFE}), FrameDecode::kRecord, -1, "-300", 0xD4},
        {"offset missing", single(2, 18, 7), FrameDecode::kCutShort, 0, "", 0},
    };
    for (const Case& c : cases) {
        GlobalSingleParamRecord record;
        ASSERT_EQ(run(decode_global_single_param, c.frame, record), c.result) << c.name;
        if (c.result != FrameDecode::kRecord) continue;
        EXPECT_EQ(globalParamTable[record.row].pid, c.pid) << c.name;
        EXPECT_EQ(record.text, c.text) << c.name;
        EXPECT_EQ(record.firstByte, c.firstByte) << c.name;
    }
    // Field offset 2 has no row: the record is taken without a value.
    GlobalSingleParamRecord record;
    ASSERT_EQ(run(decode_global_single_param, single(2, 19, 2), record), FrameDecode::kRecord);
    EXPECT_EQ(globalParamTable[record.row].fieldOffset, -1);
    EXPECT_EQ(record.text, "");
}

TEST(ParamDecoders, LocalSingleParam) {
    LocalSingleParamRecord record;
    ASSERT_EQ(run(decode_local_single_param, single(3, 21, 1, {0x30, 0x02}).put(11, {3}), record),
              FrameDecode::kRecord);
    EXPECT_EQ(record.boardAddress, 3);
    EXPECT_EQ(localParamTable[record.row].pid, 2001);  // EV Superheat Set Point
    EXPECT_EQ(record.text, "35.000000");
    ASSERT_EQ(run(decode_local_single_param, single(3, 21, 2, {2, 0}).put(11, {3}), record), FrameDecode::kRecord);
    EXPECT_EQ(record.text, "2");
    // The Unit Address row and an offset without a row are taken; the handler refuses them.
    ASSERT_EQ(run(decode_local_single_param, single(3, 21, 0, {3, 0}), record), FrameDecode::kRecord);
    EXPECT_EQ(localParamTable[record.row].pid, -1);
    ASSERT_EQ(run(decode_local_single_param, single(3, 21, 40, {3, 0}), record), FrameDecode::kRecord);
    EXPECT_EQ(localParamTable[record.row].fieldOffset, -1);
    EXPECT_EQ(run(decode_local_single_param, single(3, 20, 1, {0x30}), record), FrameDecode::kCutShort);
}

TEST(ParamDecoders, GlobalExt1Param) {
    GlobalExt1ParamRecord record;
    ASSERT_EQ(run(decode_global_ext1_param, single(7, 21, 1, {0xFF, 0xFF}), record), FrameDecode::kRecord);
    EXPECT_EQ(record.value, -1);  // signed
    EXPECT_EQ(record.low, 0xFF);
    EXPECT_EQ(record.high, 0xFF);
    EXPECT_EQ(globalExt1_paramTable[record.row].pid, 1050);
    ASSERT_EQ(run(decode_global_ext1_param, single(7, 21, 3, {0x02, 0x01}), record), FrameDecode::kRecord);
    EXPECT_EQ(record.value, 258);
    EXPECT_EQ(globalExt1_paramTable[record.row].pid, 1054);
    ASSERT_EQ(run(decode_global_ext1_param, single(7, 21, 9, {1, 0}), record), FrameDecode::kRecord);
    EXPECT_EQ(globalExt1_paramTable[record.row].fieldOffset, -1);
    EXPECT_EQ(run(decode_global_ext1_param, single(7, 20, 1, {0xFF}), record), FrameDecode::kCutShort);
}

// The whole global record: the date at 8-15, the field of offset f at 8 + 2f, 104 bytes.
TEST(ParamDecoders, GlobalParamsAsFarAsTheyArrived) {
    const Frame whole = Frame(eGLOBAL_PARAMS, 104)
                            .put(8, {0x10, 0, 0, 0})
                            .put(8 + 2 * 7, {0x30, 0x02})
                            .put(8 + 2 * 42, {0xD4, 0xFE})
                            .put(102, {1, 0});
    GlobalParamsRecord record;
    ASSERT_EQ(run(decode_global_params, whole, record), FrameDecode::kRecord);
    ASSERT_EQ(record.fields.size(), 45u);
    EXPECT_FALSE(record.cut);
    EXPECT_EQ(record.fields[0].text, "978307216");
    EXPECT_EQ(record.fields[4].text, "35.000000");  // Box Temperature Set Point
    EXPECT_EQ(record.fields[39].text, "-300");      // UTC Offset
    EXPECT_EQ(record.fields[44].text, "1");         // Light Bar Enable
    struct Case {
        int received;
        size_t fields;
    } cuts[] = {{102, 44}, {103, 44}, {16, 1}, {15, 0}, {4, 0}};
    for (const Case& c : cuts) {
        Frame f = whole;
        f.received = c.received;
        GlobalParamsRecord cut;
        ASSERT_EQ(run(decode_global_params, f, cut), FrameDecode::kRecord) << c.received;
        EXPECT_EQ(cut.fields.size(), c.fields) << c.received;
        EXPECT_TRUE(cut.cut) << c.received;
        EXPECT_EQ(cut.received, c.received);
    }
}

// One unit's local record: the address at 8-9, the field of offset f at 8 + 2f, 48 bytes.
TEST(ParamDecoders, LocalParamsNeedTheAddress) {
    const Frame whole =
        Frame(eLOCAL_PARAMS, 48).put(8, {3, 0}).put(10, {0x30, 0x02}).put(12, {2, 0}).put(46, {0xFF, 0xFF});
    LocalParamsRecord record;
    ASSERT_EQ(run(decode_local_params, whole, record), FrameDecode::kRecord);
    EXPECT_EQ(record.address, "3");
    ASSERT_EQ(record.fields.size(), 20u);
    EXPECT_FALSE(record.cut);
    EXPECT_EQ(record.fields[1].text, "35.000000");
    EXPECT_EQ(record.fields[2].text, "2");
    EXPECT_EQ(record.fields[19].text, "-0.100000");  // -1 sixteenth, to a tenth
    Frame f = whole;
    f.received = 14;  // the address and two fields
    LocalParamsRecord cut;
    ASSERT_EQ(run(decode_local_params, f, cut), FrameDecode::kRecord);
    EXPECT_EQ(cut.fields.size(), 3u);
    EXPECT_TRUE(cut.cut);
    f.received = 10;
    LocalParamsRecord bare;
    ASSERT_EQ(run(decode_local_params, f, bare), FrameDecode::kRecord);
    EXPECT_EQ(bare.fields.size(), 1u);
    f.received = 9;  // not even the address
    EXPECT_EQ(run(decode_local_params, f, bare), FrameDecode::kCutShort);
}

// The configuration map: the words from byte 8, the units' records from byte 64.
Frame configMap(int size, uint8_t count) { return Frame(eCONFIG_MAP, size).u8(42, count); }

TEST(ParamDecoders, ConfigMapWhole) {
    const Frame f = configMap(64 + 12 * 2, 2)
                        .put(10, {4})
                        .put(13, {1})
                        .put(14, {0x2C, 0x01})
                        .put(16, {0, 0})
                        .put(18, {7, 0})
                        .put(20, {2, 0})
                        .put(22, {1, 0})
                        .put(24, {1, 0, 168, 192})
                        .put(28, {0, 255, 255, 255})
                        .put(32, {254, 0, 168, 192})
                        .put(36, {8, 8, 8, 8})
                        .put(40, {1})
                        .put(44, {'S', 't', 'o', 'r', 'e', ' ', '1', 0, 'x'})
                        .put(64, {1, 0, 0x40, 0, 17, 0, 0, 0, 'C', '1', '2', 'Z'})
                        .put(76, {0, 0, 0, 0, 247, 0, 0, 0, 'X', '7', 0, 0});
    ConfigMapRecord map;
    ASSERT_EQ(run(decode_config_map, f, map), FrameDecode::kRecord);
    EXPECT_EQ(map.evAddress, 4);
    EXPECT_EQ(map.sensor, 1);
    EXPECT_EQ(map.condenser, 300);
    EXPECT_EQ(map.bacnet, 0);
    EXPECT_TRUE(map.modbusSelected);
    EXPECT_EQ(map.modbus, 7);
    EXPECT_EQ(map.baud, 2);
    EXPECT_EQ(map.parity, 1);
    EXPECT_EQ(map.ip, "192.168.0.1");
    EXPECT_EQ(map.mask, "255.255.255.0");
    EXPECT_EQ(map.gateway, "192.168.0.254");
    EXPECT_EQ(map.dns, "8.8.8.8");
    EXPECT_EQ(map.mode, 1);
    EXPECT_EQ(map.count, 2);
    EXPECT_EQ(map.name, "Store 1");
    EXPECT_EQ(map.shortOf, 0);
    ASSERT_EQ(map.units.size(), 2u);
    EXPECT_TRUE(map.units[0].enabled);
    EXPECT_TRUE(map.units[0].integrationCard);
    EXPECT_EQ(map.units[0].address, 17);
    EXPECT_EQ(map.units[0].typeLetter, 'C');
    EXPECT_EQ(map.units[0].suffix, "12");  // offset 11 is not part of the name
    EXPECT_FALSE(map.units[1].enabled);
    EXPECT_FALSE(map.units[1].integrationCard);
    EXPECT_EQ(map.units[1].address, 247);
    EXPECT_EQ(map.units[1].suffix, "7");
}

TEST(ParamDecoders, ConfigMapBacnetSelected) {
    // A BACnet address: the Modbus address is 0 without reading bytes 18-19, and no parity.
    ConfigMapRecord map;
    const Frame f = configMap(64, 0).put(16, {5, 0}).put(18, {7, 0}).put(20, {3, 0}).put(22, {1, 0});
    ASSERT_EQ(run(decode_config_map, f, map), FrameDecode::kRecord);
    EXPECT_EQ(map.bacnet, 5);
    EXPECT_FALSE(map.modbusSelected);
    EXPECT_EQ(map.modbus, 0);
    EXPECT_EQ(map.baud, 3);
    EXPECT_FALSE(map.parity.has_value());
    EXPECT_TRUE(map.units.empty());
}

TEST(ParamDecoders, ConfigMapAsFarAsItArrived) {
    struct Case {
        const char* name;
        Frame frame;
        size_t units;
        int shortOf;
        bool haveName, haveCount, haveMode, haveBacnet, haveEv;
    } cases[] = {
        {"third unit cut", configMap(64 + 12 * 2 + 5, 3), 2, 64 + 12 * 3, true, true, true, true, true},
        {"count above 8", configMap(64, 9), 0, 0, true, true, true, true, true},
        {"count 0", configMap(64 + 12, 0), 0, 0, true, true, true, true, true},
        {"name cut", configMap(63, 2), 0, 64, false, true, true, true, true},
        {"count cut", configMap(42, 2), 0, 64, false, false, true, true, true},
        {"mode cut", configMap(40, 2), 0, 64, false, false, false, true, true},
        {"BACnet cut", configMap(17, 2), 0, 64, false, false, false, false, true},
        {"sensor cut", configMap(13, 2), 0, 64, false, false, false, false, false},
        {"no payload", configMap(4, 2), 0, 64, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        ConfigMapRecord map;
        ASSERT_EQ(run(decode_config_map, c.frame, map), FrameDecode::kRecord) << c.name;
        EXPECT_EQ(map.units.size(), c.units) << c.name;
        EXPECT_EQ(map.shortOf, c.shortOf) << c.name;
        EXPECT_EQ(map.name.has_value(), c.haveName) << c.name;
        EXPECT_EQ(map.count.has_value(), c.haveCount) << c.name;
        EXPECT_EQ(map.mode.has_value(), c.haveMode) << c.name;
        EXPECT_EQ(map.bacnet.has_value(), c.haveBacnet) << c.name;
        EXPECT_EQ(map.evAddress.has_value(), c.haveEv) << c.name;
        EXPECT_EQ(map.received, c.frame.received) << c.name;
    }
    // Without the BACnet address nothing of the external bus is read.
    ConfigMapRecord map;
    ASSERT_EQ(run(decode_config_map, configMap(17, 0), map), FrameDecode::kRecord);
    EXPECT_FALSE(map.modbus.has_value());
    EXPECT_FALSE(map.baud.has_value());
    EXPECT_FALSE(map.parity.has_value());
    EXPECT_EQ(map.condenser, 0);
}

}  // namespace
