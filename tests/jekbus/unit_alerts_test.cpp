// The alert lists: alarm records that set, snooze and clear, the board slots and counters,
// the history ring, and the removal of a board's stale alerts and of the spare-I/O errors.
#include <gtest/gtest.h>

#include "alert_name_tables.h"
#include "qo_alert.h"
#include "qo_alerts.h"
#include "qo_alerts_active.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_alerts_history.h"
#include "qo_alerts_history_wrapper.h"
#include "qo_alerts_meta.h"
#include "qo_test_support.h"
#include "unit_data_rig.h"

namespace {

using unitdata::put16;
using unitdata::put32;
using unitdata::Rig;
using unitdata::systemOf;

constexpr uint32_t kBoardTime = 100000000;  // board seconds since 2001
// 1078307200, the value the tests expect as decimal text in the alerts' timestamps.
constexpr uint32_t kUnixTime = kBoardTime + 978307200u;

// A type-6 alarm-record frame: board, list type, code as sent, status.
std::vector<uint8_t> record(uint8_t board, uint8_t type, uint8_t code, uint8_t status, uint16_t device = 0,
                            uint16_t length = 17) {
    // The fixed numbers fit the 29 bytes: 25 bytes follow p[3], and the default length 17 spans
    // from its own field at 12 to the last byte at 28. Another size would need both changed.
    std::vector<uint8_t> p(29, 0);
    p[0] = 0x6C;
    p[1] = board;
    p[2] = 6;
    p[3] = 25;
    p[5] = 4;
    put16(p, 12, length);
    put16(p, 14, board);
    p[16] = type;
    p[17] = code;
    // The code goes in as the board sends it, which for alarms is 100 above the stored one: 106 is
    // stored as 6. Errors are sent unshifted. Status 1 sets, 2 clears and 3 snoozes.
    p[18] = status;
    put32(p, 19, kBoardTime);
    // A device of 0 means the board reports for itself, so its own address is sent.
    put16(p, 27, device ? device : board);
    return p;
}

// The bridge after its first system document (ports of boards 3 and 4, the second named
// COOLER-04), with the counters zeroed.
std::vector<std::string> start(Rig& rig, const std::string& extra = "") {
    // A state, as the tree's system node always holds one (the devices handler needs it).
    return rig.doc("{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"ports\":["
            "{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\",\"name\":\"COOLER-03\"}},"
            "{\"id\":1,\"port\":{\"valid\":true,\"address\":\"4\",\"name\":\"COOLER-04\"}}]" +
            extra + "}}");
}

QoAlerts listOf(const std::string& text, uint8_t type) {
    // The getters hand out a pointer into this local document, so the list is copied before the
    // document goes out of scope. If the text lacks the asked list, the result is an empty one, in
    // which later lookups find nothing.
    QoSystem system = systemOf(text);
    QoAlerts* list = nullptr;
    QoAlerts copy;
    // Type 1 is alarms and type 2 errors; every other value falls to the info alerts.
    bool found = type == 1 ? system.getAlarms(&list) : type == 2 ? system.getErrors(&list) : system.getInfoalerts(&list);
    if (found && list) list->copyAll(copy);
    return copy;
}

QoAlert activeOf(QoAlerts& list, int id, bool* found = nullptr) {
    QoAlertsActiveWrapper* active = nullptr;
    QoAlertsActive element;
    QoAlert* alert = nullptr;
    QoAlert copy;
    // The lookup goes by element id, not by position in the array, since a published document may
    // hold just one element, such as id 1. Without a match the caller gets an empty alert and
    // found is false, so tests that need the element check found.
    const bool ok = list.getActive(&active) && active->searchQoAlertsActiveById(id, element) >= 0 &&
                    element.getAlert(&alert);
    if (ok) alert->copyAll(copy);
    if (found) *found = ok;
    return copy;
}

int metaValue(QoAlerts& list, bool (QoAlertsMeta::*getter)(int*) const) {
    QoAlertsMeta* meta = nullptr;
    // -99 stays when the document does not carry the counter. The tests use this to tell a counter
    // that was left out from one written as 0.
    int value = -99;
    if (list.getMeta(&meta)) (meta->*getter)(&value);
    return value;
}

int slotCount(QoAlerts& list, int slot, int* address = nullptr) {
    QoAlertsMeta* meta = nullptr;
    int count = -99;
    // The address is written only when the document has this slot; otherwise the caller's old
    // value remains. The count falls back to -99 in the same way.
    if (address) list.getDevicesEquipmentAddress(address, slot);
    if (list.getDevicesMeta(&meta, slot)) meta->getNumActiveAlerts(&count);
    return count;
}

TEST(AlertTables, TextsAndCodesWithoutOne) {
    EXPECT_EQ(alert_name_text(1, 6), "Door Open");
    EXPECT_EQ(alert_name_text(1, 9), "Static Operation");
    // Two kinds of code have no name: error 10 gives an empty string, while alarm 10, error 0 and
    // info 55 give the number itself as text.
    EXPECT_EQ(alert_name_text(2, 10), "");
    EXPECT_EQ(alert_name_text(2, 29), "Hum Sensor Err");
    EXPECT_EQ(alert_name_text(3, 5), "Too Few Defrost");
    EXPECT_EQ(alert_name_text(1, 10), "10");
    EXPECT_EQ(alert_name_text(2, 0), "0");
    EXPECT_EQ(alert_name_text(3, 55), "55");
}

TEST(Alerts, SetPublishesTheElementTheMetaAndTheSlot) {
    Rig rig;
    start(rig);
    // Board 3 sets alarm 106, which the element holds as code 6, "Door Open". It is the first
    // active alarm, so it gets element 0 and board 3 gets slot 0.
    auto out = rig.frame(6, record(3, 1, 106, 1));
    ASSERT_EQ(out.size(), 1u);
    QoAlerts list = listOf(out[0], 1);
    bool found = false;
    QoAlert alert = activeOf(list, 0, &found);
    ASSERT_TRUE(found) << out[0];
    int code = 0, address = 0;
    std::string message, first, last;
    bool still = false;
    QoAlert::priorityEnum priority;
    QoAlert::clearedByEnum clearedBy;
    QoAlert::actionEnum action;
    EXPECT_TRUE(alert.getCode(&code) && code == 6);
    EXPECT_TRUE(alert.getUserMessage(&message) && message == "Door Open ");
    EXPECT_TRUE(alert.getPriority(&priority) && priority == QoAlert::kPriorityCritical);
    // For a freshly set alert this value is the normal one, not a failure. A snooze changes it to
    // user and a re-arm to active, so it tells the three states apart.
    EXPECT_TRUE(alert.getClearedBy(&clearedBy) && clearedBy == QoAlert::kClearedByError);
    EXPECT_TRUE(alert.getAction(&action) && action == QoAlert::kActionSet);
    EXPECT_TRUE(alert.getIsStillActive(&still) && still);
    EXPECT_TRUE(alert.getEquipmentAddress(&address) && address == 3);
    EXPECT_TRUE(alert.getTimestampFirst(&first) && first == std::to_string(kUnixTime));
    EXPECT_TRUE(alert.getTimestampLast(&last) && last == std::to_string(kUnixTime));
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getNumActiveAlerts), 1);
    int slotAddress = 0;
    EXPECT_EQ(slotCount(list, 0, &slotAddress), 1);
    EXPECT_EQ(slotAddress, 3);

    // Boards may repeat a record, and a repeat must not count twice. The total of 2 after the
    // second alarm below confirms that this one added nothing.
    EXPECT_TRUE(rig.frame(6, record(3, 1, 106, 1)).empty());  // the same record again

    // An error and an info alert of board 4 go to their own lists, board 4 in slot 0 there
    auto error = rig.frame(6, record(4, 2, 27, 1));
    ASSERT_EQ(error.size(), 1u);
    QoAlerts errors = listOf(error[0], 2);
    QoAlert e = activeOf(errors, 0);
    EXPECT_TRUE(e.getUserMessage(&message) && message == "High Box Hum ");
    EXPECT_TRUE(e.getPriority(&priority) && priority == QoAlert::kPriorityModerate);
    auto info = rig.frame(6, record(4, 3, 203, 1));
    ASSERT_EQ(info.size(), 1u);
    QoAlerts infos = listOf(info[0], 3);
    EXPECT_TRUE(activeOf(infos, 0).getUserMessage(&message) && message == "Fast Defrost ");
    // codes outside the accepted ranges are ignored
    EXPECT_TRUE(rig.frame(6, record(4, 1, 100, 1)).empty());
    EXPECT_TRUE(rig.frame(6, record(4, 3, 200, 1)).empty());
    EXPECT_TRUE(rig.frame(6, record(4, 4, 150, 1)).empty());
    // a board's second alarm counts on in its slot and takes the next id
    auto second = rig.frame(6, record(3, 1, 101, 1));
    ASSERT_EQ(second.size(), 1u);
    QoAlerts two = listOf(second[0], 1);
    activeOf(two, 1, &found);
    EXPECT_TRUE(found) << second[0];
    EXPECT_EQ(metaValue(two, &QoAlertsMeta::getNumActiveAlerts), 2);
    EXPECT_EQ(slotCount(two, 0), 2);
}

