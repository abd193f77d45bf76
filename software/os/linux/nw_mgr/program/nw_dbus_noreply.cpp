/*
 * Turns a NoReply error into process exit with status 1, closing both groups of D-Bus connections
 * first; other names, and null, return nonzero.
 */
#include "nw_dbus_noreply.h"

#include <cstdlib>
#include <cstring>

#include "nw_dbus.h"
#include "vumWiFi_dbus.h"

int checkRestartProcess(const char* errorName, NwDbusConnections& connections) {
    const int difference = errorName ? std::strcmp(errorName, "org.freedesktop.DBus.Error.NoReply") : 1;
    if (difference == 0) {
        nw_dbus_shutdown(connections);
        vumWiFi_nw_dbus_shutdown(connections);
        exit(1);
    }
    return difference;
}
