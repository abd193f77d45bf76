// A realistic devices document, two units with everything a unit carries, read through the
// factory, written back, copied, and looked into the way the programs look into it.
#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// Keys in key order and numbers as the writer writes them, so the text comes back unchanged.
const char* const kUnits =
    R"({"devices":[)"
    R"({"device":{"deviceName":"Walk-in cooler","deviceAddress":"1","swRevision":"2.04","swLastUpdateTime":"2024-01-16 08:00:00","deviceType":"UC",)"
    R"("status":{"coilTemperatureC":-8.5,"suctionTemperatureC":-6.25,"suctionTemperature":20.75,"superheatTemperatureC":4.5,)"
    R"("auxiliaryTemperatureC":2.0,"currentEEVStepPosition":118,"boardVoltage":12.1,"sstCalculationC":-10.5,"lengthLastDefrost":22,)"
    R"("evapSuctionPressurePa":310264.0,"evapSuctionPressurePsia":45.0,"auxiliaryTemperature":35.6,"coilTemperature":16.7,)"
    R"("evapSuctionPressureBar":3.1,"sstCalculation":13.1,"primaryTemperatureC":1.5,"superheatTemperature":8.1,"primaryTemperature":34.7,)"
    R"("evapSuctionPressure":45.0},)"
    R"("szFeatures":2,"features":[)"
    R"({"id":0,"feature":{"name":"firmware","format":"str_array","szValues":1,"values":[{"id":0,"value":"2.04.17"}],"fid":11,"unit":""}},)"
    R"({"id":1,"feature":{"name":"defrost types","format":"enum","szValues":3,"values":[{"id":0,"value":"electric"},{"id":1,"value":"hot gas"},{"id":2,"value":"off cycle"}],"fid":20}}],)"
    R"("szParameters":3,"parameters":[)"
    R"({"parameter":{"name":"Setpoint","format":"16q4","pid":100,"defaultValue":"2.0","enabled":true,"value":"1.5","descriptor":"range",)"
    R"("range":{"max":"10.0","min":"-5.0","inc":"0.1"},"deviceAddress":"1","unit":"°C"},"id":0},)"
    R"({"parameter":{"name":"Defrost type","format":"enum","pid":101,"defaultValue":"0","enabled":true,"value":"1","descriptor":"radio",)"
    R"("radio":{"max":"2","texts":[{"text":"electric","id":0},{"text":"hot gas","id":1},{"text":"off cycle","id":2}]},"deviceAddress":"1"},"id":1},)"
    R"({"parameter":{"name":"Unit name","format":"nts","pid":102,"enabled":false,"value":"Dairy \"A\"","descriptor":"string","deviceAddress":"1",)"
    R"("string":{"max":"16"}},"id":2}],)"
    R"("spareIORead":[{"sensorDefinition":{"sensorType":"generic4to20mA","sensorFunction":{"function":"humiditySensor"},)"
    R"("sensorThreshold":[{"status":"enabled","value":"85","units":"percentage","action":"genErr1","type":"Max","id":0},)"
    R"({"status":"disabled","value":"20","units":"percentage","action":"genErr2","type":"Min","id":1}],"sensorCalibration":"0.0"},)"
    R"("id":0,"spareIOActiveStatus":"enabled","spareIOPort":"ai7"}],)"
    R"("spareIOWrite":[{"sensorDefinition":{"sensorType":"dryContact10mA","sensorFunction":{"function":"doorHeater"}},)"
    R"("id":1,"spareIOActiveStatus":"enabled","spareIOPort":"do4"}],)"
    R"("relayOperationMode":{"relay_fan":"ON","relay_defrost":"OFF","relay_alarm":"OFF","relay_spare":"OFF","relay_solenoid":"ON",)"
    R"("opMode":"SERVICE","relay_two_speed":"OFF","relay_exv":"OPEN","relay_compressor":"ON"}},"id":1},)"
    R"({"device":{"deviceName":"Freezer","deviceAddress":"2","swRevision":"2.03","deviceType":"CU",)"
    R"("status":{"coilTemperatureC":-28.0,"currentEEVStepPosition":0,"boardVoltage":11.9,"coilTemperature":-18.4},)"
    R"("parameters":[{"parameter":{"pid":100,"value":"-22.0","descriptor":"range","range":{"max":"-15.0","min":"-30.0","inc":"0.5"}},"id":0}],)"
    R"("spareIORead":[],"spareIOWrite":[{"id":0,"spareIOActiveStatus":"deleted","spareIOPort":"none"}],)"
    R"("relayOperationMode":{"relay_defrost":"ON","opMode":"NOT_IN_SERVICE","relay_exv":"CLOSED"}},"id":2})"
    R"(]})";

// Each call parses the text again, so a test can change its units without affecting another. The
// kind is checked before the cast because static_pointer_cast does no check at run time. A failed
// parse or another kind gives null, which the tests stop on with ASSERT_TRUE before using the
// pointer.
std::shared_ptr<QoDevicesWrapper> parsedUnits() {
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(kUnits);
    if (!object || object->objType != kDevicesWrapperObj) return nullptr;
    return std::static_pointer_cast<QoDevicesWrapper>(object);
}

