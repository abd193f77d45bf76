/*
 * Builds the a{sv} argument of a D-Bus call entry by entry, and turns hexadecimal text into bytes.
 * A caller opens the dictionary with dbus_dict_open_write, appends to the iterator which that call
 * filled in, and closes it before writing through the outer iterator again. The string, integer,
 * boolean and object appenders go through dbus_add_dict_entry_basic, which nests key and variant
 * in one entry; byte arrays need one more container level and have their own function.
 * hexStrToStrlen and EnumToString work without a message.
 */
#include "nw_dbus_dict.h"

namespace {

// For strings and paths libdbus takes the address of a char pointer, so value is read as a pointer
// to a pointer. The inner pointer must not be null; the typed appenders check that before they
// come here.
bool appendable(int type, const void* value) {
    if (type == DBUS_TYPE_STRING) return dbus_validate_utf8(*static_cast<const char* const*>(value), nullptr);
    if (type == DBUS_TYPE_OBJECT_PATH) return dbus_validate_path(*static_cast<const char* const*>(value), nullptr);
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int dbus_add_dict_entry_basic(DBusMessageIter* iter, const char* key, int type, const void* value) {
    // Every refusal comes before the first container opens, so a refused entry leaves the
    // dictionary as it was.
    if (!key || !iter || !value || !dbus_validate_utf8(key, nullptr) || !appendable(type, value)) return 0;
    // The type codes are characters, so a basic type's signature is that one character and a
    // terminator: "s" for a string, "i" for an int32.
    const char signature[2] = {(char)type, 0};
    DBusMessageIter entry, variant;
    if (!dbus_message_iter_open_container(iter, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return 0;
    if (!dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant)) {
        // Open containers are abandoned from the inside out. The message is then incomplete and no
        // longer fit to send, so a caller that gets 0 here has to drop it.
        dbus_message_iter_abandon_container(iter, &entry);
        return 0;
    }
    if (!dbus_message_iter_append_basic(&variant, type, value)) {
        dbus_message_iter_abandon_container(&entry, &variant);
        dbus_message_iter_abandon_container(iter, &entry);
        return 0;
    }
    if (!dbus_message_iter_close_container(&entry, &variant)) return 0;
    return dbus_message_iter_close_container(iter, &entry) ? 1 : 0;
}

int dbus_add_dict_entry_byte_array(DBusMessageIter* iter, const char* key, const unsigned char* bytes,
                                   size_t length) {
    // Null bytes are accepted with length 0, which appends an empty array.
    if (!iter || !key || (!bytes && length > 0) || !dbus_validate_utf8(key, nullptr)) return 0;
    DBusMessageIter entry, variant, array;
    if (!dbus_message_iter_open_container(iter, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return 0;
    if (!dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant)) {
        dbus_message_iter_abandon_container(iter, &entry);
        return 0;
    }
    if (!dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array)) {
        dbus_message_iter_abandon_container(&entry, &variant);
        dbus_message_iter_abandon_container(iter, &entry);
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!dbus_message_iter_append_basic(&array, DBUS_TYPE_BYTE, &bytes[i])) {
            dbus_message_iter_abandon_container(&variant, &array);
            dbus_message_iter_abandon_container(&entry, &variant);
            dbus_message_iter_abandon_container(iter, &entry);
            return 0;
        }
    }
    if (!dbus_message_iter_close_container(&variant, &array)) return 0;
    if (!dbus_message_iter_close_container(&entry, &variant)) return 0;
    return dbus_message_iter_close_container(iter, &entry) ? 1 : 0;
}

int dbus_dict_append_string(DBusMessageIter* iter, const char* key, const char* value) {
    // The null check has to happen here: what goes on is the address of value, which is never null
    // itself.
    if (!value || !key) return 0;
    return dbus_add_dict_entry_basic(iter, key, DBUS_TYPE_STRING, &value);
}

int dbus_dict_append_int32(DBusMessageIter* iter, const char* key, int32_t value) {
    if (!key) return 0;
    const dbus_int32_t number = value;
    return dbus_add_dict_entry_basic(iter, key, DBUS_TYPE_INT32, &number);
}

int dbus_dict_append_bool(DBusMessageIter* iter, const char* key, bool value) {
    if (!key) return 0;
    // libdbus reads a four-byte dbus_bool_t through the pointer, so the one-byte C++ bool is
    // widened first.
    const dbus_bool_t flag = value ? TRUE : FALSE;
    return dbus_add_dict_entry_basic(iter, key, DBUS_TYPE_BOOLEAN, &flag);
}

int dbus_dict_append_object(DBusMessageIter* iter, const char* key, const char* path) {
    if (!key || !path) return 0;
    return dbus_add_dict_entry_basic(iter, key, DBUS_TYPE_OBJECT_PATH, &path);
}

int dbus_dict_open_write(DBusMessageIter* iter, DBusMessageIter* dictIter) {
    if (!iter || !dictIter) return 0;
    return dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "{sv}", dictIter) ? 1 : 0;
}

int dbus_dict_close_write(DBusMessageIter* iter, DBusMessageIter* dictIter) {
    if (!iter || !dictIter) return 0;
    return dbus_message_iter_close_container(iter, dictIter) ? 1 : 0;
}

int hexStrToStrlen(unsigned char* out, const char* hex, size_t length) {
    size_t written = 0;
    int result = length % 2 == 0 ? 1 : 0;
    if (result) {
        for (size_t i = 0; i < length; i += 2) {
            const int high = hexValue(hex[i]);
            const int low = hexValue(hex[i + 1]);
            if (high < 0 || low < 0) {
                result = 0;
                break;
            }
            // The first character gives the upper four bits: "4a" has high 4 and low 10, so 4 * 16
            // + 10 = 74 is stored.
            out[written++] = (unsigned char)(high << 4 | low);
        }
    }
    // Reached on failure too: an odd length writes just this 0, at out[0].
    out[written] = 0;
    return result;
}

const char* EnumToString(int security) {
    switch (security) {
    case 0:  // Open
    case 1:  // WEP
        return "NONE";
    case 2:  // WPA-Personal
    case 4:  // WPA2-Personal
        return "WPA-PSK";
    case 3:  // WPA-Enterprise
    case 5:  // WPA2-Enterprise
        return "WPA-EAP";
    default:
        return "WPA-NONE";
    }
}
