// The USB package thread's place in the firmware manager: it will copy packages from a
// mounted stick into /vum/fw and announce them in fwm.fwmusbupdate. Until it is built the
// firmware manager holds this interface, which starts nothing.
#pragma once

#include <string>

class usbFw {
public:
    usbFw();
    ~usbFw();
    usbFw(const usbFw&) = delete;
    usbFw& operator=(const usbFw&) = delete;

    // 0 when the thread runs (or, for now, when there is none to start).
    int usbFw_init(const std::string& sub_queue_name);
};
