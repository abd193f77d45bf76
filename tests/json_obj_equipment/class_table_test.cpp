// One row per equipment class: its kind, default name, the document a fresh object writes and
// its key order, all typed from the classes' own tables rather than taken from the
// descriptions the classes are generated from, so a slip in a description shows up here.
#include <type_traits>

#include "../json_obj/class_table.h"

namespace {

using qotest::ClassRow;

// Braces do not group macro arguments, so the preprocessor cuts a row's key list at its commas.
// The variadic part takes however many pieces that gives and passes them on with the commas back
// in place, which is why rows with no key and rows with over twenty fit the same macro.
#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

// After the class, a row gives the kind, the default name, the document of a fresh object, whether
// the class reads its bare node (readsOwnNode), and the keys in writing order. A key ending in {}
// holds an object, one ending in [] an array. The fresh document carries the enclosing path, so
// QoDeviceStatus starts at "devices". As a function-local static the table is built on the first
// call, so it is complete even if asked for during static initialization.
const std::vector<ClassRow>& rows() {
    static const std::vector<ClassRow> table = {
        // ---- devices
        ROW(QoDevicesWrapper, 23, "devices", R"({"devices":[]})", false, {}),
        ROW(QoDevices, 22, "devices", "{}", true, {"device{}", "id"}),
        ROW(QoDevice, 11, "device", R"({"devices":[{"device":{}}]})", false,
            {"deviceName", "deviceAddress", "swRevision", "swLastUpdateTime", "deviceType", "status{}",
             "szFeatures", "features[]", "szParameters", "parameters[]", "spareIORead[]", "spareIOWrite[]",
             "relayOperationMode{}"}),
        ROW(QoDeviceStatus, 21, "status", R"({"devices":[{"device":{"status":{}}}]})", false,
            {"coilTemperatureC", "suctionTemperatureC", "suctionTemperature", "superheatTemperatureC",
             "auxiliaryTemperatureC", "currentEEVStepPosition", "softwareVersion", "boardVoltage",
             "sstCalculationC", "lengthLastDefrost", "evapSuctionPressurePa", "humidityValue",
             "evapSuctionPressurePsia", "auxiliaryTemperature", "coilTemperature", "evapSuctionPressureBar",
             "sstCalculation", "primaryTemperatureC", "superheatTemperature", "primaryTemperature",
             "evapSuctionPressure"}),
        ROW(QoRelayOperationMode, 24, "relayOperationMode",
            R"({"devices":[{"device":{"relayOperationMode":{}}}]})", false,
            {"relay_fan", "relay_defrost", "relay_alarm", "relay_spare", "relay_solenoid", "opMode",
             "relay_two_speed", "relay_exv", "relay_compressor"}),
        // ---- features (QoDeviceFeature has its row with the core classes)
        ROW(QoDeviceFeaturesWrapper, 14, "features", R"({"devices":[{"device":{"features":[]}}]})", false, {}),
        ROW(QoDeviceFeatures, 13, "features", R"({"devices":[{"device":{"features":{}}}]})", true,
            {"id", "feature{}"}),
        // ---- parameters
        ROW(QoDeviceParametersWrapper, 20, "parameters", R"({"parameters":[]})", false, {}),
        ROW(QoDeviceParameters, 19, "parameters", "{}", true, {"parameter{}", "id"}),
        ROW(QoDeviceParameter, 18, "parameter", R"({"system":{"parameters":[{"parameter":{}}]}})", false,
            {"name", "format", "pid", "defaultValue", "enabled", "value", "descriptor", "range{}", "radio{}",
             "deviceAddress", "unit", "string{}"}),
        ROW(QoDeviceParamRange, 16, "range", R"({"system":{"parameters":[{"parameter":{"range":{}}}]}})", false,
            {"max", "min", "inc"}),
        ROW(QoDeviceParamString, 17, "string", R"({"system":{"parameters":[{"parameter":{"string":{}}}]}})",
            false, {"max"}),
        ROW(QoDeviceParamRadio, 15, "radio",
            R"({"system":{"parameters":[{"parameter":{"radio":{"texts":[]}}}]}})", false, {"max", "texts[]"}),
        // ---- ports
        ROW(QoPortsWrapper, 75, "ports", R"({"ports":[]})", false, {}),
        ROW(QoPorts, 74, "ports", "{}", true, {"id", "port{}"}),
        ROW(QoPort, 73, "port", R"({"system":{"ports":[{"port":{}}]}})", false,
            {"name", "boardId", "hwRevision", "enabled", "state", "modelNumber", "address", "partNumber",
             "swRevision", "type", "valid"}),
        // ---- spare I/O, primary spare I/O, sensors
        ROW(QoSpareIOWrapper, 103, "spareIO", R"({"devices":[{"device":{"spareIO":[]}}]})", false, {}),
        ROW(QoSpareIO, 104, "spareIO", R"({"devices":[{"device":{"spareIO":{}}}]})", true,
            {"sensorDefinition{}", "id", "spareIOActiveStatus", "spareIOPort"}),
        ROW(QoPrimarySpareIOWrapper, 98, "primarySpareIO", R"({"primarySpareIO":[]})", false, {}),
        ROW(QoPrimarySpareIO, 97, "primarySpareIO", "{}", true,
            {"sensorFunction{}", "deviceAddress", "id", "spareIOPort"}),
        ROW(QoSensorDefinition, 99, "sensorDefinition",
            R"({"devices":[{"device":{"spareIORead":[{"sensorDefinition":{}}]}}]})", false,
            {"sensorType", "sensorFunction{}", "sensorThreshold[]", "sensorCalibration"}),
        ROW(QoSensorFunction, 100, "sensorFunction",
            R"({"system":{"primarySpareIORead":[{"sensorFunction":{}}]}})", false, {"function"}),
        ROW(QoSensorThresholdWrapper, 101, "sensorThreshold",
            R"({"devices":[{"device":{"spareIORead":[{"sensorDefinition":{"sensorThreshold":[]}}]}}]})", false, {}),
        ROW(QoSensorThreshold, 102, "sensorThreshold",
            R"({"devices":[{"device":{"spareIORead":[{"sensorDefinition":{"sensorThreshold":{}}}]}}]})", true,
            {"status", "value", "units", "action", "type", "id"}),
        // ---- performance
        ROW(QoPerformance, 114, "performance", "{}", true,
            {"perfSystem{}", "perfDCM{}", "perfIU{}", "perfZones[]", "perfSC{}", "perfOU{}", "perfCommand{}"}),
        ROW(QoPerformanceSystem, 109, "perfSystem", R"({"perfSystem":{}})", false,
            {"humidityOutdoor", "temperatureOutdoorStatus", "humidityOutdoorStatus", "temperatureOutdoorF"}),
        ROW(QoPerformanceCommand, 115, "perfCommand", R"({"perfCommand":{}})", false, {"command"}),
        ROW(QoPerformanceDCM, 113, "perfDCM", R"({"perfDCM":{}})", false,
            {"statusGSenseInput", "statusZonePressureSW", "temperatureDischargeAirF", "statusAlarm",
             "statusFreeze"}),
        ROW(QoPerformanceIU, 112, "perfIU", R"({"perfIU":{}})", false,
            {"powerFan", "gasHeatingMinimumOffTime", "demandAirhandler", "demandFurnaceHeating", "rateAirFlow",
             "gasHeatingMinimumOnTime", "demandElectricHeating", "speedFan", "temperatureDischargeAirF",
             "statusAlarm"}),
        ROW(QoPerformanceSC, 110, "perfSC", R"({"perfSC":{}})", false,
            {"statusSingleSetpoint", "demandGasHeating", "statusHumidificationMode", "statusZoning",
             "demandHeatpumpHeating", "demandOutdoorUnitCooling", "demandElectricHeating", "demandFanCFM",
             "demandHumidification", "demandDehumidification", "demandFan", "statusAlarm", "statusFeelsLike"}),
        ROW(QoPerformanceOU, 111, "perfOU", R"({"perfOU":{}})", false,
            {"powerFan", "temperatureHeatpumpOutdoorCoilF", "temperatureLiquidLineF", "statusDehumidificationEDA",
             "statusHeatpumpDefrost", "statusCompressorShiftDelayTimer", "statusAlarm", "demandHeating",
             "statusCompressorAntiShortCycleDelayTimer", "temperatureOutdoorF", "voltageInput", "speedFan",
             "compressorMinimumOnTime", "statusHeatpumpReversingValve", "dcLinkVoltage", "frequencyCompressor",
             "compressorMinimumOffTime", "statusDehumidificationRelay", "currentInput",
             "temperatureDischargeLineF", "temperatureHeatSinkF", "currentCompressor", "demandCooling"}),
        ROW(QoPerformanceZonesWrapper, 108, "perfZones", R"({"perfZones":[]})", false, {}),
        ROW(QoPerformanceZones, 107, "perfZones", "{}", true, {"perfZone{}", "id"}),
        ROW(QoPerformanceZone, 106, "perfZone", R"({"perfZones":[{"perfZone":{}}]})", false,
            {"temperatureAntF", "demandAC", "setpointHumidification", "temperatureIndoorF", "demandHeatpumpCooling",
             "statusSmoothSetbackRecovery", "demandHeatpumpHeating", "demandFurnace", "demandFan",
             "demandHumidifier", "setpointDehumidification", "positionDamper", "setpointHeatingC",
             "setpointHeatingF", "demandCool", "setpointCoolingF", "modeSystem", "setpointCoolingC",
             "temperatureIndoorStatus", "humidityIndoorStatus", "humidityIndoor", "demandAirHandler",
             "demandDehumidifier", "modeFan", "demandElectricHeat", "demandHeat", "temperatureSenseF"}),
    };
    return table;
}

// Being a constant, the seed gives a failing row the same key order on the next run. The shared
// table tests and shuffledDocument both use it.
constexpr unsigned kSeed = 4242;  // shuffles the keys of every row's document

// This has to come before the TEST_P below, which needs the EquipmentClassTable fixture to be
// declared. GoogleTest expands parameterized tests when the program starts up, so the test added
// further down still runs for the rows passed here.
QO_CLASS_TABLE_TESTS(EquipmentClassTable, rows(), kSeed);

// The object's document holding every key of the row, in a shuffled order and beside a key
// the class does not know.
std::string shuffledDocument(const ClassRow& row) {
    // The result is a complete object with its own braces, which is why it can be returned as it
    // stands or placed after a key.
    std::string members = qotest::shuffledMembers(row.keys, kSeed);
    std::string name = row.byName()->getJsonWord();
    // A class that reads its own node gets the bare object: QoDevices receives
    // {"device":...,"id":...} in some order. Other classes look for their name first, so
    // QoDeviceStatus receives {"status":{...}}. One level is enough here; the longer path from
    // "devices" appears in the document such an object writes.
    return row.readsOwnNode ? members : "{\"" + name + "\":" + members + "}";
}

// The caller holds a base reference, and the visitor passes the lambda the object as its concrete
// class. If the lambda is not run or yields no node, node stays null and the result is an empty
// string.
std::string ownNodeText(qoJsonObj& object) {
    void* node = nullptr;
    qo_json_obj_visit(object, [&node](auto& o) { node = o.toJsonNode(); });
    return node != nullptr ? nodeText(node) : std::string();
}

// Goes through the visitor as ownNodeText does, but takes the whole document from toJson, the form
// in which the freshDocument column is written.
std::string documentOf(qoJsonObj& object) {
    std::string text;
    qo_json_obj_visit(object, [&text](auto& o) { o.toJson(text); });
    return text;
}

// Copies reach every member, and setInvalidAll leaves nothing to write, whatever was read.
TEST_P(EquipmentClassTable, CopiesAndInvalidationReachEveryMember) {
    const ClassRow& row = GetParam();
    // The rows without keys are the array wrappers. They have no named members from which to build
    // a document, so the test ends here for them and counts as passed.
    if (row.keys.empty()) return;
    Doc doc(shuffledDocument(row));
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());
    // Taken before anything else touches the object, because setInvalidAll below clears it and
    // both copies are compared with this text.
    const std::string full = ownNodeText(*object);
    qo_json_obj_visit(*object, [&](auto& o) {
        using C = std::decay_t<decltype(o)>;
        // The visitor passes a reference, and decay_t strips it to the plain class, so the copies
        // have the same type as the source. Each class the visitor can pass must therefore have a
        // default constructor, copyAll, copyValid and setInvalidAll, or this lambda does not
        // compile.
        C all;
        // The copy runs from the object to the argument, so the filled object is on the left and
        // the empty one receives.
        o.copyAll(all);
        EXPECT_EQ(full, nodeText(all.toJsonNode()));
        C valid;
        o.copyValid(valid);
        EXPECT_EQ(full, nodeText(valid.toJsonNode()));
        C fresh;
        // Here the direction matters most: an empty object is copied over the filled one. copyAll
        // must carry over the unset state too, so that the target ends up fresh. If it skipped
        // unset members, the old values would remain and the text would differ from freshDocument.
        fresh.copyAll(all);
        EXPECT_EQ(row.freshDocument, jsonOf(all));
        // Kept last in the lambda because it empties the source that both copies above read from.
        o.setInvalidAll();
    });
    // Leaving nothing to write means the fresh document, not an empty text. QoPerformanceIU goes
    // back to {"perfIU":{}}, while QoDeviceParamRadio still writes its empty "texts" array inside
    // the path.
    EXPECT_EQ(row.freshDocument, documentOf(*object));
}

}  // namespace