// The tree still holds active alerts when the bridge starts (it was restarted): the counters
// it publishes are those of the active arrays, so the boards' clears find what they end.
TEST(Alerts, CountersAtStartComeFromTheActiveArrays) {
    Rig rig;
    // Builds one element of an active array. The text in clearedBy marks a snoozed alert when it
    // is "user"; the others used below count as plain active ones.
    auto element = [](int id, int address, int code, bool still, const char* by) {
        return "{\"id\":" + std::to_string(id) + ",\"alert\":{\"code\":" + std::to_string(code) +
               ",\"equipmentAddress\":" + std::to_string(address) + ",\"equipmentId\":" + std::to_string(address) +
               ",\"isStillActive\":" + (still ? "true" : "false") + ",\"clearedBy\":\"" + by + "\"}}";
    };
    // The stored total of 0 contradicts the array on purpose, so the right count can come only
    // from the elements. Of the four alarms, id 2 is no longer active and drops out, leaving 3:
    // ids 0 and 3 for board 3 and id 1 for board 4.
    const std::vector<std::string> out = rig.doc(
        "{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"ports\":["
        "{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\",\"name\":\"COOLER-03\"}},"
        "{\"id\":1,\"port\":{\"valid\":true,\"address\":\"4\",\"name\":\"COOLER-04\"}}],"
        "\"alarms\":{\"meta\":{\"numActiveAlerts\":0,\"numClearedAlerts\":7},\"active\":[" +
        element(0, 3, 6, true, "error") + "," + element(1, 4, 2, true, "user") + "," + element(2, 3, 1, false, "error") +
        "," + element(3, 3, 5, true, "active") + "]},\"errors\":{\"active\":[" + element(0, 4, 9, true, "error") +
        "]}}}");
    // The counters' reset, a document per list.
    std::string reset[3];
    // Sorts the published documents by list. One counts as a reset only if it also carries device
    // slots, and a later match replaces an earlier one. The info alerts are expected too, although
    // the tree held none.
    for (const std::string& text : out)
        for (int type = 1; type <= 3; ++type)
            if (text.find("\"devices\"") != std::string::npos &&
                text.find(type == 1 ? "\"alarms\"" : type == 2 ? "\"errors\"" : "\"infoalerts\"") != std::string::npos)
                reset[type - 1] = text;
    for (const std::string& list : reset) ASSERT_FALSE(list.empty()) << out.size();
    QoAlerts alarms = listOf(reset[0], 1), errors = listOf(reset[1], 2), info = listOf(reset[2], 3);
    EXPECT_EQ(metaValue(alarms, &QoAlertsMeta::getNumActiveAlerts), 3);
    EXPECT_EQ(metaValue(alarms, &QoAlertsMeta::getSzClearedAlerts), 1);  // the snoozed one
    // Leaving the counter out keeps the tree's 7. Writing 0 here would send the next clear to the
    // start of the history ring.
    EXPECT_EQ(metaValue(alarms, &QoAlertsMeta::getNumClearedAlerts), -99);  // the ring position stays
    int address = -1;
    EXPECT_EQ(slotCount(alarms, 0, &address), 2);
    EXPECT_EQ(address, 3);
    EXPECT_EQ(slotCount(alarms, 1, &address), 1);
    EXPECT_EQ(address, 4);
    // The unused slots are written as zeros rather than left out, so old counts in the tree cannot
    // survive. A slot left out would show as -99.
    for (int slot = 2; slot < 8; ++slot) {
        EXPECT_EQ(slotCount(alarms, slot, &address), 0) << slot;
        EXPECT_EQ(address, 0) << slot;
    }
    EXPECT_EQ(metaValue(errors, &QoAlertsMeta::getNumActiveAlerts), 1);
    EXPECT_EQ(slotCount(errors, 0, &address), 1);
    EXPECT_EQ(address, 4);
    EXPECT_EQ(metaValue(info, &QoAlertsMeta::getNumActiveAlerts), 0);
    EXPECT_EQ(slotCount(info, 0, &address), 0);

    // Board 4 clears its snoozed alarm: it is found and counted down.
    auto cleared = rig.frame(6, record(4, 1, 102, 2));
    ASSERT_EQ(cleared.size(), 2u);
    QoAlerts after = listOf(cleared[0], 1);
    EXPECT_EQ(metaValue(after, &QoAlertsMeta::getNumActiveAlerts), 2);
    EXPECT_EQ(metaValue(after, &QoAlertsMeta::getNumClearedAlerts), 8);
    EXPECT_EQ(slotCount(after, 1), 0);
}

