// The Wi-Fi Direct relay between system.wifiDirect and the boards' displays.
#include "wifi_direct_info.h"

#include <syslog.h>

#include <cctype>
#include <cstring>

#include "jekbus_broker.h"
#include "qo_connected_device.h"
#include "qo_connected_devices.h"
#include "qo_connected_devices_wrapper.h"
#include "qo_system.h"
#include "qo_wifi_direct_config.h"

namespace {

// Goes into byte 4 of a message and tells the display which of the two layouts follows.
constexpr uint8_t kApData = 1;
constexpr uint8_t kConnectedDevices = 2;
// Together with the status in byte 5 these offsets fill the access point message without gaps: IP
// in bytes 6 to 9, MAC in 10 to 15, name in 16 to 47. Moving one means moving its neighbours.
constexpr int kSsidAt = 16, kSsidMax = 32;
constexpr int kMacAt = 10, kIpAt = 6;

// The -1 lets update_mac tell digits from separators.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

_wifiDirect_info::_wifiDirect_info() = default;

// Until this is called, messages are not sent and requests are not published. The broker is kept
// as a plain pointer, so it must stay valid for as long as this object may use it.
void _wifiDirect_info::attach(Sender send, JekbusBroker* broker) {
    send_ = std::move(send);
    broker_ = broker;
}

// Writes at most six bytes: a colon closes a group, a sixth colon is ignored, and the last group
// is stored after the loop. A short text such as "0A:1F" sets two bytes and leaves the others as
// they were; an empty text clears only the first.
void _wifiDirect_info::update_mac(uint8_t* out, const std::string& text) {
    if (text.empty()) {
        out[0] = 0;
        return;
    }
    int index = 0;
    unsigned value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit >= 0) {
            value = ((value << 4) | (unsigned)digit) & 0xFF;  // a longer group keeps its last two digits
        } else if (c == ':' && index < 5) {
            out[index++] = (uint8_t)value;
            value = 0;
        }
    }
    out[index] = (uint8_t)value;
}

void _wifiDirect_info::update_ip(uint8_t* out, const std::string& text) {
    if (text.empty()) {
        out[0] = 0;
        return;
    }
    int index = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Wraps to a byte, so 300 becomes 44.
            value = (value * 10 + (unsigned)(c - '0')) % 256;
        } else if (c == '.') {
            out[index++] = (uint8_t)value;
            value = 0;
            // Leaves after a fourth dot, as the store after the loop would otherwise write a fifth
            // byte.
            if (index == 4) return;
        }
    }
    out[index] = (uint8_t)value;
}

void _wifiDirect_info::updateMac(const std::string& text) { update_mac(apData + kMacAt, text); }

void _wifiDirect_info::updateIp(const std::string& text) { update_ip(apData + kIpAt, text); }

void _wifiDirect_info::updateSsid(const std::string& text) {
    // A name of 32 bytes or more fills the field completely and has no zero byte after it.
    const size_t n = text.size() < (size_t)kSsidMax ? text.size() : (size_t)kSsidMax;
    // A shorter name ends with a zero byte; what an earlier, longer one left goes too.
    std::memset(apData + kSsidAt, 0, kSsidMax);
    std::memcpy(apData + kSsidAt, text.data(), n);
}

// Any status other than on or off leaves the byte from the last update in place.
void _wifiDirect_info::updateStatus(QoAPDetails::statusEnum status) {
    if (status == QoAPDetails::kStatusON) apData[5] = 1;
    else if (status == QoAPDetails::kStatusOFF) apData[5] = 0;
}

void _wifiDirect_info::updateConnDevices(int count, QoConnectedDevicesWrapper* devices) {
    // This is the reported count, not the number of slots filled. It is set even when it is more
    // than the slots can hold.
    connDevices[5] = (uint8_t)count;
    syslog(LOG_DEBUG, "%s: Enter _wifiDirect_info  count=%d\n", "updateData", count);
    if (count > kSlots) return;  // more than the message holds: no slot is touched
    int filled = 0;
    for (const std::shared_ptr<QoConnectedDevices>& entry : devices->connectedDevices) {
        if (filled >= count) break;
        QoConnectedDevice* device = nullptr;
        QoConnectedDevice::statusEnum status = QoConnectedDevice::kStatusINACTIVE;
        std::string mac;
        if (!entry || !entry->getConnectedDevice(&device) || !device || !device->getStatus(&status) ||
            status != QoConnectedDevice::kStatusACTIVE)
            continue;
        // Slots are 8 bytes long from byte 8, with the MAC in their last six: slot 0 has it at
        // byte 10, slot 1 at byte 18. Active devices are packed from slot 0, so inactive ones
        // leave no gap.
        uint8_t* slot = connDevices + 8 + 8 * filled + 2;
        // Cleared first because update_mac may write fewer than six bytes.
        std::memset(slot, 0, 6);
        if (device->getMac(&mac)) update_mac(slot, mac);
        ++filled;
    }
    // Slots no active device filled are sent empty, not with an earlier update's devices.
    for (int k = filled; k < kSlots; ++k) std::memset(connDevices + 8 + 8 * k + 2, 0, 6);
}

