// A unit's short name as the boards show it: the name's first, second-to-last and last
// characters. A name too short to have one of them gets a space in its place.
#pragma once

#include <cstdint>
#include <string>

void unit_short_name(const std::string& name, uint8_t out[3]);
