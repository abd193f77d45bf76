/*
 * Builds the requests to wpa_supplicant, sends them through call() and keeps the two object paths
 * that come back. The order matters: the connection is opened first,
 * vumWiFi_nw_dbus_get_interface() then fills interfacePath, which deviceCall() needs, and
 * vumWiFi_add_persistent_group() fills groupPath, which vumWiFi_p2p_group_add() sends. Both paths
 * are shared by the whole file without a lock, and a failed request leaves them as they were.
 */
#include "vumWiFi_dbus.h"

#include <syslog.h>

#include <cstdint>

#include "NwDbusConnections.h"
#include "nw_dbus_dict.h"
#include "nw_dbus_noreply.h"
#include "qo_log_redact.h"
#include "qo_runner.h"

namespace {

const char* const kService = "fi.w1.wpa_supplicant1";
const char* const kP2PDevice = "fi.w1.wpa_supplicant1.Interface.P2PDevice";

std::string interfacePath;
std::string groupPath;

// Sends and waits; no reply: logs name and message, applies the NoReply rule.
DBusMessage* call(NwDbusConnections& bus, DBusMessage* message, const char* errorFormat) {
    // The message still belongs to the caller, which releases it after the call; a reply that is
    // returned is the caller's to release too. errorFormat must hold exactly two %s, for the
    // error's name and its message. The timeout of -1 selects libdbus's default.
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = nullptr;
    DBusConnection* connection = bus.get(NwDbusClient::WifiDirect);
    if (connection)
        reply = dbus_connection_send_with_reply_and_block(connection, message, -1, &error);
    else
        dbus_set_error_const(&error, DBUS_ERROR_DISCONNECTED, "not connected");
    if (!reply) {
        syslog(LOG_ERR, errorFormat, error.name ? error.name : "", error.message ? error.message : "");
        // Comes before dbus_error_free(), which releases the name passed here.
        checkRestartProcess(error.name, bus);
        dbus_error_free(&error);
    }
    return reply;
}

// Returns null when interfacePath is still empty, that is before vumWiFi_nw_dbus_get_interface()
// has succeeded, as well as when libdbus cannot allocate the message. The callers treat both
// alike: they log and return without sending anything.
DBusMessage* deviceCall(const char* method) {
    // An empty or malformed path would end the process inside libdbus.
    if (!dbus_validate_path(interfacePath.c_str(), nullptr)) return nullptr;
    return dbus_message_new_method_call(kService, interfacePath.c_str(), kP2PDevice, method);
}

}  // namespace

const std::string& vumWiFi_interface_path() { return interfacePath; }
const std::string& vumWiFi_group_path() { return groupPath; }

void vumWiFi_nw_dbus_init(NwDbusConnections& bus) {
    DBusError error;
    dbus_error_init(&error);
    bus.open(NwDbusClient::WifiDirect, &error);
    // A failed open is logged and not reported to the caller; call() looks at the connection again
    // for each request and turns a missing one into a "not connected" error.
    if (dbus_error_is_set(&error)) {
        syslog(LOG_DEBUG, "Connection Error dbus moqWiFi (%s)\n", error.message);
        dbus_error_free(&error);
    }
}

void vumWiFi_nw_dbus_get_interface(NwDbusConnections& bus) {
    DBusMessage* message =
        dbus_message_new_method_call(kService, "/fi/w1/wpa_supplicant1", kService, "GetInterface");
    if (!message) {
        syslog(LOG_ERR, "GetInterface Message formation Failed");
        return;
    }
    const char* name = "wlan0";
    const bool appended = dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    if (!appended) syslog(LOG_ERR, "Get Interface Message Append Failed");
    DBusMessage* reply = call(bus, message, "GetInterface Error %s: %s\n");
    dbus_message_unref(message);
    if (!reply) return;
    // Only the reply to a completely built request may replace interfacePath.
    if (appended) {
        DBusError error;
        dbus_error_init(&error);
        const char* path = nullptr;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
            // path points into the reply's memory, so it is copied into the string before the
            // reply is released below.
            interfacePath = path;
            syslog(LOG_INFO, "dbus_interface_wd_path %s", path);
        } else {
            syslog(LOG_ERR, "GetInterface arg Error %s: %s\n", error.name, error.message);
            dbus_error_free(&error);
        }
    }
    dbus_message_unref(reply);
}

