// One configuration parameter as a board reports it back (type 6, sub-type 0): a system
// parameter, the system name, a port's field, the Modbus/BACnet selection and the wired
// interface's addressing.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>

#include "JEKBUS.h"
#include "qo_device.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_info.h"
#include "qo_interface_config.h"
#include "qo_interface_status.h"
#include "qo_interfaces.h"
#include "qo_interfaces_wrapper.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_system.h"
#include "held_parameters.h"
#include "unit_param_tables.h"

namespace {

// Offsets from 28 on belong to the port blocks of six bytes each; smaller ones are looked up in
// configParamTable.
constexpr int kFirstPortField = 28;
constexpr int kPortFields = 6;
constexpr int kNameOffset = 18;

// Gives -1 when the entry has no parameter or the parameter has no pid, so callers need one test.
// On success `*parameter` points at the held object, and setting its value changes the copy.
int pidOf(const QoDeviceParameters& entry, QoDeviceParameter** parameter) {
    int pid = -1;
    if (!entry.getParameter(parameter) || !*parameter || !(*parameter)->getPid(&pid)) return -1;
    return pid;
}

// Up to `width` value bytes, ending at the first NUL.
std::string valueText(const uint8_t* value, int width) {
    // Without a NUL, std::find returns the end of the range and the text takes the full width; a
    // NUL in the first byte gives an empty text.
    const uint8_t* end = std::find(value, value + width, 0);
    return std::string(reinterpret_cast<const char*>(value), (size_t)(end - value));
}

}  // namespace

// Publishes the wired interface for both the map and the single parameter. Mode 1 sends the four
// addresses as given; any other mode is sent as DHCP and the addresses are ignored. `fromMap`
// changes nothing but the log line.
void JEKBUS::publishWiredInterface(uint8_t mode, const std::string& ip, const std::string& mask, const std::string& dns,
                                   const std::string& router, bool fromMap) {
    QoInterfaceStatus settings("staticConfig");
    settings.setNetworkStatus(QoInterfaceStatus::kNetworkStatusEnabled);
    QoInterfaceConfig config("config");
    if (mode == 1) {
        config.setCommand(QoInterfaceConfig::kCommandConfigureStatic);
        settings.setIpConfig(QoInterfaceStatus::kIpConfigStatic);
        settings.setIp(ip);
        settings.setSubnetMask(mask);
        settings.setDns(dns);
        settings.setRouter(router);
    } else {
        config.setCommand(QoInterfaceConfig::kCommandAssociate);
        settings.setIpConfig(QoInterfaceStatus::kIpConfigDhcp);
    }
    config.setStaticConfig(settings);
    QoInterfaces entry("interfaces");
    // The Ethernet entry is published under the fixed id 0.
    entry.setId(0);
    entry.setAdapterType(QoInterfaces::kAdapterTypeEthernet);
    entry.setConfig(config);
    QoInterfacesWrapper document("interfaces");
    document.addQoInterfaces(entry);
    std::string text;
    document.toJson(text);
    if (fromMap)
        syslog(LOG_DEBUG, "going to publish interfaces node for %d:::...%s ", mode, text.c_str());
    else
        syslog(LOG_DEBUG, "going to publish interfaces node for static single:::...%s ", text.c_str());
    broker->publish(text);
}

