// The alert book: the alert lists (alarms, errors, info alerts), their board slots and
// counters; the boards' alarm records that set, snooze and clear an alert; alerts taken away
// in groups (every alert of a board whose earlier reports are stale, and the spare-I/O
// (humidity) errors when the boards stop offering that feature; removal only frees the
// elements, nothing goes to the history); and what an active entry holds.
#include "alert_book.h"

#include <syslog.h>

#include <utility>
#include <vector>

#include "alert_name_tables.h"
#include "jekbus_broker.h"
#include "qo_alert.h"
#include "qo_alerts.h"
#include "qo_alerts_active.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_alerts_history.h"
#include "qo_alerts_history_wrapper.h"
#include "qo_alerts_meta.h"
#include "qo_device.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_port.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_system.h"
#include "unit_alert_lists.h"
#include "unit_data_util.h"

namespace {

// Slot ids run from 0 to 7 in every slot walk here, and 7 doubles as the fallback slot when eight
// other boards hold the slots.
constexpr int kSlots = 8;
// The ring position runs from 1 to 100 and then starts again at 1, so the history entry ids, one
// lower, run from 0 to 99.
constexpr int kHistoryRing = 100;
// The broker takes array ids up to its item limit; a new alert beyond it is dropped.
constexpr int kMaxActiveId = 256;

// The alert pointer is borrowed from the element it was read from; nothing here frees it, and it
// must be used before a publish changes the held copy.
struct ElementView {
    int id = -1;
    int code = 0, equipmentAddress = 0, equipmentId = 0;
    bool stillActive = false;
    QoAlert::clearedByEnum clearedBy = QoAlert::kClearedByError;
    QoAlert* alert = nullptr;
};

// An element without an alert comes back with a null alert pointer, code 0 and stillActive false,
// so the set path takes it for a free place.
ElementView view(const QoAlertsActive& element) {
    ElementView v;
    element.getId(&v.id);
    if (element.getAlert(&v.alert) && v.alert) {
        v.alert->getCode(&v.code);
        v.alert->getEquipmentAddress(&v.equipmentAddress);
        v.alert->getEquipmentId(&v.equipmentId);
        v.alert->getIsStillActive(&v.stillActive);
        v.alert->getClearedBy(&v.clearedBy);
    }
    return v;
}

// Just the low byte of the held code is compared, as the record's id is set against code & 0xFF: a
// held code of 283 (0x11B) matches alarm id 27. Address and equipment id must agree too, so one
// alarm id on two devices of a board makes two alerts. Whether the alert is still active is left
// to the caller to check.
bool sameAlert(const ElementView& v, const ALARM_RECORD& record, uint8_t boardAddress) {
    return (v.code & 0xFF) == record.alarmId && v.equipmentAddress == boardAddress &&
           v.equipmentId == record.equipmentId;
}

QoAlert::priorityEnum priorityOf(uint8_t type) {
    return type == 1 ? QoAlert::kPriorityCritical : type == 2 ? QoAlert::kPriorityModerate : QoAlert::kPriorityInfo;
}

std::string timeText(uint32_t seconds) { return std::to_string((unsigned long)seconds); }

// The active array of the list when it has one with elements.
QoAlertsActiveWrapper* activeElements(QoAlerts* list) {
    QoAlertsActiveWrapper* active = nullptr;
    if (!list->getActive(&active) || !active || active->alertsActive.empty()) return nullptr;
    return active;
}

// The active array of list kind 1, 2 or 3 of the system copy, when it holds one.
QoAlertsActiveWrapper* activeOf(QoSystem& system, int kind) {
    // The range is checked before the cast to uint8_t, which would otherwise turn a kind of 257
    // into list 1. Unlike activeElements, an array without elements is still handed back.
    if (kind < 1 || kind > 3) return nullptr;
    int listValid = 0;
    QoAlerts* list = unit_alert_list(system, (uint8_t)kind, &listValid);
    QoAlertsActiveWrapper* active = nullptr;
    if (!listValid || !list->getActive(&active)) return nullptr;
    return active;
}

// The fragment carries this single element, so a change to one alert is published without
// repeating the rest of the array.
void addActive(QoAlerts& fragment, int id, const QoAlert& alert) {
    QoAlertsActiveWrapper active("active");
    QoAlertsActive element("active");
    element.setId(id);
    element.setAlert(alert);
    active.addQoAlertsActive(element);
    fragment.setActive(active);
}

}  // namespace