TEST(Alerts, SnoozeThenSetAgainRearms) {
    Rig rig;
    start(rig);
    rig.frame(6, record(3, 1, 106, 1));
    // A snooze keeps the alarm active and marks it as cleared by the user. It is counted apart, in
    // the snoozed counter, which goes from 0 to 1.
    auto snooze = rig.frame(6, record(3, 1, 106, 3));
    ASSERT_EQ(snooze.size(), 1u);
    QoAlerts snoozed = listOf(snooze[0], 1);
    QoAlert::clearedByEnum clearedBy;
    bool update = false;
    EXPECT_TRUE(activeOf(snoozed, 0).getClearedBy(&clearedBy) && clearedBy == QoAlert::kClearedByUser);
    EXPECT_TRUE(activeOf(snoozed, 0).getUpdate(&update) && update);
    EXPECT_EQ(metaValue(snoozed, &QoAlertsMeta::getSzClearedAlerts), 1);

    // The same set record that is ignored for an active alarm is accepted for a snoozed one. It
    // ends the snooze, so the snoozed counter returns to 0.
    auto rearm = rig.frame(6, record(3, 1, 106, 1));
    ASSERT_EQ(rearm.size(), 1u);
    QoAlerts list = listOf(rearm[0], 1);
    QoAlert alert = activeOf(list, 0);
    std::string first;
    EXPECT_TRUE(alert.getClearedBy(&clearedBy) && clearedBy == QoAlert::kClearedByActive);
    // Re-arming is not a new alarm: the document carries no first timestamp, and no slot either,
    // since the alarm was already counted when it was first set.
    EXPECT_FALSE(alert.getTimestampFirst(&first));
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getSzClearedAlerts), 0);
    int ignored = 0;
    EXPECT_FALSE(list.getDevicesEquipmentAddress(&ignored, 0));  // no slot written
    EXPECT_TRUE(rig.frame(6, record(3, 1, 106, 1)).empty());   // active again: ignored
}

