// Spare I/O: a unit's spare-I/O configuration written to its board and read back into
// devices.spareIORead, the primary spare I/O of the system, and the humidity reading with
// its 180-second watch.
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "JEKBUS.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_primary_spare_io_wrapper.h"
#include "qo_sensor_threshold_wrapper.h"
#include "qo_settings.h"
#include "qo_spare_io_wrapper.h"
#include "unit_data_util.h"

namespace {

// Milliseconds before scaling: update_cfg_map_1 passes this through qo::scaled when it creates the
// timer.
constexpr int kSpareIoWatchMs = 180000;
// Published as the humidity when the watch runs out, so a reader of primaryHumidityValue has to
// take 300 as "no reading" and not as a measurement.
constexpr uint32_t kNoReading = 300;
constexpr uint16_t kTableRegister = kSpareIoTableRegister;
// The integer division drops a partial record. FormCfgMapExt1UpdatePacket compares this limit with
// records.size() / 4, so kRecord and the four bytes it appends per entry have to stay the same
// size.
constexpr int kMaxPrimaryRecords = (P2P_MAX_PAYLOAD - 10) / STRUCT_CFG_MAP_EXT_1::kRecord;

// The thresholds of one spare I/O into the table; true when a field was written.
bool writeThresholds(STRUCT_SPARE_IO_CFG_TABLE& table, int i, QoSensorThresholdWrapper* thresholds) {
    // Set by any field that is written, even when the new value equals the old one; fields the
    // entry lacks keep the bytes already in the table.
    bool changed = false;
    for (const std::shared_ptr<QoSensorThreshold>& entry : thresholds->sensorThreshold) {
        int j = 0;
        if (!entry || !entry->getId(&j)) continue;
        // The id becomes a byte offset, so an id outside the range would write over bytes that
        // belong to something else.
        if (j < 0 || j >= STRUCT_SPARE_IO_CFG_TABLE::kThresholds) {
            syslog(LOG_ERR, "pdo_SpareIoObj: threshold id %d of spare I/O %d has no place in the table: skipped", j, i);
            continue;
        }
        // One threshold is laid out as status at +0, type at +2, a 32-bit value at +4, units at +8
        // and action at +10. decodeSpareIo reads the same offsets, so both have to change
        // together.
        const int at = STRUCT_SPARE_IO_CFG_TABLE::threshold(i, j);
        QoSensorThreshold::statusEnum status;
        QoSensorThreshold::typeEnum type;
        QoSensorThreshold::unitsEnum units;
        QoSensorThreshold::actionEnum action;
        std::string valueText;
        if (entry->getStatus(&status)) {
            table.put16(at, spareio_threshold_status_to_board(status));
            changed = true;
        }
        if (entry->getType(&type)) {
            table.put16(at + 2, spareio_threshold_type_to_board(type));
            changed = true;
        }
        if (entry->getValue(&valueText)) {
            long long value = 0;
            // The value arrives as text. If it does not parse, the table keeps its earlier value,
            // while the other fields of the same threshold are still written.
            if (spareio_decimal(valueText, &value)) {
                table.put32(at + 4, (uint32_t)value);
                changed = true;
            } else {
                syslog(LOG_ERR, "pdo_SpareIoObj: threshold value \"%s\" is no number: not written", valueText.c_str());
            }
        }
        if (entry->getUnits(&units)) {
            table.put16(at + 8, spareio_threshold_units_to_board(units));
            changed = true;
        }
        if (entry->getAction(&action)) {
            table.put16(at + 10, spareio_threshold_action_to_board(action));
            changed = true;
        }
    }
    return changed;
}

// Spare I/O i of the table as a data-tree entry.
QoSpareIO decodeSpareIo(const STRUCT_SPARE_IO_CFG_TABLE& table, int i) {
    QoSpareIO spare("spareIO");
    spare.setId(i);
    spare.setSpareIOActiveStatus(spareio_status_from_board(table.get16(STRUCT_SPARE_IO_CFG_TABLE::activeStatus(i))));
    spare.setSpareIOPort(spareio_port_from_board(table.get16(STRUCT_SPARE_IO_CFG_TABLE::port(i))));
    QoSensorDefinition definition;
    definition.setSensorType(spareio_sensor_type_from_board(table.get16(STRUCT_SPARE_IO_CFG_TABLE::sensorType(i))));
    QoSensorFunction function;
    function.setFunction(spareio_function_from_board(table.get16(STRUCT_SPARE_IO_CFG_TABLE::function(i))));
    definition.setSensorFunction(function);
    QoSensorThresholdWrapper thresholds("sensorThreshold");
    // Every threshold slot of the table is emitted, used or not, with its slot number as id; that
    // id leads writeThresholds back to the same place.
    for (int j = 0; j < STRUCT_SPARE_IO_CFG_TABLE::kThresholds; ++j) {
        const int at = STRUCT_SPARE_IO_CFG_TABLE::threshold(i, j);
        QoSensorThreshold threshold("sensorThreshold");
        threshold.setId(j);
        threshold.setStatus(spareio_threshold_status_from_board(table.get16(at)));
        threshold.setType(spareio_threshold_type_from_board(table.get16(at + 2)));
        threshold.setValue(std::to_string(table.get32(at + 4)));
        threshold.setUnits(spareio_threshold_units_from_board(table.get16(at + 8)));
        threshold.setAction(spareio_threshold_action_from_board(table.get16(at + 10)));
        thresholds.addQoSensorThreshold(threshold);
    }
    definition.setSensorThreshold(thresholds);
    // Calibration is signed: the cast turns a stored 0xFFFB into "-5", where the unsigned value
    // would read "65531".
    definition.setSensorCalibration(std::to_string((int16_t)table.get16(STRUCT_SPARE_IO_CFG_TABLE::calibration(i))));
    spare.setSensorDefinition(definition);
    return spare;
}

}  // namespace

