// The bridge's handlers of the parameter, configuration and configuration-map frames, with
// frames injected at the link's receive side and the published documents read as JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "qo_json.h"
#include "qo_test_support.h"

namespace {

using bridgetest::BridgeFixture;

// The value at a dotted path ("system.clock.offset", "devices.0.id") of a JSON text, as its
// text; "<none>" when absent.
std::string at(const std::string& document, const std::string& path) {
    JSONNODE* root = json_parse(document.c_str());
    JSONNODE* node = root;
    size_t from = 0;
    while (node && from <= path.size()) {
        const size_t dot = path.find('.', from);
        const std::string key = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        // An array segment is taken as an index, so "devices.0.id" steps into element 0. A segment
        // that is not a number would read as 0 through atoi.
        if (json_type(node) == JSON_ARRAY)
            node = json_at(node, (json_index_t)std::atoi(key.c_str()));
        else
            node = json_get(node, key.c_str());
        // The segment without a dot after it was the last one, so node now holds the target.
        // Stepping on from npos would wrap the offset back to the start.
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    std::string out = "<none>";
    if (node) {
        json_char* text = json_as_string(node);
        out = text;
        json_free(text);
        if (json_type(node) == JSON_ARRAY || json_type(node) == JSON_NODE) out = "<" + std::to_string(json_size(node)) + ">";
    }
    // node points into this tree, so the text is copied to out before the whole tree is deleted
    // from its root.
    json_delete(root);
    return out;
}

// The value of the entry with this pid in a published "system.parameters" list; "<none>".
std::string parameter(const std::string& document, int pid, const char* member = "value") {
    // Tries the entries by position, at most 64, and stops at the first one without a pid. An
    // entry published without its pid therefore hides the ones behind it, and such documents are
    // read by position instead.
    for (int i = 0; i < 64; ++i) {
        const std::string base = "system.parameters." + std::to_string(i);
        const std::string found = at(document, base + ".parameter.pid");
        if (found == "<none>") break;
        if (found == std::to_string(pid)) return at(document, base + ".parameter." + member);
    }
    return "<none>";
}

// Held system parameters: pid, id, value.
const char* const kSystem =
    "{\"system\":{\"parameters\":["
    "{\"id\":4,\"parameter\":{\"pid\":1024,\"value\":\"0\"}},"
    "{\"id\":7,\"parameter\":{\"pid\":1027,\"value\":\"0\"}},"
    "{\"id\":31,\"parameter\":{\"pid\":1032,\"value\":\"0\",\"deviceAddress\":\"0\"}},"
    "{\"id\":32,\"parameter\":{\"pid\":1033,\"value\":\"0\"}},"
    "{\"id\":37,\"parameter\":{\"pid\":1038,\"value\":\"1.1.1.1\"}},"
    "{\"id\":38,\"parameter\":{\"pid\":1039,\"value\":\"1.1.1.1\"}},"
    "{\"id\":39,\"parameter\":{\"pid\":1040,\"value\":\"7\"}},"
    "{\"id\":40,\"parameter\":{\"pid\":1041,\"value\":\"0\"}},"
    "{\"id\":43,\"parameter\":{\"pid\":1044,\"value\":\"0\"}},"
    "{\"id\":44,\"parameter\":{\"pid\":1045,\"value\":\"1.1.1.1\"}},"
    "{\"id\":45,\"parameter\":{\"pid\":1046,\"value\":\"1.1.1.1\"}},"
    "{\"id\":47,\"parameter\":{\"pid\":1048,\"value\":\"1\"}},"
    "{\"id\":48,\"parameter\":{\"pid\":1049,\"value\":\"4\"}},"
    "{\"id\":49,\"parameter\":{\"pid\":1050,\"value\":\"0\"}},"
    "{\"id\":51,\"parameter\":{\"pid\":1052,\"value\":\"3\"}},"
    "{\"id\":52,\"parameter\":{\"pid\":1053,\"value\":\"3\"}}],"
    "\"time\":{\"currentTime\":\"1700000000\"},"
    "\"ports\":[{\"id\":0,\"port\":{\"enabled\":false,\"valid\":true,\"address\":\"1\",\"name\":\"UNIT-1\"}},"
    "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\",\"name\":\"UNIT-2\"}}]}}";

// Three units: "3" with every local parameter but 2023, "03", "200".
std::string devicesFixture() {
    // One parameter list serves the three units, so they differ just in id and address text. The
    // ids count up in list order and not by pid: 2007 gets id 5, 2011 id 6 and 2008 id 7. The list
    // has 18 pids, the number that the local record test expects back.
    std::string parameters;
    int id = 0;
    for (int pid : {2001, 2003, 2004, 2005, 2006, 2007, 2011, 2008, 2010, 2020, 2021, 2022, 2013, 2015, 2016, 2018,
                    2017, 2019}) {
        if (!parameters.empty()) parameters += ",";
        parameters += "{\"id\":" + std::to_string(id++) + ",\"parameter\":{\"pid\":" + std::to_string(pid) +
                      ",\"value\":\"0\"}}";
    }
    return "{\"devices\":["
           "{\"id\":10,\"device\":{\"deviceAddress\":\"3\",\"parameters\":[" + parameters + "]}},"
           "{\"id\":11,\"device\":{\"deviceAddress\":\"03\",\"parameters\":[" + parameters + "]}},"
           "{\"id\":12,\"device\":{\"deviceAddress\":\"200\",\"parameters\":[" + parameters + "]}}]}";
}

// A payload for a frame of `frameBytes` bytes; set(k, v) writes frame byte k.
struct Payload {
    // Holds the frame from its byte 4 on, so frame byte k is at index k - 4.
    std::vector<uint8_t> bytes;
    // The length byte counts what follows frame byte 7: a frame of 104 bytes gets 96, one of 39
    // bytes gets 31. frameBytes must be at least 8, as the four header bytes are written in any
    // case. The rest starts as zero, so a test sets just the fields it cares about.
    explicit Payload(int frameBytes, uint8_t type) : bytes((size_t)(frameBytes - 4), 0) {
        bytes[0] = 0x6C;
        bytes[1] = 0x01;
        bytes[2] = type;
        bytes[3] = (uint8_t)(frameBytes - 8);
    }
    // Nothing checks the range: frameByte must lie from 4 to the frame's last byte. The returned
    // reference lets calls be chained, also on a temporary that is passed to send() in the same
    // statement.
    Payload& set(int frameByte, uint8_t value) {
        bytes[(size_t)(frameByte - 4)] = value;
        return *this;
    }
    // Low byte first. Negative values go out as two's complement: -300 is 0xFED4 and is written as
    // D4 FE.
    Payload& set16(int frameByte, int value) {
        set(frameByte, (uint8_t)(value & 0xFF));
        return set(frameByte + 1, (uint8_t)((value >> 8) & 0xFF));
    }
    // Shortens the bytes but leaves the length byte at the full size, so the payload looks like a
    // longer frame whose end never arrived. cut(102) keeps frame bytes 4 to 101, which are 98
    // bytes.
    Payload& cut(int frameBytes) {
        bytes.resize((size_t)(frameBytes - 4));
        return *this;
    }
};

// Drives the bridge with one frame at a time. Each send() first clears the recorded broker calls,
// so published() and last() afterwards speak of that frame alone. Frames sent out to the boards
// are not cleared and add up over a test.
class UnitData : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so held documents, modes and logs do not
    // carry over from one test to the next.
    BridgeFixture rig;
    int sequence = 0;

    void holdSystem() { rig.document(kSystem); }
    void holdDevices() { rig.document(devicesFixture()); }
    void send(int type, const Payload& payload) {
        // Without this, publishes from an earlier frame would be counted with this one, and checks
        // for an empty list would fail.
        rig.broker().calls.clear();
        rig.inject(type, sequence++ & 3, payload.bytes);
        // Handles the injected frame within this call, so the results can be checked as soon as
        // send() returns.
        rig.bridge().periodic_poll_recv_data();
    }
    std::vector<std::string> published() { return rig.broker().publishes(); }
    std::string last() {
        const auto all = published();
        return all.empty() ? "" : all.back();
    }
};

// A single global report (type 6, sub-type 2) of field `offset` with these value bytes.
Payload globalSingle(uint8_t offset, std::vector<uint8_t> value) {
    // The value follows the field offset at byte 18, so a value of n bytes makes a frame of 19 +
    // n. Two bytes give 21; one byte gives 20, which is too short for a 16-bit field.
    Payload p(19 + (int)value.size(), 6);
    p.set(9, 2).set(18, offset);
    for (size_t i = 0; i < value.size(); ++i) p.set(19 + (int)i, value[i]);
    return p;
}

// With no system document held, the record cannot be applied: the bridge asks for /system, and the
// data checker does not take the record as received either.
TEST_F(UnitData, GlobalRecordBeforeTheSystemOnlyAsksForIt) {
    send(14, Payload(104, 14));
    EXPECT_EQ(rig.broker().calls, std::vector<std::string>{"get /system"});
    EXPECT_FALSE(rig.bridge().dataChecker().hasGlobal());
}

TEST_F(UnitData, GlobalRecordSetsClockTimeAndParameters) {
    holdSystem();
    // Field k of the record lies at frame byte 8 + 2 * k, so 104 bytes hold the fields 0 to 47.
    // Those not set here are zero, the date included.
    Payload record(104, 14);
    record.set16(8 + 2 * 7, 0x0231)      // box set point 35.1
        .set16(8 + 2 * 10, 0x0105)       // product load time: low byte 5
        .set16(8 + 2 * 42, -300)         // UTC offset, minutes
        .set16(8 + 2 * 43, 1)
        .set16(8 + 2 * 44, 60)
        .set16(8 + 2 * 41, 3)
        .set16(8 + 2 * 45, 1)
        .set16(8 + 2 * 40, 1);
    send(14, record);
    const auto docs = published();
    // The order matters to the checks below: the command that sets the clock comes first, the
    // system document second.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(at(docs[0], "systemCommandRequest.date"), "date +%s -s @978307200");
    const std::string& system = docs[1];
    // The date counts seconds from 978307200, so the zero left in the record comes out as that
    // number.
    EXPECT_EQ(at(system, "system.time.currentTime"), "978307200");
    // The record has minutes and the document seconds: -300 * 60 = -18000 and 60 * 60 = 3600.
    EXPECT_EQ(at(system, "system.clock.offset"), "-18000");
    EXPECT_EQ(at(system, "system.clock.enableDst"), "true");
    EXPECT_EQ(at(system, "system.clock.dstOffset"), "3600");
    EXPECT_EQ(at(system, "system.clock.tz"), "EST");
    EXPECT_EQ(at(system, "system.clock.format"), "24hour");
    EXPECT_EQ(at(system, "system.info.address.country"), "CA");
    // 0x0231 is read as 0x23 = 35 with the low four bits as tenths, here 1. As a float, 35.1
    // prints as 35.099998.
    EXPECT_EQ(parameter(system, 1024), "35.099998");
    // The published entry carries the id under which the parameter is held: pid 1024 has id 4 in
    // the fixture.
    EXPECT_EQ(at(system, "system.parameters.0.id"), "4");
    // The parameter gets the full 16 bits, 0x0105 = 261, while the bridge's own product load time
    // below takes the low byte, 5.
    EXPECT_EQ(parameter(system, 1027), "261");
    EXPECT_EQ(rig.bridge().productLoadMinutes(), 5u);
    EXPECT_TRUE(rig.bridge().dataChecker().hasGlobal());
    // Follow DST 0 in the whole record leaves the DST offset as reported.
    send(14, Payload(104, 14).set16(8 + 2 * 44, 60));
    // Compare the single report of field 43: there a 0 also sets the DST offset to 0.
    EXPECT_EQ(at(last(), "system.clock.enableDst"), "false");
    EXPECT_EQ(at(last(), "system.clock.dstOffset"), "3600");
}

TEST_F(UnitData, GlobalRecordCutShort) {
    qotest::StderrCapture log;
    holdSystem();
    // Cut right after the clock fields (the last one ends at frame byte 102).
    Payload record(104, 14);
    // Field 47 sits in bytes 102 and 103, so this cut removes exactly that field and leaves 0 to
    // 46 complete. The record still counts as a global record and its clock is published.
    record.set16(8 + 2 * 42, 60).set16(8 + 2 * 47, 1).cut(102);
    send(14, record);
    EXPECT_TRUE(rig.bridge().dataChecker().hasGlobal());
    EXPECT_EQ(at(last(), "system.clock.offset"), "3600");
    EXPECT_EQ(at(last(), "system.time.currentTime"), "978307200");
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 14 cut short: 102 bytes"), 1);
    // Cut inside the clock: the date is there, no clock at all.
    send(14, Payload(104, 14).cut(20));
    // Twenty bytes leave the fields 0 to 5. The clock needs fields from 40 on, so its node is left
    // out as a whole rather than filled with zeros.
    EXPECT_EQ(at(last(), "system.time.currentTime"), "978307200");
    EXPECT_EQ(at(last(), "system.clock"), "<none>");
    // The capture spans both frames and this text is the common start of both lines, so the count
    // is 2.
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 14 cut short"), 2);
}

// A single report publishes just what its own field changes: the report of field 42 sets the
// offset and has no DST offset in its document.
TEST_F(UnitData, GlobalSingleReports) {
    holdSystem();
    struct Case {
        uint8_t offset;
        std::vector<uint8_t> value;
        const char* path;
        const char* expected;
    } cases[] = {
        {43, {0, 0}, "system.clock.dstOffset", "0"},
        {43, {0, 0}, "system.clock.enableDst", "false"},
        {42, {0xD4, 0xFE}, "system.clock.offset", "-18000"},
        {42, {0xD4, 0xFE}, "system.clock.dstOffset", "<none>"},
        {44, {60, 0}, "system.clock.dstOffset", "3600"},
        {40, {0, 0}, "system.info.address.country", "US"},
        {7, {0x30, 0x02}, "system.parameters.0.parameter.value", "35.000000"},
        {2, {1, 0}, "system", "<0>"},  // no such field: a document without members
    };
    // In the table, D4 FE is -300 minutes and so -18000 seconds, and 30 02 is 0x0230, which is 35
    // and no tenths.
    for (const Case& c : cases) {
        send(6, globalSingle(c.offset, c.value));
        EXPECT_EQ(at(last(), c.path), c.expected) << (int)c.offset << " " << c.path;
    }
    // The product load time is the value's low byte.
    send(6, globalSingle(10, {9, 1}));
    EXPECT_EQ(rig.bridge().productLoadMinutes(), 9u);
    // A report without its value is dropped.
    send(6, globalSingle(7, {0x30}));
    // One value byte gives a frame of 20 bytes, one short of the two that field 7 is read by.
    EXPECT_TRUE(published().empty());
}

// The backup depends on how the reported time compares with the held one: here 1600000000 is
// earlier than 1700000000, so the clock moves back and the backup becomes pending.
TEST_F(UnitData, SingleDateReportMovesTheClockAndStartsTheBackupOnce) {
    holdSystem();  // the held time: 1700000000
    // The report carries seconds counted from 978307200, so that number is taken off here and the
    // bridge adds it again: 621692800 goes into the frame.
    const uint32_t earlier = 1600000000u - 978307200u;
    std::vector<uint8_t> value = {(uint8_t)earlier, (uint8_t)(earlier >> 8), (uint8_t)(earlier >> 16),
                                  (uint8_t)(earlier >> 24)};
    send(6, globalSingle(0, value));
    EXPECT_EQ(at(published()[0], "systemCommandRequest.date"), "date +%s -s @1600000000");
    EXPECT_EQ(at(last(), "system.time.currentTime"), "1600000000");
    EXPECT_EQ(rig.bridge().unitLogs().clockBefore(), 1700000000u);
    EXPECT_EQ(rig.bridge().unitLogs().clockAfter(), 1600000000u);
    EXPECT_TRUE(rig.bridge().unitLogs().backupPending());
    // A later time while it runs starts nothing and only moves the two times.
    rig.document("{\"system\":{\"time\":{\"currentTime\":\"1500000000\"}}}");
    send(6, globalSingle(0, value));
    // The new held time, 1500000000, replaces the earlier "before" value. The reported time is now
    // later than it, and the backup still pending is the one from the first report.
    EXPECT_EQ(rig.bridge().unitLogs().clockBefore(), 1500000000u);
    EXPECT_TRUE(rig.bridge().unitLogs().backupPending());
}

// Counterpart of the test above: 1800000000 lies after the held 1700000000, so the "after" time is
// noted but no backup is started.
TEST_F(UnitData, LaterSingleDateStartsNoBackup) {
    holdSystem();
    const uint32_t later = 1800000000u - 978307200u;
    send(6, globalSingle(0, {(uint8_t)later, (uint8_t)(later >> 8), (uint8_t)(later >> 16), (uint8_t)(later >> 24)}));
    EXPECT_EQ(rig.bridge().unitLogs().clockAfter(), 1800000000u);
    EXPECT_FALSE(rig.bridge().unitLogs().backupPending());
}

TEST_F(UnitData, ExtensionOneValues) {
    // Type 36 needs no held system and reads the values unsigned.
    Payload record(18, 36);
    // The three values fill the last six of the 18 bytes. 0xFFFF tells the two ways of reading
    // apart: 65535 unsigned, -1 signed.
    record.set16(12, 0xFFFF).set16(14, 1).set16(16, 2);
    send(36, record);
    ASSERT_EQ(published().size(), 1u);
    const std::string doc = last();
    EXPECT_EQ(at(doc, "system.parameters.0.id"), "49");
    EXPECT_EQ(at(doc, "system.parameters.0.parameter.value"), "65535");
    EXPECT_EQ(at(doc, "system.parameters.0.parameter.enabled"), "true");
    EXPECT_EQ(at(doc, "system.parameters.1.id"), "50");
    // The third value does not follow on from the second: the ids are 49, 50 and then 53.
    EXPECT_EQ(at(doc, "system.parameters.2.id"), "53");
    EXPECT_EQ(at(doc, "system.parameters.2.parameter.pid"), "1054");
    // A single missing byte drops the whole record, unlike types 14 and 24, which still publish
    // the fields that arrived.
    send(36, Payload(18, 36).cut(17));
    EXPECT_TRUE(published().empty());

    // The single report reads them signed.
    holdSystem();
    Payload single(21, 6);
    single.set(9, 7).set(18, 1).set(19, 0xFF).set(20, 0xFF);
    send(6, single);
    EXPECT_EQ(parameter(last(), 1050), "-1");
}

// Argument 1 resets pid 1049; argument 0 resets 1052 and 1053. Either way the parameters have to
// be held first.
TEST_F(UnitData, ModbusAndBacnetDefaults) {
    rig.bridge().set_extModbus_bacnet_parameter_todefault(1);
    EXPECT_TRUE(published().empty());  // nothing held
    holdSystem();
    // These calls bypass send(), so the recorded calls are cleared by hand before each one.
    rig.broker().calls.clear();
    rig.bridge().set_extModbus_bacnet_parameter_todefault(1);
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(parameter(last(), 1049), "1");
    // The document lists the changed parameter alone and not the whole held list.
    EXPECT_EQ(at(last(), "system.parameters.1"), "<none>");
    rig.broker().calls.clear();
    rig.bridge().set_extModbus_bacnet_parameter_todefault(0);
    EXPECT_EQ(parameter(last(), 1052), "1");
    EXPECT_EQ(parameter(last(), 1053), "2");
}

// A local record (type 24) for the unit at `address`.
Payload localRecord(int address) {
    // The address is at byte 8 and rows 1 to 19 follow, the last one at bytes 46 and 47. Each row
    // holds its own number, so a value that lands under the wrong pid shows up.
    Payload p(48, 24);
    p.set16(8, address);
    for (int row = 1; row < 20; ++row) p.set16(8 + 2 * row, row);
    // Overwrites row 1, which is read with tenths: 0xA0 is 10 and no tenths, so "10.000000".
    p.set16(10, 0xA0);  // superheat set point 10.0
    return p;
}

// The record for address 3 changes the unit held as "3" and leaves "03" alone, because the address
// is compared as text. Before the devices are held, the record just makes the bridge ask for
// /devices.
TEST_F(UnitData, LocalRecordMatchesTheAddressTextExactly) {
    send(24, localRecord(3));
    EXPECT_EQ(rig.broker().calls, std::vector<std::string>{"get /devices"});
    holdDevices();
    send(24, localRecord(3));
    ASSERT_EQ(published().size(), 1u);
    const std::string doc = last();
    EXPECT_EQ(at(doc, "devices.0.id"), "10");
    EXPECT_EQ(at(doc, "devices.1"), "<none>");
    EXPECT_EQ(at(doc, "devices.0.device.parameters"), "<18>");  // all but 2023, no log for it
    EXPECT_EQ(at(doc, "devices.0.device.parameters.0.parameter.value"), "10.000000");
    EXPECT_EQ(at(doc, "devices.0.device.parameters.1.parameter.pid"), "2003");
    // Row 2 is a plain number and comes out as "2", without the tenths of row 1.
    EXPECT_EQ(at(doc, "devices.0.device.parameters.1.parameter.value"), "2");
    // No unit is held as "5": nothing published.
    send(24, localRecord(5));
    EXPECT_TRUE(published().empty());
}

// The address is what a local record cannot do without. Once it is there, each complete field is
// published, even when the rest is missing.
TEST_F(UnitData, LocalRecordCutShortPublishesWhatArrived) {
    qotest::StderrCapture log;
    holdDevices();
    // Bytes 8 and 9 are the address, 10 to 13 the rows 1 and 2, which gives the two parameters
    // below.
    send(24, localRecord(3).cut(14));  // address and two fields
    EXPECT_EQ(at(last(), "devices.0.device.parameters"), "<2>");
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 24 cut short: 14 bytes"), 1);
    send(24, localRecord(3).cut(9));  // not even the address
    EXPECT_TRUE(published().empty());
}

TEST_F(UnitData, LocalSingleReports) {
    holdDevices();
    qotest::StderrCapture log;
    // The lambda's return type is deduced as Payload and not as the reference that set16 returns,
    // so the caller gets a copy and no reference to the dead local p.
    auto single = [](uint8_t address, uint8_t offset) {
        Payload p(21, 6);
        return p.set(9, 3).set(11, address).set(18, offset).set16(19, 0xA0);
    };
    // The address is one byte here, at frame byte 11: 0xC8 is 200, the third unit.
    send(6, single(0xC8, 1));
    EXPECT_EQ(at(last(), "devices.0.id"), "12");
    EXPECT_EQ(at(last(), "devices.0.device.parameters.0.parameter.value"), "10.000000");
    // "3" and "03" both read as 3: the last one decides.
    send(6, single(3, 1));
    EXPECT_EQ(at(last(), "devices.0.id"), "11");
    send(6, single(9, 1));
    EXPECT_TRUE(published().empty());
    // Both offsets publish nothing but fail at different checks, as the two log lines show: offset
    // 0 has no pid, and offset 25 has no field at all.
    send(6, single(3, 0));
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(qotest::countOf(log.text(), "update_local_single_param: pid is -1"), 1);
    send(6, single(3, 25));
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(qotest::countOf(log.text(), "update_local_single_param: fieldOffset is -1"), 1);
}

// A single parameter without its field offset or the value its field is read by, and a
// local record without the unit's address: dropped with one line, nothing published.
TEST_F(UnitData, ShortParameterFramesAreDropped) {
    holdSystem();
    holdDevices();
    auto single = [](int frameBytes, uint8_t subType, uint8_t offset) {
        Payload p(frameBytes, 6);
        p.set(9, subType);
        // A frame of 18 bytes ends at byte 17, so writing the offset would run past the vector.
        if (frameBytes > 18) p.set(18, offset);
        return p;
    };
    // Value bytes start at 19, so the frame size sets how many there are: 22 leaves 3, 20 leaves
    // 1. Each case is one byte short of what its field needs, or has no offset or full address.
    struct Case {
        const char* name;
        int type;
        Payload payload;
    } cases[] = {
        {"configuration, no field offset", 6, single(18, 0, 0)},
        {"configuration IP address, 3 of 4 bytes", 6, single(22, 0, 8)},
        {"configuration port address, 1 of 2 bytes", 6, single(20, 0, 30)},
        {"global date, 3 of 4 bytes", 6, single(22, 2, 0)},
        {"global set point, 1 of 2 bytes", 6, single(20, 2, 7)},
        {"local, 1 of 2 bytes", 6, single(20, 3, 1)},
        {"extension 1, 1 of 2 bytes", 6, single(20, 7, 1)},
        {"local record, no address", 24, Payload(48, 24).cut(9)},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the count of 1 below belongs to this frame alone.
        qotest::StderrCapture log;
        send(c.type, c.payload);
        EXPECT_TRUE(published().empty()) << c.name;
        // The length in the log line is that of the payload, four less than the frame: 14 for the
        // frame of 18 bytes, 5 for the record cut to 9.
        const std::string line = "frame type " + std::to_string(c.type) + " of length " +
                                 std::to_string(c.payload.bytes.size()) + " too short: dropped";
        EXPECT_EQ(qotest::countOf(log.text(), line), 1) << c.name;
    }
}

// The return value tells whether anything was published: 0 while no system is held, 1 afterwards.
TEST_F(UnitData, PrimaryEvaporator) {
    EXPECT_EQ(rig.bridge().setPrimaryEvap(5, 0), 0);
    EXPECT_TRUE(published().empty());
    holdSystem();
    EXPECT_EQ(rig.bridge().setPrimaryEvap(5, 0), 1);
    // The entry is found by its id, 31, which is pid 1032 in the fixture. As it goes out without a
    // pid, parameter() could not find it, and the checks go by position.
    EXPECT_EQ(at(last(), "system.parameters.0.id"), "31");
    EXPECT_EQ(at(last(), "system.parameters.0.parameter.deviceAddress"), "5");
    EXPECT_EQ(at(last(), "system.parameters.0.parameter.value"), "0");
    EXPECT_EQ(at(last(), "system.parameters.0.parameter.pid"), "<none>");
}

// A configuration report (type 6, sub-type 0) of field `offset` with these value bytes.
Payload configSingle(uint8_t offset, std::vector<uint8_t> value) {
    // The frame has a fixed size of 39 bytes, which leaves 20 for the value, bytes 19 to 38.
    // Shorter values are followed by zeros; a longer one would write past the vector.
    Payload p(39, 6);
    p.set(9, 0).set16(16, 7).set(18, offset);
    for (size_t i = 0; i < value.size(); ++i) p.set(19 + (int)i, value[i]);
    return p;
}

TEST_F(UnitData, ConfigurationPortFields) {
    send(6, configSingle(28, {1}));
    EXPECT_EQ(rig.broker().calls, std::vector<std::string>{"get /system"});
    holdSystem();
    // The rows build on each other, so their order counts: field 33 changes nothing and still
    // shows the address 300 that field 30 set before it. Each port has six offsets from 28 on, so
    // 34 is the first field of port 1. 2C 01 is 0x012C = 300.
    struct Case {
        uint8_t offset;
        std::vector<uint8_t> value;
        const char* path;
        const char* expected;
        size_t documents;
    } cases[] = {
        {28, {1}, "system.ports.0.port.enabled", "true", 1},
        {30, {0x2C, 0x01}, "system.ports.0.port.address", "300", 2},
        {32, {'C', '1', '2'}, "system.ports.0.port.name", "COOLER-12", 2},
        {32, {'X', '7', 0}, "system.ports.0.port.name", "FREEZER-7", 2},
        {33, {9}, "system.ports.0.port.address", "300", 1},
        {34, {0}, "system.ports.0.port.enabled", "false", 1},
        {34, {0}, "system.ports.0.id", "1", 1},
    };
    for (const Case& c : cases) {
        send(6, configSingle(c.offset, c.value));
        // An address or a name also belongs to the unit, so these two fields publish a devices
        // document after the system one.
        ASSERT_EQ(published().size(), c.documents) << (int)c.offset;
        EXPECT_EQ(at(published()[0], c.path), c.expected) << (int)c.offset;
    }
    send(6, configSingle(32, {'U', '3', 0}));
    EXPECT_EQ(at(last(), "devices.0.id"), "0");
    EXPECT_EQ(at(last(), "devices.0.device.deviceName"), "UNIT-3");
    // Port 5 is not held: dropped with a line.
    qotest::StderrCapture log;
    // Offset 58 belongs to port (58 - 28) / 6 = 5, while the fixture holds ports 0 and 1.
    send(6, configSingle(28 + 30, {1}));
    EXPECT_TRUE(published().empty());
    EXPECT_EQ(qotest::countOf(log.text(), "no port 5 held"), 1);
}

TEST_F(UnitData, ConfigurationSwitchToDhcpAndBack) {
    holdSystem();
    // Starts in static mode with an address set, so that the switch has something to clear.
    rig.bridge().setIpMode(1);
    rig.bridge().setStaticAddress("10.0.0.2");
    send(6, configSingle(16, {2, 0}));
    EXPECT_TRUE(rig.bridge().staticAddress().empty());
    EXPECT_TRUE(rig.bridge().staticMask().empty());
    // The switch sends the boards one frame for each address row, setting all four to zero.
    ASSERT_EQ(rig.sent().size(), 4u);
    const char* const offsets[] = {"08", "0a", "0c", "0e"};  // address, mask, gateway, DNS rows
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.sent()[i].type(), 6);
        EXPECT_EQ(rig.sent()[i].bytes[4], 0) << "board address 0";
        // The record at payload byte 12: length 7, field offset, 0.0.0.0.
        EXPECT_EQ(rig.sent()[i].payloadHex().substr(24, 14), std::string("0700") + offsets[i] + "00000000") << i;
    }
    EXPECT_EQ(parameter(published()[0], 1048), "2");
    EXPECT_EQ(at(last(), "interfaces.0.config.command"), "associate");
    EXPECT_EQ(at(last(), "interfaces.0.config.staticConfig.ipConfig"), "dhcp");
    EXPECT_EQ(at(last(), "interfaces.0.adapterType"), "ethernet");
    // The same again: nothing in the mode, the stored value is the same: nothing published.
    send(6, configSingle(16, {2, 0}));
    EXPECT_TRUE(published().empty());
    // Sent frames add up, so still four means that the repeated report sent none.
    EXPECT_EQ(rig.sent().size(), 4u);
    // An address row while in DHCP: the parameter, but not the interface.
    send(6, configSingle(8, {5, 0, 0, 10}));
    ASSERT_EQ(published().size(), 1u);
    // The value holds the last part of the address first: 5, 0, 0, 10 reads as 10.0.0.5.
    EXPECT_EQ(parameter(last(), 1038), "10.0.0.5");
    EXPECT_TRUE(rig.bridge().staticAddress().empty());
    // Back to static: empty addresses.
    send(6, configSingle(16, {1, 0}));
    EXPECT_EQ(at(last(), "interfaces.0.config.command"), "configureStatic");
    // The switch to DHCP emptied the stored addresses, and going back to static does not bring
    // them back. They fill again from the address rows that follow, as the next report shows.
    EXPECT_EQ(at(last(), "interfaces.0.config.staticConfig.ip"), "");
    EXPECT_EQ(at(last(), "interfaces.0.config.staticConfig.router"), "");
    send(6, configSingle(8, {7, 0, 0, 10}));
    EXPECT_EQ(rig.bridge().staticAddress(), "10.0.0.7");
    EXPECT_EQ(at(last(), "interfaces.0.config.staticConfig.ip"), "10.0.0.7");
}

