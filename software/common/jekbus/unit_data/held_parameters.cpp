#include "unit_frame.h"

#include <syslog.h>

#include "qo_device_parameters_wrapper.h"

UnitFrame::UnitFrame(const p2p_if_msg* message)
    : bytes_(message && message->frame ? message->frame->bytes() : nullptr), received_(0) {
    if (bytes_) {
        received_ = message->length + P2P_HEADER;
        if (received_ < 0) received_ = 0;
        if (received_ > P2P_MAX_FRAME) received_ = P2P_MAX_FRAME;
    }
}

std::string UnitFrame::text(int position, int width) const {
    std::string out;
    for (int i = 0; i < width && has(position + i, 1) && bytes_[position + i] != 0; ++i)
        out += (char)bytes_[position + i];
    return out;
}

void UnitFrame::short_frame(int needed) const {
    if (logged_) return;
    logged_ = true;
    syslog(LOG_WARNING, "frame type %d cut short: %d bytes of %d", bytes_ ? bytes_[0] : -1, received_, needed);
}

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

void append_parameter_copy(QoDeviceParametersWrapper& out, const QoDeviceParameters& held) {
    QoDeviceParameters entry("parameters");
    int id = 0;
    if (held.getId(&id)) entry.setId(id);
    QoDeviceParameter* parameter = nullptr;
    if (held.getParameter(&parameter) && parameter) entry.setParameter(*parameter);
    out.addQoDeviceParameters(entry);
}
