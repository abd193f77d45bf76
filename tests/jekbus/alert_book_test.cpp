// The alert book alone: a system copy with an empty alarm list, a recording broker, and a
// board's alarm records set, set again, cleared into the history, and of an unknown status.
#include <gtest/gtest.h>

#include <string>

#include "alert_book.h"
#include "bridge_fixture.h"
#include "json_at.h"
#include "qo_devices_wrapper.h"
#include "qo_json.h"
#include "qo_system.h"

namespace {

using bridgetest::jsonAt;
using bridgetest::RecordingBroker;

ALARM_RECORD alarm(uint8_t status) {
    ALARM_RECORD record;
    record.address = 5;
    record.kind = 1;
    record.alarmId = 3;  // the table code
    record.status = status;
    record.timeStamp = 1700000000;
    record.equipmentId = 5;  // the board itself
    return record;
}

TEST(AlertBookAlone, SetOnceThenClearedIntoTheHistory) {
    JSONNODE* root = json_parse(
        "{\"system\":{\"alarms\":{\"meta\":{\"numActiveAlerts\":0,\"szClearedAlerts\":0,\"numClearedAlerts\":0},"
        "\"active\":[]}}}");
    QoSystem system(root, "system");
    json_delete(root);
    QoDevicesWrapper devices{"devices"};
    RecordingBroker broker;
    AlertBook book{system, devices, &broker};

    book.applyAlarmRecord(5, alarm(1));
    ASSERT_EQ(broker.publishes().size(), 1u);
    const std::string set = broker.publishes()[0];
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/id"), "0") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/alert/code"), "3") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/alert/equipmentAddress"), "5") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/alert/isStillActive"), "true") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/alert/clearedBy"), "\"error\"") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/active/0/alert/timestampFirst"), "\"1700000000\"") << set;
    EXPECT_EQ(jsonAt(set, "/system/alarms/meta/numActiveAlerts"), "1") << set;
    QoAlerts* alarms = nullptr;
    ASSERT_TRUE(system.getAlarms(&alarms) && alarms);  // the copy took the fragment
    EXPECT_EQ(book.measure_num_active_alerts(alarms), 1);

    book.applyAlarmRecord(5, alarm(1));  // already active: nothing
    book.applyAlarmRecord(5, alarm(7));  // no such status: nothing
    EXPECT_EQ(broker.publishes().size(), 1u);

    book.applyAlarmRecord(5, alarm(2));
    ASSERT_EQ(broker.publishes().size(), 3u);
    const std::string cleared = broker.publishes()[1];
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/active/0/alert/isStillActive"), "false") << cleared;
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/history/0/id"), "0") << cleared;
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/history/0/alert/action"), "\"clear\"") << cleared;
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/history/0/alert/clearedBy"), "\"device\"") << cleared;
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/meta/numClearedAlerts"), "1") << cleared;
    EXPECT_EQ(jsonAt(cleared, "/system/alarms/meta/numActiveAlerts"), "0") << cleared;
    // The second goes to the other programs with the history entry and the meta only.
    const std::string history = broker.publishes()[2];
    EXPECT_EQ(jsonAt(history, "/system/alarms/active"), "") << history;
    EXPECT_EQ(jsonAt(history, "/system/alarms/history/0/alert/action"), "\"clear\"") << history;
}

}  // namespace
