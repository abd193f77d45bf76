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

FrameResult JEKBUS::remove_stale_alarms(const StaleAlarmsRecord& record) {
    const uint8_t address = record.boardAddress;
    alerts.removeBoardAlerts(address);
    poller.requery(address);
    return FrameResult::kApplied;
}