TEST(Alerts, SnoozeBeforeAnySetCreatesItSnoozed) {
    Rig rig;
    start(rig);
    rig.frame(6, record(4, 1, 102, 1));  // another alarm active, element 0
    // With no such alarm active, the snooze record itself creates one that is both active and
    // snoozed. Board 4 holds element 0 and slot 0, so board 3 gets element 1 and slot 1, and both
    // counters include the new alarm.
    auto out = rig.frame(6, record(3, 1, 106, 3));
    ASSERT_EQ(out.size(), 1u);
    QoAlerts list = listOf(out[0], 1);
    bool found = false, still = false;
    QoAlert alert = activeOf(list, 1, &found);
    ASSERT_TRUE(found) << out[0];
    EXPECT_TRUE(alert.getIsStillActive(&still) && still);
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getNumActiveAlerts), 2);
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getSzClearedAlerts), 1);
    int address = 0;
    EXPECT_EQ(slotCount(list, 1, &address), 1);
    EXPECT_EQ(address, 3);
}

TEST(Alerts, ClearPublishesTwoDocumentsAndAHistoryEntry) {
    Rig rig;
    start(rig);
    rig.frame(6, record(3, 1, 106, 1));
    auto out = rig.frame(6, record(3, 1, 106, 2));
    ASSERT_EQ(out.size(), 2u);
    // The first document carries the freed element, the second leaves the active element out. The
    // history entry and the counters are in both, which the loop below checks.
    QoAlerts first = listOf(out[0], 1), second = listOf(out[1], 1);
    bool found = false, still = true;
    QoAlert freed = activeOf(first, 0, &found);
    ASSERT_TRUE(found) << out[0];
    EXPECT_TRUE(freed.getIsStillActive(&still) && !still);
    // -1 at the start, so the 0 that marks a freed element must have been read from the document.
    int equipmentId = -1;
    EXPECT_TRUE(freed.getEquipmentId(&equipmentId) && equipmentId == 0);
    EXPECT_EQ(slotCount(first, 0), 0);
    activeOf(second, 0, &found);
    EXPECT_FALSE(found) << out[1];
    for (QoAlerts* list : {&first, &second}) {
        QoAlertsHistoryWrapper* history = nullptr;
        QoAlertsHistory entry;
        QoAlert* alert = nullptr;
        ASSERT_TRUE(list->getHistory(&history));
        ASSERT_GE(history->searchQoAlertsHistoryById(0, entry), 0);
        ASSERT_TRUE(entry.getAlert(&alert));
        QoAlert::clearedByEnum by;
        QoAlert::actionEnum action;
        std::string cleared, message;
        EXPECT_TRUE(alert->getClearedBy(&by) && by == QoAlert::kClearedByDevice);
        EXPECT_TRUE(alert->getAction(&action) && action == QoAlert::kActionClear);
        EXPECT_TRUE(alert->getTimestampClear(&cleared) && cleared == std::to_string(kUnixTime));
        EXPECT_TRUE(alert->getUserMessage(&message) && message == "Door Open ");
        EXPECT_EQ(metaValue(*list, &QoAlertsMeta::getNumClearedAlerts), 1);
        EXPECT_EQ(metaValue(*list, &QoAlertsMeta::getFirstClearedAlertId), 0);
        EXPECT_EQ(metaValue(*list, &QoAlertsMeta::getNumActiveAlerts), 0);
    }
    // The element is free now, so a repeated clear matches nothing. It must not write a second
    // history entry or move the counters.
    EXPECT_TRUE(rig.frame(6, record(3, 1, 106, 2)).empty());  // nothing active any more
    // a freed element is reused by the next new alert
    auto again = rig.frame(6, record(4, 1, 103, 1));
    ASSERT_EQ(again.size(), 1u);
    QoAlerts reused = listOf(again[0], 1);
    activeOf(reused, 0, &found);
    EXPECT_TRUE(found) << again[0];
}