// Pid 1044 holds the selection, and it decides where later reports go. The steps therefore form
// one sequence in which each relies on the selection left by the one before.
TEST_F(UnitData, ConfigurationModbusBacnetSelection) {
    holdSystem();
    // External Modbus address 0: Modbus defaults, selection 1.
    send(6, configSingle(5, {0, 0}));
    auto docs = published();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(parameter(docs[0], 1052), "1");
    EXPECT_EQ(parameter(docs[0], 1053), "2");
    EXPECT_EQ(parameter(docs[1], 1040), "0");
    EXPECT_EQ(parameter(docs[2], 1040), "0");
    // The address and the selection go out together in the last document, after the defaults and
    // the address row on its own.
    EXPECT_EQ(parameter(docs[2], 1044), "1");
    // Selection 1 now: the baud rate row goes to 1049; "Spare" publishes nothing.
    send(6, configSingle(6, {9, 0}));
    // The same baud rate row has two targets: 1049 under selection 1, and 1052 under selection 0,
    // as after address 5 below.
    EXPECT_EQ(parameter(last(), 1049), "9");
    EXPECT_EQ(parameter(last(), 1052), "<none>");
    send(6, configSingle(7, {1, 0}));
    EXPECT_TRUE(published().empty());
    // Address 5: selection 0; then the baud rate goes to 1052.
    send(6, configSingle(5, {5, 0}));
    EXPECT_EQ(parameter(last(), 1044), "0");
    send(6, configSingle(6, {8, 0}));
    EXPECT_EQ(parameter(last(), 1052), "8");
    // BACnet address 0: BACnet defaults, selection 0; the same value again publishes nothing.
    send(6, configSingle(4, {3, 0}));
    // The 3 goes first so that this 0 is a change. Sent once more, the 0 equals the held value and
    // publishes nothing.
    send(6, configSingle(4, {0, 0}));
    docs = published();
    EXPECT_EQ(parameter(docs[0], 1049), "1");
    EXPECT_EQ(parameter(docs.back(), 1044), "0");
    send(6, configSingle(4, {0, 0}));
    EXPECT_TRUE(published().empty());
}

