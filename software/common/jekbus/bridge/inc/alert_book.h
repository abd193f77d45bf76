// The alert book: the three alert lists of the system copy (alarms, errors, info alerts),
// their counters and their board slots. It applies the boards' alarm records (set, snooze,
// clear into the history ring), takes a board's alerts or its spare-I/O errors away, sets the
// counters again from the active arrays, and answers what an active entry holds. Every change
// goes out as a system fragment through the broker and is merged into the system copy.
//
// The lists live in the system copy it is given (the core's, which other documents also
// merge into); the book is the one that writes alerts there. No lock: like the rest of the
// bridge's state, it is used on the bridge's main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "jekbus_records.h"

class JekbusBroker;
class QoAlerts;
class QoDevicesWrapper;
class QoSystem;

class AlertBook {
public:
    AlertBook(QoSystem& system, const QoDevicesWrapper& devices, JekbusBroker* broker)
        : system(system), devices(devices), broker(broker) {}
    AlertBook(const AlertBook&) = delete;
    AlertBook& operator=(const AlertBook&) = delete;

    // A board's alarm record, already checked and its alarm id made the list's code: status 1
    // sets, 3 snoozes, 2 clears into the history; any other status changes nothing.
    void applyAlarmRecord(uint8_t boardAddress, const ALARM_RECORD& record);

    // Every alert of the board, in each of the three lists, freed (nothing to the history).
    void removeBoardAlerts(uint8_t boardAddress);
    // The spare-I/O errors of every board of the devices copy.
    void remove_all_spare_io_errors();

    // The sum of the board slots' counts.
    int measure_num_active_alerts(QoAlerts* list);
    // The counters and slots of the three lists taken again from their active arrays.
    void reset_alarm_meta();

    // The active alert with this entry id in list kind 1 (alarms), 2 (errors) or 3
    // (infoalerts): its code, equipment address or equipment id (low byte) into *out. Nonzero
    // on success; *out untouched otherwise.
    int pdo_getAlarmId(int kind, int id, uint8_t* out);
    int pdo_getEquipAddress(int kind, int id, uint8_t* out);
    int pdo_getEquipId(int kind, int id, uint8_t* out);

    // The part of the port name of the device at this address from its hyphen on ("" with no
    // hyphen); shortName untouched when no valid port holds the address.
    void map_device_addr_to_shortname(uint8_t deviceAddress, std::string& shortName) const;

private:
    // The steps of an alarm record by its status, and of freeing a board's alerts.
    void update_active_alarm(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid, uint8_t type);
    void update_snooze_alarm(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid, uint8_t type);
    void update_clearAlarmHistory(uint8_t boardAddress, ALARM_RECORD record, QoAlerts* list, int listValid,
                                  uint8_t type);
    void remove_all_alarms(QoAlerts* list, uint8_t type, uint8_t boardAddress, int listValid);
    void remove_spare_io_errors(uint8_t boardAddress);
    // The board's slot (its count into *numActiveAlerts), else the first free one, else the last.
    int search_device_id_and_meta(QoAlerts* list, int boardAddress, int* numActiveAlerts);
    // Publishes the list as the type's list of a system fragment, merged into the system copy.
    void publishList(uint8_t type, const QoAlerts& list, const char* format);

    QoSystem& system;
    const QoDevicesWrapper& devices;
    JekbusBroker* broker;
};
