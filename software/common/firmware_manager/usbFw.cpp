#include "usbFw.h"

#include <syslog.h>

usbFw::usbFw() = default;

usbFw::~usbFw() { syslog(LOG_NOTICE, "****USB FIRMWARE-MANAGER EXITS****"); }

int usbFw::usbFw_init(const std::string& /*sub_queue_name*/) { return 0; }
