// The NoReply rule that both D-Bus clients (station and Wi-Fi Direct) apply. The program's
// core defines it, as only the core knows both clients.
#pragma once

class NwDbusConnections;

// For "org.freedesktop.DBus.Error.NoReply": closes both D-Bus clients' connections and ends the
// process (status 1); any other error name gives non-zero.
int checkRestartProcess(const char* errorName, NwDbusConnections& connections);