TEST(Alerts, TheHundredAndFirstClearWritesTheRingFromTheStart) {
    Rig rig;
    start(rig);
    // Puts the counter one short of a full ring, so a single set and clear reaches the hundredth
    // entry.
    rig.doc("{\"system\":{\"alarms\":{\"meta\":{\"numClearedAlerts\":99}}}}");
    rig.frame(6, record(3, 1, 106, 1));
    auto hundredth = rig.frame(6, record(3, 1, 106, 2));
    ASSERT_EQ(hundredth.size(), 2u);
    QoAlerts list = listOf(hundredth[1], 1);
    // The counter before the clear is the position written: 99 puts the entry at id 99 and leaves
    // 100.
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getNumClearedAlerts), 100);
    EXPECT_EQ(metaValue(list, &QoAlertsMeta::getLastClearedAlertId), 0);
    QoAlertsHistoryWrapper* history = nullptr;
    QoAlertsHistory entry;
    ASSERT_TRUE(list.getHistory(&history));
    EXPECT_GE(history->searchQoAlertsHistoryById(99, entry), 0);

    rig.frame(6, record(3, 1, 106, 1));
    auto wrapped = rig.frame(6, record(3, 1, 106, 2));
    ASSERT_EQ(wrapped.size(), 2u);
    QoAlerts ring = listOf(wrapped[1], 1);
    // The counter is a ring position and not a lifetime total: at 100 the next clear goes back to
    // id 0 and leaves 1, not 101.
    EXPECT_EQ(metaValue(ring, &QoAlertsMeta::getNumClearedAlerts), 1);
    EXPECT_EQ(metaValue(ring, &QoAlertsMeta::getFirstClearedAlertId), 0);
    ASSERT_TRUE(ring.getHistory(&history));
    EXPECT_GE(history->searchQoAlertsHistoryById(0, entry), 0);
}