// The pointer leads into the system object passed in, so writing through it changes that object;
// update_clearAlarmHistory uses this to extend a fragment it has already filled. With a type
// outside 1 to 3 the result is null and listValid 0. Callers must look at listValid before they
// follow the pointer.
QoAlerts* unit_alert_list(QoSystem& system, uint8_t type, int* listValid) {
    QoAlerts* list = nullptr;
    bool valid = false;
    if (type == 1) valid = system.getAlarms(&list);
    else if (type == 2) valid = system.getErrors(&list);
    else if (type == 3) valid = system.getInfoalerts(&list);
    *listValid = valid && list ? 1 : 0;
    return list;
}

void unit_set_alert_list(QoSystem& fragment, uint8_t type, const QoAlerts& list) {
    if (type == 1) fragment.setAlarms(list);
    else if (type == 2) fragment.setErrors(list);
    else if (type == 3) fragment.setInfoalerts(list);
}

// The count is the new absolute value, not a difference, so callers read the slot's old count
// first. The slot is added before the two setters, which address it by its id.
void unit_write_slot(QoAlerts& fragment, int slotId, int boardAddress, int count) {
    QoAlertsMeta slotMeta;
    slotMeta.setNumActiveAlerts(count);
    fragment.addDevices(slotId);
    fragment.setDevicesEquipmentAddress(boardAddress, slotId);
    fragment.setDevicesMeta(slotMeta, slotId);
}

void AlertBook::publishList(uint8_t type, const QoAlerts& list, const char* format) {
    QoSystem fragment;
    unit_set_alert_list(fragment, type, list);
    unit_publish_system(system, *broker, fragment, true, LOG_DEBUG, format);
}

// A missing list, a missing meta and a missing field all give 0, so the caller can't tell them
// from a counter that is really zero. A null list is accepted, which update_active_alarm relies on
// when the system holds no list yet.
int unit_alert_meta(const QoAlerts* list, bool (QoAlertsMeta::*getter)(int*) const) {
    QoAlertsMeta* meta = nullptr;
    int value = 0;
    if (list && list->getMeta(&meta) && meta && (meta->*getter)(&value)) return value;
    return 0;
}

// The total comes from the slot counters, not from the list's own numActiveAlerts. The walk ends
// at the first id that isn't there, so slots have to be present without gaps from 0: with counts 2
// and 1 in slots 0 and 1 and no slot 2, the sum is 3. The list must not be null.
int AlertBook::measure_num_active_alerts(QoAlerts* list) {
    int sum = 0;
    for (int id = 0; id < kSlots; ++id) {
        QoAlerts::devicesStruct slot;
        if (list->searchDevicesById(id, slot) < 0) break;
        QoAlertsMeta* meta = nullptr;
        int count = 0;
        if (list->getDevicesMeta(&meta, id) && meta && meta->getNumActiveAlerts(&count)) sum += count;
    }
    return sum;
}

// Gives the board's own slot, or the first free one for a board not met before. With boards 5 and
// 9 in slots 0 and 1 and address 0 in slot 2, a search for 9 gives 1 and a search for 12 gives 2.
// numActiveAlerts is written just when the board's slot holds a count, so callers must set it to 0
// beforehand.
int AlertBook::search_device_id_and_meta(QoAlerts* list, int boardAddress, int* numActiveAlerts) {
    for (int i = 0; i < kSlots; ++i) {
        QoAlerts::devicesStruct slot;
        // Address 0 marks a slot as free, and the first free slot ends the search. Slots therefore
        // have to be filled from the front, or a board's own slot further on would not be reached.
        if (list->searchDevicesById(i, slot) < 0 || slot.equipmentAddress.m_data == 0) return i;
        if (slot.equipmentAddress.m_data != boardAddress) continue;
        QoAlertsMeta* meta = nullptr;
        if (!list->getDevicesMeta(&meta, slot.id.m_data) || !meta) return i;
        int count = 0;
        if (meta->getNumActiveAlerts(&count)) *numActiveAlerts = count;
        return slot.id.m_data;
    }
    return kSlots - 1;
}

