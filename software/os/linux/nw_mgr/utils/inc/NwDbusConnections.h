// The network manager's two private system-bus connections, one for each D-Bus client (the
// station client and the Wi-Fi Direct client). The core makes one and passes it to both
// clients' managers; the NoReply rule closes both through it. Main thread only.
#pragma once

#include <dbus/dbus.h>

enum class NwDbusClient { Station, WifiDirect };

class NwDbusConnections {
public:
    NwDbusConnections() = default;
    // Closes what is still open.
    ~NwDbusConnections();
    NwDbusConnections(const NwDbusConnections&) = delete;
    NwDbusConnections& operator=(const NwDbusConnections&) = delete;

    // The client's connection, null when closed.
    DBusConnection* get(NwDbusClient client) const { return connections_[index(client)]; }
    // Opens the client's private connection (a lost bus then fails calls instead of ending
    // the program) and returns it, or null with the bus's error in `error`.
    DBusConnection* open(NwDbusClient client, DBusError* error);
    // Closes and releases the client's connection; nothing when it is closed.
    void close(NwDbusClient client);

private:
    static int index(NwDbusClient client) { return client == NwDbusClient::Station ? 0 : 1; }

    DBusConnection* connections_[2] = {nullptr, nullptr};
};
