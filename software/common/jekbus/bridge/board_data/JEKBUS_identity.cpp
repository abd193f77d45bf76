// What a board reports about itself: its extended id (part number, board id, hardware and
// software revision), its local sensor broadcast and its unit state (relays and service
// mode).
#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JEKBUS.h"
#include "unit_param_tables.h"
#include "qo_device.h"
#include "qo_device_parameter.h"
#include "qo_device_parameters.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_device_status.h"
#include "qo_devices.h"
#include "qo_port.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_relay_operation_mode.h"
#include "unit_data_util.h"

namespace {

// Takes three kinds of board report, brings them into the form of the held configuration and
// publishes the result as JSON through the broker. The methods share one path: find the held port
// or device whose address matches the reporting board, fill a small document under that entry's
// id, then publish it. update_encap_if and updt_unit_state also merge their documents into the
// held system or devices, while update_local_sensors sends its device status to the broker without
// such a merge. A board with no matching entry has nothing published for it, so the held ports and
// devices must be loaded beforehand.
constexpr uint32_t kRankineOffset = 30124933u;  // 459.67 x 65536
constexpr int kExvTypePid = 53;

// Reads the raw word as a signed number with 16 fraction bits, so the cast to int32_t has to come
// before the division: 0xFFFF8000 gives -0.5, where an unsigned reading would give 65535.5.
float fixed16(uint32_t raw) { return (float)(int32_t)raw / 65536.0f; }
// The raw word counts from absolute zero in Fahrenheit-sized degrees. The unsigned subtraction may
// wrap for readings under 0 F, and fixed16 then sees a negative number: 29469573 - 30124933
// becomes -655360, which is -10 F, while 32222085 gives 2097152, which is 32 F.
float fahrenheit(uint32_t raw) { return fixed16(raw - kRankineOffset); }

}  // namespace

// Overwrites the fields named by the records in a copy of the board's held port, then publishes
// that port under its held id. When the port or its id is not found the method ends before reading
// a record, so dataCheck and poller are not told either. The result is kApplied on every path.
FrameResult JEKBUS::update_encap_if(const ExtendedIdRecord& record) {
    const uint8_t address = record.boardAddress;
    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) {
        syslog(LOG_ERR, "%s: no ports ....\n", "update_encap_if");
        return FrameResult::kApplied;
    }
    std::shared_ptr<QoPorts> stored;
    for (const std::shared_ptr<QoPorts>& entry : ports->ports) {
        QoPort* port = nullptr;
        std::string text;
        uint8_t value = 0;
        // Port addresses are held as text and converted before the comparison. A text that does
        // not convert is passed over, and the first match wins.
        if (entry && entry->getPort(&port) && port && port->getAddress(&text) && unit_decimal_low8(text, &value) &&
            value == address) {
            stored = entry;
            break;
        }
    }
    int portId = 0;
    QoPort* storedPort = nullptr;
    if (!stored || !stored->getId(&portId) || !stored->getPort(&storedPort) || !storedPort) return FrameResult::kApplied;
    QoPort port("port");
    storedPort->copyAll(port);

    for (const ExtendedIdEntry& idEntry : record.entries) {
        const std::string& text = idEntry.text;
        const int length = (int)idEntry.value.size();
        const uint8_t* value = idEntry.value.data();
        switch (idEntry.tag) {
            case 0x80:
                port.setPartNumber(text);
                break;
            case 0x81: {
                char hex[11 * 5 + 1] = {};
                // Each byte prints as five characters, and the size 6 leaves room for the
                // terminating zero that the next byte overwrites. The eleventh byte starts at
                // offset 50 and its zero lands at 55, the last place of the 56-character buffer,
                // so raising the limit of 11 means enlarging the buffer too.
                for (int i = 0; i < 11 && i < length; ++i)
                    std::snprintf(hex + 5 * i, 6, "0x%2x ", value[i]);
                syslog(LOG_DEBUG, "Extended id: BOARD_ID before: %s", hex);
                syslog(LOG_DEBUG, "Extended id: BOARD_ID :after: %s", text.c_str());
                port.setBoardId(text);
                dataCheck.boardIdentified(address);
                break;
            }
            case 0x82:
                port.setHwRevision(text);
                break;
            case 0x83: {
                syslog(LOG_DEBUG, "SW_FIRMWARE_VER %s ", text.c_str());
                // Told ahead of the device search, so the poller learns the revision even when no
                // device entry matches or an address is unreadable.
                poller.revisionSeen(address, text);
                bool unreadable = false;
                for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
                    QoDevice* device = nullptr;
                    std::string deviceAddress;
                    if (!entry || !entry->getDevice(&device) || !device || !device->getDeviceAddress(&deviceAddress))
                        continue;
                    uint8_t value8 = 0;
                    // An unreadable address met before the match ends the search and, through the
                    // flag, also keeps the revision out of the port. The scan for the port above
                    // skips such entries instead.
                    if (!unit_decimal_low8(deviceAddress, &value8)) {
                        unreadable = true;
                        break;
                    }
                    if (value8 != address) continue;
                    int entryId = 0;
                    // Without an id there is nothing to publish the device change under, yet the
                    // port still receives its revision after the loop.
                    if (!entry->getId(&entryId)) break;
                    QoDevicesWrapper document("devices");
                    QoDevices changed("devices");
                    QoDevice revision("device");
                    revision.setSwRevision(text);
                    changed.setId(entryId);
                    changed.setDevice(revision);
                    document.addQoDevices(changed);
                    // This merges into the same devices the loop is walking, so the break after
                    // publishing matters: the loop must not go on with an iterator into a list
                    // that may have changed.
                    document.copyValid(devices);
                    std::string json;
                    document.toJson(json);
                    syslog(LOG_DEBUG, "going to publish dev sw ver::: %s ", json.c_str());
                    broker->publish(json);
                    break;
                }
                if (unreadable) {
                    syslog(LOG_ERR, "Extended id: get invalid SW ver ");
                    break;
                }
                syslog(LOG_DEBUG, "%s: SW ver  %s\n", "update_encap_if", text.c_str());
                port.setSwRevision(text);
                break;
            }
            default:
                break;
        }
    }
    // The records before a cut one are applied all the same.
    if (record.cut)
        syslog(LOG_WARNING, "frame type 0 of length %d: extended-id record %d of %d runs past the frame",
               record.received - P2P_HEADER, (int)record.entries.size() + 1, record.count);

    // Reached even if no record had a known tag; the port then goes out with the values copied
    // from the held one.
    QoPortsWrapper changedPorts("ports");
    QoPorts entry("ports");
    entry.setId(portId);
    entry.setPort(port);
    changedPorts.addQoPorts(entry);
    QoSystem document;
    document.setPorts(changedPorts);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "%s: going to publish %s\n", "update_encap_if", text.c_str());
    document.copyValid(system);
    broker->publish(text);
    return FrameResult::kApplied;
}

