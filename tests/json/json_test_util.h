// Shared by the JSON layer's tests: trees released at scope end, texts taken from the layer.
#pragma once

#include <memory>
#include <string>

#include "qo_json.h"

namespace jsontest {

struct TreeDeleter {
    void operator()(JSONNODE* n) const { json_delete(n); }
};
using Tree = std::unique_ptr<JSONNODE, TreeDeleter>;

// Takes a text from the layer, releases it, and gives it as a string ("<null>" for null).
inline std::string take(json_char* text) {
    if (!text) return "<null>";
    std::string s(text);
    json_free(text);
    return s;
}

}  // namespace jsontest