TEST(Alerts, SlotsAndShortNames) {
    Rig rig;
    start(rig);
    // Board 7 has no port in the system document and still gets a slot. Slots are handed out in
    // order of need, not by address, so it takes slot 0.
    auto out = rig.frame(6, record(7, 1, 101, 1));
    ASSERT_EQ(out.size(), 1u);
    QoAlerts list = listOf(out[0], 1);
    bool found = false;
    activeOf(list, 0, &found);
    EXPECT_TRUE(found);
    int address = 0;
    EXPECT_EQ(slotCount(list, 0, &address), 1);
    EXPECT_EQ(address, 7);

    // The originating device of a 17-byte record counts once the boards speak a version
    // above 0: its short unit name follows the text.
    rig.bridge().setSystemCompatibleVersion(2);
    // Board 3 reports error 5 on behalf of device 4. The message takes its ending from device 4's
    // port name, COOLER-04, and not from that of the sending board.
    auto named = rig.frame(6, record(3, 2, 5, 1, 4));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("\"userMessage\":\"Outdoor Temp-04\""), std::string::npos) << named[0];
    auto unknown = rig.frame(6, record(3, 2, 40, 1, 9));  // no port for device 9, no table text
    ASSERT_EQ(unknown.size(), 1u);
    // Code 40 falls back to its number, and the space stands where the unit name would have
    // followed.
    EXPECT_NE(unknown[0].find("\"userMessage\":\"40 \""), std::string::npos) << unknown[0];
}

TEST(Alerts, NothingToActOn) {
    Rig rig;
    // Before the first system document: kept (the link took it and the board will not send it
    // again), and applied once the document is there.
    EXPECT_TRUE(rig.frame(6, record(3, 1, 106, 1)).empty());
    const std::vector<std::string> applied = start(rig);
    bool set = false;
    // The test does not rely on which of the documents carries the held alarm; one with element 0
    // at address 3 is enough.
    for (const std::string& text : applied) {
        QoAlerts alarms = listOf(text, 1);
        bool found = false;
        QoAlert alert = activeOf(alarms, 0, &found);
        int address = 0;
        set = set || (found && alert.getEquipmentAddress(&address) && address == 3);
    }
    EXPECT_TRUE(set) << ::testing::PrintToString(applied);
    EXPECT_TRUE(rig.frame(6, record(3, 2, 5, 2)).empty());  // clear of an error not there
    // With error 6 of the same board active, a clear of error 5 must still do nothing: the code
    // has to match, not just the board.
    rig.frame(6, record(3, 2, 6, 1));
    EXPECT_TRUE(rig.frame(6, record(3, 2, 5, 2)).empty());
    EXPECT_TRUE(rig.frame(6, record(3, 2, 6, 9)).empty());  // unknown status
    std::vector<uint8_t> cut = record(3, 2, 7, 1);
    // 20 bytes end inside the time field at 19 to 22. Code and status are still there, but a
    // record cut short must be dropped whole, not applied with part of its data.
    cut.resize(20);
    EXPECT_TRUE(rig.frame(6, cut).empty());
}