TEST(DevicesDocument, ComesBackUnchanged) {
    std::shared_ptr<QoDevicesWrapper> units = parsedUnits();
    ASSERT_TRUE(units);
    EXPECT_EQ("devices", units->getJsonWord());
    // The match is exact to the character. 310264.0 keeps its decimal while the step position 118
    // stays whole, the escaped quotes in the unit name and the degree sign survive, and members
    // missing from the text, such as humidityValue, are not added. The freezer's empty spareIORead
    // stays an empty array, whereas its absent features stay absent.
    EXPECT_EQ(kUnits, jsonOf(*units));
}

TEST(DevicesDocument, CopiesComeBackUnchanged) {
    std::shared_ptr<QoDevicesWrapper> units = parsedUnits();
    ASSERT_TRUE(units);
    QoDevicesWrapper all;
    units->copyAll(all);
    EXPECT_EQ(kUnits, jsonOf(all));
    QoDevicesWrapper valid;
    units->copyValid(valid);
    EXPECT_EQ(kUnits, jsonOf(valid));
    // Copied again into a list that already holds both units, nothing changes.
    units->copyValid(valid);
    // Had the second copy appended its entries, the list would now hold four units. Since the
    // whole text is compared, this covers the lists inside each unit too, such as features and
    // parameters.
    EXPECT_EQ(kUnits, jsonOf(valid));
}

// The board's software version, as the firmware manager finds it: the feature whose "fid"
// is 11, its value with id 0.
TEST(DevicesDocument, BoardVersionFromTheFeatures) {
    std::shared_ptr<QoDevicesWrapper> units = parsedUnits();
    ASSERT_TRUE(units);
    QoDevices unit;
    ASSERT_EQ(0, units->searchQoDevicesById(1, unit));
    QoDevice* device = nullptr;
    QoDeviceFeaturesWrapper* features = nullptr;
    // The getters return false when the member is not set. The && keeps device from being used
    // before it has been filled, and the ASSERT ends the test before features could be used as
    // null.
    ASSERT_TRUE(unit.getDevice(&device) && device->getFeatures(&features));
    std::string version;
    // Tries ids 0 to 99 rather than trusting szFeatures or positions in the list, and stops once a
    // version is found. With these units the feature with id 0 already has fid 11, so one pass is
    // enough.
    for (int id = 0; id < 100 && version.empty(); ++id) {
        QoDeviceFeatures entry;
        QoDeviceFeature* feature = nullptr;
        int fid = -1;
        // A negative result means there is no entry with that id. The loop then moves on instead
        // of ending, so gaps between the ids do no harm; an entry without a feature is passed over
        // the same way.
        if (features->searchQoDeviceFeaturesById(id, entry) < 0 || !entry.getFeature(&feature)) continue;
        if (feature->getFid(&fid) && fid == 11) feature->getValuesValue(&version, 0);
    }
    // The unit's swRevision is "2.04", so this longer text can only have come from the feature's
    // value.
    EXPECT_EQ("2.04.17", version);
}

// The bus bridge walks the write list, the web gateway publishes it as the read list.
TEST(DevicesDocument, WriteListBecomesTheReadList) {
    std::shared_ptr<QoDevicesWrapper> units = parsedUnits();
    ASSERT_TRUE(units);
    QoDevice* device = nullptr;
    QoSpareIOWrapper* write = nullptr;
    ASSERT_TRUE(units->devices[0]->getDevice(&device) && device->getSpareIOWrite(&write));
    ASSERT_EQ(1u, write->spareIO.size());
    // Starts at a value other than the expected one, so a getter that left it untouched would be
    // noticed.
    QoSpareIO::spareIOPortEnum port = QoSpareIO::kSpareIOPortNone;
    EXPECT_TRUE(write->spareIO[0]->getSpareIOPort(&port));
    EXPECT_EQ(QoSpareIO::kSpareIOPortDo4, port);

    QoDevice published;
    published.setDeviceAddress("1");
    // Both lists are of class QoSpareIOWrapper, so the write list can be passed as it is. The key
    // comes from the member it is set into: the entry read under "spareIOWrite" is written under
    // "spareIORead" in the text expected below.
    published.setSpareIORead(*write);
    QoDevices entry;
    // The document is built from the inside out. Each object is complete before it is handed to
    // its parent, so the result does not depend on whether a setter copies its argument or shares
    // it.
    entry.setDevice(published);
    entry.setId(1);
    QoDevicesWrapper list;
    list.addQoDevices(entry);
    EXPECT_EQ(R"({"devices":[{"device":{"deviceAddress":"1","spareIORead":[{"sensorDefinition":{"sensorType":"dryContact10mA",)"
              R"("sensorFunction":{"function":"doorHeater"}},"id":1,"spareIOActiveStatus":"enabled","spareIOPort":"do4"}]},"id":1}]})",
              jsonOf(list));
}

}  // namespace