FrameResult JEKBUS::update_local_sensors(const LocalSensorsRecord& record) {
    syslog(LOG_DEBUG, "update_local_sensors:: totalBytes %d ", record.recordLength);
    // A record of another length is refused before its fields are used, and the caller sees
    // kNotForUs, as it does when no unit with an id is found.
    if (record.recordLength != kLocalSensorsRecordLength) return FrameResult::kNotForUs;
    const std::string address = std::to_string(record.boardAddress);
    std::shared_ptr<QoDevices> unit;
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        // The comparison is between texts, so a held address must be written exactly as
        // std::to_string writes it: "5" matches board 5, "05" does not.
        if (entry && entry->getDevice(&device) && device && device->getDeviceAddress(&text) && text == address) {
            unit = entry;
            break;
        }
    }
    int unitId = 0;
    if (!unit || !unit->getId(&unitId)) {
        syslog(LOG_ERR, "%s[%d]:Address not matching has %s  ", "update_local_sensors", 3155, address.c_str());
        return FrameResult::kNotForUs;
    }
    syslog(LOG_DEBUG, "update_local_params    ####  %s\n", address.c_str());

    QoDeviceStatus sensors("status");
    const float box = fahrenheit(record.boxTemperature);
    sensors.setPrimaryTemperature(box);
    sensors.setPrimaryTemperatureC((box - 32) * 5 / 9);
    const float aux = fahrenheit(record.auxTemperature);
    sensors.setAuxiliaryTemperature(aux);
    sensors.setAuxiliaryTemperatureC((aux - 32) * 5 / 9);
    const float superheat = fahrenheit(record.superheat);
    sensors.setSuperheatTemperature(superheat);
    // Superheat is a difference between two temperatures, so its Celsius value is only scaled by
    // 5/9; taking off 32 as for the other readings would shift it. A superheat of 9 F is 5 C.
    sensors.setSuperheatTemperatureC(superheat * 5 / 9);
    const float suction = fahrenheit(record.suctionTemperature);
    sensors.setSuctionTemperature(suction);
    sensors.setSuctionTemperatureC((suction - 32) * 5 / 9);
    const float psi = fixed16(record.suctionPressure);
    // The products are formed in double and narrowed to float before rounding. A reading of 20 psi
    // gives 1.37896 bar and 137896 Pa going into round2Multiple.
    const float bar = round2Multiple((float)((double)psi * 0.068948), 0.004f);
    const float pa = round2Multiple((float)((double)psi * 6894.8), 0.004f);
    sensors.setEvapSuctionPressurePsia(psi);
    sensors.setEvapSuctionPressure(psi);
    sensors.setEvapSuctionPressureBar(bar);
    sensors.setEvapSuctionPressurePa(pa);
    syslog(LOG_DEBUG, "%s: suction pressure %f psig , %f bar , %f pa\n", "update_local_sensors", (double)psi,
           (double)bar, (double)pa);
    const float coil = fahrenheit(record.coilTemperature);
    sensors.setCoilTemperature(coil);
    sensors.setCoilTemperatureC((coil - 32) * 5 / 9);
    sensors.setBoardVoltage(fixed16(record.boardVoltage));
    sensors.setLengthLastDefrost((int)record.lastDefrostSeconds);
    sensors.setCurrentEEVStepPosition((int)record.evStepPosition);
    const int16_t sstRaw = record.sstSixteenths;
    // The signed 16-bit type keeps values under zero intact: a raw 520 is 32.5 F, and a raw -80 is
    // -5 F.
    const double sst = (double)sstRaw / 16;
    sensors.setSstCalculation(sst);
    sensors.setSstCalculationC((sst - 32) * 5 / 9);
    syslog(LOG_DEBUG, "\r\ntemp=%d , BoxTemp = %f", sstRaw, (double)box);

    // The defrost cycle count belongs to the system, not to a device, so it is published as a
    // separate system document, and only when the reporting board is the one at masterAddress.
    if (address == std::to_string(masterAddress)) {
        QoSystemStatus cycles;
        cycles.setDefrostCycles((int)record.defrostCycles);
        QoSystem document;
        document.setStatus(cycles);
        unit_publish_system(system, *broker, document, false, LOG_DEBUG, "going to publish defrost cycles::: %s ");
    }
    QoDevicesWrapper document("devices");
    QoDevices changed("devices");
    QoDevice device("device");
    device.setStatus(sensors);
    changed.setId(unitId);
    changed.setDevice(device);
    document.addQoDevices(changed);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "going to publish local sensor::: %s ", text.c_str());
    broker->publish(text);
    return FrameResult::kApplied;
}