namespace {

// A port's field from the map's port blocks: enabled, address or name of port (F - 28) / 6.
void portField(JEKBUS& bridge, QoDevicesWrapper& heldDevices, const ConfigParamRecord& record) {
    // Offset 38 gives (38 - 28) / 6 = 1 and remainder 4, the name of port 1; offset 40 gives port
    // 2 and field 0, its enabled flag. The caller sends only offsets from 28 up, so neither result
    // is negative.
    const int portId = (record.fieldOffset - kFirstPortField) / kPortFields;
    const int field = (record.fieldOffset - kFirstPortField) % kPortFields;
    const uint8_t* value = record.value;
    QoPortsWrapper* ports = nullptr;
    std::shared_ptr<QoPorts> held;
    if (bridge.systemCopy().getPorts(&ports) && ports) {
        for (const std::shared_ptr<QoPorts>& entry : ports->ports) {
            int id = -1;
            // Found by id and not by position, since the held list need not be complete or in
            // order.
            if (entry && entry->getId(&id) && id == portId) {
                held = entry;
                break;
            }
        }
    }
    // Points into the held port, so the setters below update the system copy in place. A port
    // number that is not held ends here, and nothing is published.
    QoPort* port = nullptr;
    if (!held || !held->getPort(&port) || !port) {
        syslog(LOG_WARNING, "update_config_single_param: no port %d held, field %d dropped", portId, field);
        return;
    }
    QoDevice device("device");
    if (field == 0) {
        port->setEnabled(value[0] != 0);
    } else if (field == 2) {
        // Low byte first: the bytes 5 and 0 give "5", and 52 and 1 give 52 + 256 = "308".
        const std::string address = std::to_string(value[0] | (value[1] << 8));
        port->setAddress(address);
        device.setDeviceAddress(address);
    } else if (field == 4) {
        const uint8_t letter = value[0];
        const char* prefix = letter == 'B' ? "BOX-" : letter == 'C' ? "COOLER-" : letter == 'U' ? "UNIT-" : "FREEZER-";
        const std::string name = prefix + valueText(value + 1, 2);
        // The first byte is the unit's type and the next two are its suffix: 'C', '0', '1' becomes
        // "COOLER-01". An unlisted letter becomes a freezer, as in the map's unitPrefix.
        port->setName(name);
        device.setDeviceName(name);
    }
    QoPorts entry("ports");
    entry.setId(portId);
    // Takes the port as held after the change, so its other fields are published along with the
    // new one.
    entry.setPort(*port);
    QoPortsWrapper portsDocument("ports");
    portsDocument.addQoPorts(entry);
    QoSystem document("system");
    document.setPorts(portsDocument);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "publish ports- config single param:::%s", text.c_str());
    bridge.brokerLink().publish(text);
    // Address and name are held in the devices list as well, so only these two fields go on to the
    // devices document; the enabled flag exists only on the port.
    if (field != 2 && field != 4) return;
    QoDevices unit("devices");
    unit.setId(portId);
    unit.setDevice(device);
    QoDevicesWrapper devicesDocument("devices");
    devicesDocument.addQoDevices(unit);
    // Merged into the bridge's held devices before it is published, so that the list agrees with
    // the port changed above.
    devicesDocument.copyValid(heldDevices);
    devicesDocument.toJson(text);
    syslog(LOG_DEBUG, " publish cfg map single:::...%s ", text.c_str());
    bridge.brokerLink().publish(text);
}

}  // namespace

