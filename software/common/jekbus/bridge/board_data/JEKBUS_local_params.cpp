// A unit's own parameters as its board reports them back (types 24 and 6/3), and the
// primary evaporator that the quick setup publishes.
#include <syslog.h>

#include <cstdlib>

#include "JEKBUS.h"
#include "qo_device.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_devices.h"
#include "qo_devices_wrapper.h"
#include "qo_system.h"
#include "held_parameters.h"
#include "unit_param_tables.h"

namespace {

// Turns parameter values reported by a board into entries shaped like the held ones, then merges
// and publishes them; a further method publishes one system parameter. Both report methods need
// the devices copy: without it they request "/devices" and drop the record, still returning
// kApplied. With it, they find the unit by address, look up each table pid among the parameters
// that unit holds, and build new entries from those through appendReported. publishUnit then
// merges the unit into the held devices and sends it. setPrimaryEvap works on the system copy
// instead and publishes without a merge.
QoDeviceParametersWrapper* unitParameters(const QoDevices& entry) {
    QoDevice* device = nullptr;
    QoDeviceParametersWrapper* parameters = nullptr;
    if (!entry.getDevice(&device) || !device || !device->getParameters(&parameters)) return nullptr;
    return parameters;
}

// A copy of the held entry's parameter with the new value, under the held entry's id.
void appendReported(QoDeviceParametersWrapper& out, const QoDeviceParameters& held, const std::string& value) {
    QoDeviceParameter* heldParameter = nullptr;
    QoDeviceParameter parameter("parameter");
    if (held.getParameter(&heldParameter) && heldParameter) heldParameter->copyAll(parameter);
    // Has to follow copyAll, which would otherwise put the held value back over the reported one.
    parameter.setValue(value);
    QoDeviceParameters entry("parameters");
    int id = 0;
    if (held.getId(&id)) entry.setId(id);
    entry.setParameter(parameter);
    out.addQoDeviceParameters(entry);
}

// The reporting unit's entry, merged into the held devices and published; its text.
std::string publishUnit(QoDevicesWrapper& held, JekbusBroker& broker, const QoDevices& reported) {
    QoDevicesWrapper document("devices");
    QoDevices entry = reported;
    document.addQoDevices(entry);
    // The merge comes before the publish, so the held devices already carry the new values when
    // the broker gets the text.
    document.copyValid(held);
    std::string text;
    document.toJson(text);
    broker.publish(text);
    return text;
}

}  // namespace

// Publishes the reported values of one unit in a single document. The unit is found by comparing
// address texts exactly, and the first match is taken.
FrameResult JEKBUS::update_local_params(const LocalParamsRecord& record) {
    if (!tree.hasDevicesCopy()) {
        broker->get("/devices");
        return FrameResult::kApplied;
    }
    syslog(LOG_DEBUG, "update_local_params: enterd\n");
    const std::string& address = record.address;
    syslog(LOG_DEBUG, "update_local_params == %s\n", address.c_str());
    std::shared_ptr<QoDevices> held;
    for (const std::shared_ptr<QoDevices>& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string heldAddress;
        if (entry && entry->getDevice(&device) && device && device->getDeviceAddress(&heldAddress) &&
            heldAddress == address) {
            held = entry;
            break;
        }
    }
    if (!held) {
        syslog(LOG_ERR, "%s[%d]:Address not matching has %s  ", "update_local_params", 1823, address.c_str());
        return FrameResult::kApplied;
    }
    QoDevices reported("devices");
    int id = 0;
    if (held->getId(&id)) reported.setId(id);
    QoDeviceParametersWrapper* heldParameters = unitParameters(*held);
    QoDeviceParametersWrapper parameters("parameters");
    // The fields that arrived whole; a cut one and those after it are left out.
    for (size_t row = 0; row < record.fields.size(); ++row) {
        // Fields and table rows run in parallel: field 0 belongs to row 0, and so on. Reordering
        // localParamTable without the decoder that fills record.fields would put values under the
        // wrong pid.
        const ParamTableEntry& entry = localParamTable[row];
        if (entry.pid == -1 || entry.writable != 1) continue;
        const QoDeviceParameters* heldEntry = find_held_parameter(heldParameters, entry.pid);
        // A parameter the unit does not already hold is left out, since the entry's id and other
        // properties come from the held one.
        if (!heldEntry) continue;
        appendReported(parameters, *heldEntry, record.fields[row].text);
    }
    if (record.cut)
        syslog(LOG_WARNING, "frame type %d cut short: %d bytes of %d", (int)eLOCAL_PARAMS, record.received,
               kLocalParamsWhole);
    QoDevice device("device");
    device.setParameters(parameters);
    reported.setDevice(device);
    // The publish happens inside the argument of this log call. Arguments are evaluated whatever
    // the log level, but removing the line would also remove the merge and the publish. It runs
    // even when no field was taken over, and the unit then goes out with an empty parameter list.
    syslog(LOG_DEBUG, "going to publish local param::: %s ", publishUnit(devices, *broker, reported).c_str());
    return FrameResult::kApplied;
}