TEST_F(UnitData, SelectionHeldBeforeTheAddressIsStillWritten) {
    // Here 1044 stands before 1040, the reverse of the main fixture. A pass through the list meets
    // the selection before it reaches the address, and both must still be in the last document.
    rig.document("{\"system\":{\"parameters\":[{\"id\":43,\"parameter\":{\"pid\":1044,\"value\":\"0\"}},"
                 "{\"id\":39,\"parameter\":{\"pid\":1040,\"value\":\"7\"}}]}}");
    send(6, configSingle(5, {0, 0}));
    EXPECT_EQ(parameter(last(), 1040), "0");
    EXPECT_EQ(parameter(last(), 1044), "1");
}

TEST_F(UnitData, ConfigurationNameAndPrimaryEv) {
    holdSystem();
    // Twenty letters fill the value area with no zero to end them, so the name has to stop at its
    // full size.
    std::vector<uint8_t> name(20, 'n');
    send(6, configSingle(18, name));
    EXPECT_EQ(at(last(), "system.info.name"), std::string(20, 'n'));
    // One 16-bit field carries two things: the low byte, 4, is the device address and the high
    // byte, 2, the parameter's value.
    send(6, configSingle(1, {4, 2}));
    EXPECT_EQ(parameter(last(), 1032), "2");
    EXPECT_EQ(parameter(last(), 1032, "deviceAddress"), "4");
}

