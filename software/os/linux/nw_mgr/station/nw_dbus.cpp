/*
 * Drives wpa_supplicant through blocking method calls on the station's bus connection. Two paths
 * kept here link the calls: the interface lookup stores the object path that scans, property reads
 * and network requests are addressed to, and adding a network stores the path that selecting
 * needs. The order is therefore init, interface lookup, connect, select. Failures are logged and
 * come back as 0, false, an empty string or nothing at all, and a missing reply is handed to the
 * restart check.
 */
#include "nw_dbus.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "NwDbusConnections.h"
#include "nw_dbus_dict.h"
#include "nw_dbus_noreply.h"
#include "qo_log_redact.h"
#include "qo_runner.h"

namespace {

const char* const kService = "fi.w1.wpa_supplicant1";
const char* const kInterface = "fi.w1.wpa_supplicant1.Interface";
const char* const kNoReply = "org.freedesktop.DBus.Error.NoReply";

// Empty until the lookup succeeds, and an empty path fails validation, so earlier requests end
// with a log line and send nothing. A later lookup that fails keeps the path found before.
std::string dbus_interface_path;
// Emptied at the start of each connect and set only when that connect succeeds, so a select after
// a failed add cannot pick the previous network.
std::string dbus_network_path;

// Sends and waits; on a missing reply logs with the format (name, message or message only),
// applies the NoReply rule and frees the error. The reply or null.
DBusMessage* call(NwDbusConnections& bus, DBusMessage* message, const char* errorFormat, bool withName) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = nullptr;
    DBusConnection* conn = bus.get(NwDbusClient::Station);
    // Without a connection an error is filled in by hand, so this case takes the same logging path
    // as a failed send. The constant form allocates nothing and may still be passed to
    // dbus_error_free.
    if (conn)
        reply = dbus_connection_send_with_reply_and_block(conn, message, -1, &error);
    else
        dbus_set_error_const(&error, DBUS_ERROR_DISCONNECTED, "not connected");
    if (!reply) {
        if (withName)
            syslog(LOG_ERR, errorFormat, error.name ? error.name : "", error.message ? error.message : "");
        else
            syslog(LOG_ERR, errorFormat, error.message ? error.message : "");
        // Must come before the error is freed, because the name passed on belongs to it. Other
        // errors, such as a refusal by wpa_supplicant, only return null to the caller.
        if (error.name && std::strcmp(error.name, kNoReply) == 0) checkRestartProcess(error.name, bus);
        dbus_error_free(&error);
    }
    return reply;
}

DBusMessage* interfaceCall(const char* interface, const char* method) {
    // libdbus treats a malformed path as a mistake of the calling program, not as an ordinary
    // failure, so the path is checked before the message is built. Null means that no message
    // exists and nothing needs releasing.
    if (!dbus_validate_path(dbus_interface_path.c_str(), nullptr)) return nullptr;
    return dbus_message_new_method_call(kService, dbus_interface_path.c_str(), interface, method);
}

}  // namespace

ConnInfo_t::ConnInfo_t() {
    // One zero byte is enough to make each text field an empty C string; the bytes behind it stay
    // unset, so the fields must be read as strings and not compared or copied as whole blocks.
    bssid[0] = ssid[0] = passphrase[0] = 0;
    ip[0] = subnetMask[0] = router[0] = dns[0] = dns2[0] = 0;
    networkPath[0] = 0;
    std::memset(reserved, 0, sizeof reserved);
    speed[0] = 0;
}

const std::string& nw_dbus_interface_path() { return dbus_interface_path; }
const std::string& nw_dbus_network_path() { return dbus_network_path; }

void nw_dbus_init(NwDbusConnections& bus) {
    DBusError error;
    dbus_error_init(&error);
    bus.open(NwDbusClient::Station, &error);
    // The outcome of the open is read from the error, which is why it has to be initialised first.
    // After a failure the client is closed again.
    if (dbus_error_is_set(&error)) {
        syslog(LOG_ERR, "Connection Error (%s)\n", error.message);
        dbus_error_free(&error);
        bus.close(NwDbusClient::Station);
    }
}

