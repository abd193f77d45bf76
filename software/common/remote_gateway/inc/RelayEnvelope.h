// Adds a JSON text to an envelope under a name when it is an object or an array; anything
// else (no JSON at all, an empty text) is left out.
#pragma once

#include "qo_json.h"

#include <string>

void RelayEnvelopeAddJson(JSONNODE* envelope, const char* name, const std::string& text);
// The envelope as unformatted text, and released.
std::string RelayEnvelopeText(JSONNODE* envelope);