// A configuration map of `records` unit records (address, type letter, suffix).
struct Unit {
    uint8_t address;
    char letter;
    char suffix;
    // Goes to byte 2 of the unit's record. In the test with two units, 0x40 makes the port valid
    // and 0 does not.
    uint8_t flags;
};
// A head of 64 bytes and 12 for each unit: two units make 88. A count of -1 writes the true number
// of units; any other value is written as it is, so a map can claim units that it does not carry.
Payload configMap(uint8_t mode, const std::vector<Unit>& units, int count = -1) {
    Payload p(64 + 12 * (int)units.size(), 13);
    // Byte 16 is the BACnet address, 18 the Modbus address, 20 the baud rate and 22 the parity.
    // With BACnet 0, Modbus 12 is the one selected.
    p.set(10, 2).set(13, 1).set16(14, 9).set16(16, 0).set16(18, 12).set16(20, 96).set16(22, 2);
    const uint8_t ip[] = {10, 0, 168, 192}, mask[] = {0, 255, 255, 255};
    // Addresses lie with their last part first, so 10, 0, 168, 192 is 192.168.0.10. The rows at 32
    // differ in that part alone and give 192.168.0.1.
    for (int i = 0; i < 4; ++i) p.set(24 + i, ip[i]).set(28 + i, mask[i]).set(32 + i, (uint8_t)(i == 0 ? 1 : ip[i]));
    p.set(40, mode).set(42, (uint8_t)(count < 0 ? (int)units.size() : count));
    const char name[] = "Walk-in";
    for (int i = 0; name[i]; ++i) p.set(44 + i, (uint8_t)name[i]);
    for (size_t i = 0; i < units.size(); ++i) {
        const int at = 64 + 12 * (int)i;
        // The port's name is made from the letter, the suffix and the byte at + 10: 'U', '3', 'z'
        // gives "UNIT-3z". The 'q' after them does not show up in it.
        p.set(at, 1).set(at + 2, units[i].flags).set(at + 4, units[i].address).set(at + 8, (uint8_t)units[i].letter);
        p.set(at + 9, (uint8_t)units[i].suffix).set(at + 10, 'z').set(at + 11, 'q');
    }
    return p;
}