void nw_dbus_shutdown(NwDbusConnections& bus) {
    syslog(LOG_DEBUG, "Bus nw_dbus_shutdown %x", (unsigned)(uintptr_t)bus.get(NwDbusClient::Station));
    bus.close(NwDbusClient::Station);
    syslog(LOG_DEBUG, "After nw_dbus_shutdown %x", 0u);
}

int nw_dbus_get_interface_wifi(NwDbusConnections& bus) {
    DBusMessage* message =
        dbus_message_new_method_call(kService, "/fi/w1/wpa_supplicant1", kService, "GetInterface");
    if (!message) {
        syslog(LOG_ERR, "GetInterface Message formation Failed");
        return 0;
    }
    // libdbus takes the address of each argument's value, for a string the address of the pointer,
    // hence the named variable.
    const char* name = "wlan0";
    if (!dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        syslog(LOG_ERR, "GetInterface Message Append Failed");
        dbus_message_unref(message);
        return 0;
    }
    DBusMessage* reply = call(bus, message, "GetInterface Send Error %s: %s", true);
    // Sending does not take over the caller's reference, so the request is released here whether
    // or not a reply came. The other requests follow the same rule.
    dbus_message_unref(message);
    if (!reply) return 0;
    DBusError error;
    dbus_error_init(&error);
    const char* path = nullptr;
    int result = 0;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        // The text belongs to the reply and is gone once that is released, so it is copied first.
        dbus_interface_path = path;
        result = 1;
    } else {
        syslog(LOG_ERR, "GetInterface Get arg Error %s: %s", error.name, error.message);
        dbus_error_free(&error);
    }
    dbus_message_unref(reply);
    return result;
}

void nw_dbus_scan_wifi(NwDbusConnections& bus) {
    DBusMessage* message = interfaceCall(kInterface, "Scan");
    if (!message) {
        syslog(LOG_ERR, "Scan Message formation Failed");
        return;
    }
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    if (!dbus_dict_open_write(&iter, &dict)) {
        syslog(LOG_ERR, "Scan Message Open Container Failed");
        dbus_message_unref(message);
        return;
    }
    // A passive scan listens for beacons and sends no probe requests of its own.
    if (!dbus_dict_append_string(&dict, "Type", "passive")) {
        syslog(LOG_ERR, "Scan dict append Container Failed");
        // An open container has to be abandoned before its message is released.
        dbus_message_iter_abandon_container(&iter, &dict);
        dbus_message_unref(message);
        return;
    }
    if (!dbus_dict_close_write(&iter, &dict)) {
        syslog(LOG_ERR, "Scan Message close Container Failed");
        dbus_message_unref(message);
        return;
    }
    DBusMessage* reply = call(bus, message, "Scan error (%s:%s)\n", true);
    dbus_message_unref(message);
    // The reply carries nothing to read and confirms only that the scan request was accepted;
    // nw_dbus_is_scan_in_progress asks whether one is running.
    if (reply) dbus_message_unref(reply);
}

namespace {

// Properties.Get of one property of wlan0's interface object: the reply, or null after the
// failure was logged with the caller's texts (and the NoReply rule applied).
DBusMessage* getInterfaceProperty(NwDbusConnections& bus, const char* property, const char* formationError, const char* appendError,
                                  const char* sendError) {
    DBusMessage* message = nullptr;
    if (dbus_validate_path(dbus_interface_path.c_str(), nullptr))
        message = dbus_message_new_method_call(kService, dbus_interface_path.c_str(),
                                               "org.freedesktop.DBus.Properties", "Get");
    if (!message) {
        syslog(LOG_ERR, "%s", formationError);
        return nullptr;
    }
    const char* interface = kInterface;
    // Properties.Get expects the interface name first and the property name second.
    if (!dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                  DBUS_TYPE_INVALID)) {
        syslog(LOG_ERR, "%s", appendError);
        dbus_message_unref(message);
        return nullptr;
    }
    DBusMessage* reply = call(bus, message, sendError, true);
    dbus_message_unref(message);
    return reply;
}

}  // namespace