// Lays the given members over a copy of `base` (or over a fresh table) and returns the result;
// `base` itself is not changed. With `send` false it only builds the table, which is how
// parseSpareIO_cfg_from uses it; with `send` true the changed range also goes to the board.
STRUCT_SPARE_IO_CFG_TABLE JEKBUS::pdo_SpareIoObj(std::string address, QoSpareIOWrapper* spareIO,
                                                 STRUCT_SPARE_IO_CFG_TABLE* base, bool send) {
    syslog(LOG_DEBUG, "%s : cfg = %p send =%d\n", "pdo_SpareIoObj", (void*)spareIO, (int)send);
    STRUCT_SPARE_IO_CFG_TABLE table;
    if (base) table = *base;
    // One flag per spare I/O; together they decide which range is sent at the end.
    bool changed[STRUCT_SPARE_IO_CFG_TABLE::kSpareIos] = {};
    if (spareIO) {
        for (const std::shared_ptr<QoSpareIO>& entry : spareIO->spareIO) {
            int i = 0;
            if (!entry || !entry->getId(&i)) continue;
            if (i < 0 || i >= STRUCT_SPARE_IO_CFG_TABLE::kSpareIos) {
                syslog(LOG_ERR, "pdo_SpareIoObj: spare I/O id %d has no place in the table: skipped", i);
                continue;
            }
            QoSpareIO::spareIOActiveStatusEnum active;
            QoSpareIO::spareIOPortEnum port;
            if (entry->getSpareIOActiveStatus(&active)) {
                table.put16(STRUCT_SPARE_IO_CFG_TABLE::activeStatus(i), spareio_status_to_board(active));
                changed[i] = true;
            }
            if (entry->getSpareIOPort(&port)) {
                table.put16(STRUCT_SPARE_IO_CFG_TABLE::port(i), spareio_port_to_board(port));
                changed[i] = true;
            }
            QoSensorDefinition* definition = nullptr;
            // An entry without a sensor definition is finished here; a status or port written
            // above still counts as a change.
            if (!entry->getSensorDefinition(&definition) || !definition) continue;
            QoSensorFunction* function = nullptr;
            QoSensorFunction::functionEnum functionValue;
            if (definition->getSensorFunction(&function) && function && function->getFunction(&functionValue)) {
                table.put16(STRUCT_SPARE_IO_CFG_TABLE::function(i), spareio_function_to_board(functionValue));
                changed[i] = true;
            }
            QoSensorDefinition::sensorTypeEnum type;
            if (definition->getSensorType(&type)) {
                table.put16(STRUCT_SPARE_IO_CFG_TABLE::sensorType(i), spareio_sensor_type_to_board(type));
                changed[i] = true;
            }
            QoSensorThresholdWrapper* thresholds = nullptr;
            // writeThresholds stands last in the condition because it writes to the table and
            // needs the pointer checked first.
            if (definition->getSensorThreshold(&thresholds) && thresholds && writeThresholds(table, i, thresholds))
                changed[i] = true;
            std::string calibrationText;
            long long calibration = 0;
            if (definition->getSensorCalibration(&calibrationText)) {
                if (!spareio_decimal(calibrationText, &calibration)) {
                    syslog(LOG_ERR, "pdo_SpareIoObj: calibration \"%s\" is no number: not written",
                           calibrationText.c_str());
                } else {
                    const int at = STRUCT_SPARE_IO_CFG_TABLE::calibration(i);
                    // Unlike the other fields, calibration is compared with the base, as signed
                    // 16-bit: a base of 0xFFFB and the text "-5" are equal and cause no write.
                    // Without a base it counts as changed.
                    if (!base || (int16_t)base->get16(at) != (int16_t)calibration) {
                        table.put16(at, (uint16_t)calibration);
                        changed[i] = true;
                    }
                }
            }
        }
    }
    if (!send) return table;
    // The flags are reduced to one contiguous range, where -1 means nothing changed. If 0 and 2
    // changed, the range is 0 to 2 and entry 1 travels too, with whatever the table holds for it,
    // so a caller that sends should pass a base with current values.
    int first = -1, last = -1;
    for (int i = 0; i < STRUCT_SPARE_IO_CFG_TABLE::kSpareIos; ++i) {
        if (!changed[i]) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return table;
    const int blocks = last - first + 1;
    // Offsets count 16-bit registers: two come before the first spare I/O and each spare I/O takes
    // 28, so entry 1 starts at register 30. The size argument is in bytes, through kBlock.
    FormSpareIO_cfgPacket(address, (unsigned short)(28 * first + 2),
                          (unsigned short)(STRUCT_SPARE_IO_CFG_TABLE::kBlock * blocks),
                          table.bytes + STRUCT_SPARE_IO_CFG_TABLE::spareIo(first));
    // Asks for the same range that was just written. Here the register is absolute, with
    // kTableRegister added, and the size is in registers, not bytes.
    sendSpareIO_cfgRead_request(address, (unsigned short)(kTableRegister + 2 + 28 * first), (short)(28 * blocks));
    return table;
}

// Copies one reply into the table and returns 1, or returns 0 and leaves the table as it was. The
// reply may cover just part of the table.
int JEKBUS::update_spareio_cfg_fromJEK_data(const uint8_t* payload, STRUCT_SPARE_IO_CFG_TABLE* table) {
    // The register number comes high byte first.
    const int reg = (payload[5] << 8) | payload[6];
    // This length counts three bytes besides the data, hence the length - 3 below.
    const int length = payload[3];
    const int word = reg - kTableRegister;
    // Two bytes per register: a reply for register 30 of the table starts at byte 60.
    const int start = 2 * word;
    syslog(LOG_DEBUG, "%s:[%d] offset (%x, %d)...", "update_spareio_cfg_fromJEK_data", payload[0], reg, length);
    // Inside the register window and inside the table: a reply reaching past the table's
    // end would write board data over memory that is not the table.
    if (word >= 0 && word < 115 && length >= 5 && length <= 231 &&
        start + (length - 3) <= STRUCT_SPARE_IO_CFG_TABLE::kSize) {
        // With word 30 and length 59, 56 bytes land in table bytes 60 to 115, which is one block
        // of 28 registers.
        std::memcpy(table->bytes + start, payload + 7, (size_t)(length - 3));
        const int at = STRUCT_SPARE_IO_CFG_TABLE::threshold(0, 0) + 4;
        syslog(LOG_DEBUG, "Threshold byte value %d %d %d %d ", table->bytes[at], table->bytes[at + 1],
               table->bytes[at + 2], table->bytes[at + 3]);
        return 1;
    }
    syslog(LOG_ERR, "Error %s :[%d] offset (%x , %d) %p is not matching / not supported @ this point \n",
           "update_spareio_cfg_fromJEK_data", payload[0], reg, length, (const void*)payload);
    return 0;
}

void JEKBUS::parseSpareIO_cfg_from(const uint8_t* payload) {
    const int board = payload[0];
    // The %y of this print takes two arguments, a byte count and a pointer; the count is capped at
    // the largest payload.
    SpareIO_DEBUG_print("JEK-->JEKBUS[%d]: spareio cfg update %y \n", board,
                        std::min(payload[3] + 3, P2P_MAX_PAYLOAD), payload);
    QoDevicesWrapper document("devices");
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string addressText;
        int entryId = 0;
        if (!unit_device_entry(entry.get(), &device, &addressText, &entryId)) continue;
        uint8_t address = 0;
        // An address that does not parse is treated like one of another board: the entry is passed
        // over and the search goes on.
        if (!jekbus_parse_address(addressText, &address) || address != board) {
            syslog(LOG_DEBUG, "%s Addr not matching %d %s\n", "parseSpareIO_cfg_from", board, addressText.c_str());
            continue;
        }
        QoSpareIOWrapper* read = nullptr;
        // Only logged: `read` stays null and pdo_SpareIoObj accepts that, starting from a fresh
        // table.
        if (!device->getSpareIORead(&read)) syslog(LOG_DEBUG, "%s no spareio read found \n", "parseSpareIO_cfg_from");
        // The readings already held are encoded first, so that a reply covering a few registers
        // leaves the others at their last known values when the whole table is decoded again
        // below.
        STRUCT_SPARE_IO_CFG_TABLE table = pdo_SpareIoObj(addressText, read, nullptr, false);
        if (!update_spareio_cfg_fromJEK_data(payload, &table)) {
            syslog(LOG_DEBUG, "%s : ERROR::: not here  \n", "parseSpareIO_cfg_from");
            continue;
        }
        SpareIO_DEBUG_print("JEK-->JEKBUS[%d]:%s: update spario cfg %y \n", board, "parseSpareIO_cfg_from",
                            STRUCT_SPARE_IO_CFG_TABLE::kSize, table.bytes);
        QoSpareIOWrapper spareRead("spareIORead");
        for (int i = 0; i < STRUCT_SPARE_IO_CFG_TABLE::kSpareIos; ++i) {
            syslog(LOG_DEBUG, "%s: updating spareio id= %d \n", "parseSpareIO_cfg_from", i);
            QoSpareIO spare = decodeSpareIo(table, i);
            spareRead.addQoSpareIO(spare);
        }
        // The update names just the address and the readings, under the held entry's id, so it
        // says nothing about the device's other members.
        QoDevice updated;
        updated.setDeviceAddress(addressText);
        updated.setSpareIORead(spareRead);
        QoDevices element("devices");
        element.setId(entryId);
        element.setDevice(updated);
        document.addQoDevices(element);
        syslog(LOG_DEBUG, "%s update devices id = %d\n", "parseSpareIO_cfg_from", entryId);
    }
    std::string text;
    document.toJson(text);
    broker->publish(text);
    // Merged only after the loop, because the loop walks devices.devices and changing that list
    // underway could invalidate its iteration.
    document.copyValid(devices);
    SpareIO_DEBUG_print("JEK[%d]->JEKBUS-->json:%s\n", board, text.c_str());
}