bool isFolder(const std::string& path) {
    // A path that does not exist makes stat fail and counts as no folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(UnitData, MapWithNoOrTooManyUnits) {
    holdSystem();
    // 0 is no unit and 9 is more than the eight ports. Neither map carries a unit record, and both
    // lead to the same result: every port is filled in as unused.
    for (int n : {0, 9}) {
        send(13, configMap(2, {}, n));
        const auto docs = published();
        ASSERT_EQ(docs.size(), 3u) << n;  // interfaces, system, devices
        const std::string& system = docs[1];
        EXPECT_EQ(at(system, "system.status.numberOfDevices"), std::to_string(n));
        EXPECT_EQ(at(system, "system.status.integrationCard"), "NOT INSTALLED");
        EXPECT_EQ(at(system, "system.ports"), "<8>");
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(at(system, "system.ports." + std::to_string(i) + ".port.address"), "248");
            EXPECT_EQ(at(system, "system.ports." + std::to_string(i) + ".port.valid"), "false");
            // Unused places are marked differently in the two stores: 248 in the published
            // documents, 247 in the data checker.
            EXPECT_EQ(rig.bridge().dataChecker().board(i).address, 247);
        }
        EXPECT_EQ(at(docs[2], "devices.7.device.deviceAddress"), "248");
        EXPECT_EQ(rig.bridge().boardCount(), 0);
        EXPECT_FALSE(isFolder(rig.root() + "/vum/data/logs/operation/jek0"));
    }
}