namespace {

// The boards' IP configuration mode (pid 1048): taken when it changed, the static addresses
// forgotten when it changed from the last one, and on DHCP the boards told to forget theirs
// too (a record of length 7 of zeros for each of the four addresses). True when taken.
bool takeIpMode(JEKBUS& bridge, WiredAddressing& addressing, const ConfigParamRecord& record, QO_DATATYPES type) {
    syslog(LOG_DEBUG, "record length %d", record.recordLength);
    const std::string mode = convert32_To_string(type, record.value);
    // A repeated mode gives false, so the record alone does not cause a new system or interfaces
    // document.
    if (mode == std::to_string(addressing.mode)) return false;
    addressing.mode = (uint8_t)std::atoi(mode.c_str());
    // mode and lastMode are compared separately: the addresses are dropped only when the new mode
    // differs from the last one taken, not merely from the current field.
    if (addressing.mode != addressing.lastMode) {
        addressing.lastMode = addressing.mode;
        addressing.ip.clear();
        addressing.dns.clear();
        addressing.router.clear();
        addressing.mask.clear();
        syslog(LOG_NOTICE, "Change in IP configuration");
    }
    if (addressing.mode == 2) {
        syslog(LOG_DEBUG, "update_config_single_param ");
        for (int pid : {1038, 1039, 1046, 1045}) {
            // Looks up the row that has this pid, for its field offset; the row with offset -1
            // ends the table and stops the search.
            int r = 0;
            while (configParamTable[r].fieldOffset != -1 && configParamTable[r].pid != pid) ++r;
            CFG_RECORD zeros;
            zeros.length = 7;
            zeros.fieldOffset = (uint8_t)configParamTable[r].fieldOffset;
            syslog(LOG_DEBUG, "FormConfigurationTransactionPacket ip %s", addressing.ip.c_str());
            bridge.FormConfigurationTransactionPacket(zeros, 0);
        }
    }
    return true;
}

// What the record changed of the held parameters.
struct HeldChange {
    bool any = false;      // `changed` holds the parameters document
    int selection = -1;    // the Modbus/BACnet selection (pid 1044) to set, -1 for none
    size_t matchedAt = 0;  // the held entry of the row's parameter
};

// The parameters document of the row's held parameter, changed in the copy: the primary EV
// (its sensor and address), the wired addresses, the mirrored Modbus/BACnet parameters, any
// other one when its value differs; the Modbus or BACnet address also selects its protocol.
HeldChange changeHeldParameter(JEKBUS& bridge, QoDeviceParametersWrapper* held, const ConfigParamTableEntry& row,
                               QO_DATATYPES type, const uint8_t* value, QoDeviceParametersWrapper& changed) {
    HeldChange change;
    // The table's closing row has offset -1, so a record that matched no row stops here without a
    // change.
    if (row.fieldOffset == -1) {
        syslog(LOG_ERR, "update_config_single_param: fieldOffset is -1\n");
        return change;
    }
    // The held entry is searched by mirrorPid, so a row without one has nothing to change here.
    if (row.mirrorPid == -1) {
        syslog(LOG_ERR, "update_config_single_param: pid is -1\n");
        return change;
    }
    // Holds the Modbus/BACnet selection if entry 1044 is met before the search stops at the
    // matched parameter, or is that parameter itself. It stays -1 when the entry comes later or
    // its text is no number.
    int stored = -1;
    QoDeviceParameters* matched = nullptr;
    for (size_t i = 0; i < held->deviceParameters.size(); ++i) {
        QoDeviceParameter* parameter = nullptr;
        const std::shared_ptr<QoDeviceParameters>& entry = held->deviceParameters[i];
        const int pid = entry ? pidOf(*entry, &parameter) : -1;
        if (pid == -1) continue;
        std::string text;
        if (pid == 1044 && parameter->getValue(&text)) {
            char* end = nullptr;
            const long number = std::strtol(text.c_str(), &end, 10);
            // Text without digits also gives 0 from strtol, and 0 means Modbus, so the end pointer
            // tells the two apart.
            if (end != text.c_str()) stored = (int)number;
        }
        if (pid == row.mirrorPid) {
            matched = entry.get();
            change.matchedAt = i;
            break;
        }
    }
    // Reached with no match when the system does not hold the parameter; the record then changes
    // nothing here.
    QoDeviceParameter* parameter = nullptr;
    if (!matched || !matched->getParameter(&parameter) || !parameter) return change;
    const std::string v = convert32_To_string(type, value);
    std::string current;
    parameter->getValue(&current);
    if (row.pid == 1032) {
        // The record carries two bytes, the EV address and then the sensor: 3 and 1 give the value
        // "1" and the device address "3".
        const std::string ev = std::to_string(value[0]), sensor = std::to_string(value[1]);
        syslog(LOG_DEBUG, "Primary EV Address... %s Primary sensor... %s", ev.c_str(), sensor.c_str());
        parameter->setValue(sensor);
        parameter->setDeviceAddress(ev);
        append_parameter_copy(changed, *matched);
        change.any = true;
    } else if (row.pid == 1038 || row.pid == 1039 || row.pid == 1045 || row.pid == 1046) {
        // Written and published even when the value is the same, unlike the general case at the
        // end of the chain.
        parameter->setValue(v);
        append_parameter_copy(changed, *matched);
        change.any = true;
    } else if (row.mirrorPid == 1052 || row.mirrorPid == 1053) {
        syslog(LOG_DEBUG, "update single config mirror pid =%d %d ", row.mirrorPid, stored);
        QoDeviceParametersWrapper mirrored("parameters");
        QoDeviceParametersWrapper* out = &mirrored;
        // With selection 0 the value goes to mirrorPid, the Modbus side; with any other result, -1
        // included, it goes to the row's own pid. The helper changes the held parameter and adds
        // its copy to `mirrored`, but does not publish it.
        if (bridge.update_extModbus_bacnet_parameter(&out, stored == 0 ? row.mirrorPid : row.pid, v)) {
            syslog(LOG_DEBUG, "update single config mirror pid =%d success", row.mirrorPid);
            changed = mirrored;
            change.any = true;
        }
    } else if (v != current) {
        uint32_t board = 0;
        // Turns the text back into the board's number, so that the address can be tested for zero
        // whatever its data type.
        convert_string_To_jek_type(type, v, board);
        const uint8_t low = (uint8_t)(board & 0xFF);
        if (row.pid == 1040) {
            // An address of 0 turns Modbus off: its parameters go back to defaults and BACnet (1)
            // is selected; any other low byte selects Modbus (0). The defaults are published by
            // that call, ahead of this record's own document.
            if (low == 0) bridge.set_extModbus_bacnet_parameter_todefault(0);
            change.selection = low == 0 ? 1 : 0;
        } else if (row.pid == 1041) {
            // The same for BACnet with the roles exchanged: 0 resets the BACnet baud rate and
            // selects Modbus, and another low byte selects BACnet.
            if (low == 0) bridge.set_extModbus_bacnet_parameter_todefault(1);
            change.selection = low == 0 ? 0 : 1;
        }
        parameter->setValue(v);
        append_parameter_copy(changed, *matched);
        change.any = true;
    }
    return change;
}

// The selection document: the held selection (pid 1044) from the matched entry on, then
// (none there) in the whole list, set and added to the document published last.
void publishSelection(JEKBUS& bridge, QoDeviceParametersWrapper* held, const HeldChange& change,
                      QoDeviceParametersWrapper& changed, QoSystem& document) {
    // Runs after the first system document has gone out. The selection may stand on either side of
    // the matched entry, hence the two searches; if it is not held at all, nothing is published.
    QoDeviceParameters* select = nullptr;
    for (size_t i = change.matchedAt; i < held->deviceParameters.size() && !select; ++i) {
        QoDeviceParameter* parameter = nullptr;
        if (held->deviceParameters[i] && pidOf(*held->deviceParameters[i], &parameter) == 1044)
            select = held->deviceParameters[i].get();
    }
    if (!select) select = find_held_parameter(held, 1044);
    QoDeviceParameter* parameter = nullptr;
    if (!select || !select->getParameter(&parameter) || !parameter) return;
    parameter->setValue(std::to_string(change.selection));
    // `changed` already holds the address parameter that caused the selection, so this document
    // carries both.
    append_parameter_copy(changed, *select);
    document.setParameters(changed);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "update_config_single_param: modb_bacnet_select_flag:::%s", text.c_str());
    bridge.brokerLink().publish(text);
}

