// The configuration map the boards send (type 13): the system's name and configuration
// parameters, the wired interface's addressing, and one record per unit on the bus, which
// become the ports, the devices list, the watchdog's board slots and each unit's log folders.
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "JEKBUS.h"
#include "qo_device.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_info.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_system_status.h"
#include "unit_param_tables.h"

namespace fs = std::filesystem;

namespace {

// Size of the published documents: mapUnits fills the places from the map's unit count up to this
// number with vacant entries, so a shorter map also clears what a longer one had set there.
constexpr int kUnits = kConfigMapMaxUnits;
// Both vacant numbers lie outside the 1 to 246 that mapUnits accepts as a valid address. This one
// goes to the watchdog's slot, while kVacantAddress goes as text into the port and device.
constexpr uint8_t kVacantSlot = 247;
constexpr const char* kVacantAddress = "248";
// Only the existence of this file counts; it is created empty, and makeLogFolders skips the
// clean-up once it is there.
constexpr const char* kMarker = "/vum/data/logs/removeOpTransLog.txt";

// `base` is a path prefix that the unit's address completes, and `label` is passed to syslog as
// the format itself, so it must hold exactly one %s.
struct LogFolder {
    const char* base;
    const char* label;
};
// The order matters: makeLogFolders empties entries 0 and 1 by index, so a new folder belongs
// after those two.
constexpr LogFolder kLogFolders[] = {
    {"/vum/data/logs/operation/jek", "opLogFName = %s \r\n"},
    {"/vum/data/logs/transaction/jek", "transLogFName = %s \r\n"},
    {"/vum/data/logs/sensors/jek", "sensorLogFName = %s \r\n"},
    {"/vum/data/logs/alarm/jek", "alarmLogFName = %s \r\n"},
};

// The address is appended straight to the base: address 5 and the first entry give
// "/vum/data/logs/operation/jek5/", which qo::path then turns into the path used on disk.
std::string unitFolder(const LogFolder& folder, int address) {
    return qo::path(std::string(folder.base) + std::to_string(address) + "/");
}

// What a shell glob "<folder>*" would have removed: the folder's entries but hidden ones.
void emptyFolder(const std::string& folder) {
    // The error-code overloads keep this from throwing: a folder that is missing or unreadable
    // sets `error`, and the loop does not run.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().compare(0, 1, ".") == 0) continue;
        // A separate code, so that an entry that cannot be removed does not end the walk over the
        // others.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Runs for each whole unit record of each map, so the usual case has to be cheap: folders that
// stand are passed over. A folder that cannot be made is logged and the remaining ones are still
// tried.
void makeLogFolders(int address) {
    for (const LogFolder& folder : kLogFolders) {
        const std::string path = unitFolder(folder, address);
        syslog(LOG_DEBUG, folder.label, path.c_str());
        // One look when it stands already (every map after the first).
        std::error_code error;
        if (fs::is_directory(path, error)) continue;
        fs::create_directories(path, error);
        if (error) syslog(LOG_ERR, "update_config_map: cannot make %s: %s", path.c_str(), error.message().c_str());
    }
    // Once per controller: the first unit's old operation and transaction logs go.
    const std::string marker = qo::path(kMarker);
    std::error_code error;
    if (fs::exists(marker, error)) return;
    // The marker is written before the folders are emptied. Once it exists, later units and later
    // maps return above, so the logs written since then are kept.
    std::ofstream(marker).close();
    emptyFolder(unitFolder(kLogFolders[0], address));
    emptyFolder(unitFolder(kLogFolders[1], address));
}

// Any letter other than C, U and B counts as a freezer. With the suffix "01", 'C' gives
// "COOLER-01" and an unknown letter gives "FREEZER-01". portField builds its names by the same
// rule, so the two must change together.
const char* unitPrefix(uint8_t letter) {
    return letter == 'C' ? "COOLER-" : letter == 'U' ? "UNIT-" : letter == 'B' ? "BOX-" : "FREEZER-";
}

bool refusedAddress(const std::string& text, bool broadcastToo) {
    return text == "0.0.0.0" || text == "127.0.0.1" || (broadcastToo && text == "255.255.255.255");
}

// The map's parameter values as the held parameters take them, empty for one that did not
// arrive.
struct MapTexts {
    // mapParameters takes pointers to these strings, so the struct must outlive that call.
    std::string ev, sensor, condenser, bacnet, modbus, baud, parity, selection;
};

// The texts of the map's values, each logged as it arrived.
MapTexts mapTexts(const ConfigMapRecord& map) {
    auto textOf = [](const std::optional<uint16_t>& value) { return value ? std::to_string(*value) : std::string(); };
    MapTexts texts;
    // `ev` and `sensor` have a text even when the map brought no EV address ("0" for `ev`), so
    // mapParameters tests map.evAddress, not the text, before it uses them.
    texts.ev = std::to_string(map.evAddress.value_or(0));
    texts.sensor = std::to_string(map.sensor);
    texts.condenser = textOf(map.condenser);
    texts.bacnet = textOf(map.bacnet);
    texts.modbus = textOf(map.modbus);
    texts.baud = textOf(map.baud);
    texts.parity = textOf(map.parity);
    const bool modbusSelected = map.modbusSelected;
    // The selection parameter is "0" for Modbus and "1" for BACnet, the same coding that
    // changeHeldParameter and publishSelection use.
    texts.selection = modbusSelected ? "0" : "1";
    if (map.condenser) syslog(LOG_DEBUG, "eCONDEN_WIRED_ADDR... %s", texts.condenser.c_str());
    if (map.bacnet) {
        syslog(LOG_DEBUG, "Bacnet Addr... %d (%s)", (int)*map.bacnet, texts.bacnet.c_str());
        if (modbusSelected && map.modbus)
            syslog(LOG_DEBUG, "Modbus Addr... %d (%s)", (int)*map.modbus, texts.modbus.c_str());
        syslog(LOG_DEBUG, "Modbus bacnet selection %d (%s) ", modbusSelected ? 0 : 1, modbusSelected ? "0" : "1");
    }
    if (map.baud) syslog(LOG_DEBUG, "Bacnet baud rate... %d (%s)", (int)*map.baud, texts.baud.c_str());
    if (map.parity) syslog(LOG_DEBUG, "Bacnet parity... %d (%s)", (int)*map.parity, texts.parity.c_str());
    return texts;
}

// Port and device are added under the same id, the unit's place in the map. portField later relies
// on this when it uses one number to find the port and to address the device.
void addUnit(QoPortsWrapper& ports, QoDevicesWrapper& units, int id, QoPort& port, const std::string& name,
             const std::string& address) {
    QoDevice device("device");
    device.setDeviceName(name);
    device.setDeviceAddress(address);
    QoDevices unit("devices");
    unit.setId(id);
    unit.setDevice(device);
    units.addQoDevices(unit);
    QoPorts entry("ports");
    entry.setId(id);
    entry.setPort(port);
    ports.addQoPorts(entry);
}

// The ports and devices documents of the map's unit records that arrived whole (those cut
// off get no port, device or slot) and of the vacant places after them. Each unit also gets
// its watchdog slot, its place among the boards' addresses and its log folders, and the
// board count is taken again. True when a unit has an integration card.
bool mapUnits(JEKBUS& bridge, uint8_t& boardCount, uint8_t (&boardAddresses)[8], const ConfigMapRecord& map,
              QoPortsWrapper& ports, QoDevicesWrapper& units) {
    // The caller must have checked that the count arrived, since an empty optional is read here
    // without a test.
    const int n = *map.count;
    // Counts valid addresses, not records: three records with addresses 1, 2 and 0 leave
    // boardCount at 2, although the count the map states is 3.
    boardCount = 0;
    syslog(LOG_DEBUG, "update_config_map msg.. n value %d ", n);
    // Clears the whole list first, so that addresses from an earlier and longer map do not remain
    // behind the new ones.
    for (uint8_t& address : boardAddresses) address = 0;
    bool integrationCard = false;
    // Runs over the records that arrived, which can be fewer than n. The index is also written
    // into boardAddresses, so the list must hold no more than its 8 entries.
    for (int i = 0; i < (int)map.units.size(); ++i) {
        const ConfigMapUnit& record = map.units[(size_t)i];
        const uint8_t address = record.address;
        const bool enabled = record.enabled;
        // An address outside the range still gets its port, slot and folders; it is marked invalid
        // and left out of the board count.
        const bool valid = address >= 1 && address <= 246;
        if (valid) ++boardCount;
        if (record.integrationCard) integrationCard = true;
        const std::string addressText = std::to_string(address);
        const std::string name = unitPrefix(record.typeLetter) + record.suffix;
        QoPort port("port");
        port.setEnabled(enabled);
        port.setValid(valid);
        port.setAddress(addressText);
        port.setType(QoPort::kTypeUC);
        port.setName(name);
        bridge.dataChecker().boardSlot(i, address, enabled);
        syslog(LOG_DEBUG, "update_config_map msg.. address %d ", address);
        boardAddresses[i] = address;
        makeLogFolders(address);
        addUnit(ports, units, i, port, name, addressText);
    }
    // The vacant places start at n and not at the last record received. With n = 5 and three whole
    // records, places 3 and 4 are left out of the documents and filling starts at 5. A count of 0
    // or above kUnits starts it at place 0.
    const int firstVacant = (n >= 1 && n <= kUnits) ? n : 0;
    for (int i = firstVacant; i < kUnits; ++i) {
        QoPort port("port");
        port.setValid(false);
        port.setEnabled(false);
        port.setAddress(kVacantAddress);
        port.setName("");
        port.setType(QoPort::kTypeUC);
        bridge.dataChecker().boardSlot(i, kVacantSlot, false);
        addUnit(ports, units, i, port, "", kVacantAddress);
    }
    return integrationCard;
}

// The parameters document: each held parameter the map carries a value for, changed in the
// copy too; in static mode the addresses the map gives (but refused ones) become the
// bridge's static addresses. False when the map changed none.
bool mapParameters(const JEKBUS& bridge, WiredAddressing& addressing, const ConfigMapRecord& map, const MapTexts& texts,
                   QoDeviceParametersWrapper& changed) {
    // `held` points into the bridge's system copy, so the setValue calls below change that copy
    // directly.
    QoDeviceParametersWrapper* held = nullptr;
    if (!bridge.systemCopy().getParameters(&held) || !held) return false;
    // Named locals, because `value` below may point at them until it has been copied into the
    // parameter.
    const std::string ip = map.ip.value_or(""), mask = map.mask.value_or(""), gateway = map.gateway.value_or(""),
                      dns = map.dns.value_or("");
    const bool haveMode = map.mode.has_value();
    const bool haveBacnet = map.bacnet.has_value(), haveBaud = map.baud.has_value();
    bool anyChanged = false;
    for (const std::shared_ptr<QoDeviceParameters>& entry : held->deviceParameters) {
        QoDeviceParameter* parameter = nullptr;
        int pid = -1;
        if (!entry || !entry->getParameter(&parameter) || !parameter || !parameter->getPid(&pid)) continue;
        const std::string* value = nullptr;
        // Needs a mode in this very map. applyConfigMap has already stored it in `addressing`, so
        // this function must run after that step.
        const bool staticMode = haveMode && addressing.mode == 1;
        const std::string modeText = std::to_string(addressing.mode);
        switch (pid) {
            // For the primary EV the value is the sensor number; the EV's address goes into the
            // device address further down.
            case 1032: if (map.evAddress) value = &texts.sensor; break;
            case 1033: if (map.condenser) value = &texts.condenser; break;
            case 1038:
                // The comma joins both assignments under the one condition, so the bridge's
                // address changes only together with the parameter.
                if (staticMode && map.ip && !refusedAddress(ip, true)) value = &ip, addressing.ip = ip;
                break;
            case 1039:
                if (staticMode && map.mask && !refusedAddress(mask, false))
                    value = &mask, addressing.mask = mask;
                break;
            case 1040: if (map.modbus) value = &texts.modbus; break;
            case 1041: if (haveBacnet) value = &texts.bacnet; break;
            case 1044: if (haveBacnet) value = &texts.selection; break;
            case 1045:
                if (staticMode && map.dns && !refusedAddress(dns, true)) value = &dns, addressing.dns = dns;
                break;
            case 1046:
                if (staticMode && map.gateway && !refusedAddress(gateway, true))
                    value = &gateway, addressing.router = gateway;
                break;
            case 1048: if (haveMode) value = &modeText; break;
            // The map has one baud rate for both protocols. The selection decides its target: 1052
            // when Modbus is selected, 1049 otherwise, and the other one keeps its value.
            case 1049: if (haveBaud && !map.modbusSelected) value = &texts.baud; break;
            case 1052: if (haveBaud && map.modbusSelected) value = &texts.baud; break;
            case 1053: if (map.parity) value = &texts.parity; break;
            default: break;
        }
        // A null `value` means that the map has nothing usable for this parameter, which then
        // stays as held and out of the document.
        if (!value) continue;
        parameter->setValue(*value);
        // Built afresh with just the pid and the new value, so that other fields of the held
        // parameter are not sent along.
        QoDeviceParameter published("parameter");
        published.setPid(pid, false);
        published.setValue(*value);
        if (pid == 1032) {
            parameter->setDeviceAddress(texts.ev);
            published.setDeviceAddress(texts.ev);
        }
        QoDeviceParameters element("parameters");
        int id = 0;
        if (entry->getId(&id)) element.setId(id);
        element.setParameter(published);
        changed.addQoDeviceParameters(element);
        anyChanged = true;
    }
    return anyChanged;
}

}  // namespace

// Applies the map and then decides about the interfaces. applyConfigMap may change lastMode, so
// the test has to follow it: unless the last known mode is static (1), the current interfaces are
// requested from the broker.
FrameResult JEKBUS::update_config_map(const ConfigMapRecord& map) {
    syslog(LOG_DEBUG, "Entering...%s ", "update_config_map");
    syslog(LOG_DEBUG, "Packet data for config pkt...");
    syslog(LOG_DEBUG, "update_config_map -- restartCheck ");
    dataCheck.restartCheck(0);
    dataCheck.configMapReceived();
    syslog(LOG_NOTICE, "Received config ");
    applyConfigMap(map);
    if (addressing.lastMode != 1) broker->get("/interfaces");
    return FrameResult::kApplied;
}

void JEKBUS::applyConfigMap(const ConfigMapRecord& map) {
    // Every field is used only when the frame held it whole.
    if (map.shortOf)
        syslog(LOG_WARNING, "frame type %d cut short: %d bytes of %d", (int)eCONFIG_MAP, map.received, map.shortOf);
    const MapTexts texts = mapTexts(map);

    const std::string ip = map.ip.value_or(""), mask = map.mask.value_or(""), gateway = map.gateway.value_or(""),
                      dns = map.dns.value_or("");
    const bool haveMode = map.mode.has_value();
    // Both fields are set, so a board that later reports the same mode as a single parameter is
    // seen by takeIpMode as no change.
    if (haveMode) addressing.mode = addressing.lastMode = *map.mode;
    // Static mode needs at least an address and a mask to be published, DHCP (2) needs neither,
    // and other mode values publish nothing.
    const bool publishInterface =
        haveMode && ((addressing.mode == 1 && !ip.empty() && !mask.empty()) || addressing.mode == 2);
    syslog(LOG_DEBUG, "update_config_map msg.. static flag %d ip %s sm %s", addressing.mode, ip.c_str(), mask.c_str());

    // The system document: the name, the ports and the unit count, the parameters.
    QoSystem document("system");
    if (map.name) {
        QoInfo info("info");
        info.setName(*map.name);
        document.setInfo(info);
    }
    // Without the unit count, the ports, the status and the devices document are all left out, and
    // the held devices stay as they are.
    const bool haveCount = map.count.has_value();
    QoDevicesWrapper units("devices");
    if (haveCount) {
        QoPortsWrapper ports("ports");
        // mapUnits rewrites jekCount and boardAddresses through these references, besides filling
        // the two documents.
        const bool integrationCard = mapUnits(*this, jekCount, boardAddresses, map, ports, units);
        units.copyValid(devices);
        QoSystemStatus status("status");
        // The number published is the map's own count, which can be higher than jekCount when a
        // unit's address is invalid or its record was cut off.
        status.setNumberOfDevices(*map.count, true);
        status.setIntegrationCard(integrationCard ? QoSystemStatus::kIntegrationCardINSTALLED
                                                  : QoSystemStatus::kIntegrationCardNOTINSTALLED);
        document.setPorts(ports);
        document.setStatus(status);
    }
    QoDeviceParametersWrapper changed("parameters");
    if (mapParameters(*this, addressing, map, texts, changed)) document.setParameters(changed);

    // The parameter order is mask, DNS, router, so the gateway comes last. The four are plain
    // strings, and the compiler would not notice a swap.
    if (publishInterface) publishWiredInterface(addressing.mode, ip, mask, dns, gateway, true);

    std::string text;
    document.toJson(text);
    document.copyValid(system);
    syslog(LOG_DEBUG, "going to publish cfg map:::...%s ", text.c_str());
    broker->publish(text);
    // The devices go out as a document of their own, after the system document; `text` is reused
    // for it.
    if (haveCount) {
        units.toJson(text);
        syslog(LOG_DEBUG, "going to publish cfg map wrap:::...%s ", text.c_str());
        broker->publish(text);
    }
}