namespace {

// The counters of a list as its active array holds them: the alerts still active or snoozed
// (the snoozed ones too in szClearedAlerts), and per board, in slots taken in the order the
// boards first appear (a ninth board counts in the last slot, as the slot search gives it).
// The ring position numClearedAlerts is not written: it carries over as it is.
QoAlerts countersFromActive(QoAlerts* held) {
    int total = 0, snoozed = 0;
    std::vector<std::pair<int, int>> boards;  // address, alerts
    if (QoAlertsActiveWrapper* active = held ? activeElements(held) : nullptr) {
        for (const std::shared_ptr<QoAlertsActive>& element : active->alertsActive) {
            if (!element) continue;
            const ElementView v = view(*element);
            // Freed elements stay in the array with the flag off, waiting to be reused, so they
            // must not be counted.
            if (!v.stillActive) continue;
            ++total;
            if (v.clearedBy == QoAlert::kClearedByUser) ++snoozed;
            size_t slot = 0;
            while (slot < boards.size() && boards[slot].first != v.equipmentAddress) ++slot;
            // A new board is pushed at the index the search stopped on, so slot is already right
            // for it. For a ninth board slot is 8 with eight entries held; it becomes 7, and the
            // alert is added to the eighth board's count while that entry keeps its address.
            if (slot == boards.size()) {
                if (boards.size() < (size_t)kSlots)
                    boards.push_back({v.equipmentAddress, 0});
                else
                    slot = kSlots - 1;
            }
            ++boards[slot].second;
        }
    }
    auto counters = [](int active, int cleared) {
        QoAlertsMeta meta;
        meta.setNumActiveAlerts(active);
        meta.setNumAlertsInActiveArray(0);
        meta.setSzClearedAlerts(cleared);
        meta.setFirstClearedAlertId(0);
        meta.setLastClearedAlertId(0);
        return meta;
    };
    QoAlerts list;
    list.setMeta(counters(total, snoozed));
    // All eight slots are written, the unused ones with address 0 and count 0. That gives
    // measure_num_active_alerts a row without gaps and lets search_device_id_and_meta find the
    // free slots.
    for (int id = 0; id < kSlots; ++id) {
        const bool used = (size_t)id < boards.size();
        list.addDevices(id);
        list.setDevicesEquipmentAddress(used ? boards[(size_t)id].first : 0, id);
        list.setDevicesMeta(counters(used ? boards[(size_t)id].second : 0, 0), id);
    }
    return list;
}

}  // namespace

void AlertBook::reset_alarm_meta() {
    // Zeroed counters beside an active array that still holds alerts (the tree keeps both
    // across a restart) would leave those alerts for ever: a clear finds nothing counted. So
    // the counters are taken from the active array; with none active they are all zero.
    // A document per list: the three lists' counters together are more than a small message
    // of the broker's queue holds.
    for (uint8_t type = 1; type <= 3; ++type) {
        int listValid = 0;
        QoAlerts* held = unit_alert_list(system, type, &listValid);
        QoSystem fragment;
        // A list the system doesn't hold is passed as null and still published, with zero counters
        // and eight free slots.
        unit_set_alert_list(fragment, type, countersFromActive(listValid ? held : nullptr));
        unit_publish_system(system, *broker, fragment, true, LOG_DEBUG, "reset_alarm_meta:: %s ");
    }
}

// shortName is changed only when a valid port with this address also has a name; otherwise the
// caller's text stays, so it must be preset. Addresses are compared as decimal text, so a port
// address of "07" would not match device 7.
void AlertBook::map_device_addr_to_shortname(uint8_t deviceAddress, std::string& shortName) const {
    const std::string address = std::to_string(deviceAddress);
    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) return;
    for (int id = 0; id < kSlots; ++id) {
        QoPorts entry;
        QoPort* port = nullptr;
        bool valid = false;
        std::string text, name;
        if (ports->searchQoPortsById(id, entry) < 0 || !entry.getPort(&port) || !port) continue;
        if (!port->getValid(&valid) || !valid || !port->getAddress(&text) || text != address) continue;
        if (!port->getName(&name)) return;
        const size_t hyphen = name.find('-');
        // The hyphen is kept: a name of "AB-12" gives "-12". A name without a hyphen gives an
        // empty text, not the caller's preset.
        shortName = hyphen == std::string::npos ? std::string() : name.substr(hyphen);
        syslog(LOG_DEBUG, "short name of device %s: %s", address.c_str(), shortName.c_str());
        return;
    }
}

