// What the generator offers that no class of the library uses yet: objects held by value in
// records, records whose every int starts valid, hand-written operations, and paths with
// unnamed and array levels.
#include "qo_passcode.h"
#include "qo_test_list.h"
#include "qo_test_records.h"
#include "test_util.h"

namespace {

TEST(GeneratedRecords, ParsedRecordsStartWithEveryIntValid) {
    Doc doc(R"({"testRecords":{"devices":[{"mode":"off"},{"id":2,"meta":{"pin":"7"}},{"id":2,"equipmentAddress":5}]}})");
    QoTestRecords records(doc.node(), "testRecords");
    ASSERT_EQ(2, records.recordCount());
    int address = 0;
    EXPECT_TRUE(records.getDevicesEquipmentAddress(&address, -1));
    EXPECT_EQ(-1, address);
    QoTestRecords::modeEnum mode = QoTestRecords::kModeError;
    EXPECT_TRUE(records.getDevicesMode(&mode, -1));
    EXPECT_EQ(QoTestRecords::kModeOff, mode);
    // The later record with id 2 replaced the earlier one whole, its object included.
    EXPECT_TRUE(records.getDevicesEquipmentAddress(&address, 2));
    EXPECT_EQ(5, address);
    QoPasscode* meta = nullptr;
    EXPECT_FALSE(records.getDevicesMeta(&meta, 2));
    ASSERT_NE(nullptr, meta);
    EXPECT_EQ("meta", meta->getJsonWord());
    records.setLabel("x");
    records.deleteAllDevices();
    EXPECT_EQ(R"({"label":"x","devices":[]})", nodeText(records.toJsonNode()));
}

TEST(GeneratedRecords, ObjectsInRecordsAreWrittenCopiedAndInvalidated) {
    QoTestRecords records;
    records.addDevices(1);
    QoPasscode pin;
    pin.setPin("42");
    records.setDevicesMeta(pin, 1);
    records.setDevicesMeta(pin, 9);  // no such record: nothing
    records.setDevicesMode(QoTestRecords::kModeOff, 1);
    EXPECT_EQ(R"({"devices":[{"meta":{"pin":"42"},"mode":"off","id":1}]})", nodeText(records.toJsonNode()));

    QoTestRecords all;
    records.setDevicesMetaValid(false, 1);
    records.copyAll(all);
    QoPasscode* meta = nullptr;
    EXPECT_FALSE(all.getDevicesMeta(&meta, 1));
    ASSERT_NE(nullptr, meta);
    EXPECT_TRUE(meta->getPin(nullptr));  // copied, though not flagged
    records.setDevicesMetaValid(true, 1);

    QoTestRecords valid;
    valid.addDevices(1);
    valid.setDevicesEquipmentAddress(3, 1);
    records.copyValid(valid);
    EXPECT_EQ(R"({"devices":[{"equipmentAddress":3,"meta":{"pin":"42"},"mode":"off","id":1}]})",
              nodeText(valid.toJsonNode()));

    valid.setInvalidAll();
    EXPECT_EQ(R"({"devices":[{}]})", nodeText(valid.toJsonNode()));
}

TEST(GeneratedRecords, HandWrittenOperationsReplaceTheGeneratedOnes) {
    QoTestRecords records;
    records.addDevices(1);
    records.addDevices(2);
    EXPECT_EQ(R"({"count":2})", jsonOf(records));
    Doc doc(R"({"testRecords":{}})");
    QoTestRecords parsed(doc.node(), "testRecords");  // the constructor runs the hand-written reading
    std::string label;
    EXPECT_TRUE(parsed.getLabel(&label));
    EXPECT_EQ("parsed by hand", label);
}

TEST(GeneratedList, PathWithUnnamedAndArrayLevels) {
    QoTestList list;
    EXPECT_EQ(1, list.addQoCompatibleFeatures(5) + 1);
    EXPECT_EQ("entry", list.entries[0]->getJsonWord());
    EXPECT_EQ(R"({"system":{"":{"lists":[{"testList":[{"id":5}]}]}}})", jsonOf(list));
}

}  // namespace