TEST_F(UnitData, MapOfTwoUnitsMakesTheirFolders) {
    holdSystem();
    send(13, configMap(2, {{17, 'U', '3', 0x40}, {0, 'C', '1', 0}}));
    // The map has two units but the count is 1: the unit at address 0 is not counted, yet it keeps
    // its place in the address list and gets its log folders.
    EXPECT_EQ(rig.bridge().boardCount(), 1);
    EXPECT_EQ(rig.bridge().boardAddressList()[0], 17);
    EXPECT_EQ(rig.bridge().boardAddressList()[1], 0);
    EXPECT_TRUE(rig.bridge().dataChecker().hasConfigMap());
    for (int i = 2; i < 8; ++i) EXPECT_EQ(rig.bridge().dataChecker().board(i).address, 247);
    const auto docs = published();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(at(docs[0], "interfaces.0.config.staticConfig.ipConfig"), "dhcp");
    const std::string& system = docs[1];
    EXPECT_EQ(at(system, "system.ports.0.port.name"), "UNIT-3z");
    EXPECT_EQ(at(system, "system.ports.0.port.valid"), "true");
    EXPECT_EQ(at(system, "system.ports.1.port.valid"), "false");
    EXPECT_EQ(at(system, "system.ports.1.port.address"), "0");
    EXPECT_EQ(at(system, "system.ports.1.port.type"), "UC");
    EXPECT_EQ(at(system, "system.status.integrationCard"), "INSTALLED");
    EXPECT_EQ(at(system, "system.info.name"), "Walk-in");
    // BACnet 0: Modbus 12 selected, with its baud rate and parity; 1049 and the DHCP rows stay.
    EXPECT_EQ(parameter(system, 1040), "12");
    EXPECT_EQ(parameter(system, 1044), "0");
    EXPECT_EQ(parameter(system, 1052), "96");
    EXPECT_EQ(parameter(system, 1053), "2");
    EXPECT_EQ(parameter(system, 1049), "<none>");
    EXPECT_EQ(parameter(system, 1038), "<none>");
    EXPECT_EQ(parameter(system, 1032), "1");
    EXPECT_EQ(parameter(system, 1032, "deviceAddress"), "2");
    EXPECT_EQ(at(docs[2], "devices.0.device.deviceName"), "UNIT-3z");
    EXPECT_EQ(at(docs[2], "devices.0.device.deviceAddress"), "17");
    // In DHCP mode the bridge ends by asking for the interfaces. The static mode test checks that
    // this request is not the last call there.
    EXPECT_EQ(rig.broker().calls.back(), "get /interfaces");
    for (const char* kind : {"operation", "transaction", "sensors", "alarm"})
        for (const char* unit : {"jek17", "jek0"})
            EXPECT_TRUE(isFolder(rig.root() + "/vum/data/logs/" + kind + "/" + unit)) << kind << unit;
}

