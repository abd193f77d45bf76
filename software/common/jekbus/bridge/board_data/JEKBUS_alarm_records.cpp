// The boards' alarm records and stale-alarm reports: checked here, applied by the alert book
// (alert_book.h). A board whose earlier reports are stale also gets its spare-I/O table asked
// for again by the polling.
#include <syslog.h>

#include "JEKBUS.h"

// The record waits in the frame table until the bridge holds the system copy.
FrameResult JEKBUS::update_alarm_info(const AlarmInfoRecord& received) {
    ALARM_RECORD record = received.alarm;
    // Whether the originating device must have arrived depends on the boards' version.
    const bool ownDevice = record.length == sizeof(ALARM_RECORD) && getSystemCompatibleVersion() > 0;
    if (ownDevice && !received.originArrived) return FrameResult::kTooShort;
    if (!ownDevice) record.equipmentId = record.address;
    if (!received.listed) return FrameResult::kNotForUs;
    alerts.applyAlarmRecord(received.boardAddress, record);
    return FrameResult::kApplied;
}

void JEKBUS::remove_stale_alarms(const StaleAlarmsRecord& record) {
    const uint8_t address = record.boardAddress;
    alerts.removeBoardAlerts(address);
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
