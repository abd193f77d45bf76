// The devices array: the bridge's copy of it, each unit's short name sent to its board, and,
// in the configuration state, the unit names copied into the controller's port records.
#include <syslog.h>

#include <map>

#include "JEKBUS.h"
#include "unit_data_util.h"
#include "unit_short_name.h"

namespace {

// The device's decimal address; logged at error level when it is none.
bool deviceBoard(const std::string& text, uint8_t* board) {
    // On false the callers skip only this entry, so one bad address does not hold up the other
    // units in the document.
    if (jekbus_parse_address(text, board)) return true;
    syslog(LOG_ERR, "pdo_DevicesObj: device address \"%s\" is no board address: entry skipped", text.c_str());
    return false;
}

}  // namespace

// The order of the tests matters: each pointer is checked before it is followed. The outputs are
// filled as the tests proceed, so after false some may already be written and none should be used.
bool unit_device_entry(const QoDevices* entry, QoDevice** device, std::string* address, int* id) {
    return entry && entry->getDevice(device) && *device && (*device)->getDeviceAddress(address) && entry->getId(id);
}

// The unit's spare-I/O request written over what its board last reported (the copy's
// spareIORead), so that only what the request changes goes to the board.
void JEKBUS::writeSpareIo(int entryId, const std::string& addressText, QoSpareIOWrapper* spareWrite) {
    for (const std::shared_ptr<QoDevices>& held : devices.devices) {
        QoDevice* device = nullptr;
        std::string heldAddress;
        int heldId = 0;
        // The id decides the match, not the address; the address read here only satisfies the
        // helper. The first entry with the id ends the search, and without one the request goes
        // out below with no base table.
        if (!unit_device_entry(held.get(), &device, &heldAddress, &heldId) || heldId != entryId)
            continue;
        QoSpareIOWrapper* read = nullptr;
        if (!device->getSpareIORead(&read)) read = nullptr;
        // Two passes through the same method: the first, with false, turns the last report into a
        // table, the second lays the request over it. A unit without a report passes null here.
        STRUCT_SPARE_IO_CFG_TABLE current = pdo_SpareIoObj(addressText, read, nullptr, false);
        pdo_SpareIoObj(addressText, spareWrite, &current, true);
        return;
    }
    pdo_SpareIoObj(addressText, spareWrite, nullptr, true);
}

void JEKBUS::pdo_DevicesObj(QoDevicesWrapper* document) {
    if (!document) return;
    QoSystemStatus* status = nullptr;
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    // Only a status that is present but lacks its state defers the document. With no status at all
    // the code goes on, and the later state test then decides as for a running system.
    if (system.getStatus(&status) && status && !status->getState(&state)) {
        // Asked again once the state is there: asked at once, the answer would come back here.
        devicesDeferred = true;
        askSystemAgain();
        return;
    }
    syslog(LOG_DEBUG, "Enter  %s\n", "pdo_DevicesObj");
    // The first document only becomes the bridge's copy: no name or spare-I/O request in it goes
    // to a board, and the configuration branch is not reached either.
    if (!tree.hasDevicesCopy()) {
        tree.takeDevicesCopy(*document);
        syslog(LOG_DEBUG, "Got devices object.. so returning ");
        return;
    }

    if (getSystemState(&state) && state == QoSystemStatus::kStateCONFIGURATION) {
        // Port records under their entry ids, built up over the whole document.
        std::map<int, QoPort> records;
        // Since the records outlive each pass, every publish repeats the ports found for earlier
        // devices. If the first device matches port 3 and the second port 5, the first fragment
        // holds 3 and the second holds 3 and 5.
        for (const std::shared_ptr<QoDevices>& entry : document->devices) {
            QoDevice* device = nullptr;
            std::string addressText;
            if (!entry || !entry->getDevice(&device) || !device || !device->getDeviceAddress(&addressText)) continue;
            uint8_t board = 0;
            if (!deviceBoard(addressText, &board)) continue;
            QoPortsWrapper* ports = nullptr;
            bool badPort = false;
            if (system.getPorts(&ports) && ports) {
                for (const std::shared_ptr<QoPorts>& held : ports->ports) {
                    QoPort* port = nullptr;
                    std::string portAddress;
                    int portId = 0;
                    if (!held || !held->getPort(&port) || !port || !port->getAddress(&portAddress)) continue;
                    uint8_t portBoard = 0;
                    // An unreadable port address met before the match ends the search and this
                    // device publishes nothing; one that stands after the match is not reached,
                    // because the match breaks out first.
                    if (!jekbus_parse_address(portAddress, &portBoard)) {
                        syslog(LOG_ERR, "pdo_DevicesObj: port address \"%s\" is no board address", portAddress.c_str());
                        badPort = true;
                        break;
                    }
                    // Both addresses are compared as parsed numbers, not as text.
                    if (portBoard != board || !held->getId(&portId)) continue;
                    QoPort record;
                    // The record starts as a copy of the held port, so the published element keeps
                    // the port's other fields and only the name comes from the device.
                    port->copyValid(record);
                    std::string name;
                    if (device->getDeviceName(&name)) record.setName(name);
                    records[portId] = record;
                    break;
                }
            }
            if (badPort) continue;
            QoPortsWrapper published;
            for (auto& [id, record] : records) {
                QoPorts element;
                element.setId(id);
                element.setPort(record);
                published.addQoPorts(element);
            }
            QoSystem fragment;
            fragment.setPorts(published);
            unit_publish_system(system, *broker, fragment, true, LOG_DEBUG, "pdo_DevicesObj publish:: %s ");
        }
        // The configuration branch ends here, so the document is not copied into devices as it is
        // at the end of the method.
        return;
    }

    for (const std::shared_ptr<QoDevices>& entry : document->devices) {
        QoDevice* device = nullptr;
        std::string addressText;
        int entryId = 0;
        if (!unit_device_entry(entry.get(), &device, &addressText, &entryId)) continue;
        QoSpareIOWrapper* spareWrite = nullptr;
        // With feature bit 0 set, an entry that carries a spare-I/O request is handled as that
        // alone: a name in the same entry is not sent.
        if ((compatibleFeatureBits & 1) && device->getSpareIOWrite(&spareWrite)) {
            writeSpareIo(entryId, addressText, spareWrite);
            continue;
        }
        std::string name;
        if (!device->getDeviceName(&name)) continue;
        uint8_t board = 0;
        if (!deviceBoard(addressText, &board)) continue;
        CFG_RECORD record;
        record.length = 7;
        // Each unit has a slot of six from 32 on: id 0 gives 32, id 3 gives 50. The offset fits
        // its byte up to id 37, which gives 254.
        record.fieldOffset = (uint8_t)(32 + 6 * entryId);
        unit_short_name(name, record.data);
        // Set after the short name is filled in, so the fourth byte is 0 whatever the helper left
        // there.
        record.data[3] = 0;
        syslog(LOG_DEBUG, "FormConfigurationTransactionPacket dev name");
        FormConfigurationTransactionPacket(record, board);
    }
    // Copied only after the loop: writeSpareIo reads devices while the loop runs and must find
    // what was held before this document. Entries the loop skipped are copied too.
    document->copyValid(devices);
}