void JEKBUS::update_cfg_map_1(const STRUCT_CFG_MAP_EXT_1* record, int available) {
    // The count lies in the header, so it is read only when the whole header arrived; otherwise
    // the list is taken as empty.
    int count = available >= STRUCT_CFG_MAP_EXT_1::kHeader ? record->count() : 0;
    syslog(LOG_DEBUG, "update_cfg_map_1 %d ", count);
    const int arrived = available >= STRUCT_CFG_MAP_EXT_1::kHeader
                            ? (available - STRUCT_CFG_MAP_EXT_1::kHeader) / STRUCT_CFG_MAP_EXT_1::kRecord
                            : 0;
    if (count > arrived) {
        // Records past the frame's end were never sent: only those that arrived are read.
        syslog(LOG_WARNING, "update_cfg_map_1: %d records announced, %d arrived", count, arrived);
        count = arrived;
    }
    QoPrimarySpareIOWrapper list("primarySpareIORead");
    bool humidity = false;
    for (int k = 0; k < count; ++k) {
        QoPrimarySpareIO entry("primarySpareIO");
        // The id is the record's position in the frame; FormCfgMapExt1UpdatePacket later looks up
        // stored entries by this id.
        entry.setId(k);
        entry.setDeviceAddress(std::to_string(record->address(k)));
        entry.setSpareIOPort(spareio_primary_port_from_board(record->port(k)));
        QoSensorFunction function;
        function.setFunction(spareio_function_from_board(record->function(k)));
        entry.setSensorFunction(function);
        list.addQoPrimarySpareIO(entry);
        if (record->function(k) == QoSensorFunction::kFunctionHumiditySensor) humidity = true;
    }
    // A watch that is already running is left alone, so a repeated map does not postpone its end;
    // only a humidity reading does that.
    if (humidity && !spareIoTimer.is_timer_running())
        spareIoTimer.Create((int)qo::scaled(kSpareIoWatchMs), &JEKBUS::_timer_spareio_sensorValues_callback, this);
    QoSystem document;
    document.setPrimarySpareIORead(list);
    std::string text;
    document.toJson(text);
    unit_publish_system(system, *broker, document, true, LOG_DEBUG, "update_cfg_map_1 publish %s ");
    SpareIO_DEBUG_print("JEK-->JEKBUS-->%s: %s \n", "update_cfg_map_1", text.c_str());
}