// The kind must be 1 to 3 by the time a record with status 1, 2 or 3 gets here, since kind - 1
// indexes the three-entry text tables. A list that isn't held is passed on with listValid 0: a set
// then starts the list, while a snooze or a clear returns without a change.
void AlertBook::applyAlarmRecord(uint8_t boardAddress, const ALARM_RECORD& record) {
    int listValid = 0;
    QoAlerts* list = unit_alert_list(system, record.kind, &listValid);
    static const char* const kSet[3] = {"Alarm Set", "Error set", "Info set"};
    static const char* const kSnoozed[3] = {"Alarm snoozed ", "Error snoozed", "Info snoozed"};
    static const char* const kCleared[3] = {"Alarm cleared ", "Error history", "Info history"};
    switch (record.status) {
        case 1:
            syslog(LOG_DEBUG, "%s", kSet[record.kind - 1]);
            update_active_alarm(boardAddress, record, list, listValid, record.kind);
            break;
        case 3:
            syslog(LOG_DEBUG, "%s", kSnoozed[record.kind - 1]);
            update_snooze_alarm(boardAddress, record, list, listValid, record.kind);
            break;
        case 2:
            syslog(LOG_DEBUG, "%s", kCleared[record.kind - 1]);
            update_clearAlarmHistory(boardAddress, record, list, listValid, record.kind);
            break;
        default:
            break;
    }
}

namespace {

// The table text and its suffix: a blank for the board's own alert, else the short unit
// name of the device it belongs to.
std::string userMessageOf(const AlertBook& book, const ALARM_RECORD& record, uint8_t type) {
    std::string suffix = " ";
    // The blank also stays when no port gives a name for the equipment id. Records for which
    // update_alarm_info replaces the equipment id with the board's address take the blank too.
    if (record.equipmentId != record.address) book.map_device_addr_to_shortname((uint8_t)record.equipmentId, suffix);
    return alert_name_text(type, record.alarmId) + suffix;
}

}  // namespace

// A set has three outcomes. An alert already active publishes nothing, a snoozed one is re-armed
// in its own element, and otherwise a new alert takes a freed element or the next id. The list may
// be null when listValid is 0.
void AlertBook::update_active_alarm(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid,
                                 uint8_t type) {
    const int cleared = unit_alert_meta(list, &QoAlertsMeta::getSzClearedAlerts);
    int active = listValid == 1 ? measure_num_active_alerts(list) : 0;
    if (active < 0) active = 0;
    QoAlertsActiveWrapper* elements = nullptr;
    // Without a scan the id, slot and slot count stay 0, so the first alert of an idle list goes
    // into element 0 and slot 0, whatever those held before.
    const bool scan = listValid == 1 && active > 0 && list->getActive(&elements) && elements;

    int id = 0, slotId = 0, slotCount = 0;
    bool rearm = false;
    if (scan) {
        int freeId = -1;
        for (const std::shared_ptr<QoAlertsActive>& element : elements->alertsActive) {
            const ElementView v = view(*element);
            // The last freed element seen wins: with elements 1 and 2 freed and no match, id 2 is
            // reused. A freed element that matches the record ends the loop, so the returning
            // alert gets its old place back.
            if (!v.stillActive) freeId = v.id;
            if (!sameAlert(v, record, boardAddress)) continue;
            if (v.stillActive && v.clearedBy == QoAlert::kClearedByUser) {
                rearm = true;
                id = v.id;
            } else if (v.stillActive) {
                // Boards may report a set again; leaving here keeps the counters from rising twice
                // for one alert.
                return;  // already active
            }
            break;
        }
        if (!rearm) {
            if (freeId >= 0) {
                id = freeId;
            } else if (elements->alertsActive.empty()) {
                id = 1;
            } else {
                int last = 0;
                elements->alertsActive.back()->getId(&last);
                // Counting on from the last element relies on the array ending with its highest
                // id: after a last id of 4 the new alert gets 5.
                id = last + 1;
            }
        }
        slotId = search_device_id_and_meta(list, boardAddress, &slotCount);
    }
    // Id 256 is still accepted and 257 is dropped. A re-armed alert is exempt because it stays in
    // an element that already exists.
    if (!rearm && id > kMaxActiveId) {
        syslog(LOG_WARNING, "alert %d of board %d dropped: no active id left (next %d)", record.alarmId, boardAddress,
               id);
        return;
    }

    QoAlert alert;
    alert.setIsStillActive(true);
    alert.setEquipmentAddress(boardAddress);
    alert.setUpdate(false);
    alert.setAction(QoAlert::kActionSet);
    alert.setEquipmentType(0);
    // A re-armed alert leaves the first timestamp out of the fragment, as it was set earlier and
    // only its last time is new.
    if (!rearm) alert.setTimestampFirst(timeText(record.timeStamp));
    alert.setTimestampLast(timeText(record.timeStamp));
    alert.setTimestampClear("");
    alert.setEquipmentId(record.equipmentId);
    alert.setUserMessage(userMessageOf(*this, record, type));
    alert.setPriority(priorityOf(type));
    alert.setCode(record.alarmId);
    // Re-arming has to replace the user mark, because that mark is what makes an active alert
    // count as snoozed in countersFromActive and what allows the re-arm above.
    alert.setClearedBy(rearm ? QoAlert::kClearedByActive : QoAlert::kClearedByError);

    QoAlerts fragmentList;
    QoAlertsMeta meta;
    // A snoozed alert was still counted as active, so re-arming lowers only the snoozed counter. A
    // new alert raises the list total and its board's slot together: with slot counts 2 and 1, a
    // new alert of the second board gives a total of 4 and a slot count of 2.
    if (rearm) {
        meta.setSzClearedAlerts(cleared > 0 ? cleared - 1 : 0);
    } else {
        meta.setNumActiveAlerts(active + 1);
        unit_write_slot(fragmentList, slotId, boardAddress, slotCount + 1);
    }
    addActive(fragmentList, id, alert);
    fragmentList.setMeta(meta);
    publishList(type, fragmentList, "going to publish active alarm::: %s ");
}