bool nw_dbus_is_scan_in_progress(NwDbusConnections& bus) {
    syslog(LOG_DEBUG, "nw_dbus_is_scan_in_progress");
    DBusMessage* reply = getInterfaceProperty(bus, "Scanning", "Scanning State formation Failed",
                                              "Scanning State Append Failed", "Scanning State (%s:%s)");
    // A failed read looks the same to the caller as no scan running.
    if (!reply) return false;
    bool scanning = false;
    DBusMessageIter iter, variant;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        syslog(LOG_ERR, "dbus_handler_scan[dbus]: privacy must be an variant");
    } else {
        // Get wraps the value in a variant, so a second iterator has to step inside before the
        // real type can be checked.
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) {
            syslog(LOG_ERR, "dbus_handler_scan[dbus]: privacy must be an integer");
        } else {
            // libdbus writes a boolean as a 32-bit dbus_bool_t; reading straight into a one-byte
            // bool would overwrite its neighbours.
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            scanning = value != FALSE;
        }
    }
    dbus_message_unref(reply);
    syslog(LOG_DEBUG, "scanState  %d", scanning ? 1 : 0);
    return scanning;
}

std::string nw_dbus_get_state(NwDbusConnections& bus) {
    DBusMessage* reply =
        getInterfaceProperty(bus, "State", "State formation Failed", "State Append Failed", "State (%s:%s)");
    if (!reply) return "";
    std::string state;
    DBusMessageIter iter, variant;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
            const char* value = nullptr;
            dbus_message_iter_get_basic(&variant, &value);
            // Copied because the characters live in the reply, which is released below.
            if (value) state = value;
        }
    }
    // Reached with an empty text for a wrong type as well as for an empty string; a failed call
    // has already returned above.
    if (state.empty()) syslog(LOG_ERR, "State must be a string variant");
    dbus_message_unref(reply);
    return state;
}

int nw_dbus_connect_wifi(NwDbusConnections& bus, ConnInfo_t& info) {
    dbus_network_path.clear();
    const qo::RunResult disconnect = qo::run({"wpa_cli", "-iwlan0", "disconnect"});
    // Only a negative status is logged, and even then the network is still added.
    if (disconnect.status < 0) syslog(LOG_DEBUG, "system command for disconnect failed %d", disconnect.status);

    DBusMessage* message = interfaceCall(kInterface, "AddNetwork");
    if (!message) {
        syslog(LOG_ERR, "AddNetwork Message formation Failed");
        return 0;
    }
    bool failed = false;
    // Notes the failure without leaving the function: the later steps still run and the request is
    // still sent, but the flag makes the result 0 and leaves both stored paths unset by this call.
    auto fail = [&failed](const char* text) {
        syslog(LOG_ERR, "%s", text);
        failed = true;
    };
    // The record's texts are copied into buffers of 100 bytes, as the request always did.
    char ssid[100];
    char passphrase[100];
    // The record's fields hold at most 79 characters and a terminator, so nothing is cut here.
    std::snprintf(ssid, sizeof ssid, "%s", info.ssid);
    std::snprintf(passphrase, sizeof passphrase, "%s", info.passphrase);

    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    const bool open = dbus_dict_open_write(&iter, &dict) != 0;
    if (!open) fail("AddNetwork Message Open Container Failed");
    // The dictionary iterator is usable only after a successful open, so every entry is skipped
    // otherwise.
    if (open) {
        if (!dbus_dict_append_string(&dict, "ssid", ssid)) fail("AddNetwork dict append Container Failed");
        const size_t length = std::strlen(passphrase);
        switch (info.security) {
        case 2:
        case 4:
            // A WPA passphrase has 8 to 63 characters, so 64 can only be the key itself in hex:
            // two digits a byte give 32 bytes, sent as a byte array. Any other length goes out as
            // text, for wpa_supplicant to derive the key from.
            if (length == 64) {
                unsigned char psk[33];
                const int status = hexStrToStrlen(psk, passphrase, length);
                // All 32 bytes go out, 0x00 bytes included: the decoded key is not a text.
                const size_t decoded = status ? 32 : std::strlen(reinterpret_cast<char*>(psk));
                syslog(LOG_DEBUG, "hexstatus %d length %d ", status, (int)decoded);
                if (!dbus_add_dict_entry_byte_array(&dict, "psk", psk, decoded))
                    fail("AddNetwork psk dict psk byte array Failed");
            } else if (!dbus_dict_append_string(&dict, "psk", passphrase)) {
                fail("AddNetwork dict append psk Failed");
            }
            break;
        case 3:
        case 5:
            if (!dbus_dict_append_string(&dict, "psk", passphrase)) fail("AddNetwork dict append psk Failed");
            break;
        case 1: {
            unsigned char key[14];
            size_t keyLength = 0;
            // WEP keys have 5 or 13 bytes. In hex that is 10 or 26 digits, so 26 / 2 = 13 bytes; 5
            // or 13 characters are taken as the bytes themselves. With any other length, say 8,
            // keyLength stays 0 and the request counts as failed.
            if (length == 10 || length == 26) {
                hexStrToStrlen(key, passphrase, length);
                keyLength = length / 2;
            } else if (length == 5 || length == 13) {
                syslog(LOG_DEBUG, "WEP is 5/13 means its ascii");
                std::memcpy(key, passphrase, length);
                keyLength = length;
            }
            if (keyLength == 0 || !dbus_add_dict_entry_byte_array(&dict, "wep_key0", key, keyLength))
                fail("AddNetwork wep dict append byte array Failed");
            break;
        }
        // Security 0, and any value outside 1 to 5, adds no key entry.
        default:
            break;
        }
        if (!dbus_dict_append_string(&dict, "key_mgmt", EnumToString(info.security)))
            fail("AddNetwork dict append key_mgmt Failed");
        if (!dbus_dict_append_string(&dict, "auth_alg", "OPEN")) fail("AddNetwork dict append Container Failed");
        // With scan_ssid set, wpa_supplicant probes for this name directly, which is what finds an
        // access point that hides its SSID.
        if (!dbus_dict_append_int32(&dict, "scan_ssid", 1)) fail("AddNetwork dict append Container Failed");
        if (!dbus_dict_close_write(&iter, &dict)) fail("AddNetwork Message close Container Failed");
    }
    // This format has a single placeholder, so the error's name must be left out.
    DBusMessage* reply = call(bus, message, "AddNetwork reply Failed (%s)", false);
    dbus_message_unref(message);
    if (!reply) return 0;
    int result = 0;
    if (!failed) {
        DBusError error;
        dbus_error_init(&error);
        const char* path = nullptr;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
            dbus_network_path = path;
            // The record's copy is cut at 254 characters; selecting uses the full path kept in
            // this file.
            setField(info.networkPath, dbus_network_path);
            result = 1;
        } else {
            syslog(LOG_ERR, "AddNetwork get args Error %s: %s\n", error.name, error.message);
            dbus_error_free(&error);
        }
    }
    dbus_message_unref(reply);
    return result;
}