namespace {

// Shared by a real reading and by the expired watch: publishes a system document that holds
// nothing but the humidity in its status.
void publishHumidity(QoSystem& held, JekbusBroker& broker, uint32_t value, const char* format) {
    QoSystemStatus status;
    status.setPrimaryHumidityValue((double)value);
    QoSystem document;
    document.setStatus(status);
    unit_publish_system(held, broker, document, true, LOG_DEBUG, format);
}

}  // namespace

void JEKBUS::update_sensor_status_spareio(const uint8_t* payload, int length) {
    // The count (payload byte 4) is there: the frame table asks for it (kSpareIoSensorsHeadBytes).
    const int sensors = payload[4];
    for (int s = 0; s < sensors; ++s) {
        // Sensors start at byte 5 and take six bytes each, a 16-bit kind and a 32-bit value, both
        // low byte first; sensor 1 is therefore at byte 11.
        const int at = 5 + 6 * s;
        // The announced count is not enough, the bytes must have arrived: with length 16, sensor 0
        // (bytes 5 to 10) is read, but sensor 1 would need 17, so the loop stops.
        if (at + 6 > length) {
            syslog(LOG_WARNING, "spare-I/O sensor broadcast cut short: %d of %d sensors", s, sensors);
            break;
        }
        if (unit_le16(payload + at) != 1) continue;  // only the humidity kind is kept
        // With several humidity sensors in one broadcast each is published in turn, and the last
        // one remains as the held value.
        lastHumidityValue = unit_le32(payload + at + 2);
        publishHumidity(system, *broker, lastHumidityValue, "JEKBUS_:: update_sensor_status_spareio %s \n");
        // Only a humidity reading restarts the watch; other sensor kinds have already been skipped
        // above.
        spareIoTimer.Reset();
    }
}

