// What is particular to the devices, their status, relay modes, features, parameters and
// descriptors, the ports, the spare I/O lists and the sensors.
#include <algorithm>
#include <functional>
#include <type_traits>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"

namespace {

// ---------------------------------------------------------------- enumeration texts

struct EnumCase {
    // Printed as the row's name in test output. HASH and LIMIT build such names from string
    // literals, so the pointer stays valid for the whole run.
    const char* call;
    // The enumerator is returned as an int so that one table can hold hash functions of many
    // classes, each with an enumeration type of its own.
    std::function<int()> hash;
    int expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// EnumCase. Without it a failing row would be shown as raw bytes instead of the call.
void PrintTo(const EnumCase& row, std::ostream* out) { *out << row.call; }

class EquipmentEnumTexts : public testing::TestWithParam<EnumCase> {};

TEST_P(EquipmentEnumTexts, TextGivesItsEnumerator) { EXPECT_EQ(GetParam().expected, GetParam().hash()); }

// Builds the row's name and its call from the same arguments, so the two can't drift apart.
// HASH(QoPort, Type, "BACNET", 3) is named QoPort::hashType("BACNET") and calls QoPort::hashType.
// The text must be a string literal, as it is joined to its neighbours while compiling.
#define HASH(C, F, text, expected) \
    EnumCase { #C "::hash" #F "(\"" text "\")", [] { return static_cast<int>(C::hash##F(text)); }, expected }

// Pairs such as "ai7_Di" and "ai7_di" show that case matters: the first gives its enumerator, the
// second the error one. Rows with a plain number pin the numeric value too, which differs between
// classes: "enabled" is 1 for QoSpareIO's status but 0 for QoSensorThreshold's.
INSTANTIATE_TEST_SUITE_P(
    Table, EquipmentEnumTexts,
    testing::Values(HASH(QoDevice, DeviceType, "CU", QoDevice::kDeviceTypeCU),
                    HASH(QoDevice, DeviceType, "vum", QoDevice::kDeviceTypeError),
                    HASH(QoRelayOperationMode, Relay_fan, "on", QoRelayOperationMode::kRelay_fanError),
                    HASH(QoRelayOperationMode, Relay_two_speed, "ON", QoRelayOperationMode::kRelay_two_speedON),
                    HASH(QoDeviceParameter, Format, "u16q8", 14),
                    HASH(QoDeviceParameter, Format, "U16Q8", QoDeviceParameter::kFormatError),
                    HASH(QoDeviceParameter, Format, "uint64", QoDeviceParameter::kFormatError),
                    HASH(QoDeviceParameter, Format, "pwd", 36),
                    HASH(QoDeviceParameter, Descriptor, "check", 4),
                    HASH(QoDeviceParameter, Descriptor, "Range", QoDeviceParameter::kDescriptorError),
                    HASH(QoDeviceFeature, Format, "Enum", QoDeviceFeature::kFormatError),
                    HASH(QoDeviceFeature, Format, "BOOL", QoDeviceFeature::kFormatError),
                    HASH(QoPort, Type, "BACNET", 3), HASH(QoPort, Type, "bacnet", QoPort::kTypeError),
                    HASH(QoPort, State, "disconnected", 2),
                    HASH(QoSpareIO, SpareIOPort, "ai7_Di", QoSpareIO::kSpareIOPortAi7_Di),
                    HASH(QoSpareIO, SpareIOPort, "ai7_di", QoSpareIO::kSpareIOPortError),
                    HASH(QoSpareIO, SpareIOActiveStatus, "deleted", 2),
                    HASH(QoSpareIO, SpareIOActiveStatus, "enabled", 1),
                    HASH(QoPrimarySpareIO, SpareIOPort, "do4", 6),
                    HASH(QoPrimarySpareIO, SpareIOPort, "DO4", QoPrimarySpareIO::kSpareIOPortError),
                    HASH(QoSensorThreshold, Type, "Max", QoSensorThreshold::kTypeMax),
                    HASH(QoSensorThreshold, Type, "max", QoSensorThreshold::kTypeError),
                    HASH(QoSensorThreshold, Status, "enabled", 0),
                    HASH(QoSensorFunction, Function, "unknown", QoSensorFunction::kFunctionError),
                    HASH(QoSensorFunction, Function, "MotionSensor", QoSensorFunction::kFunctionError),
                    HASH(QoSensorFunction, Function, "serviceSwitch", 10),
                    HASH(QoSensorDefinition, SensorType, "generic4to20mA", 4)));

// The other direction, value to text. Being a plain TEST, it doesn't use the fixture class, and it
// runs under the bare suite name while the table's rows run under Table/EquipmentEnumTexts.
TEST(EquipmentEnumTexts, ValueGivesItsTextAndAnyOtherValueError) {
    // The casts make values that no enumerator has, above the range here and below it in the next
    // check. The result must be the text "error" and not a null pointer, which callers would
    // otherwise have to test for.
    EXPECT_STREQ("error", QoRelayOperationMode::getRelay_compressorStr(
                              static_cast<QoRelayOperationMode::relay_compressorEnum>(7)));
    EXPECT_STREQ("error", QoRelayOperationMode::getOpModeStr(static_cast<QoRelayOperationMode::opModeEnum>(-1)));
    EXPECT_STREQ("SERVICE_TEST", QoRelayOperationMode::getOpModeStr(QoRelayOperationMode::kOpModeSERVICE_TEST));
    EXPECT_STREQ("0_5", QoDeviceFeature::getFormatStr(QoDeviceFeature::kFormat0_5));
    EXPECT_STREQ("str_array", QoDeviceParameter::getFormatStr(QoDeviceParameter::kFormatStr_array));
    EXPECT_STREQ("CU", QoPort::getTypeStr(QoPort::kTypeCU));
    EXPECT_STREQ("do4", QoSpareIO::getSpareIOPortStr(QoSpareIO::kSpareIOPortDo4));
    EXPECT_STREQ("ai8_Di", QoPrimarySpareIO::getSpareIOPortStr(QoPrimarySpareIO::kSpareIOPortAi8_Di));
    // In this enumeration do4 is 6, as the table above pins, so 7 lies just past it and has no
    // text.
    EXPECT_STREQ("error", QoPrimarySpareIO::getSpareIOPortStr(static_cast<QoPrimarySpareIO::spareIOPortEnum>(7)));
    EXPECT_STREQ("Min", QoSensorThreshold::getTypeStr(QoSensorThreshold::kTypeMin));
}

// ---------------------------------------------------------------- limits

struct LimitCase {
    const char* call;
    // Run inside logOf, so what it logs is caught and can be compared with the expected text.
    std::function<void()> action;
    const char* expected;  // the warning after "JSON_OBJ: Warning: ", or "" for none
};

void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.call; }

class EquipmentLimits : public testing::TestWithParam<LimitCase> {};

// An empty expected text demands a completely empty log. Otherwise the warning may stand anywhere
// in the log. That the value is stored in spite of the warning is checked inside the action made
// by stores().
TEST_P(EquipmentLimits, WarnsAndStoresAllTheSame) {
    std::string log = logOf(GetParam().action);
    if (*GetParam().expected == '\0') {
        EXPECT_EQ("", log);
    } else {
        EXPECT_NE(std::string::npos, log.find(std::string("JSON_OBJ: Warning: ") + GetParam().expected)) << log;
        // Counting line ends makes sure the setter warned once. A second message would fail the
        // row even when the first one matches.
        EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    }
}

// Makes the action for one row from a setter and getter of the same class. Only int fields whose
// setter takes a second bool, the one that suppresses the warning, fit these pointer types.
template <class C>
std::function<void()> stores(void (C::*setter)(int, bool), bool (C::*getter)(int*) const, int value,
                             bool suppress) {
    // Captures by copy, because the function is run long after the parameters of stores() are
    // gone. Each run works on a new object.
    return [=] {
        C object;
        (object.*setter)(value, suppress);
        int stored = 0;
        // A true result shows that the value was made valid even when it is out of range: a limit
        // leads to a warning, not to a refusal.
        EXPECT_TRUE((object.*getter)(&stored));
        EXPECT_EQ(value, stored);
    };
}

// The name shows the value and the suppress flag as written, for example
// QoDevice::setSzFeatures(-1, true), so rows that differ only in the flag can be told apart.
#define LIMIT(C, F, value, suppress, expected) \
    LimitCase { #C "::set" #F "(" #value ", " #suppress ")", stores(&C::set##F, &C::get##F, value, suppress), expected }

// The rows stand on both sides of each tested edge: a Pid of 0 or 65535 is silent, while -1 and
// 65536 warn. With suppress set to true the same bad value is silent. The 100000 row shows that
// SzParameters has no upper limit at that size.
INSTANTIATE_TEST_SUITE_P(
    Table, EquipmentLimits,
    testing::Values(
        LIMIT(QoDevice, SzFeatures, -1, false, "minimum value for QoDevice::SzFeatures violated, minimum (0), set value (-1)"),
        LIMIT(QoDevice, SzFeatures, -1, true, ""), LIMIT(QoDevice, SzFeatures, 0, false, ""),
        LIMIT(QoDevice, SzParameters, -4, false,
              "minimum value for QoDevice::SzParameters violated, minimum (0), set value (-4)"),
        LIMIT(QoDevice, SzParameters, 100000, false, ""),
        LIMIT(QoDeviceParameter, Pid, 65536, false,
              "maximum value for QoDeviceParameter::Pid violated, maximum (65535), set value (65536)"),
        LIMIT(QoDeviceParameter, Pid, -1, false,
              "minimum value for QoDeviceParameter::Pid violated, minimum (0), set value (-1)"),
        LIMIT(QoDeviceParameter, Pid, 65536, true, ""), LIMIT(QoDeviceParameter, Pid, 0, false, ""),
        LIMIT(QoDeviceParameter, Pid, 65535, false, ""),
        LIMIT(QoDeviceFeature, Fid, -1, false, "minimum value for QoDeviceFeature::Fid violated, minimum (0), set value (-1)"),
        LIMIT(QoDeviceFeature, SzValues, 4096, false,
              "maximum value for QoDeviceFeature::SzValues violated, maximum (4095), set value (4096)")));

// The same kinds of out-of-range value that make the setters warn must pass silently when they
// come from parsed text or from copying one object to another.
TEST(EquipmentLimitsWhileParsing, NothingIsLogged) {
    std::string log = logOf([] {
        for (const char* text : {R"({"devices":[{"device":{"szParameters":-4,"szFeatures":-1,"features":[{"feature":{"fid":70000,"szValues":0}}]}}]})",
                                 R"({"system":{"parameters":[{"parameter":{"pid":65536}}]}})"}) {
            std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(text);
            // Returns from the lambda only, which is why the lambda must return void. A failure
            // here skips the remaining texts, but the log gathered so far is still compared below.
            ASSERT_TRUE(object);
            // The lambda is generic because the copy needs the visited object's concrete type,
            // taken from decltype. That type must be default constructible and have copyAll and
            // copyValid taking an object of its own type.
            qo_json_obj_visit(*object, [](auto& o) {
                std::remove_reference_t<decltype(o)> copy;
                o.copyAll(copy);
                o.copyValid(copy);
            });
        }
    });
    EXPECT_EQ("", log);
}

// ---------------------------------------------------------------- setting a value again

struct ResetCase {
    const char* field;
    // Reports the field's two flags through the references after the second set. The last argument
    // chooses whether the field is made not valid between the two sets.
    std::function<void(bool& valid, bool& changed, bool again)> run;
};

void PrintTo(const ResetCase& row, std::ostream* out) { *out << row.field; }

class SameValueAgain : public testing::TestWithParam<ResetCase> {};

// Setting the value a valid field holds changes nothing (its changed flag, cleared here by
// hand, stays clear); once made not valid, the same value is stored anew, valid and changed.
TEST_P(SameValueAgain, ChangesNothingUntilTheFieldIsMadeNotValid) {
    // Both start as the opposite of what the first run must give, so a run that reported nothing
    // would fail.
    bool valid = false;
    bool changed = true;
    GetParam().run(valid, changed, false);
    EXPECT_TRUE(valid);
    EXPECT_FALSE(changed);
    GetParam().run(valid, changed, true);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(changed);
}

// T is deduced from the field, the setter and the value together, and all three must agree
// exactly. A double field therefore needs 230.0, since 230 would deduce int and not compile.
// Setters with a second suppress parameter don't fit this signature.
template <class C, class T>
ResetCase again(const char* name, QoJB<T> C::*field, void (C::*setter)(T), void (C::*setValid)(bool), T value) {
    return ResetCase{name, [=](bool& valid, bool& changed, bool clearFirst) {
                         C object;
                         (object.*setter)(value);
                         (object.*field).m_changed = false;
                         // If this is skipped, the next set finds a valid field with an equal
                         // value and must leave the changed flag false. If it runs, an equal value
                         // is no longer a reason to skip the store, and the flag must come back as
                         // true.
                         if (clearFirst) (object.*setValid)(false);
                         (object.*setter)(value);
                         valid = (object.*field).m_valid;
                         changed = (object.*field).m_changed;
                     }};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameValueAgain,
    testing::Values(again("QoDeviceStatus::boardVoltage", &QoDeviceStatus::boardVoltage, &QoDeviceStatus::setBoardVoltage,
                          &QoDeviceStatus::setBoardVoltageValid, 12.5),
                    again("QoPerformanceDCM::statusAlarm", &QoPerformanceDCM::statusAlarm, &QoPerformanceDCM::setStatusAlarm,
                          &QoPerformanceDCM::setStatusAlarmValid, 3),
                    again("QoPerformanceOU::voltageInput", &QoPerformanceOU::voltageInput, &QoPerformanceOU::setVoltageInput,
                          &QoPerformanceOU::setVoltageInputValid, 230.0)));

// ---------------------------------------------------------------- device

TEST(Device, ParsedDeviceHoldsEveryChildEmptyAndNamedByItsKey) {
    Doc doc(R"({"device": {"deviceName": "Walk-in 1"}})");
    QoDevice device(doc.node(), "device");
    std::string name;
    EXPECT_TRUE(device.getDeviceName(&name));
    EXPECT_EQ("Walk-in 1", name);
    // The text names none of these children, yet each pointer must be set, because the loop below
    // follows it without a check.
    const std::pair<const qoJsonObj*, const char*> children[] = {
        {device.status.get(), "status"},         {device.features.get(), "features"},
        {device.parameters.get(), "parameters"}, {device.spareIORead.get(), "spareIORead"},
        {device.spareIOWrite.get(), "spareIOWrite"}, {device.relayOperationMode.get(), "relayOperationMode"}};
    for (const auto& child : children) EXPECT_EQ(child.second, child.first->getJsonWord());
    // A child that exists is not the same as a valid one. All six getters must return false here,
    // so callers have to go by the result and not by the pointer in the device.
    EXPECT_FALSE(device.getStatus(nullptr) || device.getFeatures(nullptr) || device.getParameters(nullptr) ||
                 device.getSpareIORead(nullptr) || device.getSpareIOWrite(nullptr) ||
                 device.getRelayOperationMode(nullptr));
    // Written alone, a device is wrapped in the document it belongs to, as an entry of the devices
    // array. The empty children leave no trace, since they are not valid.
    EXPECT_EQ(R"({"devices":[{"device":{"deviceName":"Walk-in 1"}}]})", jsonOf(device));

    // A list stored as the read list is written under the device's key, whatever its own name.
    QoSpareIOWrapper list("spareIOWrite");
    list.addQoSpareIO(4);
    device.setSpareIORead(list);
    EXPECT_EQ(R"({"devices":[{"device":{"deviceName":"Walk-in 1","spareIORead":[{"id":4}]}}]})", jsonOf(device));
    // The setter took a copy of the list, entries included in number: adding to the local list now
    // must leave the device's own list at one entry.
    list.addQoSpareIO(5);
    EXPECT_EQ(1u, device.spareIORead->spareIO.size());
}

TEST(Device, SetInvalidAllClearsEveryFlagAndKeepsTheChildren) {
    // The text fills plain values, single children and lists alike, so that setInvalidAll has
    // flags of each kind to clear.
    Doc doc(R"({"device": {"deviceName": "A", "deviceAddress": "2", "swRevision": "1.0", "swLastUpdateTime": "t",
                "deviceType": "UC", "szFeatures": 1, "szParameters": 2, "status": {"boardVoltage": 12.5},
                "features": [], "parameters": [], "spareIORead": [], "spareIOWrite": [{"id": 1}],
                "relayOperationMode": {}}})");
    QoDevice device(doc.node(), "device");
    device.setInvalidAll();
    EXPECT_EQ(R"({"devices":[{"device":{}}]})", jsonOf(device));
    EXPECT_EQ("A", device.deviceName.m_data);
    EXPECT_FALSE(device.deviceName.m_changed);
    // Turning a flag back on is enough to bring the old content back, here the voltage and the
    // entry with id 1. This shows that clearing the flags did not empty the children. The other
    // members stay out of the output.
    device.setStatusValid(true);
    device.setSpareIOWriteValid(true);
    EXPECT_EQ(R"({"status":{"boardVoltage":12.5},"spareIOWrite":[{"id":1}]})", nodeText(device.toJsonNode()));
}

TEST(DeviceStatus, SetInvalidAllKeepsTheValues) {
    QoDeviceStatus status;
    status.setSuctionTemperature(-4.5);
    status.setSoftwareVersion("2.1");
    status.setCurrentEEVStepPosition(120);
    status.setInvalidAll();
    EXPECT_EQ("{}", nodeText(status.toJsonNode()));
    // Read straight from m_data, because the point is what the field holds while it is not valid.
    // A double, a string and an int are tried.
    EXPECT_EQ(-4.5, status.suctionTemperature.m_data);
    EXPECT_EQ("2.1", status.softwareVersion.m_data);
    EXPECT_EQ(120, status.currentEEVStepPosition.m_data);
    EXPECT_FALSE(status.softwareVersion.m_changed || status.currentEEVStepPosition.m_changed);
}

// ---------------------------------------------------------------- features and parameter lists

TEST(DeviceFeatures, EntryAndListDocuments) {
    QoDeviceFeatures entry;
    entry.setId(1);
    QoDeviceFeature feature;
    feature.setName("version");
    entry.setFeature(feature);
    // An entry written alone puts an object under "features", whereas the list below puts an array
    // there. The feature's "values" array appears even though only the name was set.
    EXPECT_EQ(R"({"devices":[{"device":{"features":{"id":1,"feature":{"name":"version","values":[]}}}}]})",
              jsonOf(entry));
    QoDeviceFeaturesWrapper list;
    list.addQoDeviceFeatures(1);
    EXPECT_EQ(R"({"devices":[{"device":{"features":[{"id":1}]}}]})", jsonOf(list));
}

TEST(DeviceParameters, NewEntryHoldsAnEmptyParameter) {
    QoDeviceParameters entry;
    EXPECT_EQ("parameter", entry.parameter->getJsonWord());
    EXPECT_FALSE(entry.getParameter(nullptr));
    EXPECT_FALSE(entry.getId(nullptr));
    // A new entry holds -1 as its id, but not as a valid value, so it is not written.
    EXPECT_EQ(-1, entry.id.m_data);
    EXPECT_EQ("{}", jsonOf(entry));
    QoDeviceParametersWrapper list;
    // Adds a copy of the entry without an id. It still takes its place in the list and is written
    // as {}, ahead of the entry with id 4.
    list.deviceParameters.push_back(std::make_shared<QoDeviceParameters>(entry));
    list.addQoDeviceParameters(4);
    EXPECT_EQ(R"([{},{"id":4}])", nodeText(list.toJsonNode()));
}

TEST(DeviceParameters, EachOwnerReadsItsOwnList) {
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(
        R"({"system": {"parameters": [{"id": 1}]}, "devices": [{"device": {"parameters": [{"id": 2}, {"id": 3}]}}]})");
    ASSERT_TRUE(object);
    // The cast below is unchecked, so the object's type has to be confirmed first and the test
    // stopped if it is something else.
    ASSERT_EQ(kRootObj, object->objType);
    auto& root = static_cast<QoRoot&>(*object);
    QoSystem* system = nullptr;
    QoDeviceParametersWrapper* parameters = nullptr;
    ASSERT_TRUE(root.getSystem(&system) && system->getParameters(&parameters));
    ASSERT_EQ(1u, parameters->deviceParameters.size());
    EXPECT_EQ(1, parameters->deviceParameters[0]->id.m_data);
    QoDevicesWrapper* devices = nullptr;
    QoDevice* device = nullptr;
    ASSERT_TRUE(root.getDevices(&devices));
    // The order matters: getDevice fills the pointer that the second call goes through, and &&
    // keeps that call from running if the first one fails. The pointer to the system's list is
    // reused here for the device's list.
    ASSERT_TRUE(devices->devices.at(0)->getDevice(&device) && device->getParameters(&parameters));
    ASSERT_EQ(2u, parameters->deviceParameters.size());
    EXPECT_EQ(3, parameters->deviceParameters[1]->id.m_data);
}

// ---------------------------------------------------------------- parameter and descriptors

TEST(DeviceParameter, NewParameterHoldsThreeEmptyDescriptors) {
    // A parameter made by default and one parsed from a text without its key must end up in the
    // same state.
    for (bool parsed : {false, true}) {
        Doc doc(R"({"other": {}})");
        QoDeviceParameter parameter = parsed ? QoDeviceParameter(doc.node(), "parameter") : QoDeviceParameter();
        EXPECT_EQ("range", parameter.range->getJsonWord());
        EXPECT_EQ("radio", parameter.radio->getJsonWord());
        EXPECT_EQ("string", parameter.string->getJsonWord());
        // A marker address that is only compared and never followed. It shows that a getter
        // returning false leaves the caller's pointer untouched, which a null start value could
        // not tell apart from being set to null.
        QoDeviceParamRange* range = reinterpret_cast<QoDeviceParamRange*>(0x1);
        EXPECT_FALSE(parameter.getRange(&range));
        EXPECT_EQ(reinterpret_cast<QoDeviceParamRange*>(0x1), range);
        EXPECT_FALSE(parameter.getRadio(nullptr) || parameter.getString(nullptr));
        EXPECT_EQ("{}", nodeText(parameter.toJsonNode()));
    }
}

TEST(DeviceParameter, ParsedPidOutOfRangeIsStoredAlone) {
    Doc doc(R"({"parameter": {"pid": 65536, "value": "5"}})");
    QoDeviceParameter parameter(doc.node(), "parameter");
    int pid = 0;
    EXPECT_TRUE(parameter.getPid(&pid));
    EXPECT_EQ(65536, pid);
    // The getter for "value" is missing from this list because the text does supply that member.
    // The ones named here are absent from the text and must stay not valid.
    EXPECT_FALSE(parameter.getName(nullptr) || parameter.getFormat(nullptr) || parameter.getDefaultValue(nullptr) ||
                 parameter.getEnabled(nullptr) || parameter.getDescriptor(nullptr) ||
                 parameter.getDeviceAddress(nullptr) || parameter.getUnit(nullptr));
}

TEST(DeviceParamRange, DocumentInTheSystemsList) {
    QoDeviceParamRange range;
    range.setMax("10");
    // A range written alone is wrapped as a parameter in the system's list, although devices have
    // parameter lists too.
    EXPECT_EQ(R"({"system":{"parameters":[{"parameter":{"range":{"max":"10"}}}]}})", jsonOf(range));
}

TEST(DeviceParamRadio, AccessorsFindNothingOnAnEmptyList) {
    QoDeviceParamRadio radio;
    std::string text = "untouched";
    EXPECT_FALSE(radio.getTextsText(&text, 0));
    EXPECT_EQ("untouched", text);
    // Setters aimed at a record that isn't there do nothing; they neither fail nor create one.
    // Records come from addTexts, from parsing or from adding to the list directly.
    radio.setTextsText("a", 0);
    radio.setTextsTextValid(true, 0);
    radio.setTextsIdValid(true, 0);
    radio.setTextsId(3, 0);
    EXPECT_TRUE(radio.texts.empty());
}

TEST(DeviceParamRadio, IdsByPositionOtherMembersById) {
    Doc doc(R"({"radio": {"texts": [{"id": 7, "text": "cold"}, {"id": 8, "text": "warm"}]}})");
    QoDeviceParamRadio radio(doc.node(), "radio");
    int id = 99;
    // The number is a position here, so with two records 2 is just past the end and -1 before the
    // start. Both are refused and leave 99 in place, while position 1 gives the second record's
    // id, 8.
    EXPECT_FALSE(radio.getTextsId(&id, 2));
    EXPECT_FALSE(radio.getTextsId(&id, -1));
    EXPECT_EQ(99, id);
    EXPECT_TRUE(radio.getTextsId(&id, 1));
    EXPECT_EQ(8, id);

    // Here 7 is the id of the first record; as a position it would be out of range. Passing a
    // position to the text accessors would miss the record or hit a different one.
    radio.setTextsTextValid(false, 7);
    std::string text;
    EXPECT_FALSE(radio.getTextsText(&text, 7));
    EXPECT_EQ("cold", text);  // handed out although not valid
    radio.setMax("1");
    EXPECT_EQ(R"({"max":"1","texts":[{"id":7},{"text":"warm","id":8}]})", nodeText(radio.toJsonNode()));
}

TEST(DeviceParamRadio, CopiesGiveTheRecordsAValidId) {
    QoDeviceParamRadio source;
    QoDeviceParamRadio::textsStruct record;
    // Written past the setter so that the id has a value but no valid flag, a state the copy must
    // turn into a valid id.
    record.id.m_data = 4;  // not valid
    record.text.set("x");
    source.texts.push_back(record);
    QoDeviceParamRadio dest;
    source.copyAll(dest);
    int id = 0;
    EXPECT_TRUE(dest.getTextsId(&id, 0));
    EXPECT_EQ(4, id);

    QoDeviceParamRadio withValidId;
    withValidId.addTexts(3);
    QoDeviceParamRadio target;
    target.addTexts(3);
    // The 3 is an id, as the only record stands at position 0. The assertion after it confirms
    // that the flag really is clear, for otherwise the check after copyValid would prove nothing.
    target.setTextsIdValid(false, 3);
    ASSERT_FALSE(target.getTextsId(nullptr, 0));
    withValidId.copyValid(target);
    EXPECT_TRUE(target.getTextsId(&id, 0));
    EXPECT_EQ(3, id);
}

// ---------------------------------------------------------------- ports

TEST(Port, InitialTypeIsVUMAndTheFieldValidHasItsOwnFlag) {
    QoPort port;
    // Chosen to differ from the port's initial type, so that an output wrongly written by the
    // failing getter would show.
    QoPort::typeEnum type = QoPort::kTypeUC;
    EXPECT_FALSE(port.getType(&type));
    EXPECT_EQ(QoPort::kTypeUC, type);
    EXPECT_EQ(QoPort::kTypeVUM, port.type.m_data);
    EXPECT_EQ(QoPort::kStateError, port.state.m_data);
    // Sets only the flag. The initial value, unseen until now, is then written as if it had been
    // set.
    port.setTypeValid(true);
    EXPECT_EQ(R"({"type":"VUM"})", nodeText(port.toJsonNode()));

    // The port has a field that is itself called valid. setValid gives that field a value, and
    // false is a value like any other, so it is written. setValidValid below changes the field's
    // flag and takes it out of the output.
    port.setValid(false);
    bool valid = true;
    EXPECT_TRUE(port.getValid(&valid));
    EXPECT_FALSE(valid);
    EXPECT_EQ(R"({"type":"VUM","valid":false})", nodeText(port.toJsonNode()));
    port.setValidValid(false);
    EXPECT_EQ(R"({"type":"VUM"})", nodeText(port.toJsonNode()));
}

TEST(Ports, EntryWritesItsIdFirst) {
    QoPorts entry;
    // An id of 0 counts as a set value and is written.
    entry.setId(0);
    QoPort port;
    port.setAddress("192.168.1.20");
    entry.setPort(port);
    EXPECT_EQ(R"({"id":0,"port":{"address":"192.168.1.20"}})", jsonOf(entry));
}

// ---------------------------------------------------------------- spare I/O and primary spare I/O

TEST(SpareIO, ParsingAnEntryReplacesTheDefinitionAndKeepsItsFlag) {
    QoSpareIO entry;
    EXPECT_EQ(-1, entry.id.m_data);
    EXPECT_EQ(QoSpareIO::kSpareIOActiveStatusDisabled, entry.spareIOActiveStatus.m_data);
    EXPECT_EQ(QoSpareIO::kSpareIOPortNone, entry.spareIOPort.m_data);
    EXPECT_EQ("{}", nodeText(entry.toJsonNode()));

    QoSensorDefinition definition;
    definition.setSensorCalibration("2");
    entry.setSensorDefinition(definition);
    // Kept only to compare addresses after the parse. The object may have been freed by then, so
    // it must not be followed.
    QoSensorDefinition* before = entry.sensorDefinition.get();
    Doc doc(R"({"id": 3, "spareIOPort": "ao3", "spareIOActiveStatus": "enabled"})");
    entry.searchParse(doc.node());
    EXPECT_NE(before, entry.sensorDefinition.get());
    EXPECT_EQ("sensorDefinition", entry.sensorDefinition->getJsonWord());
    // The empty object is what remains: the text has no sensorDefinition, so a new one without the
    // calibration took its place, while the flag set earlier still says valid and gets it written.
    EXPECT_EQ(R"({"sensorDefinition":{},"id":3,"spareIOActiveStatus":"enabled","spareIOPort":"ao3"})",
              nodeText(entry.toJsonNode()));

    // The members stand at the top level of the text, with no "spareIO" key around them, and are
    // read from the node itself.
    Doc withDefinition(R"({"sensorDefinition": {"sensorType": "odc10mA"}, "id": 1})");
    QoSpareIO parsed(withDefinition.node(), "spareIO");
    QoSensorDefinition* held = nullptr;
    ASSERT_TRUE(parsed.getSensorDefinition(&held));
    QoSensorDefinition::sensorTypeEnum type = QoSensorDefinition::kSensorTypeNone;
    EXPECT_TRUE(held->getSensorType(&type));
    EXPECT_EQ(QoSensorDefinition::kSensorTypeOdc10mA, type);
}

TEST(SpareIO, ListDocumentCarriesItsOwnKey) {
    QoSpareIOWrapper list("spareIOWrite");
    list.addQoSpareIO(2);
    // Written alone, the list supplies the key from its own name. Inside a device the device's key
    // wins, as the Device test shows.
    EXPECT_EQ(R"({"devices":[{"device":{"spareIOWrite":[{"id":2}]}}]})", jsonOf(list));
}

TEST(PrimarySpareIO, NewEntryAndParsedEntries) {
    QoPrimarySpareIO entry;
    EXPECT_EQ(-1, entry.id.m_data);
    EXPECT_TRUE(entry.deviceAddress.m_data.empty());
    EXPECT_EQ(QoPrimarySpareIO::kSpareIOPortNone, entry.spareIOPort.m_data);
    EXPECT_EQ(QoSensorFunction::kFunctionError, entry.sensorFunction->function.m_data);
    EXPECT_FALSE(entry.sensorFunction->getFunction(nullptr));
    EXPECT_EQ("{}", jsonOf(entry));

    Doc full(R"({"sensorFunction": {"function": "humiditySensor"}, "deviceAddress": "3", "id": 0, "spareIOPort": "ai7"})");
    entry.searchParse(full.node());
    EXPECT_EQ(R"({"sensorFunction":{"function":"humiditySensor"},"deviceAddress":"3","id":0,"spareIOPort":"ai7"})",
              jsonOf(entry));

    QoSensorFunction* before = entry.sensorFunction.get();
    Doc address(R"({"deviceAddress": "5"})");
    // A second parse into a filled entry: the address is replaced, and the id and port not named
    // in the text keep their values. The sensor function is different, as it is replaced by an
    // empty one and still written because its flag stays set.
    entry.searchParse(address.node());
    EXPECT_NE(before, entry.sensorFunction.get());
    EXPECT_EQ(R"({"sensorFunction":{},"deviceAddress":"5","id":0,"spareIOPort":"ai7"})", jsonOf(entry));
}

TEST(PrimarySpareIO, ListDocumentAndEqualIdsAdded) {
    QoPrimarySpareIOWrapper list("primarySpareIORead");
    QoPrimarySpareIO first;
    first.setId(0);
    first.setSpareIOPort(QoPrimarySpareIO::kSpareIOPortAo3);
    list.addQoPrimarySpareIO(first);
    EXPECT_EQ(R"({"primarySpareIORead":[{"id":0,"spareIOPort":"ao3"}]})", jsonOf(list));
    QoPrimarySpareIO second;
    second.setId(0);
    second.setDeviceAddress("2");
    // The second entry has the same id, 0, and takes the first one's place instead of joining it.
    // The two are not merged: the port set on the first entry is gone from the list.
    EXPECT_EQ(0, list.addQoPrimarySpareIO(second));
    EXPECT_EQ(R"({"primarySpareIORead":[{"deviceAddress":"2","id":0}]})", jsonOf(list));
}

// ---------------------------------------------------------------- sensors

TEST(SensorFunction, NewFunctionHoldsTheErrorEnumeratorNotValid) {
    QoSensorFunction function;
    QoSensorFunction::functionEnum out = QoSensorFunction::kFunctionAlarms;
    EXPECT_FALSE(function.getFunction(&out));
    EXPECT_EQ(QoSensorFunction::kFunctionAlarms, out);
    EXPECT_EQ("sensorFunction", function.getJsonWord());
    EXPECT_EQ("{}", nodeText(function.toJsonNode()));
    Doc doc(R"({"sensorFunction": {"function": "unknown"}})");
    QoSensorFunction parsed(doc.node(), "sensorFunction");
    // A text without an enumerator of its own still makes the field valid, holding the error
    // enumerator. It is then written as "error", so the word that was read is lost. A new function
    // holds the same enumerator but is not valid.
    EXPECT_TRUE(parsed.getFunction(&out));
    EXPECT_EQ(QoSensorFunction::kFunctionError, out);
    EXPECT_EQ(R"({"system":{"primarySpareIORead":[{"sensorFunction":{"function":"error"}}]}})", jsonOf(parsed));
}

TEST(SensorThreshold, ParsedEntryHoldsAllSixFields) {
    EXPECT_EQ("{}", nodeText(QoSensorThreshold().toJsonNode()));
    Doc doc(R"({"status": "enabled", "value": "38", "units": "fahrenheit", "action": "genErr2", "type": "Max", "id": 1})");
    QoSensorThreshold threshold(doc.node(), "sensorThreshold");
    QoSensorThreshold::statusEnum status = QoSensorThreshold::kStatusError;
    QoSensorThreshold::unitsEnum units = QoSensorThreshold::kUnitsError;
    QoSensorThreshold::actionEnum action = QoSensorThreshold::kActionError;
    QoSensorThreshold::typeEnum type = QoSensorThreshold::kTypeError;
    std::string value;
    int id = 0;
    // The chain stops at the first getter that returns false, leaving the later variables at their
    // start values. Those differ from the expected ones, so the checks below would fail too.
    EXPECT_TRUE(threshold.getStatus(&status) && threshold.getValue(&value) && threshold.getUnits(&units) &&
                threshold.getAction(&action) && threshold.getType(&type) && threshold.getId(&id));
    EXPECT_EQ(QoSensorThreshold::kStatusEnabled, status);
    EXPECT_EQ("38", value);
    EXPECT_EQ(QoSensorThreshold::kUnitsFahrenheit, units);
    EXPECT_EQ(QoSensorThreshold::kActionGenErr2, action);
    EXPECT_EQ(QoSensorThreshold::kTypeMax, type);
    EXPECT_EQ(1, id);
}

TEST(SensorThreshold, ListReadFromADefinitionAndAddedTo) {
    Doc doc(R"({"sensorDefinition": {"sensorThreshold": []}})");
    QoSensorDefinition definition(doc.node(), "sensorDefinition");
    QoSensorThresholdWrapper* list = nullptr;
    // An empty array in the text is enough to make the list valid; it is a missing key that leaves
    // it not valid. The assertion also guards the pointer used below.
    ASSERT_TRUE(definition.getSensorThreshold(&list));
    EXPECT_TRUE(list->sensorThreshold.empty());
    EXPECT_EQ("[]", nodeText(list->toJsonNode()));
    // The id need not match the position: the entry with id 2 becomes element 0 of the empty list.
    EXPECT_EQ(0, list->addQoSensorThreshold(2));
    EXPECT_EQ("sensorThreshold", list->sensorThreshold[0]->getJsonWord());
    EXPECT_EQ(R"([{"id":2}])", nodeText(list->toJsonNode()));
}

TEST(SensorDefinition, ParsingReplacesTheChildrenAndKeepsTheirFlags) {
    QoSensorDefinition definition;
    QoSensorFunction function;
    function.setFunction(QoSensorFunction::kFunctionDoorHeater);
    definition.setSensorFunction(function);
    Doc doc(R"({"sensorDefinition": {"sensorType": "ntc10kohm"}})");
    definition.searchParse(doc.node());
    // The function's flag survives from the setter call although the text has no such member, and
    // only its content is lost. The threshold list was never set, so its flag stays clear.
    EXPECT_TRUE(definition.getSensorFunction(nullptr));
    EXPECT_FALSE(definition.getSensorThreshold(nullptr));
    EXPECT_EQ(R"({"sensorType":"ntc10kohm","sensorFunction":{}})", nodeText(definition.toJsonNode()));

    Doc without(R"({"spareIO": {"sensorType": "ntc10kohm"}})");
    // The text lacks the key asked for, so neither child becomes valid. Both are created all the
    // same and can be reached without a null check.
    QoSensorDefinition absent(without.node(), "sensorDefinition");
    EXPECT_FALSE(absent.getSensorFunction(nullptr) || absent.getSensorThreshold(nullptr));
    EXPECT_EQ("sensorFunction", absent.sensorFunction->getJsonWord());
    EXPECT_TRUE(absent.sensorThreshold->sensorThreshold.empty());
}

TEST(SensorDefinition, DocumentAndCopiedThresholds) {
    QoSensorDefinition definition;
    definition.setSensorType(QoSensorDefinition::kSensorTypeGeneric4to20mA);
    EXPECT_EQ(R"({"devices":[{"device":{"spareIORead":[{"sensorDefinition":{"sensorType":"generic4to20mA"}}]}}]})",
              jsonOf(definition));

    QoSensorThresholdWrapper thresholds;
    thresholds.addQoSensorThreshold(1);
    thresholds.addQoSensorThreshold(2);
    definition.setSensorThreshold(thresholds);
    // Changes an entry and the length of the source list after it was handed over. Neither shows
    // in the output below, so the definition holds copies of the entries themselves and not just
    // of the list.
    thresholds.sensorThreshold[0]->setValue("9");
    thresholds.addQoSensorThreshold(3);
    EXPECT_EQ(R"({"sensorType":"generic4to20mA","sensorThreshold":[{"id":1},{"id":2}]})",
              nodeText(definition.toJsonNode()));
    // Clearing the flag only hides the list from the output; both of its entries are still held.
    definition.setSensorThresholdValid(false);
    EXPECT_EQ(2u, definition.sensorThreshold->sensorThreshold.size());
    EXPECT_EQ(R"({"sensorType":"generic4to20mA"})", nodeText(definition.toJsonNode()));
}

}  // namespace
