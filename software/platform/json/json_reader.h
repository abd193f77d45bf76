// Reading JSON text into the node tree with RapidJSON's event reader.
#pragma once

#include <cstddef>

#include "json_node.h"

namespace qo_json {

// A new tree, or null when the text is malformed or nested deeper than JSON_MAX_DEPTH.
// With `terminated` the text ends at its first NUL byte and `len` is not used; otherwise
// it is exactly `len` bytes and must hold no NUL byte.
JsonNode* parseTree(const char* text, size_t len, bool terminated);
// Whether parseTree would give a tree (without building one).
bool validText(const char* text, size_t len, bool terminated);

}  // namespace qo_json