// Snoozing marks an alert as cleared by the user but leaves it active, so it goes on counting in
// numActiveAlerts. An alert not found among the active ones is entered directly in the snoozed
// state. The list must already exist.
void AlertBook::update_snooze_alarm(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid,
                                 uint8_t type) {
    if (listValid != 1) return;
    const int active = unit_alert_meta(list, &QoAlertsMeta::getNumActiveAlerts);
    const int cleared = unit_alert_meta(list, &QoAlertsMeta::getSzClearedAlerts);
    QoAlertsActiveWrapper* elements = nullptr;
    if (active < 0 || !list->getActive(&elements) || !elements) return;

    bool blank = false;
    std::shared_ptr<QoAlertsActive> found;
    for (const std::shared_ptr<QoAlertsActive>& element : elements->alertsActive) {
        const ElementView v = view(*element);
        std::string message;
        if (v.alert) v.alert->getUserMessage(&message);
        // An element with no code, no address and no message is a placeholder; when it is the
        // array's sole element, the new alert below takes its place.
        if (v.code == 0 && v.equipmentAddress == 0 && message.empty()) blank = true;
        if (v.stillActive && sameAlert(v, record, boardAddress)) {
            found = element;
            break;
        }
    }

    QoAlerts fragmentList;
    QoAlertsMeta meta;
    QoAlert alert;
    int id = 0;
    if (found) {
        // Only the fields that change are written, along with the last timestamp as held. The
        // active flag, the code and the slot count are left out because a snooze doesn't alter
        // them.
        const ElementView v = view(*found);
        id = v.id;
        std::string last;
        alert.setUpdate(true);
        if (v.alert && v.alert->getTimestampLast(&last)) alert.setTimestampLast(last);
        alert.setEquipmentId(record.equipmentId);
        alert.setClearedBy(QoAlert::kClearedByUser);
        meta.setSzClearedAlerts(cleared + 1);
    } else {
        // Snoozed before it was ever set: the alert enters the list as snoozed.
        if (record.alarmId == 0 || record.timeStamp == 0 || record.address == 0) return;
        const size_t count = elements->alertsActive.size();
        // The element count serves as the next id: three elements give id 3. A lone placeholder is
        // overwritten at id 0 instead.
        id = count == 1 && blank ? 0 : (int)count;
        if (id > kMaxActiveId) {
            syslog(LOG_WARNING, "alert %d of board %d dropped: no active id left (next %d)", record.alarmId,
                   boardAddress, id);
            return;
        }
        alert.setCode(record.alarmId);
        alert.setPriority(priorityOf(type));
        alert.setUserMessage(userMessageOf(*this, record, type));
        alert.setIsStillActive(true);
        alert.setEquipmentAddress(record.address);
        alert.setUpdate(true);
        alert.setTimestampLast(timeText(record.timeStamp));
        alert.setEquipmentId(record.equipmentId);
        alert.setClearedBy(QoAlert::kClearedByUser);
        // Both counters rise, since a snoozed alert counts as active and as snoozed, the same way
        // countersFromActive counts it.
        meta.setNumActiveAlerts(active + 1);
        meta.setSzClearedAlerts(cleared + 1);
        int slotCount = 0;
        const int slotId = search_device_id_and_meta(list, record.address, &slotCount);
        unit_write_slot(fragmentList, slotId, boardAddress, slotCount + 1);
    }
    addActive(fragmentList, id, alert);
    fragmentList.setMeta(meta);
    publishList(type, fragmentList, "going to publish Snoozed alarm::: %s ");
}

