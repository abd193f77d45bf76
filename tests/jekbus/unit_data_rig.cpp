/*
 * Counts what the broker has recorded before a frame or document goes in and returns just the
 * publishes added after it, so each call sees its own output. The parse helpers build a data
 * object from a text and delete the JSON tree before returning it.
 */
#include "unit_data_rig.h"

#include "qo_json.h"

namespace unitdata {

std::vector<std::string> Rig::frame(int type, const std::vector<uint8_t>& payload) {
    const size_t before = broker().publishes().size();
    // Masking keeps the sequence in 0 to 3: after 3 comes 0 again.
    inject(type, sequence_++ & 3, payload);
    bridge().periodic_poll_recv_data();
    const std::vector<std::string> all = broker().publishes();
    return std::vector<std::string>(all.begin() + (long)before, all.end());
}

std::vector<std::string> Rig::doc(const std::string& json) {
    const size_t before = broker().publishes().size();
    document(json);
    const std::vector<std::string> all = broker().publishes();
    return std::vector<std::string>(all.begin() + (long)before, all.end());
}

QoSystem systemOf(const std::string& text) {
    JSONNODE* root = json_parse(text.c_str());
    QoSystem system(root, "system");
    json_delete(root);
    return system;
}

QoDevicesWrapper devicesOf(const std::string& text) {
    JSONNODE* root = json_parse(text.c_str());
    QoDevicesWrapper devices(root, "devices");
    json_delete(root);
    return devices;
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // 0x01020304 is stored as 04 03 02 01. The vector must already hold at + 4 bytes.
    for (int i = 0; i < 4; ++i) bytes[at + (size_t)i] = (uint8_t)(value >> (8 * i));
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = (uint8_t)value;
    bytes[at + 1] = (uint8_t)(value >> 8);
}

}  // namespace unitdata
