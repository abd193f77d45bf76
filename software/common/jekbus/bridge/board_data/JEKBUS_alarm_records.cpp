// Alerts taken away in groups: every alert of a board whose earlier reports are stale, and
// the spare-I/O (humidity) errors when the boards stop offering that feature. Removal only
// frees the elements; nothing goes to the history.
#include <syslog.h>

#include "JEKBUS.h"
#include "qo_alert.h"
#include "qo_alerts.h"
#include "qo_alerts_active.h"
#include "qo_alerts_active_wrapper.h"
#include "qo_alerts_meta.h"
#include "qo_device.h"
#include "qo_devices.h"
#include "unit_alert_lists.h"
#include "unit_data_util.h"

namespace {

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

void JEKBUS::remove_stale_alarms(const StaleAlarmsRecord& record) {
    const uint8_t address = record.boardAddress;
    for (uint8_t type = 1; type <= 3; ++type) {
        int listValid = 0;
        QoAlerts* list = unit_alert_list(system, type, &listValid);
        remove_all_alarms(list, type, address, listValid);
    }
    // The board's own entry again, else the free entry with the highest position; the free
    // index is this scan's own, so no other board's pending entry is taken.
    int freeEntry = -1;
    for (int i = 0; i < 8; ++i) {
        SpareIoQuery& query = spareIoQuery[i];
        if (query.address == 0 && query.state == 0) freeEntry = i;
        if (query.address == address) {
            query.address = address;
            query.state = 1;
            return;
        }
    }
    if (freeEntry < 0) return;
    spareIoQuery[freeEntry].address = address;
    spareIoQuery[freeEntry].state = 1;
}

void JEKBUS::remove_all_alarms(QoAlerts* list, uint8_t type, uint8_t boardAddress, int listValid) {
    if (listValid != 1 || !list) return;
    const int active = measure_num_active_alerts(list);
    if (active < 1) return;
    QoAlerts fragmentList;
    if (freeElementsOf(list, boardAddress, false, fragmentList) == 0) return;
    int boardCount = 0;
    const int slotId = search_device_id_and_meta(list, boardAddress, &boardCount);
    unit_write_slot(fragmentList, slotId, boardAddress, 0);
    QoAlertsMeta meta;
    meta.setNumActiveAlerts(active > boardCount ? active - boardCount : 0);
    fragmentList.setMeta(meta);
    unit_publish_alert_list(*this, type, fragmentList, "going to publish clear alarms:: %s");
}

void JEKBUS::remove_spare_io_errors(uint8_t boardAddress) {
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
    const int lowered = boardCount >= removed ? boardCount - removed : 0;
    unit_write_slot(fragmentList, slotId, boardAddress, lowered);
    const int listCount = active - (boardCount - lowered);
    QoAlertsMeta meta;
    meta.setNumActiveAlerts(listCount > 0 ? listCount : 0);
    fragmentList.setMeta(meta);
    unit_publish_alert_list(*this, 2, fragmentList, "going to publish clear spare io errors:: %s");
}

void JEKBUS::remove_all_spare_io_errors() {
    // Addresses first: each removal changes the held copy the walk would read.
    std::vector<uint8_t> boards;
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (!entry || !entry->getDevice(&device) || !device || !device->getDeviceAddress(&text)) continue;
        uint8_t address = 0;
        if (!unit_decimal_low8(text, &address)) {
            syslog(LOG_ERR, "%s Exception:: address invalid \n", "remove_all_spare_io_errors");
            continue;
        }
        boards.push_back(address);
    }
    for (uint8_t address : boards) remove_spare_io_errors(address);
}
