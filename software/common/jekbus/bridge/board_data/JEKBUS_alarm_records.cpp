// The boards' alarm records and stale-alarm reports: checked here, applied by the alert book
// (alert_book.h). A board whose earlier reports are stale also gets its spare-I/O table asked
// for again by the polling.
#include <syslog.h>

#include "JEKBUS.h"

void JEKBUS::update_alarm_info(const AlarmInfoRecord& received) {
    if (!tree.hasSystemCopy()) {
        askSystemAgain();
        return;
    }
    ALARM_RECORD record = received.alarm;
    // Whether the originating device must have arrived depends on the boards' version.
    const bool ownDevice = record.length == sizeof(ALARM_RECORD) && getSystemCompatibleVersion() > 0;
    if (ownDevice && !received.originArrived) {
        syslog(LOG_WARNING, "frame type %d of length %d too short: dropped", eTRANSACTION,
               received.received - P2P_HEADER);
        return;
    }
    if (!ownDevice) record.equipmentId = record.address;
    if (!received.listed) return;
    alerts.applyAlarmRecord(received.boardAddress, record);
}

void JEKBUS::remove_stale_alarms(const StaleAlarmsRecord& record) {
    const uint8_t address = record.boardAddress;
    alerts.removeBoardAlerts(address);
    poller.requery(address);
}
