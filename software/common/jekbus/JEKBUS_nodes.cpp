// Broker documents the bridge keeps copies of: the system node and the devices list, the
// first of each taken whole and later ones merged in.
#include <syslog.h>

#include <cstdlib>

#include "JEKBUS.h"
#include "qo_system_time.h"

void JEKBUS::pdo_SystemObj(QoSystem* document) {
    if (!systemObjReceived) {
        document->copyAll(system);
        syslog(LOG_DEBUG, "Received system JSON");
        // Counters start from zero and the features off until the boards report their version.
        reset_alarm_meta();
        setsystemDefaultCompatibleVersion();
        systemObjReceived = true;
    } else {
        document->copyValid(system);
    }
    quickSetup->systemDocumentReceived(*document);
    QoSystemTime* time = nullptr;
    std::string now;
    if (document->getTime(&time) && time && time->getCurrentTime(&now)) {
        char* end = nullptr;
        const unsigned long seconds = std::strtoul(now.c_str(), &end, 10);
        if (end != now.c_str() && *end == '\0') lastCurrentTime = (uint32_t)seconds;
    }
}

void JEKBUS::pdo_DevicesObj(QoDevicesWrapper* document) {
    if (!devicesObjReceived) {
        document->copyAll(devices);
        devicesObjReceived = true;
    } else {
        document->copyValid(devices);
    }
}
