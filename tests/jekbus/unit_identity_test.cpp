// A board's extended id, its local sensor broadcast and its unit state, through the
// bridge's dispatch.
#include <gtest/gtest.h>

#include <cstring>

#include "qo_device.h"
#include "qo_device_status.h"
#include "qo_devices.h"
#include "qo_port.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_relay_operation_mode.h"
#include "qo_test_support.h"
#include "unit_data_rig.h"

namespace {

using unitdata::devicesOf;
using unitdata::put16;
using unitdata::put32;
using unitdata::Rig;
using unitdata::systemOf;

// The tree's system node always holds a state: without one the devices handler would ask
// for the devices node again instead of taking the document.
const char* const kPorts =
    "{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"ports\":["
    "{\"id\":0,\"port\":{\"valid\":true,\"enabled\":true,\"address\":\"2\",\"name\":\"COOLER-02\"}},"
    "{\"id\":1,\"port\":{\"valid\":true,\"enabled\":true,\"address\":\"1\",\"name\":\"COOLER-01\","
    "\"modelNumber\":\"M7\",\"partNumber\":\"OLD\"}}]}}";

// An extended-id answer of board `address` with these (tag, text) records.
std::vector<uint8_t> extendedId(uint8_t address, const std::vector<std::pair<uint8_t, std::string>>& records) {
    // The header is eight bytes, board address first and record count last, and each record adds a
    // tag byte, a length byte and its text. The records {0x80, "ABC"} and {0x82, "R2"} give 8 + 5
    // + 4 = 17 bytes.
    std::vector<uint8_t> p = {address, 43, 14, 3, 0, 0, 0, (uint8_t)records.size()};
    for (const auto& r : records) {
        p.push_back(r.first);
        p.push_back((uint8_t)r.second.size());
        p.insert(p.end(), r.second.begin(), r.second.end());
    }
    return p;
}

// Returns a copy because the parsed document and the entry found in it are locals that end with
// this call. If the document has no port `id`, the result is a default-built port, which the
// callers notice when field() gives "(none)".
QoPort portOf(const std::string& text, int id) {
    QoSystem system = systemOf(text);
    QoPortsWrapper* ports = nullptr;
    QoPorts entry;
    QoPort* port = nullptr;
    QoPort copy;
    if (system.getPorts(&ports) && ports->searchQoPortsById(id, entry) >= 0 && entry.getPort(&port)) port->copyAll(copy);
    return copy;
}

// Takes the getter as a member pointer so that one helper serves all the text fields. The getter's
// result is dropped on purpose: a field that is not set leaves the preset "(none)" in place, and a
// test can compare against that.
std::string field(bool (QoPort::*getter)(std::string*) const, const QoPort& port) {
    std::string text = "(none)";
    (port.*getter)(&text);
    return text;
}

// Only the fields named by the records may change; the rest of the port must come out as the
// configuration document set it. Board 1 sits on port id 1 while port id 0 holds address 2, so the
// port has to be found by its address.
TEST(UnitIdentity, ExtendedIdFillsTheBoardsPort) {
    Rig rig;
    rig.doc(kPorts);
    auto out = rig.frame(0, extendedId(1, {{0x80, "ABC"}, {0x82, "R2"}}));
    ASSERT_EQ(out.size(), 1u);
    QoPort port = portOf(out[0], 1);
    // Tag 0x80 replaces the part number "OLD" from kPorts, while tag 0x82 below fills a hardware
    // revision the port did not have.
    EXPECT_EQ(field(&QoPort::getPartNumber, port), "ABC");
    EXPECT_EQ(field(&QoPort::getHwRevision, port), "R2");
    // Name, model number and address were not in the answer, so the published port has to carry
    // them over from the held configuration.
    EXPECT_EQ(field(&QoPort::getName, port), "COOLER-01");
    EXPECT_EQ(field(&QoPort::getModelNumber, port), "M7");
    EXPECT_EQ(field(&QoPort::getAddress, port), "1");
    // and the held copy has it too
    QoPortsWrapper* held = nullptr;
    QoPorts entry;
    QoPort* heldPort = nullptr;
    std::string part;
    // The pointer must be valid before the search below goes through it, hence ASSERT, which
    // leaves the test on failure, and not EXPECT.
    ASSERT_TRUE(rig.bridge().systemCopy().getPorts(&held));
    ASSERT_GE(held->searchQoPortsById(1, entry), 0);
    ASSERT_TRUE(entry.getPort(&heldPort) && heldPort->getPartNumber(&part));
    EXPECT_EQ(part, "ABC");
    EXPECT_TRUE(rig.frame(0, extendedId(9, {{0x80, "X"}})).empty());  // no port of board 9
}

// Tag 0x83 has three effects: it moves the board's waiting requery entry, updates the unit in the
// devices document and updates the port. "02.00" and "01.05" take the entry from state 1 to 2;
// "01.01" and "1.2" take it to 0.
TEST(UnitIdentity, SoftwareRevisionMovesTheRequeryEntryAndReachesTheUnit) {
    struct Case {
        const char* revision;
        int state;
    } cases[] = {{"02.00", 2}, {"01.05", 2}, {"01.01", 0}, {"1.2", 0}};
    for (const Case& k : cases) {
        // A new rig for each revision, so that neither the requery table nor the held revision
        // carries over from the case before.
        Rig rig;
        rig.doc(kPorts);
        // Board 1 is device id 5 here but port id 1 in kPorts, so a lookup that mixed up the two
        // id spaces would not pass.
        rig.doc("{\"devices\":[{\"id\":4,\"device\":{\"deviceAddress\":\"2\"}},"
                "{\"id\":5,\"device\":{\"deviceAddress\":\"1\"}}]}");
        rig.bridge().boardPoller().requery(1);  // the highest free entry
        // Pins the starting state: without it, the cases that expect 0 could pass with an entry
        // that was never queued.
        ASSERT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 1);
        auto out = rig.frame(0, extendedId(1, {{0x83, k.revision}}));
        EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, k.state) << k.revision;
        // Two documents in a fixed order, devices first and ports second; the reads of out[0] and
        // out[1] below depend on it.
        ASSERT_EQ(out.size(), 2u) << k.revision;
        QoDevicesWrapper devices = devicesOf(out[0]);
        QoDevices entry;
        QoDevice* device = nullptr;
        std::string revision;
        ASSERT_GE(devices.searchQoDevicesById(5, entry), 0) << out[0];
        ASSERT_TRUE(entry.getDevice(&device) && device->getSwRevision(&revision));
        EXPECT_EQ(revision, k.revision);
        EXPECT_EQ(field(&QoPort::getSwRevision, portOf(out[1], 1)), k.revision);
    }
    Rig noUnit;  // no devices entry for the board: only the port
    noUnit.doc(kPorts);
    auto out = noUnit.frame(0, extendedId(1, {{0x83, "02.00"}}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(field(&QoPort::getSwRevision, portOf(out[0], 1)), "02.00");
}

TEST(UnitIdentity, RecordsPastTheFrameAreNotRead) {
    // Capturing starts before the rig exists and, as locals are destroyed in reverse order, ends
    // after it is gone, so everything the bridge logs in between is caught.
    qotest::StderrCapture log;
    Rig rig;
    rig.doc(kPorts);
    std::vector<uint8_t> p = extendedId(1, {{0x80, "ABC"}, {0x82, "R2"}});
    // In the 17-byte answer the second record starts at index 13 with its tag, so index 17 - 3 =
    // 14 is its length byte. Only two text bytes follow it.
    p[p.size() - 3] = 40;  // the second record claims 40 bytes the frame does not hold
    auto out = rig.frame(0, p);
    // A bad record ends the reading but does not discard the answer: the record before it is still
    // published, and the hardware revision stays unset.
    ASSERT_EQ(out.size(), 1u);
    QoPort port = portOf(out[0], 1);
    EXPECT_EQ(field(&QoPort::getPartNumber, port), "ABC");
    EXPECT_EQ(field(&QoPort::getHwRevision, port), "(none)");
    EXPECT_NE(log.text().find("runs past the frame"), std::string::npos);
}

// A sensor broadcast of board `address`: every field at its place in the 56-byte record.
std::vector<uint8_t> sensors(uint8_t address) {
    // Three leading bytes (address, 3, record length 56) and the 56 data bytes make 59.
    std::vector<uint8_t> p(59, 0);
    p[0] = address;
    p[1] = 3;
    p[2] = 56;
    // Positions below are counted in the whole frame, which starts four bytes before this payload.
    // Frame byte 19 is index 15, and the last field at frame byte 61 fills indexes 57 and 58, the
    // end of the vector.
    auto at = [](int frameByte) { return (size_t)(frameByte - 4); };
    put32(p, at(19), 30124933u);                    // box 0 F
    // Temperatures are absolute Fahrenheit degrees in 1/65536 steps: 459.67 x 65536 rounds to
    // 30124933, which is therefore 0 F. Each further degree adds 65536, so 32 F is 30124933 +
    // 2097152 = 32222085.
    put32(p, at(23), 30124933u + 32u * 65536u);     // aux 32 F
    put32(p, at(27), 30124933u + 5u * 65536u);      // superheat 5 F
    put32(p, at(31), 30124933u + 20u * 65536u);     // suction 20 F
    // Pressure and voltage use the same 1/65536 steps but without the temperature offset: 25 x
    // 65536 is 25 psi, and 12 x 65536 + 32768 is 12.5 V.
    put32(p, at(35), 25u * 65536u);                 // 25 psi
    put32(p, at(39), 30124933u - 10u * 65536u);     // coil -10 F
    put32(p, at(43), 12u * 65536u + 32768u);        // 12.5 V
    put32(p, at(51), 77);                           // defrost cycles
    put32(p, at(55), 1200);                         // last defrost
    put16(p, at(59), 350);                          // EXV steps
    // Read as a signed 16-bit number 0xFF00 is -256, and in steps of 1/16 degree that is -16.
    put16(p, at(61), 0xFF00);                       // SST -16
    return p;
}

TEST(UnitIdentity, SensorBroadcastConversions) {
    Rig rig;
    rig.doc("{\"devices\":[{\"id\":2,\"device\":{\"deviceAddress\":\"1\"}}]}");
    // Makes board 1 the master, whose defrost cycles also go into the system status. That is why
    // two documents are expected, the system first and the devices second.
    rig.bridge().setMasterAddress(1);
    auto out = rig.frame(0, sensors(1));
    ASSERT_EQ(out.size(), 2u);
    int cycles = 0;
    QoSystemStatus* systemStatus = nullptr;
    QoSystem system = systemOf(out[0]);
    ASSERT_TRUE(system.getStatus(&systemStatus) && systemStatus->getDefrostCycles(&cycles));
    EXPECT_EQ(cycles, 77);

    QoDevicesWrapper devices = devicesOf(out[1]);
    QoDevices entry;
    QoDevice* device = nullptr;
    QoDeviceStatus* s = nullptr;
    ASSERT_GE(devices.searchQoDevicesById(2, entry), 0);
    ASSERT_TRUE(entry.getDevice(&device) && device->getStatus(&s));
    struct Expect {
        const char* name;
        bool (QoDeviceStatus::*getter)(double*) const;
        double value;
        double tolerance;
    } expected[] = {
        {"primaryTemperature", &QoDeviceStatus::getPrimaryTemperature, 0, 1e-6},
        {"primaryTemperatureC", &QoDeviceStatus::getPrimaryTemperatureC, -17.7778, 1e-3},
        {"auxiliaryTemperature", &QoDeviceStatus::getAuxiliaryTemperature, 32, 1e-6},
        {"auxiliaryTemperatureC", &QoDeviceStatus::getAuxiliaryTemperatureC, 0, 1e-6},
        {"superheatTemperature", &QoDeviceStatus::getSuperheatTemperature, 5, 1e-6},
        {"superheatTemperatureC", &QoDeviceStatus::getSuperheatTemperatureC, 2.7778, 1e-3},
        {"suctionTemperature", &QoDeviceStatus::getSuctionTemperature, 20, 1e-6},
        {"coilTemperatureC", &QoDeviceStatus::getCoilTemperatureC, -23.3333, 1e-3},
        {"evapSuctionPressurePsia", &QoDeviceStatus::getEvapSuctionPressurePsia, 25, 1e-6},
        {"evapSuctionPressure", &QoDeviceStatus::getEvapSuctionPressure, 25, 1e-6},
        {"evapSuctionPressureBar", &QoDeviceStatus::getEvapSuctionPressureBar, 1.724, 1e-5},
        // a multiple of 0.004 as single precision holds it: within one step of 25 x 6894.8
        {"evapSuctionPressurePa", &QoDeviceStatus::getEvapSuctionPressurePa, 172370, 0.02},
        {"boardVoltage", &QoDeviceStatus::getBoardVoltage, 12.5, 1e-6},
        {"sstCalculation", &QoDeviceStatus::getSstCalculation, -16, 1e-9},
        {"sstCalculationC", &QoDeviceStatus::getSstCalculationC, -26.6667, 1e-3},
    };
    // Superheat is a temperature difference, so its Celsius value is scaled only: 5 x 5/9 =
    // 2.7778. The other temperatures also lose the 32 degree offset, as in (0 - 32) x 5/9 =
    // -17.7778.
    for (const Expect& e : expected) {
        // A preset far from every expected value, so a getter that writes nothing cannot pass the
        // comparison by chance.
        double value = 1e9;
        EXPECT_TRUE((s->*e.getter)(&value)) << e.name;
        EXPECT_NEAR(value, e.value, e.tolerance) << e.name;
    }
    int length = 0, steps = 0;
    EXPECT_TRUE(s->getLengthLastDefrost(&length) && length == 1200);
    EXPECT_TRUE(s->getCurrentEEVStepPosition(&steps) && steps == 350);

    rig.bridge().setMasterAddress(7);  // not the master: no defrost cycles
    auto other = rig.frame(0, sensors(1));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].find("defrostCycles"), std::string::npos);
    EXPECT_TRUE(rig.frame(0, sensors(9)).empty());  // no unit of board 9
    std::vector<uint8_t> shortRecord = sensors(1);
    // Only the length byte changes and the vector keeps its 59 bytes, so the frame must be dropped
    // for the record length it states.
    shortRecord[2] = 40;
    EXPECT_TRUE(rig.frame(0, shortRecord).empty());
}