void vumWiFi_add_persistent_group(NwDbusConnections& bus, const std::string& bssid, const std::string& ssid,
                                  const std::string& psk, int mode) {
    // The pass phrase never reaches the log in the clear.
    syslog(LOG_DEBUG, "wifiD::vumWiFi_AddPersistentGroup: ssid %s pass %s ", ssid.c_str(), qo_redact::kMask);
    syslog(LOG_DEBUG, "wifiD::vumWiFi_AddPersistentGroup: bssid %s mode %d ", bssid.c_str(), mode);
    DBusMessage* message = deviceCall("AddPersistentGroup");
    if (!message) {
        syslog(LOG_ERR, "AddPersistentGroup formation Failed");
        return;
    }
    // Turns false at the first step that fails and stays false; it decides below whether the
    // reply's path may be used.
    bool complete = true;
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    if (!dbus_dict_open_write(&iter, &dict)) {
        syslog(LOG_ERR, "AddPersistentGroup Message Open Container Failed");
        complete = false;
    } else {
        if (!dbus_dict_append_string(&dict, "bssid", bssid.c_str())) {
            syslog(LOG_ERR, "AddPersistentGroup dict append for mac Failed");
            complete = false;
        }
        if (!dbus_dict_append_string(&dict, "ssid", ssid.c_str())) {
            syslog(LOG_ERR, "AddPersistentGroup dict append for ssid Failed");
            complete = false;
        }
        if (!dbus_dict_append_string(&dict, "psk", psk.c_str())) {
            syslog(LOG_ERR, "AddPersistentGroup dict append for psk Failed");
            complete = false;
        }
        if (!dbus_dict_append_int32(&dict, "mode", mode)) {
            syslog(LOG_ERR, "AddPersistentGroup dict append for mode Failed");
            complete = false;
        }
        if (!dbus_dict_close_write(&iter, &dict)) {
            syslog(LOG_ERR, "AddPersistentGroup Message close Container Failed");
            complete = false;
        }
    }
    DBusMessage* reply = call(bus, message, "AddPersistentGroup Error %s: %s\n");
    dbus_message_unref(message);
    if (!reply) return;
    // groupPath changes only when the whole dictionary was written and the reply holds an object
    // path. Otherwise the path of an earlier group stays and the next GroupAdd uses that one.
    if (complete) {
        DBusError error;
        dbus_error_init(&error);
        const char* path = nullptr;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
            groupPath = path;
            syslog(LOG_INFO, "dbus_group_interface_wd_path %s", path);
        } else {
            syslog(LOG_ERR, "AddPersistentGroup arg Error %s: %s\n", error.name, error.message);
            dbus_error_free(&error);
        }
    }
    dbus_message_unref(reply);
}

// groupPath has to be filled by vumWiFi_add_persistent_group() beforehand, since it goes into the
// message as an object path. Nothing is read from the reply; success shows only in the absence of
// a logged error.
void vumWiFi_p2p_group_add(NwDbusConnections& bus) {
    DBusMessage* message = deviceCall("GroupAdd");
    if (!message) {
        syslog(LOG_ERR, "Group Add formation Failed");
        return;
    }
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    if (!dbus_dict_open_write(&iter, &dict)) {
        syslog(LOG_ERR, "Group Add Open Container Failed");
    } else {
        if (!dbus_dict_append_bool(&dict, "persistent", false)) syslog(LOG_ERR, "Group Add Open Container Failed");
        if (!dbus_dict_append_object(&dict, "persistent_group_object", groupPath.c_str()))
            syslog(LOG_ERR, "Group Add Open Container Failed");
        if (!dbus_dict_append_int32(&dict, "frequency", 2)) syslog(LOG_ERR, "Group Add Open Container Failed");
        if (!dbus_dict_close_write(&iter, &dict)) syslog(LOG_ERR, "Group Add close Container Failed");
    }
    DBusMessage* reply = call(bus, message, "Group Add Error %s: %s\n");
    dbus_message_unref(message);
    // call() hands over the reply, so it is released here even though its content is not needed.
    if (reply) dbus_message_unref(reply);
}

void vumWiFi_removeInterface(const std::string& name) {
    qo::run({"wpa_cli", "-ip2p-dev-wlan0", "p2p_group_remove", name});
}

void vumWiFi_nw_dbus_shutdown(NwDbusConnections& bus) {
    DBusConnection* connection = bus.get(NwDbusClient::WifiDirect);
    // %x takes an unsigned int, so with 64-bit pointers just the low 32 bits are logged: enough to
    // compare log lines, not a full address.
    syslog(LOG_DEBUG, "Bus moqWiFi_nw_dbus_shutdown %x", (unsigned)(uintptr_t)connection);
    // interfacePath and groupPath are not cleared here; they keep their last text until a later
    // request replaces them.
    bus.close(NwDbusClient::WifiDirect);
}