// Decodes the raw payload itself, then publishes the relay states and service mode of the unit
// whose address is in the first record byte. With no devices held, or no match, it returns without
// publishing.
void JEKBUS::updt_unit_state(const uint8_t* payload, int payloadLength) {
    if (!payload || devices.devices.empty()) return;
    // Frame byte 7 (payload byte 3) counts the record and three bytes before it.
    const int n = payloadLength > 3 ? payload[3] : -1;
    // A payload of three bytes or fewer gives n = -1 and is dropped here too. The upper bound
    // keeps the copy within the 8-byte record: n = 11 copies 8 bytes and needs a payload of at
    // least 15.
    if (n < 3 || n > 11 || payloadLength < 7 + (n - 3)) {
        syslog(LOG_WARNING, "frame type 40 of length %d: unit state length byte %d out of range, dropped",
               payloadLength, n);
        return;
    }
    uint8_t record[8] = {};
    // A shorter record leaves the remaining bytes zero. With n = 5 only the address and the relay
    // bits arrive, and the mode then reads as 0, which is not in service.
    std::memcpy(record, payload + 7, (size_t)(n - 3));

    std::shared_ptr<QoDevices> unit;
    std::string unitAddress;
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (!entry || !entry->getDevice(&device) || !device || !device->getDeviceAddress(&text)) continue;
        uint8_t value = 0;
        if (!unit_decimal_low8(text, &value)) {
            syslog(LOG_ERR, "%s Exception:: address invalid \n", "updt_unit_state");
            // One unreadable address does not end this search; later devices are still tried.
            continue;
        }
        if (value == record[0]) {
            unit = entry;
            unitAddress = text;
            break;
        }
    }
    int unitId = 0;
    if (!unit || !unit->getId(&unitId)) return;

    QoRelayOperationMode relays("relayOperationMode");
    // Three bytes, lowest first: 00 20 00 makes 0x2000, the service test. The whole value is
    // compared, not single bits, so 0x3000 counts as not in service.
    const uint32_t mode = record[2] | (record[3] << 8) | (record[4] << 16);
    relays.setOpMode(mode == 0x2000   ? QoRelayOperationMode::kOpModeSERVICE_TEST
                     : mode == 0x1000 ? QoRelayOperationMode::kOpModeSERVICE
                                      : QoRelayOperationMode::kOpModeNOT_IN_SERVICE);
    // One bit per relay, counted from the lowest: 0x48 has bits 3 and 6 set, so defrost and
    // compressor are on and the other relays set from bits 0 to 5 are off.
    const uint8_t bits = record[1];
    auto on = [bits](int bit) { return (bits >> bit) & 1; };
    relays.setRelay_alarm(on(0) ? QoRelayOperationMode::kRelay_alarmON : QoRelayOperationMode::kRelay_alarmOFF);
    relays.setRelay_solenoid(on(1) ? QoRelayOperationMode::kRelay_solenoidON
                                   : QoRelayOperationMode::kRelay_solenoidOFF);
    relays.setRelay_two_speed(on(2) ? QoRelayOperationMode::kRelay_two_speedON
                                    : QoRelayOperationMode::kRelay_two_speedOFF);
    relays.setRelay_defrost(on(3) ? QoRelayOperationMode::kRelay_defrostON : QoRelayOperationMode::kRelay_defrostOFF);
    relays.setRelay_fan(on(4) ? QoRelayOperationMode::kRelay_fanON : QoRelayOperationMode::kRelay_fanOFF);
    relays.setRelay_spare(on(5) ? QoRelayOperationMode::kRelay_spareON : QoRelayOperationMode::kRelay_spareOFF);
    relays.setRelay_compressor(on(6) ? QoRelayOperationMode::kRelay_compressorON
                                     : QoRelayOperationMode::kRelay_compressorOFF);

    // The EXV type is the global parameter 53; without a readable one relay_exv stays out.
    bool haveType = false;
    long exvType = 0;
    QoDeviceParametersWrapper* parameters = nullptr;
    QoDeviceParameters entry;
    QoDeviceParameter* parameter = nullptr;
    std::string value;
    // The empty text has to be ruled out first, because strtol would leave end at its terminating
    // zero and it would pass as type 0. Trailing characters disqualify a value as well: "1" is
    // accepted, "1.0" is not.
    if (system.getParameters(&parameters) && parameters &&
        parameters->searchQoDeviceParametersById(kExvTypePid, entry) >= 0 && entry.getParameter(&parameter) &&
        parameter && parameter->getValue(&value) && !value.empty()) {
        char* end = nullptr;
        exvType = std::strtol(value.c_str(), &end, 10);
        haveType = *end == '\0';
    }
    if (!haveType) {
        syslog(LOG_ERR, "ERROR: relay operation mode getting Exv value ...");
    } else if (exvType == 0 || exvType == 1) {
        // Bit 7 is tested first, so closed wins whatever the other bits say.
        if (on(7)) {
            syslog(LOG_DEBUG, "ERROR: relay operation mode exvtype : closed ...");
            relays.setRelay_exv(QoRelayOperationMode::kRelay_exvCLOSED);
        } else if (on(0)) {
            syslog(LOG_DEBUG, "ERROR: relay operation mode exvtype : open...");
            relays.setRelay_exv(QoRelayOperationMode::kRelay_exvOPEN);
        } else {
            syslog(LOG_DEBUG, "ERROR: relay operation mode exvtype : in progress ...");
            relays.setRelay_exv(QoRelayOperationMode::kRelay_exvIN_PROGRESS);
        }
    } else {
        syslog(LOG_DEBUG, "ERROR: relay operation mode exvtype : txv ...%d\n", (int)exvType);
        relays.setRelay_exv(QoRelayOperationMode::kRelay_exvIN_PROGRESS);
    }

    QoDevicesWrapper document("devices");
    QoDevices changed("devices");
    QoDevice device("device");
    device.setDeviceAddress(unitAddress);
    device.setRelayOperationMode(relays);
    changed.setId(unitId);
    changed.setDevice(device);
    document.addQoDevices(changed);
    // The held devices take the relay states before the text is built and sent.
    document.copyValid(devices);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "To publish relay operation mode");
    broker->publish(text);
}