TEST_F(UnitData, MapStaticModeAndBacnet) {
    holdSystem();
    Payload map = configMap(1, {{1, 'B', '1', 0}});
    // A BACnet address other than 0 turns the selection to 1: the Modbus address goes out as 0
    // although the map says 12, and the baud rate 96 goes to 1049 instead of 1052.
    map.set16(16, 5);                                  // BACnet 5
    for (int i = 0; i < 4; ++i) map.set(36 + i, 0xFF); // DNS 255.255.255.255
    send(13, map);
    const auto docs = published();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(at(docs[0], "interfaces.0.config.command"), "configureStatic");
    EXPECT_EQ(at(docs[0], "interfaces.0.config.staticConfig.ip"), "192.168.0.10");
    EXPECT_EQ(at(docs[0], "interfaces.0.config.staticConfig.subnetMask"), "255.255.255.0");
    const std::string& system = docs[1];
    EXPECT_EQ(parameter(system, 1038), "192.168.0.10");
    // The DNS address of all 255 is refused, so its parameter is missing from the document, while
    // the gateway's, 1046, is there.
    EXPECT_EQ(parameter(system, 1045), "<none>");
    EXPECT_EQ(parameter(system, 1046), "192.168.0.1");
    EXPECT_EQ(parameter(system, 1040), "0");
    EXPECT_EQ(parameter(system, 1044), "1");
    EXPECT_EQ(parameter(system, 1049), "96");
    EXPECT_EQ(parameter(system, 1052), "<none>");
    EXPECT_EQ(parameter(system, 1053), "<none>");
    EXPECT_EQ(rig.bridge().staticAddress(), "192.168.0.10");
    EXPECT_EQ(rig.broker().calls.back().find("get /interfaces"), std::string::npos);
    // The IP 0.0.0.0 is refused for the parameter, not for the interface.
    rig.bridge().setStaticAddress("kept");
    Payload zero = configMap(1, {{1, 'B', '1', 0}});
    for (int i = 0; i < 4; ++i) zero.set(24 + i, 0);
    send(13, zero);
    EXPECT_EQ(at(published()[0], "interfaces.0.config.staticConfig.ip"), "0.0.0.0");
    EXPECT_EQ(parameter(published()[1], 1038), "<none>");
    EXPECT_EQ(rig.bridge().staticAddress(), "kept");
}

