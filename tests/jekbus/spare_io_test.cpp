// Spare I/O on the bridge in process: the conversions both ways, the register table written
// to a board and read back, the primary spare I/O and the humidity reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "qo_json.h"
#include "qo_primary_spare_io_wrapper.h"
#include "qo_spare_io_wrapper.h"
#include "unit_data_rig.h"

namespace {

using bridgetest::hexBytes;

// ---- conversions

struct ToBoard {
    // Picks the conversion in toBoard(), and names no struct member: "status" and "type" are a
    // threshold's, while "active" and "port" are the spare I/O's own.
    const char* field;
    const char* text;
    int board;
};

// Kept apart from ToBoard because the conversions are no inverses: "ntc10kohm" is written as 1,
// but a 1 from the board reads as "kelvantahumiditysensor".
struct FromBoard {
    const char* field;
    int board;
    const char* text;
};

// Takes the path a written setting takes: the JSON text is hashed to its enumerator, then
// converted to the register value. A field name missing here gives -1, which no row expects, so a
// mistyped row fails instead of passing unseen.
int toBoard(const std::string& field, const char* text) {
    if (field == "active") return spareio_status_to_board(QoSpareIO::hashSpareIOActiveStatus(text));
    if (field == "port") return spareio_port_to_board(QoSpareIO::hashSpareIOPort(text));
    if (field == "sensorType") return spareio_sensor_type_to_board(QoSensorDefinition::hashSensorType(text));
    if (field == "function") return spareio_function_to_board(QoSensorFunction::hashFunction(text));
    if (field == "status") return spareio_threshold_status_to_board(QoSensorThreshold::hashStatus(text));
    if (field == "type") return spareio_threshold_type_to_board(QoSensorThreshold::hashType(text));
    if (field == "units") return spareio_threshold_units_to_board(QoSensorThreshold::hashUnits(text));
    if (field == "action") return spareio_threshold_action_to_board(QoSensorThreshold::hashAction(text));
    return -1;
}

// The way back: the register value becomes an enumerator and then its JSON text. The value is
// narrowed to 16 bits first, the width of a board register. An unknown field gives "?", which no
// row expects.
std::string fromBoard(const std::string& field, int value) {
    const uint16_t v = (uint16_t)value;
    if (field == "active") return QoSpareIO::getSpareIOActiveStatusStr(spareio_status_from_board(v));
    if (field == "port") return QoSpareIO::getSpareIOPortStr(spareio_port_from_board(v));
    if (field == "sensorType") return QoSensorDefinition::getSensorTypeStr(spareio_sensor_type_from_board(v));
    if (field == "function") return QoSensorFunction::getFunctionStr(spareio_function_from_board(v));
    if (field == "status") return QoSensorThreshold::getStatusStr(spareio_threshold_status_from_board(v));
    if (field == "type") return QoSensorThreshold::getTypeStr(spareio_threshold_type_from_board(v));
    if (field == "units") return QoSensorThreshold::getUnitsStr(spareio_threshold_units_from_board(v));
    if (field == "action") return QoSensorThreshold::getActionStr(spareio_threshold_action_from_board(v));
    return "?";
}

TEST(SpareIoConversions, BothWays) {
    // Several texts share one board value: "deleted" and "disabled" both write 0, and three sensor
    // types write 1. "error" writes 0 wherever it is listed. A port holds its number in the high
    // byte and 1 in the low byte for the _Di form, so "ai8_Di" is 0x201.
    const ToBoard written[] = {
        {"active", "enabled", 1},         {"active", "deleted", 0},         {"active", "disabled", 0},
        {"port", "ai7", 0x100},           {"port", "ai7_Di", 0x101},        {"port", "ai8", 0x200},
        {"port", "ai8_Di", 0x201},        {"port", "ao3", 0x300},           {"port", "do4", 0x400},
        {"port", "none", 0},              {"port", "error", 0},             {"sensorType", "generic0to10", 2},
        {"sensorType", "generic4to20mA", 4}, {"sensorType", "ntc10kohm", 1}, {"sensorType", "dryContact10mA", 1},
        {"sensorType", "odc10mA", 1},     {"sensorType", "error", 0},       {"function", "humiditySensor", 1},
        {"function", "serviceSwitch", 10}, {"function", "none", 0},         {"function", "error", 0},
        {"status", "enabled", 1},         {"status", "disabled", 0},        {"type", "Min", 2},
        {"type", "Max", 1},               {"type", "none", 0},              {"units", "percentage", 1},
        {"units", "centigrade", 0},       {"action", "genErr1", 1},         {"action", "genErr2", 2},
        {"action", "genErr3", 0},
    };
    for (const ToBoard& row : written)
        EXPECT_EQ(toBoard(row.field, row.text), row.board) << row.field << " " << row.text;

    // Values outside the known ones matter here. A status counts as enabled for 5 as well as 1,
    // while port 0x202, sensor type 5 and function 11 fall back to "none". Action 0 reads as
    // "unknown", although "genErr3" is written as 0.
    const FromBoard read[] = {
        {"active", 0, "disabled"},     {"active", 5, "enabled"},        {"port", 0x201, "ai8_Di"},
        {"port", 0x202, "none"},       {"port", 0x400, "do4"},          {"port", 0, "none"},
        {"sensorType", 1, "kelvantahumiditysensor"}, {"sensorType", 4, "generic4to20mA"},
        {"sensorType", 5, "none"},     {"function", 10, "serviceSwitch"}, {"function", 11, "none"},
        {"status", 0, "disabled"},     {"status", 5, "enabled"},        {"type", 1, "Max"},
        {"type", 2, "Min"},            {"type", 3, "none"},             {"units", 1, "percentage"},
        {"units", 2, "none"},          {"action", 1, "genErr1"},        {"action", 2, "genErr2"},
        {"action", 0, "unknown"},
    };
    for (const FromBoard& row : read)
        EXPECT_EQ(fromBoard(row.field, row.board), row.text) << row.field << " " << row.board;
}

// ---- the register table

// A spareIOWrite (or spareIORead) list from its JSON text.
QoSpareIOWrapper spareList(const std::string& entries) {
    // The entries go under the key the wrapper is told to look for; the two names must agree or
    // the list would not be found. The parsed tree is deleted before the list is used, so callers
    // have no node to free.
    const std::string text = "{\"spareIOWrite\":[" + entries + "]}";
    JSONNODE* root = json_parse(text.c_str());
    QoSpareIOWrapper list(root, "spareIOWrite");
    json_delete(root);
    return list;
}

std::string hex(const uint8_t* bytes, int n) {
    std::string out;
    // Two digits and the terminating zero; snprintf would cut the second digit in anything
    // smaller.
    char two[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

class SpareIoTable : public ::testing::Test {
protected:
    // Runs the entries through the bridge for the board at address 1. `base` is the table to
    // compare with, or null for none; `send` says whether the changes go out as frames. The table
    // built comes back either way, so a test can look at the bytes without sending.
    STRUCT_SPARE_IO_CFG_TABLE build(const std::string& entries, STRUCT_SPARE_IO_CFG_TABLE* base, bool send) {
        QoSpareIOWrapper list = spareList(entries);
        return rig.bridge().pdo_SpareIoObj("1", &list, base, send);
    }
    unitdata::Rig rig;
};

// Sets every part of one spare I/O. The negative calibration and threshold value show how signs
// are stored, and "ai8_Di" (0x201) has two different bytes, so a swapped byte order would show.
const char kFullSpare[] =
    R"({"id":0,"spareIOActiveStatus":"enabled","spareIOPort":"ai8_Di","sensorDefinition":{"sensorType":"ntc10kohm",)"
    R"("sensorFunction":{"function":"humiditySensor"},"sensorCalibration":"-3","sensorThreshold":[{"id":0,)"
    R"("status":"enabled","type":"Min","value":"-2","units":"percentage","action":"genErr2"}]}})";

TEST_F(SpareIoTable, EveryFieldAtItsPlace) {
    // Values lie low byte first: port 0x201 is 01 02, and the threshold value -2 fills four bytes
    // as fe ff ff ff. The other fields compared here take two bytes each, which makes the 20
    // bytes: eight for the head and twelve for threshold 0.
    const STRUCT_SPARE_IO_CFG_TABLE table = build(kFullSpare, nullptr, false);
    // Spare I/O 0 from byte 4: status, port, function, sensor type, threshold 0, ... calibration at +44.
    EXPECT_EQ(hex(table.bytes + 4, 20), "0100" "0102" "0100" "0100" "0100" "0200" "feffffff" "0100" "0200");
    // Byte 48 is 4 + 44. The calibration is a signed 16-bit value, so -3 is 0xFFFD, stored as fd
    // ff.
    EXPECT_EQ(hex(table.bytes + 48, 2), "fdff");
    EXPECT_TRUE(rig.sent().empty());  // no send asked
}

TEST_F(SpareIoTable, OnlyTheChangedBlocksGoToTheBoard) {
    // Spare I/O n starts at register 0x1802 + 28 * n, so entry 2 is at 0x1802 + 56 = 0x183A.
    // Entries 0, 1 and 3 are not named and stay out of the write.
    build(R"({"id":2,"spareIOPort":"ai8_Di"})", nullptr, true);
    ASSERT_EQ(rig.sent().size(), 2u);
    // Modbus write of 56 bytes (28 registers) at 0x183A, then the read of the same registers.
    EXPECT_EQ(rig.sent()[0].type(), 0);
    // Seven bytes of Modbus head (address, function, register, count and byte count) and 56 of
    // data.
    EXPECT_EQ(rig.sent()[0].length, 63);
    EXPECT_EQ(rig.sent()[0].payloadHex().substr(0, 14), "0110183a001c38");
    // The head has its register numbers high byte first, but the data keeps the table's low byte
    // first, so port 0x201 goes out as 01 02.
    EXPECT_EQ(rig.sent()[0].payloadHex().substr(14, 8), "00000102");  // status 0, port 0x201
    EXPECT_EQ(rig.sent()[1].type(), 39);
    // Ends with the start register 0x183A and the count 0x1C (28), the same range as the write.
    EXPECT_EQ(rig.sent()[1].payloadHex(), "016c27060118" "3a001c");

    // Emptied so that the indexes below count from this build's frames.
    rig.sent().clear();
    // Entries 0 and 3 change, and one write covers the run from the first changed block to the
    // last, with the unchanged blocks 1 and 2 in between: 4 * 28 = 112 registers (0x70), 224 bytes
    // (0xE0).
    build(R"({"id":0,"spareIOActiveStatus":"enabled"},{"id":3,"spareIOPort":"do4"})", nullptr, true);
    ASSERT_EQ(rig.sent().size(), 2u);
    EXPECT_EQ(rig.sent()[0].length, 231);  // all four blocks: 224 bytes from 0x1802
    EXPECT_EQ(rig.sent()[0].payloadHex().substr(0, 14), "01101802" "0070e0");
    EXPECT_EQ(rig.sent()[1].payloadHex(), "016c27060118" "020070");
}

TEST_F(SpareIoTable, CalibrationEqualToTheBaseChangesNothing) {
    // Only makes the table to compare with; nothing is sent.
    STRUCT_SPARE_IO_CFG_TABLE base = build(R"({"id":1,"sensorDefinition":{"sensorCalibration":"-5"}})", nullptr, false);
    build(R"({"id":1,"sensorDefinition":{"sensorCalibration":"-5"}})", &base, true);
    EXPECT_TRUE(rig.sent().empty());
    // 7 differs from the base's -5, so the whole 56-byte block of spare I/O 1 goes out, not the
    // calibration register alone.
    build(R"({"id":1,"sensorDefinition":{"sensorCalibration":"7"}})", &base, true);
    ASSERT_EQ(rig.sent().size(), 2u);
    EXPECT_EQ(rig.sent()[0].payloadHex().substr(0, 14), "0110181e001c38");  // spare I/O 1 at 0x181E
}

TEST_F(SpareIoTable, IdsOutsideTheTableAreSkipped) {
    // The table has spare I/Os 0 to 3 with thresholds 0 to 2 each, so 4, -1 and threshold 3 lie
    // just outside. Written all the same, they would land in a neighbouring field or beyond the
    // table.
    const STRUCT_SPARE_IO_CFG_TABLE table = build(
        R"({"id":4,"spareIOActiveStatus":"enabled"},{"id":-1,"spareIOPort":"ai7"},)"
        R"({"id":1,"sensorDefinition":{"sensorThreshold":[{"id":3,"status":"enabled","value":"9"}]}})",
        nullptr, true);
    // All 228 bytes, two hex digits each: four for the head and 4 * 56 for the spare I/Os. With no
    // byte changed nothing is sent, although sending was asked for.
    EXPECT_EQ(hex(table.bytes, 228), std::string(456, '0'));
    EXPECT_TRUE(rig.sent().empty());
}

// The head bytes followed by the tail. Copied into a vector of the full size: GCC 12 at -O3
// takes an insert at the end of a vector made from a brace list for a write past its end
// (-Warray-bounds).
std::vector<uint8_t> joined(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> bytes(head.size() + tail.size());
    // The inner copy runs first and returns the place after the head, where the tail then starts.
    std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), bytes.begin()));
    return bytes;
}

