// Writing the node tree as compact JSON text.
#pragma once

#include <cstddef>

#include "json_node.h"

namespace qo_json {

// Whether a member of an object is left out of the text (json_write_except).
typedef json_bool_t (*LeaveOut)(const JsonNode* member, void* context);

// A new NUL-terminated text (released with free) of the node's value; its own name is not
// written. Members of objects for which `leaveOut` (when given) is true are not written.
// Null when memory ran out.
char* writeTree(const JsonNode* node, LeaveOut leaveOut = nullptr, void* context = nullptr);

// A double as it is written: the shortest text that reads back to the same bits, with ".0"
// on integral values so that it reads back as a double; "null" when not finite.
// `out` needs room for 32 bytes; returns the end of the text (not terminated).
char* formatDouble(double d, char* out);
// An integer's digits; `out` needs room for 21 bytes; returns the end of the text.
char* formatInt(int64_t i, char* out);

}  // namespace qo_json