// A clear copies the matching alert twice: one copy frees its active element, the other goes into
// the history ring. Two documents are published, and the counters of the list and the board's slot
// go down by one. If the slots count nothing, or no element matches, nothing is published.
void AlertBook::update_clearAlarmHistory(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid,
                                      uint8_t type) {
    if (listValid != 1) return;
    const int position = unit_alert_meta(list, &QoAlertsMeta::getNumClearedAlerts);
    const int active = measure_num_active_alerts(list);
    if (active <= 0) {
        syslog(LOG_DEBUG, "No Active alarms to be cleared");
        return;
    }
    QoAlertsActiveWrapper* elements = activeElements(list);
    if (!elements) return;
    ElementView match;
    for (const std::shared_ptr<QoAlertsActive>& element : elements->alertsActive) {
        const ElementView v = view(*element);
        if (v.alert && sameAlert(v, record, boardAddress)) {
            match = v;
            break;
        }
    }
    if (!match.alert) return;

    // The position wraps after 100: from 0 the next is 1, from 99 it is 100, and from 100 it is 1
    // again. The history entry id is one lower, so those three clears write entries 0, 99 and 0,
    // the last replacing the oldest.
    const int next = position >= kHistoryRing ? 1 : position + 1;
    QoAlert freed;
    match.alert->copyAll(freed);
    freed.setIsStillActive(false);
    freed.setUpdate(false);
    // With the equipment id at 0, the freed element no longer matches a later record that names a
    // nonzero equipment id.
    freed.setEquipmentId(0);
    freed.setTimestampClear("");
    freed.setTimestampFirst("");

    QoAlert history;
    match.alert->copyAll(history);
    history.setIsStillActive(true);
    history.setUpdate(false);
    // The history copy keeps the alert's first and last timestamps and takes its clear time from
    // the record that cleared it.
    history.setTimestampClear(timeText(record.timeStamp));
    history.setAction(QoAlert::kActionClear);
    history.setClearedBy(QoAlert::kClearedByDevice);

    QoAlertsMeta meta;
    meta.setNumClearedAlerts(next);
    meta.setNumActiveAlerts(active - 1);
    // Both fields take the id of the active element, not the ring id. The first one is written
    // only when the ring starts at position 1.
    if (next == 1) meta.setFirstClearedAlertId(match.id);
    else meta.setLastClearedAlertId(match.id);

    QoAlertsHistoryWrapper historyList("history");
    QoAlertsHistory entry("history");
    entry.setId(next > 0 ? next - 1 : 0);
    entry.setAlert(history);
    historyList.addQoAlertsHistory(entry);

    // One fragment serves both documents: the history entry and the meta first (the second
    // document), then the freed element and the slot added for the first.
    QoAlerts changes;
    changes.setHistory(historyList);
    changes.setMeta(meta);
    QoSystem fragment;
    unit_set_alert_list(fragment, type, changes);
    std::string second;
    // The text has to be made at this point: the additions below go into the same fragment and
    // would otherwise appear in the second document as well.
    fragment.toJson(second);
    int valid = 0;
    QoAlerts* first = unit_alert_list(fragment, type, &valid);
    addActive(*first, match.id, freed);
    for (int id = 0; id < kSlots; ++id) {
        QoAlerts::devicesStruct slot;
        if (list->searchDevicesById(id, slot) < 0 || slot.equipmentAddress.m_data != boardAddress) continue;
        QoAlertsMeta* slotMeta = nullptr;
        int count = 0;
        // A count of 0 is left alone so that it can't go negative. Otherwise the slot's meta is
        // copied whole and only the active count lowered, say from 3 to 2, which keeps its other
        // counters.
        if (list->getDevicesMeta(&slotMeta, id) && slotMeta && slotMeta->getNumActiveAlerts(&count) && count != 0) {
            first->addDevices(slot);
            QoAlertsMeta lowered;
            slotMeta->copyAll(lowered);
            lowered.setNumActiveAlerts(count - 1);
            first->setDevicesMeta(lowered, id);
        }
        break;
    }
    // Publishing can change the held copy that list, elements and match point into, so everything
    // needed from them has to be read before this call.
    unit_publish_system(system, *broker, fragment, true, LOG_DEBUG, "going to publish clear alarms history::: %s ");
    syslog(LOG_DEBUG, "going to publish clear alarms history to pushpull::: %s ", second.c_str());
    broker->publish(second);
}

