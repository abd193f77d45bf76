/*
 * Packs a name into three bytes, first character plus last two: "A" gives "A A".
 */
#include "unit_short_name.h"

void unit_short_name(const std::string& name, uint8_t out[3]) {
    const size_t n = name.size();
    out[0] = n >= 1 ? (uint8_t)name[0] : (uint8_t)' ';
    out[1] = n >= 2 ? (uint8_t)name[n - 2] : (uint8_t)' ';
    out[2] = n >= 1 ? (uint8_t)name[n - 1] : (uint8_t)' ';
}
