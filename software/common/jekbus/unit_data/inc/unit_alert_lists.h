// The three alert lists of the system node by list type (1 alarms, 2 errors, 3 info
// alerts), as the alert handlers reach them.
#pragma once

#include <cstdint>
#include <string>

class QoAlerts;
class QoAlertsMeta;
class QoSystem;

// The held list of that type; *listValid is 1 when the system copy holds it.
QoAlerts* unit_alert_list(QoSystem& system, uint8_t type, int* listValid);
// Sets the fragment's list of that type.
void unit_set_alert_list(QoSystem& fragment, uint8_t type, const QoAlerts& list);
// A counter of the list's meta, 0 without a meta or a valid field.
int unit_alert_meta(const QoAlerts* list, bool (QoAlertsMeta::*getter)(int*) const);
// Writes the board's slot into a fragment's list: its address and numActiveAlerts.
void unit_write_slot(QoAlerts& fragment, int slotId, int boardAddress, int count);