// Stamps the header on the stored buffer each time and leaves the data from byte 5 on as the
// update methods set it. Gives -1 when no sender is attached, otherwise the sender's result.
int _wifiDirect_info::send(uint8_t* message, uint8_t kind) {
    syslog(LOG_DEBUG, "%s: _wifiDirect_info  ", "send");
    message[0] = 0;
    message[1] = VUM_ADDRESS;
    message[2] = eWIFI_DIRECT;
    message[3] = kMessageSize - 3;
    message[4] = kind;
    if (!send_) return -1;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eWIFI_DIRECT;
    // The frame gets its own copy, so the buffer stays here as the base for the next partial
    // update.
    std::memcpy(frame->payload, message, kMessageSize);
    return send_(kMessageSize, std::move(frame));
}

int _wifiDirect_info::sendAPdata() { return send(apData, kApData); }

int _wifiDirect_info::sendConnDev() { return send(connDevices, kConnectedDevices); }

// What was received goes into the stored state first, even while Wi-Fi Direct is disabled, and the
// messages are then built from that state and not from the argument.
void _wifiDirect_info::updateData(QoWifiDirect* received) {
    if (!received) return;
    received->copyValid(stored);
    if (!wifiDirectEnabled) {
        syslog(LOG_DEBUG, "%s: Block _wifiDirect_info compactibility ", "updateData");
        return;
    }
    syslog(LOG_DEBUG, "%s: Enter _wifiDirect_info  ", "updateData");
    QoAPDetails* details = nullptr;
    if (!stored.getAPDetails(&details) || !details) return;

    // Set by any field present, so several fields lead to one message, and none lead to no
    // message.
    bool any = false;
    std::string text;
    if (details->getMac(&text)) {
        syslog(LOG_DEBUG, "%s: Enter _wifiDirect_info  mac data %s %s ", "updateData", "mac", text.c_str());
        updateMac(text);
        any = true;
    }
    if (details->getSsid(&text)) {
        syslog(LOG_DEBUG, "%s: Enter _wifiDirect_info  ssid %s %s ", "updateData", "ssid", text.c_str());
        updateSsid(text);
        any = true;
    }
    QoAPDetails::statusEnum status = QoAPDetails::kStatusError;
    if (details->getStatus(&status)) {
        syslog(LOG_DEBUG, "%s: Enter _wifiDirect_info  status %d ", "updateData", (int)status);
        updateStatus(status);
        any = true;
    }
    if (details->getP2pIp(&text)) {
        updateIp(text);
        any = true;
    }
    if (any) {
        syslog(LOG_DEBUG, "%s: _wifiDirect_info  send ApData", "updateData");
        sendAPdata();
    }

    int count = 0;
    QoConnectedDevicesWrapper* devices = nullptr;
    // The second message needs both the count and the list, and does not depend on whether the
    // first was sent.
    if (details->getNumberOfConnections(&count) && details->getConnectedDevices(&devices) && devices) {
        updateConnDevices(count, devices);
        syslog(LOG_DEBUG, "%s: _wifiDirect_info  send conndevice", "updateData");
        sendConnDev();
    }
}

// Handles only requests with byte 4 at 0. Byte 5 selects the command: 0 switches Wi-Fi Direct on
// or off by byte 6, 1 asks for a new PIN, and other values are ignored without publishing.
void _wifiDirect_info::processRequest(const STRUCT_WIFIDIRECT_REQUEST_MESSAGE* request) {
    if (!request || request->bytes[4] != 0) return;
    QoWifiDirectConfig config;
    const char* note = "";
    if (request->bytes[5] == 0) {
        config.setCommand(request->bytes[6] ? QoWifiDirectConfig::kCommandWifiDirectEnable
                                            : QoWifiDirectConfig::kCommandWifiDirectDisable);
    } else if (request->bytes[5] == 1) {
        config.setCommand(QoWifiDirectConfig::kCommandResetPinRequest);
        note = "  password reset";
    } else {
        return;
    }
    // The command is wrapped from the inside out, so what is published is a system document
    // holding only this part.
    QoWifiDirect wifiDirect;
    wifiDirect.setWifiDirectConfig(config);
    QoSystem document;
    document.setWifiDirect(wifiDirect);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "_wifiDirect_info::%s: %s %s", "processRequest", text.c_str(), note);
    if (broker_) broker_->publish(text);
}