TEST(Alerts, NoActiveIdAboveTheBrokersLimit) {
    struct Case {
        // A new element gets the id after the last one. With 255 in use the next is 256, which is
        // still allowed; with 256 in use it would be 257, and the alarm is refused with a log
        // line.
        int lastId;
        bool published;
    } cases[] = {{255, true}, {256, false}};
    for (const Case& k : cases) {
        qotest::StderrCapture log;
        Rig rig;
        start(rig);
        // The seeded element is active, so it cannot be reused, and it belongs to board 4 with
        // code 2, so the record of board 3 cannot match it. A new id is the one way left to store
        // the alarm.
        rig.doc("{\"system\":{\"alarms\":{\"active\":[{\"id\":" + std::to_string(k.lastId) +
                ",\"alert\":{\"code\":2,\"equipmentAddress\":4,\"equipmentId\":4,\"isStillActive\":true}}],"
                "\"devices\":[{\"id\":0,\"equipmentAddress\":4,\"meta\":{\"numActiveAlerts\":1}}]}}}");
        auto out = rig.frame(6, record(3, 1, 106, 1));
        EXPECT_EQ(out.size(), k.published ? 1u : 0u) << k.lastId;
        if (!k.published) {
            EXPECT_NE(log.text().find("no active id left"), std::string::npos);
        }
    }
}

TEST(AlertRemoval, StaleAlertsOfABoard) {
    Rig rig;
    start(rig);
    // The order fixes the ids and slots checked below: board 4 has alarms 0 and 2 in slot 0, board
    // 3 has alarm 1 in slot 1.
    rig.frame(6, record(4, 1, 101, 1));
    rig.frame(6, record(3, 1, 101, 1));
    rig.frame(6, record(4, 1, 106, 1));
    rig.frame(6, record(4, 2, 5, 1));
    rig.frame(6, record(4, 2, 5, 3));  // the error snoozed
    // One frame frees what board 4 has in each list: a document for the alarms, then one for the
    // errors. The info alerts hold nothing, so no third document follows.
    auto out = rig.frame(32, {0x6C, 0x04, 32, 1, 4});
    ASSERT_EQ(out.size(), 2u);
    QoAlerts alarms = listOf(out[0], 1), errors = listOf(out[1], 2);
    for (int id : {0, 2}) {
        bool found = false, still = true;
        QoAlert alert = activeOf(alarms, id, &found);
        EXPECT_TRUE(found && alert.getIsStillActive(&still) && !still) << id;
    }
    bool found = false;
    activeOf(alarms, 1, &found);
    EXPECT_FALSE(found);  // board 3's alarm stays
    EXPECT_EQ(slotCount(alarms, 0), 0);
    // Three alarms were active and two were board 4's, so one is left.
    EXPECT_EQ(metaValue(alarms, &QoAlertsMeta::getNumActiveAlerts), 1);
    EXPECT_EQ(slotCount(errors, 0), 0);
    EXPECT_EQ(metaValue(errors, &QoAlertsMeta::getNumActiveAlerts), 0);
    EXPECT_EQ(metaValue(errors, &QoAlertsMeta::getSzClearedAlerts), -99);  // not written
    // The requery table fills from its last entry down, so the first board entered is found at
    // index 7.
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).address, 4);
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 1);

    // Seeing a revision from the board moves its entry from state 1 to 2. The next stale frame
    // must bring the same entry back to 1, not add another.
    rig.bridge().boardPoller().revisionSeen(4, "02.00");
    ASSERT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 2);
    auto again = rig.frame(32, {0x6C, 0x04, 32, 1, 4});
    EXPECT_EQ(again.size(), 1u);  // alarms still counted for board 3: the same elements again
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 1);
}