// A register reply of the board at address 1: register, declared length and data bytes.
std::vector<uint8_t> reply(int reg, int length, const std::vector<uint8_t>& data) {
    // The declared length is given apart from the data, so a test can make the two disagree. A
    // well-formed reply declares three more than its data bytes: 231 for the whole table of 228.
    return joined({1, 0x6c, 40, (uint8_t)length, 1, (uint8_t)(reg >> 8), (uint8_t)reg}, data);
}

TEST_F(SpareIoTable, RegisterReplyIntoSpareIoRead) {
    // The ids differ from the addresses (id 3 has address 1), so a lookup by id instead of address
    // would pick the wrong entry or none.
    rig.doc(R"({"devices":[{"id":3,"device":{"deviceAddress":"1"}},{"id":4,"device":{"deviceAddress":"2"}}]})");
    const STRUCT_SPARE_IO_CFG_TABLE table = build(kFullSpare, nullptr, false);
    std::vector<std::string> out = rig.frame(40, reply(0x1800, 231, std::vector<uint8_t>(table.bytes, table.bytes + 228)));
    ASSERT_EQ(out.size(), 1u);
    QoDevicesWrapper devices = unitdata::devicesOf(out[0]);
    ASSERT_EQ(devices.devices.size(), 1u);  // only the entry at the board's address
    int id = 0;
    QoDevice* device = nullptr;
    QoSpareIOWrapper* read = nullptr;
    ASSERT_TRUE(devices.devices[0]->getId(&id) && devices.devices[0]->getDevice(&device) &&
                device->getSpareIORead(&read));
    EXPECT_EQ(id, 3);
    ASSERT_EQ(read->spareIO.size(), 4u);
    std::string text;
    read->spareIO[0]->toJson(text);
    // Two values come back changed: "ntc10kohm" was stored as 1 and reads as
    // "kelvantahumiditysensor", and the threshold value -2 is read unsigned as 4294967294. The
    // calibration keeps its sign.
    for (const char* part : {"\"spareIOPort\":\"ai8_Di\"", "\"spareIOActiveStatus\":\"enabled\"",
                             "\"sensorType\":\"kelvantahumiditysensor\"", "\"function\":\"humiditySensor\"",
                             "\"sensorCalibration\":\"-3\"", "\"value\":\"4294967294\"", "\"type\":\"Min\"",
                             "\"units\":\"percentage\"", "\"action\":\"genErr2\""})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    // The copy holds it: a later write of spare I/O 0 with the same calibration sends nothing.
    QoSpareIOWrapper* held = nullptr;
    {
        // Looks at the bridge's own document rather than the published text: the reply has to
        // reach both.
        QoDevice* copy = nullptr;
        ASSERT_TRUE(rig.bridge().devicesCopy().devices[0]->getDevice(&copy) && copy->getSpareIORead(&held));
        ASSERT_EQ(held->spareIO.size(), 4u);
    }

    // The last register with two bytes fits; the same length one register on does not.
    out = rig.frame(40, reply(0x1871, 5, {0x34, 0x12}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("spareIORead"), std::string::npos) << out[0];
    // The table ends at register 0x1871 (0x1800 + 228 / 2 - 1). In turn: a start past the end, a
    // full length from a late start, a declared byte that never arrived, and one byte more than
    // the table holds.
    for (const auto& bad : {reply(0x1872, 5, {1, 2}), reply(0x1870, 231, std::vector<uint8_t>(228, 0xAA)),
                            reply(0x1802, 4, {}), reply(0x1800, 232, std::vector<uint8_t>(229, 0xAA))}) {
        out = rig.frame(40, bad);
        // A refused reply still leads to one publication; it only lacks the spareIORead list.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].find("spareIORead"), std::string::npos) << out[0];
    }
}

// ---- primary spare I/O and humidity

QoPrimarySpareIOWrapper primaryList(const std::string& entries) {
    const std::string text = "{\"primarySpareIOWrite\":[" + entries + "]}";
    JSONNODE* root = json_parse(text.c_str());
    QoPrimarySpareIOWrapper list(root, "primarySpareIOWrite");
    json_delete(root);
    return list;
}

// `count` is what the report announces, whatever the records hold. A record is four bytes: board
// address, port low byte first, function. So {1, 0x00, 0x01, 1} is board 1, port 0x100 (ai7),
// humidity sensor.
std::vector<uint8_t> primaryReport(int count, const std::vector<uint8_t>& records) {
    return joined({0x6c, 1, 38, (uint8_t)(records.size() + 7), 0, 0, 0, 0, (uint8_t)count, 0}, records);
}

TEST(PrimarySpareIo, ReportWriteAndHumidity) {
    unitdata::Rig rig;
    rig.bridge().setFeatureBits(1);
    // Board 1's port ai7 is the humidity sensor.
    std::vector<std::string> out = rig.frame(38, primaryReport(1, {1, 0x00, 0x01, 1}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(R"("deviceAddress":"1")"), std::string::npos) << out[0];
    EXPECT_NE(out[0].find(R"("spareIOPort":"ai7")"), std::string::npos) << out[0];
    EXPECT_NE(out[0].find(R"("function":"humiditySensor")"), std::string::npos) << out[0];
    EXPECT_TRUE(rig.bridge().spareIoSensorsTimed());

    // Three records announced, one arrived: only that one is read.
    out = rig.frame(38, primaryReport(3, {2, 0x00, 0x04, 8}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(R"("spareIOPort":"do4")"), std::string::npos) << out[0];
    // An entry with id 1 would mean that bytes beyond the frame's end were read as a second
    // record.
    EXPECT_EQ(out[0].find(R"("id":1)"), std::string::npos) << out[0];
    // The broadcast and the first write below count on this entry; with do4 still stored, that
    // write would differ and be sent.
    out = rig.frame(38, primaryReport(1, {1, 0x00, 0x01, 1}));  // back to the humidity sensor

    // A sensor broadcast: the humidity kind only.
    out = rig.frame(37, {0x6c, 1, 37, 14, 2, 2, 0, 55, 0, 0, 0, 1, 0, 42, 0, 0, 0});
    // The frame carries 55 under kind 2 and then 42 under kind 1, the number of the humidity
    // function. Taking the first value whatever its kind would give 55.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(R"("primaryHumidityValue":42)"), std::string::npos) << out[0];
    EXPECT_EQ(rig.bridge().humidity(), 42u);

    // The write equal to the stored entry sends nothing; a changed port sends type 38.
    auto write = [&](const std::string& entries) {
        // Returns only what this write published: the broker keeps its earlier messages, so their
        // number is noted first. The sent frames are cleared instead, so each check below starts
        // at frame 0.
        QoPrimarySpareIOWrapper list = primaryList(entries);
        const size_t before = rig.broker().publishes().size();
        rig.sent().clear();
        rig.bridge().FormCfgMapExt1UpdatePacket(&list);
        // Taken once, so that both iterators below belong to the same vector.
        const std::vector<std::string> all = rig.broker().publishes();
        return std::vector<std::string>(all.begin() + (long)before, all.end());
    };
    write(R"({"id":0,"deviceAddress":"1","spareIOPort":"ai7","sensorFunction":{"function":"humiditySensor"}})");
    EXPECT_TRUE(rig.sent().empty());
    write(R"({"id":0,"deviceAddress":"2","spareIOPort":"ai8","sensorFunction":{"function":"humiditySensor"}})");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 38);
    // After the head come the count 1, low byte first, and the record: board 2, port 0x200 as 00
    // 02, function 1.
    EXPECT_EQ(rig.sent()[0].payloadHex(), "fa6c260b" "00000000" "0100" "02000201");
    // "x" is no board address, so the entry is dropped and no frame goes out.
    write(R"({"id":0,"deviceAddress":"x","spareIOPort":"ai8"})");
    EXPECT_TRUE(rig.sent().empty());

    // Function none where the humidity sensor was: no reading at once.
    out = write(R"({"id":0,"deviceAddress":"1","spareIOPort":"ai7","sensorFunction":{"function":"none"}})");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].payloadHex(), "fa6c260b" "00000000" "0100" "01000100");
    ASSERT_EQ(out.size(), 1u);
    // 300 means no reading. It is published with the write itself and replaces the 42 held so far,
    // without waiting for a timer or another broadcast.
    EXPECT_NE(out[0].find(R"("primaryHumidityValue":300)"), std::string::npos) << out[0];
    EXPECT_EQ(rig.bridge().humidity(), 300u);
}