TEST_F(UnitData, MapEmptiesTheFirstUnitsOldLogsOnce) {
    holdSystem();
    const std::string logs = rig.root() + "/vum/data/logs/";
    // Two folders are to be emptied and two must survive: the sensors log of the first unit and
    // the operation log of the second.
    for (const char* folder : {"operation/jek17", "transaction/jek17", "sensors/jek17", "operation/jek5"}) {
        std::filesystem::create_directories(logs + folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the map arrives.
        std::ofstream(logs + folder + "/old.csv") << "x\n";
    }
    send(13, configMap(2, {{17, 'U', '1', 0}, {5, 'U', '2', 0}}));
    EXPECT_FALSE(std::ifstream(logs + "operation/jek17/old.csv").good());
    EXPECT_FALSE(std::ifstream(logs + "transaction/jek17/old.csv").good());
    EXPECT_TRUE(std::ifstream(logs + "sensors/jek17/old.csv").good());
    EXPECT_TRUE(std::ifstream(logs + "operation/jek5/old.csv").good());
    EXPECT_TRUE(std::ifstream(logs + "removeOpTransLog.txt").good());
    std::ofstream(logs + "operation/jek17/new.csv") << "y\n";
    // The first map left removeOpTransLog.txt behind. With that file in place, the same first unit
    // no longer loses its logs.
    send(13, configMap(2, {{17, 'U', '1', 0}}));
    EXPECT_TRUE(std::ifstream(logs + "operation/jek17/new.csv").good());
}

TEST_F(UnitData, MapCutInsideItsThirdUnit) {
    qotest::StderrCapture log;
    holdSystem();
    // The frame ends at 93 bytes and the third record starts at 88, so its address byte, at 92,
    // did arrive. The unit is still left out, because its record is not complete.
    send(13, configMap(2, {{1, 'U', '1', 0}, {2, 'U', '2', 0}, {3, 'U', '3', 0}}).cut(64 + 12 * 2 + 5));
    const auto docs = published();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(rig.bridge().boardCount(), 2);
    // The number of devices is the count written in the map, 3, while the board count above covers
    // the two complete records.
    EXPECT_EQ(at(docs[1], "system.status.numberOfDevices"), "3");
    EXPECT_EQ(at(docs[1], "system.ports.0.port.address"), "1");
    EXPECT_EQ(at(docs[1], "system.ports.1.port.address"), "2");
    EXPECT_EQ(at(docs[1], "system.ports.2.id"), "3");  // the cut record is left out
    // Eight places less the one cut record leave seven. The entry at index 2 therefore has id 3,
    // as checked above.
    EXPECT_EQ(at(docs[1], "system.ports"), "<7>");
    EXPECT_FALSE(isFolder(rig.root() + "/vum/data/logs/operation/jek3"));
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 13 cut short"), 1);
}

}  // namespace