TEST(AlertRemoval, RequeryTableEntries) {
    // No system document is given here: the requery table is filled even when there are no alert
    // lists to work on.
    Rig rig;
    auto stale = [&](uint8_t board) { rig.frame(32, {0x6C, board, 32, 1, board}); };
    stale(10);
    stale(11);
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).address, 10);
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(6).address, 11);
    // These six boards take entries 5 down to 0, which fills all eight.
    for (uint8_t board = 12; board <= 17; ++board) stale(board);
    stale(10);  // its own entry again
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).address, 10);
    stale(18);  // a full table: not entered, and no other board's entry taken
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(rig.bridge().boardPoller().requeryEntry(i).address, 18) << i;
        EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(i).state, 1) << i;
    }
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).address, 10);
}

TEST(AlertRemoval, SpareIoErrorsWhenTheFeatureGoesOff) {
    Rig rig;
    start(rig);
    // The first device address is not a number. It must be logged and passed over without stopping
    // the walk, or board 2 in the next entry would keep its errors.
    rig.doc("{\"devices\":[{\"id\":0,\"device\":{\"deviceAddress\":\"x1\"}},"
            "{\"id\":1,\"device\":{\"deviceAddress\":\"2\"}}]}");
    // Board 2 has codes 27, 13 and 29, and board 5 has the humidity code 28, so the removal must
    // select by board and by code together.
    rig.doc("{\"system\":{\"errors\":{\"active\":["
            "{\"id\":0,\"alert\":{\"code\":27,\"equipmentAddress\":2,\"equipmentId\":2,\"isStillActive\":true}},"
            "{\"id\":1,\"alert\":{\"code\":13,\"equipmentAddress\":2,\"equipmentId\":2,\"isStillActive\":true}},"
            "{\"id\":2,\"alert\":{\"code\":29,\"equipmentAddress\":2,\"equipmentId\":2,\"isStillActive\":true}},"
            "{\"id\":3,\"alert\":{\"code\":28,\"equipmentAddress\":5,\"equipmentId\":5,\"isStillActive\":true}}],"
            "\"devices\":[{\"id\":0,\"equipmentAddress\":2,\"meta\":{\"numActiveAlerts\":3}},"
            "{\"id\":1,\"equipmentAddress\":5,\"meta\":{\"numActiveAlerts\":2}}]}}}");
    qotest::StderrCapture log;
    // The feature is first switched on, with 2 in the last byte, because the removal belongs to
    // the change from on to off that the next frame makes.
    rig.frame(34, {0xFA, 0x03, 34, 3, 2, 2});
    auto out = rig.frame(34, {0xFA, 0x03, 34, 3, 2, 0});
    ASSERT_EQ(out.size(), 3u);  // features, version, then the errors
    QoAlerts errors = listOf(out[2], 2);
    for (int id : {0, 2}) {
        bool found = false, still = true;
        // The && reads found after activeOf has written it, as the left side is evaluated first.
        EXPECT_TRUE(activeOf(errors, id, &found).getIsStillActive(&still) && found && !still) << id;
    }
    bool found = false;
    activeOf(errors, 1, &found);
    EXPECT_FALSE(found);  // "Spare I/O" (13) is no humidity error
    activeOf(errors, 3, &found);
    EXPECT_FALSE(found);  // another board's
    EXPECT_EQ(slotCount(errors, 0), 1);
    // The total follows the slots: board 2 keeps 1 of its 3 and board 5 has 2 seeded, which makes
    // 3. The array itself has just two active elements left, so counting those would give another
    // number.
    EXPECT_EQ(metaValue(errors, &QoAlertsMeta::getNumActiveAlerts), 3);
    EXPECT_NE(log.text().find("Exception:: address invalid"), std::string::npos);
}

}  // namespace
