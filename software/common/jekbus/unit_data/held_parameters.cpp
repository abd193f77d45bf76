/*
 * Finds a held parameter by its pid and copies held entries into another wrapper.
 */
#include "held_parameters.h"

#include "qo_device_parameters_wrapper.h"

// The first match wins. The pointer returned is still owned by the wrapper's shared_ptr and must
// not outlive that entry.
QoDeviceParameters* find_held_parameter(const QoDeviceParametersWrapper* held, int pid) {
    if (!held || pid == -1) return nullptr;
    for (const std::shared_ptr<QoDeviceParameters>& entry : held->deviceParameters) {
        QoDeviceParameter* parameter = nullptr;
        int heldPid = 0;
        if (entry && entry->getParameter(&parameter) && parameter && parameter->getPid(&heldPid) && heldPid == pid)
            return entry.get();
    }
    return nullptr;
}

// An id or parameter the source lacks is left unset, but the entry is added all the same.
void append_parameter_copy(QoDeviceParametersWrapper& out, const QoDeviceParameters& held) {
    QoDeviceParameters entry("parameters");
    int id = 0;
    if (held.getId(&id)) entry.setId(id);
    QoDeviceParameter* parameter = nullptr;
    if (held.getParameter(&parameter) && parameter) entry.setParameter(*parameter);
    out.addQoDeviceParameters(entry);
}