// The interfaces document: in static mode one of the four addresses the bridge holds, or the
// mode itself, published as the wired interface's configuration.
void publishStaticAddress(JEKBUS& bridge, WiredAddressing& addressing, int pid, const uint8_t* value) {
    syslog(LOG_DEBUG, "static_flag %d ip %s sm %s", addressing.mode, addressing.ip.c_str(),
           addressing.mask.c_str());
    std::string address;
    // Converted for each pid, but used by the four address cases only.
    convert_bytes_to_ipformat(value, address);
    const bool staticMode = addressing.mode == 1;
    bool publish = false;
    switch (pid) {
        case 1038:
            // The IP address is the one value tested for being empty before it is stored.
            if (staticMode && !address.empty()) {
                addressing.ip = address;
                publish = true;
            }
            break;
        case 1039:
            if (staticMode) addressing.mask = address, publish = true;
            break;
        case 1045:
            if (staticMode) addressing.dns = address, publish = true;
            break;
        case 1046:
            if (staticMode) addressing.router = address, publish = true;
            break;
        case 1048:
            // The mode arrives as 16 bits, low byte first, and is narrowed to one byte: 2 and 0
            // give mode 2. Together with `publish` this sends the interface again after a mode
            // change.
            addressing.mode = (uint8_t)(int16_t)(value[0] | (value[1] << 8));
            publish = true;
            break;
        default:
            break;
    }
    // One changed address publishes the full set, with the other three taken from what the bridge
    // holds.
    if (publish)
        bridge.publishWiredInterface(addressing.mode, addressing.ip, addressing.mask, addressing.dns,
                                     addressing.router, false);
}

}  // namespace