// A unit-state frame of board 1: relay byte and the 24-bit operating-mode value.
std::vector<uint8_t> unitState(uint8_t relays, uint32_t mode, uint8_t lengthByte = 8) {
    // The default length 8 counts what follows the length byte: three leading bytes and a
    // five-byte record of board address, relays and mode. The mode goes low byte first, so 0x1000
    // becomes 00 10 00.
    return {0xFA, 0x03, 40, lengthByte, 0, 0x12, 0x00, 1, relays, (uint8_t)mode, (uint8_t)(mode >> 8), (uint8_t)(mode >> 16)};
}

// Looks only at device id 5, the id the test's unit document uses. A missing unit gives an object
// with nothing set, and its getters then report false.
QoRelayOperationMode relaysOf(const std::string& text) {
    QoDevicesWrapper devices = devicesOf(text);
    QoDevices entry;
    QoDevice* device = nullptr;
    QoRelayOperationMode* relays = nullptr;
    QoRelayOperationMode copy;
    if (devices.searchQoDevicesById(5, entry) >= 0 && entry.getDevice(&device) && device->getRelayOperationMode(&relays))
        relays->copyAll(copy);
    return copy;
}

// The valve state depends on both the relay byte and the valve type in parameter 53. With type
// "0", 0x41 gives OPEN and 0x40 IN_PROGRESS; with type "1", 0xC0 gives CLOSED. A type that is no
// number, or no parameter at all, leaves relay_exv out.
TEST(UnitIdentity, UnitStateRelaysAndExv) {
    const char* const kUnit = "{\"devices\":[{\"id\":5,\"device\":{\"deviceAddress\":\"1\"}}]}";
    struct Case {
        const char* exvType;  // nullptr: no parameter 53
        uint8_t relays;
        const char* exv;      // nullptr: relay_exv left out
    } cases[] = {
        {"0", 0x41, "OPEN"}, {"0", 0x40, "IN_PROGRESS"}, {"1", 0xC0, "CLOSED"},
        {"3", 0xC1, "IN_PROGRESS"}, {"-1", 0x41, "IN_PROGRESS"}, {"x", 0x41, nullptr}, {nullptr, 0x41, nullptr},
    };
    for (const Case& k : cases) {
        Rig rig;
        std::string system = "{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"parameters\":[";
        // Without a type the parameters list stays empty, so the document is still well formed and
        // merely lacks id 53.
        if (k.exvType) system += std::string("{\"id\":53,\"parameter\":{\"value\":\"") + k.exvType + "\"}}";
        rig.doc(system + "]}}");
        rig.doc(kUnit);
        auto out = rig.frame(40, unitState(k.relays, 0x1000));
        ASSERT_EQ(out.size(), 1u);
        QoRelayOperationMode relays = relaysOf(out[0]);
        QoRelayOperationMode::relay_exvEnum exv;
        EXPECT_EQ(relays.getRelay_exv(&exv), k.exv != nullptr) << out[0];
        // The enum is written only when the field is present, so it may be read only in the cases
        // that expect one.
        if (k.exv) {
            EXPECT_STREQ(QoRelayOperationMode::getRelay_exvStr(exv), k.exv) << k.exvType;
        }
    }

    Rig rig;
    rig.doc("{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"parameters\":[{\"id\":53,\"parameter\":{\"value\":\"0\"}}]}}");
    rig.doc(kUnit);
    auto out = rig.frame(40, unitState(0x41, 0x1000));
    ASSERT_EQ(out.size(), 1u);
    QoRelayOperationMode relays = relaysOf(out[0]);
    QoRelayOperationMode::opModeEnum mode;
    ASSERT_TRUE(relays.getOpMode(&mode));
    EXPECT_EQ(mode, QoRelayOperationMode::kOpModeSERVICE);
    for (const char* key : {"relay_alarm\":\"ON", "relay_compressor\":\"ON", "relay_solenoid\":\"OFF",
                            "relay_two_speed\":\"OFF", "relay_defrost\":\"OFF", "relay_fan\":\"OFF",
                            "relay_spare\":\"OFF", "\"deviceAddress\":\"1\""})
        EXPECT_NE(out[0].find(key), std::string::npos) << key << " in " << out[0];
    // at(0) throws when nothing was published, so the test fails there instead of indexing an
    // empty vector.
    EXPECT_NE(rig.frame(40, unitState(0, 0x2000)).at(0).find("SERVICE_TEST"), std::string::npos);
    EXPECT_NE(rig.frame(40, unitState(0, 0x0001)).at(0).find("NOT_IN_SERVICE"), std::string::npos);
    EXPECT_TRUE(rig.frame(40, unitState(0x41, 0x1000, 12)).empty());  // a record of 9 bytes
    EXPECT_TRUE(rig.frame(40, unitState(0x41, 0x1000, 2)).empty());
    std::vector<uint8_t> cut = unitState(0x41, 0x1000);
    // Nine bytes keep the board address and the relay byte but lose all three mode bytes, so even
    // the readable relays must not be published.
    cut.resize(9);  // the record runs past the frame
    EXPECT_TRUE(rig.frame(40, cut).empty());
}

}  // namespace
