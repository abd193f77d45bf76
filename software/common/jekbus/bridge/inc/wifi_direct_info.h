// The Wi-Fi Direct relay: the group's access-point data and its connected devices to the
// boards (type 44), and a board's on/off or PIN-reset request into the data tree. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "p2p_frame.h"
#include "qo_wifi_direct.h"

class JekbusBroker;

// A board's request: [4] 0, [5] 0 on/off or 1 PIN reset, [6] nonzero on.
struct STRUCT_WIFIDIRECT_REQUEST_MESSAGE {
    uint8_t bytes[7];
};

class _wifiDirect_info {
public:
    static constexpr int kMessageSize = 48;
    static constexpr int kSlots = 5;
    using Sender = std::function<int(int, p2p_frame_ptr)>;

    _wifiDirect_info();
    // Where frames and publishes go; given once the bridge has its link and broker.
    void attach(Sender send, JekbusBroker* broker);

    void updateData(QoWifiDirect* received);
    void processRequest(const STRUCT_WIFIDIRECT_REQUEST_MESSAGE* request);
    int sendAPdata();
    int sendConnDev();

    // Writers into the access-point message.
    void updateMac(const std::string& text);
    void updateSsid(const std::string& text);
    void updateStatus(QoAPDetails::statusEnum status);
    void updateIp(const std::string& text);
    // Writer into the connected-devices message (n at byte 5, the active devices' MACs).
    void updateConnDevices(int count, QoConnectedDevicesWrapper* devices);
    // Up to six hexadecimal pairs separated by colons into out[0..5].
    static void update_mac(uint8_t* out, const std::string& text);
    // Up to four dotted decimal numbers into out[0..3].
    static void update_ip(uint8_t* out, const std::string& text);

    // On while the boards speak compatible version 2: the group's data goes to them.
    void enable(bool on) { wifiDirectEnabled = on ? 1 : 0; }
    bool enabled() const { return wifiDirectEnabled != 0; }

private:
    int send(uint8_t* message, uint8_t kind);

    int wifiDirectEnabled = 0;
    uint8_t apData[kMessageSize] = {};
    uint8_t connDevices[kMessageSize] = {};
    QoWifiDirect stored{"wifiDirect"};

    Sender send_;
    JekbusBroker* broker_ = nullptr;
};