TEST(PrimarySpareIo, NoReadingOnlyWithTheFeature) {
    unitdata::Rig rig;
    // A reading that the first call must leave alone and the second must replace.
    rig.bridge().setHumidity(42);
    // Called directly with the bridge as its argument, so the test waits for no timer.
    JEKBUS::_timer_spareio_sensorValues_callback(&rig.bridge());
    EXPECT_TRUE(rig.broker().publishes().empty());
    EXPECT_EQ(rig.bridge().humidity(), 42u);
    // The same call now publishes: the feature bit is the only thing that changed.
    rig.bridge().setFeatureBits(1);
    JEKBUS::_timer_spareio_sensorValues_callback(&rig.bridge());
    ASSERT_EQ(rig.broker().publishes().size(), 1u);
    EXPECT_NE(rig.broker().publishes()[0].find(R"("primaryHumidityValue":300)"), std::string::npos);
    EXPECT_EQ(rig.bridge().humidity(), 300u);
}

TEST(SpareIoLog, WritesDumpsAndStaysBounded) {
    unitdata::Rig rig;
    const uint8_t bytes[3] = {0x0a, 0xff, 0x10};
    const std::string path = rig.root() + "/vum/data/spareio.log";
    std::filesystem::create_directories(rig.root() + "/vum/data");
    // %y takes two arguments, a length and a pointer, and writes a dump on a line of its own. The
    // unknown %q loses its percent sign and takes no argument. The result, 43, is the number of
    // characters written.
    EXPECT_EQ(SpareIO_DEBUG_print("first %d %x %s %y|%q\n", -7, 255u, "text", 3, bytes), 43);
    EXPECT_EQ(qotest::readFile(path), "first -7 ff text \n dump[3]:0a  ff  10  \n|q\n");
    // A null pointer gives a note in place of the bytes, even with a length of 2. The text is
    // added after the first message, which stays in the file.
    SpareIO_DEBUG_print("null %y", 2, (const uint8_t*)nullptr);
    EXPECT_EQ(qotest::readFile(path), "first -7 ff text \n dump[3]:0a  ff  10  \n|q\nnull \n dump[2]:invalid memory\n");
    // Grown past 2 MiB: emptied before the next message.
    qotest::writeFile(path, std::string(2097153, 'x'));
    // The file is one byte over 2 * 1024 * 1024. All of it goes, not just the oldest part, so the
    // new message stands alone.
    SpareIO_DEBUG_print("after");
    EXPECT_EQ(qotest::readFile(path), "after");
}

}  // namespace
