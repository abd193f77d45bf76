// The boards' alarm records and stale-alarm reports: checked here, applied by the alert book
// (alert_book.h). A board whose earlier reports are stale also gets its spare-I/O table asked
// for again by the polling.
#include <cstring>

#include "JEKBUS.h"

namespace {

// Where a transaction frame carries the alarm record.
constexpr int kRecordOffset = 16;

}  // namespace

void JEKBUS::update_alarm_info(p2p_if_msg* message) {
    if (!systemObjReceived) {
        askSystemAgain();
        return;
    }
    // The record's fixed fields run to the time stamp (frame byte 26).
    if (!frameHolds(message, 26)) return;
    const uint8_t* f = message->frame->bytes();
    const int received = message->length + P2P_HEADER;
    ALARM_RECORD record;
    const int available = received - kRecordOffset;
    std::memcpy(&record, f + kRecordOffset, (size_t)(available < (int)sizeof record ? available : (int)sizeof record));
    const bool ownDevice = record.length == sizeof(ALARM_RECORD) && getSystemCompatibleVersion() > 0;
    if (ownDevice && !frameHolds(message, 32)) return;
    if (!ownDevice) record.equipmentId = record.address;
    record.timeStamp += JEK_EPOCH_OFFSET;
    const uint8_t boardAddress = f[18];

    if (record.kind == 1) {
        if (record.alarmId < 101 || record.alarmId > 200) return;
        record.alarmId = (uint8_t)(record.alarmId - 100);
    } else if (record.kind == 3) {
        if (record.alarmId <= 200) return;
        record.alarmId = (uint8_t)(record.alarmId - 200);
    } else if (record.kind != 2) {
        return;
    }
    alerts.applyAlarmRecord(boardAddress, record);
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