// The timer takes a plain function and a context pointer; the pointer is the `this` given to
// Create, so the bridge has to outlive the timer.
void JEKBUS::_timer_spareio_sensorValues_callback(void* bridge) {
    static_cast<JEKBUS*>(bridge)->timer_spareio_sensorValues_callback();
}

// Runs when the watch expires, and is also called directly by FormCfgMapExt1UpdatePacket when the
// humidity function is removed.
void JEKBUS::timer_spareio_sensorValues_callback() {
    if (!(compatibleFeatureBits & FEATURE_SPARE_IO)) return;
    lastHumidityValue = kNoReading;
    publishHumidity(system, *broker, kNoReading, "timer_spareio_sensorValues_callback: no reading %s ");
}

// Compares the wanted entries with the stored primarySpareIORead and sends one frame with those
// that differ; a null list does nothing.
void JEKBUS::FormCfgMapExt1UpdatePacket(QoPrimarySpareIOWrapper* write) {
    if (!write) return;
    // Every address is read first: one that is no number stops the whole update.
    for (const std::shared_ptr<QoPrimarySpareIO>& entry : write->primarySpareIO) {
        std::string text;
        uint8_t address = 0;
        // An entry that has no address at all passes this check; only an address that is present
        // and unreadable stops the update.
        if (entry && entry->getDeviceAddress(&text) && !jekbus_parse_address(text, &address)) {
            syslog(LOG_ERR, "%s Addr not valid Exception\n", "FormCfgMapExt1UpdatePacket");
            return;
        }
    }
    QoPrimarySpareIOWrapper* read = nullptr;
    // Without a stored list there is nothing to compare with, so each entry that has an id goes
    // into the frame, up to the limit.
    const bool haveRead = system.getPrimarySpareIORead(&read) && read;
    std::vector<uint8_t> records;
    for (const std::shared_ptr<QoPrimarySpareIO>& entry : write->primarySpareIO) {
        int id = 0;
        if (!entry || !entry->getId(&id)) continue;
        // Members the entry lacks stay 0 in the record; they are not filled in from the stored
        // entry.
        uint8_t address = 0, function = 0;
        uint16_t port = 0;
        QoSensorFunction* functionNode = nullptr;
        QoSensorFunction::functionEnum functionValue;
        if (entry->getSensorFunction(&functionNode) && functionNode && functionNode->getFunction(&functionValue))
            function = (uint8_t)spareio_function_to_board(functionValue);
        QoPrimarySpareIO::spareIOPortEnum portValue;
        if (entry->getSpareIOPort(&portValue)) port = spareio_primary_port_to_board(portValue);
        std::string addressText;
        if (entry->getDeviceAddress(&addressText)) jekbus_parse_address(addressText, &address);

        // Each entry against the stored entry of its own id.
        QoPrimarySpareIO stored;
        if (haveRead && read->searchQoPrimarySpareIOById(id, stored) >= 0) {
            uint8_t storedFunction = 0, storedAddress = 0;
            uint16_t storedPort = 0;
            // Keeps an unreadable stored address, which would leave storedAddress at 0, from
            // matching a wanted address of 0 and hiding a change.
            bool storedAddressValid = false;
            // functionNode, functionValue, portValue and addressText are reused from here on, so
            // the wanted values must already be in function, port and address.
            if (stored.getSensorFunction(&functionNode) && functionNode && functionNode->getFunction(&functionValue))
                storedFunction = (uint8_t)spareio_function_to_board(functionValue);
            if (stored.getSpareIOPort(&portValue)) storedPort = spareio_primary_port_to_board(portValue);
            if (stored.getDeviceAddress(&addressText))
                storedAddressValid = jekbus_parse_address(addressText, &storedAddress);
            if (function == 0) {
                syslog(LOG_DEBUG, "%s function is set to None\n", "FormCfgMapExt1UpdatePacket");
                // Taking the humidity function away publishes "no reading" at once instead of
                // leaving the old value up until the watch ends.
                if (storedFunction == QoSensorFunction::kFunctionHumiditySensor) {
                    syslog(LOG_DEBUG, "%s Humidty set to None\n", "FormCfgMapExt1UpdatePacket");
                    timer_spareio_sensorValues_callback();
                }
            }
            if (function == storedFunction && port == storedPort && storedAddressValid && address == storedAddress)
                continue;
        }
        // At the limit the loop ends, but the records gathered so far are still sent.
        if ((int)(records.size() / 4) >= kMaxPrimaryRecords) {
            syslog(LOG_ERR, "%s: more than %d records, the rest left out", "FormCfgMapExt1UpdatePacket",
                   kMaxPrimaryRecords);
            break;
        }
        // Four bytes per record: address, port low byte, port high byte, function. Port 0x0102
        // goes out as 02 01.
        records.insert(records.end(), {address, (uint8_t)(port & 0xFF), (uint8_t)(port >> 8), function});
    }
    // When each entry matches its stored one, no frame is sent.
    if (records.empty()) return;
    frames.FormCfgMapExt1UpdatePacket(records);
}