namespace {

// The full code is tested, without the low-byte mask of sameAlert. The range means spare I/O only
// in the error list, which is why remove_spare_io_errors works on list type 2.
bool isSpareIoError(int code) { return code >= 27 && code <= 29; }

// The list's active elements of that board (and, with `spareIoOnly`, only its spare-I/O
// errors), freed, into `fragment`; their number.
int freeElementsOf(QoAlerts* list, uint8_t boardAddress, bool spareIoOnly, QoAlerts& fragment) {
    QoAlertsActiveWrapper* elements = nullptr;
    if (!list->getActive(&elements) || !elements) return 0;
    QoAlertsActiveWrapper freed("active");
    int taken = 0;
    for (const std::shared_ptr<QoAlertsActive>& element : elements->alertsActive) {
        QoAlert* alert = nullptr;
        int id = 0, code = 0, address = 0;
        if (!element->getId(&id) || !element->getAlert(&alert) || !alert || !alert->getCode(&code) ||
            !alert->getEquipmentAddress(&address))
            continue;
        if (address != boardAddress || (spareIoOnly && !isSpareIoError(code))) continue;
        QoAlertsActive entry("active");
        QoAlert copy;
        alert->copyAll(copy);
        copy.setIsStillActive(false);
        entry.setId(id);
        entry.setAlert(copy);
        freed.addQoAlertsActive(entry);
        ++taken;
    }
    if (taken) fragment.setActive(freed);
    return taken;
}

}  // namespace

// The list is looked up anew for each type, because each removal publishes and may change the held
// copy.
void AlertBook::removeBoardAlerts(uint8_t address) {
    for (uint8_t type = 1; type <= 3; ++type) {
        int listValid = 0;
        QoAlerts* list = unit_alert_list(system, type, &listValid);
        remove_all_alarms(list, type, address, listValid);
    }
}
void AlertBook::remove_all_alarms(QoAlerts* list, uint8_t type, uint8_t boardAddress, int listValid) {
    if (listValid != 1 || !list) return;
    const int active = measure_num_active_alerts(list);
    if (active < 1) return;
    QoAlerts fragmentList;
    if (freeElementsOf(list, boardAddress, false, fragmentList) == 0) return;
    int boardCount = 0;
    const int slotId = search_device_id_and_meta(list, boardAddress, &boardCount);
    // The board's slot stays assigned to it with count 0, and the total drops by what the slot
    // held: with slot counts 3 and 2, removing the first board's alerts leaves 5 - 3 = 2.
    unit_write_slot(fragmentList, slotId, boardAddress, 0);
    QoAlertsMeta meta;
    meta.setNumActiveAlerts(active > boardCount ? active - boardCount : 0);
    fragmentList.setMeta(meta);
    publishList(type, fragmentList, "going to publish clear alarms:: %s");
}