// Handles one reported field in a fixed order: port fields first, then name and mode, the held
// parameter, the selection and last the interface. The system document goes out before the
// selection document, which extends it.
FrameResult JEKBUS::update_config_single_param(const ConfigParamRecord& record) {
    syslog(LOG_DEBUG, "Entering..%s ", "update_config_single_param");
    QoDeviceParametersWrapper* held = nullptr;
    if (!system.getParameters(&held)) held = nullptr;
    // Without a system copy there is nothing to change, so the system is requested and this record
    // is dropped, though it is reported as applied.
    if (!tree.hasSystemCopy()) {
        broker->get("/system");
        return FrameResult::kApplied;
    }
    const int fieldOffset = record.fieldOffset;
    syslog(LOG_DEBUG, "update_config_single_param::offset..%d ", fieldOffset);
    // Must come before the table lookup, because port fields are worked out from their offset and
    // not from a row.
    if (fieldOffset >= kFirstPortField) {
        portField(*this, devices, record);
        return FrameResult::kApplied;
    }
    const ConfigParamTableEntry& row = configParamTable[record.row];
    if (row.fieldOffset != -1) syslog(LOG_DEBUG, "field offset matched %d at index %d\n", fieldOffset, record.row);
    const QO_DATATYPES type = (QO_DATATYPES)row.dataType;

    // The system document: the system name, the IP mode taken, the held parameter changed.
    bool modified = false;
    QoSystem document("system");
    if (row.fieldOffset == kNameOffset) {
        QoInfo info("info");
        info.setName(valueText(record.value, kConfigValueBytes));
        document.setInfo(info);
        modified = true;
    }
    // Has to run before publishStaticAddress, which writes addressing.mode itself; after that, the
    // new mode would look unchanged.
    if (row.pid == 1048 && takeIpMode(*this, addressing, record, type)) modified = true;
    QoDeviceParametersWrapper changed("parameters");
    HeldChange change;
    // Without a held list this step is skipped, but a name or mode taken above is still published.
    if (held) change = changeHeldParameter(*this, held, row, type, record.value, changed);
    if (change.any) {
        document.setParameters(changed);
        modified = true;
    }
    if (modified) {
        std::string text;
        document.toJson(text);
        syslog(LOG_DEBUG, "update_config_single_param: isModified:::%s", text.c_str());
        broker->publish(text);
    }
    if (change.selection != -1 && held) publishSelection(*this, held, change, changed, document);
    // Pids other than the four addresses and the mode fall through its switch without publishing.
    if (modified) publishStaticAddress(*this, addressing, row.pid, record.value);
    return FrameResult::kApplied;
}
