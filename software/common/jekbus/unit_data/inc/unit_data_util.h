// Small helpers the unit-data handlers share: little-endian fields of a received frame, the
// decimal board address of a data-tree text, and publishing a system fragment.
#pragma once

#include <cstdint>
#include <string>

class JekbusBroker;
class QoSystem;
class QoDevices;
class QoDevice;

inline uint16_t unit_le16(const uint8_t* at) { return (uint16_t)(at[0] | (at[1] << 8)); }
inline uint32_t unit_le32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

// A whole decimal number (at most nine digits), its low 8 bits into *address.
bool unit_decimal_low8(const std::string& text, uint8_t* address);

// A devices entry with a device, its deviceAddress text and its id; false when one is missing.
bool unit_device_entry(const QoDevices* entry, QoDevice** device, std::string* address, int* id);

// Writes the fragment, logs it with `format` (one %s) at `level`, publishes it and, with
// `merge`, copies its valid parts into the held system copy.
void unit_publish_system(QoSystem& held, JekbusBroker& broker, const QoSystem& fragment, bool merge, int level,
                         const char* format);