void nw_dbus_select_wifi(NwDbusConnections& bus) {
    syslog(LOG_DEBUG, "dbus_network_path %s", dbus_network_path.c_str());
    // An empty path means the last connect failed or none was made, so there is nothing to name in
    // the request.
    if (dbus_network_path.empty()) {
        syslog(LOG_ERR, "Network path is empty");
        return;
    }
    DBusMessage* message = interfaceCall(kInterface, "SelectNetwork");
    if (!message) {
        syslog(LOG_ERR, "SelectNetwork Message formation Failed");
        return;
    }
    const char* path = dbus_network_path.c_str();
    // Sent with the object path type, since D-Bus does not accept a plain string in its place.
    if (!dbus_message_append_args(message, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        syslog(LOG_ERR, "SelectNetwork Message Append Failed");
        dbus_message_unref(message);
        return;
    }
    DBusMessage* reply = call(bus, message, "Error %s: %s\n", true);
    dbus_message_unref(message);
    // The reply only acknowledges the selection; the progress of the association is read with
    // nw_dbus_get_state.
    if (reply) dbus_message_unref(reply);
}

void nw_dbus_disconnect(NwDbusConnections& bus) {
    // Leaves the stored network path in place, so a later select would name the same network
    // again.
    DBusMessage* message = interfaceCall(kInterface, "Disconnect");
    if (!message) {
        syslog(LOG_ERR, "Disconnect Network Message formation Failed");
        return;
    }
    DBusMessage* reply = call(bus, message, "Disconnect Network Error %s: %s", true);
    dbus_message_unref(message);
    if (reply) dbus_message_unref(reply);
}