void AlertBook::remove_spare_io_errors(uint8_t boardAddress) {
    int listValid = 0;
    QoAlerts* list = unit_alert_list(system, 2, &listValid);
    if (listValid != 1) return;
    const int active = measure_num_active_alerts(list);
    if (active < 1) {
        syslog(LOG_DEBUG, "\n\rNo Active errors while removing spare io errors");
        return;
    }
    QoAlerts fragmentList;
    const int removed = freeElementsOf(list, boardAddress, true, fragmentList);
    if (removed == 0) return;
    int boardCount = 0;
    const int slotId = search_device_id_and_meta(list, boardAddress, &boardCount);
    // The total falls by as much as the slot really falls, not by the number removed. With 6 in
    // total, 4 on the board and 2 removed, the slot goes to 2 and the total to 4. With 1 on the
    // board and 2 removed, the slot goes to 0 and the total drops by just 1.
    const int lowered = boardCount >= removed ? boardCount - removed : 0;
    unit_write_slot(fragmentList, slotId, boardAddress, lowered);
    const int listCount = active - (boardCount - lowered);
    QoAlertsMeta meta;
    meta.setNumActiveAlerts(listCount > 0 ? listCount : 0);
    fragmentList.setMeta(meta);
    publishList(2, fragmentList, "going to publish clear spare io errors:: %s");
}

void AlertBook::remove_all_spare_io_errors() {
    // Addresses first: each removal changes the held copy the walk would read.
    std::vector<uint8_t> boards;
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (!entry || !entry->getDevice(&device) || !device || !device->getDeviceAddress(&text)) continue;
        uint8_t address = 0;
        // An address that can't be read costs only that device its removal; the walk goes on with
        // the others.
        if (!unit_decimal_low8(text, &address)) {
            syslog(LOG_ERR, "%s Exception:: address invalid \n", "remove_all_spare_io_errors");
            continue;
        }
        boards.push_back(address);
    }
    for (uint8_t address : boards) remove_spare_io_errors(address);
}

// The first entry with the id decides: if it has no code the search ends with 0 and later entries
// aren't tried. The out byte is written only when 1 is returned, and holds the low byte of the
// code, so 283 gives 27.
int AlertBook::pdo_getAlarmId(int kind, int id, uint8_t* out) {
    QoAlertsActiveWrapper* active = activeOf(system, kind);
    if (!active) return 0;
    for (const std::shared_ptr<QoAlertsActive>& entry : active->alertsActive) {
        int entryId = 0;
        if (!entry || !entry->getId(&entryId) || entryId != id) continue;
        QoAlert* alert = nullptr;
        int code = 0;
        if (entry->getAlert(&alert) && alert && alert->getCode(&code)) {
            *out = (uint8_t)(code & 0xFF);
            syslog(LOG_DEBUG, "Alarm Id(code) = %d", *out);
            return 1;
        }
        syslog(LOG_DEBUG, "Error: Alarm Id(code) %d", id);
        return 0;
    }
    return 0;
}

namespace {

// Walks every entry with the id; the last one holding the field wins.
int lastEquipmentField(QoAlertsActiveWrapper* active, int id, bool (QoAlert::*getter)(int*) const, uint8_t* out) {
    if (!active) return 0;
    int found = 0;
    for (const std::shared_ptr<QoAlertsActive>& entry : active->alertsActive) {
        int entryId = 0;
        if (!entry || !entry->getId(&entryId) || entryId != id) continue;
        QoAlert* alert = nullptr;
        int value = 0;
        if (entry->getAlert(&alert) && alert && (alert->*getter)(&value)) {
            *out = (uint8_t)(value & 0xFF);
            syslog(LOG_DEBUG, "\n\rDest Addr = %d", *out);
            found = 1;
        } else {
            syslog(LOG_DEBUG, "\n\rError: Dest Addr = %d", id);
        }
    }
    return found;
}

}  // namespace

// A kind outside 1 to 3, or a list without an active array, reaches the walk as null and so gives
// 0.
int AlertBook::pdo_getEquipAddress(int kind, int id, uint8_t* out) {
    return lastEquipmentField(activeOf(system, kind), id, &QoAlert::getEquipmentAddress, out);
}

int AlertBook::pdo_getEquipId(int kind, int id, uint8_t* out) {
    return lastEquipmentField(activeOf(system, kind), id, &QoAlert::getEquipmentId, out);
}