// Handles one reported parameter, with record.row choosing the table row. The row is used as an
// index directly, so it must already lie within localParamTable.
FrameResult JEKBUS::update_local_single_param(const LocalSingleParamRecord& record) {
    syslog(LOG_DEBUG, "Entering..%s ", "update_local_single_param");
    if (!tree.hasDevicesCopy()) {
        broker->get("/devices");
        return FrameResult::kApplied;
    }
    syslog(LOG_DEBUG, "update_local_single_param: enterd\n");
    const ParamTableEntry& entry = localParamTable[record.row];
    if (entry.fieldOffset == -1) {
        syslog(LOG_ERR, "update_local_single_param: fieldOffset is -1\n");
        return FrameResult::kApplied;
    }
    syslog(LOG_DEBUG, "field offset matched %d at index %d\n", record.fieldOffset, record.row);
    if (entry.pid == -1) {
        syslog(LOG_ERR, "update_local_single_param: pid is -1\n");
        return FrameResult::kApplied;
    }
    const std::string& value = record.text;
    const uint8_t boardAddress = record.boardAddress;
    QoDevices reported("devices");
    QoDevice device("device");
    bool matched = false;
    for (const std::shared_ptr<QoDevices>& held : devices.devices) {
        QoDevice* heldDevice = nullptr;
        std::string heldAddress;
        if (!held || !held->getDevice(&heldDevice) || !heldDevice || !heldDevice->getDeviceAddress(&heldAddress))
            continue;
        char* end = nullptr;
        const long number = std::strtol(heldAddress.c_str(), &end, 10);
        // Skips an address that does not start with a number and compares only the low eight bits
        // of the others: a held "261" is 0x105, so it matches board 5.
        if (end == heldAddress.c_str() || (uint8_t)(number & 0xFF) != boardAddress) continue;
        syslog(LOG_DEBUG, "update_local_single_param::: %s ", heldAddress.c_str());
        matched = true;
        int id = 0;
        if (held->getId(&id)) reported.setId(id);
        // The last matching unit decides what is published.
        device = QoDevice("device");
        const QoDeviceParameters* heldEntry = find_held_parameter(unitParameters(*held), entry.pid);
        // If the unit does not hold this parameter the device stays empty, even when an earlier
        // match had filled it, because the device is reset for each match.
        if (heldEntry) {
            QoDeviceParametersWrapper parameters("parameters");
            appendReported(parameters, *heldEntry, value);
            device.setParameters(parameters);
        }
    }
    if (!matched) return FrameResult::kApplied;
    reported.setDevice(device);
    // As in update_local_params, this log call carries the merge and the publish. It stands after
    // the loop because the merge goes into the devices the loop walks.
    syslog(LOG_DEBUG, "going to publish local single param ::: %s ", publishUnit(devices, *broker, reported).c_str());
    return FrameResult::kApplied;
}

// Returns 0 without a system copy and 1 once the document is handed to the broker. That includes
// the case where parameter 1032 is not held, when the document carries no parameters.
int JEKBUS::setPrimaryEvap(int address, int sensor) {
    if (!tree.hasSystemCopy()) return 0;
    QoSystem document("system");
    QoDeviceParametersWrapper* held = nullptr;
    if (!system.getParameters(&held)) held = nullptr;
    const QoDeviceParameters* heldEntry = find_held_parameter(held, 1032);
    if (heldEntry) {
        // Starts from a fresh parameter rather than a copy of the held one, so only the address
        // and value are set here. For address 5 and sensor 2 the entry carries "5" and "2" under
        // the held entry's id.
        QoDeviceParameter parameter("parameter");
        parameter.setDeviceAddress(std::to_string(address));
        parameter.setValue(std::to_string(sensor));
        QoDeviceParameters entry("parameters");
        int id = 0;
        if (heldEntry->getId(&id)) entry.setId(id);
        entry.setParameter(parameter);
        QoDeviceParametersWrapper parameters("parameters");
        parameters.addQoDeviceParameters(entry);
        document.setParameters(parameters);
    }
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "publish %s:::%s", "setPrimaryEvap", text.c_str());
    broker->publish(text);
    return 1;
}
