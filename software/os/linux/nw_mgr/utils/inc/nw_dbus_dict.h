// The string-to-variant dictionaries (a{sv}) that wpa_supplicant's methods take, built with
// libdbus, and the decoding of hexadecimal keys. libdbus ends the process on a string that is
// not UTF-8 or a malformed object path, so these functions check what they append first and
// refuse it (result 0) instead.
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <string>

// Each appends one "{sv}" entry to an open dictionary: 1 on success, 0 when a step fails.
int dbus_add_dict_entry_basic(DBusMessageIter* iter, const char* key, int type, const void* value);
int dbus_add_dict_entry_byte_array(DBusMessageIter* iter, const char* key, const unsigned char* bytes, size_t length);
int dbus_dict_append_string(DBusMessageIter* iter, const char* key, const char* value);
int dbus_dict_append_int32(DBusMessageIter* iter, const char* key, int32_t value);
int dbus_dict_append_bool(DBusMessageIter* iter, const char* key, bool value);
int dbus_dict_append_object(DBusMessageIter* iter, const char* key, const char* path);
// Open and close the dictionary container; 0 when either iterator is null or libdbus fails.
int dbus_dict_open_write(DBusMessageIter* iter, DBusMessageIter* dictIter);
int dbus_dict_close_write(DBusMessageIter* iter, DBusMessageIter* dictIter);

// Decodes `length` hexadecimal characters into length/2 bytes at out, followed by a 0 byte.
// 1 on success; 0 for an odd length or a character that is not hexadecimal (out then holds
// the bytes decoded so far and a 0). out must hold length/2 + 1 bytes.
int hexStrToStrlen(unsigned char* out, const char* hex, size_t length);

// The key management of a security value: "NONE", "WPA-PSK", "WPA-EAP" or "WPA-NONE".
const char* EnumToString(int security);
