/*
 * Holds private system bus connections in one slot per client; close empties a slot and does
 * nothing if it is already empty.
 */
#include "NwDbusConnections.h"

NwDbusConnections::~NwDbusConnections() {
    close(NwDbusClient::Station);
    close(NwDbusClient::WifiDirect);
}

DBusConnection* NwDbusConnections::open(NwDbusClient client, DBusError* error) {
    DBusConnection*& connection = connections_[index(client)];
    connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, error);
    // By default libdbus ends the whole process when a bus connection is lost.
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

void NwDbusConnections::close(NwDbusClient client) {
    DBusConnection*& connection = connections_[index(client)];
    if (!connection) return;
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
}
