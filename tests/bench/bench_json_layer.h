// The JSON layer's plain parse and write of a text, measured the same way wherever it is
// the baseline or the subject of a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "qo_json.h"

namespace qobench {

inline void parseWithJsonLayer(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        JSONNODE* tree = json_parse(text.c_str());
        if (!tree) state.SkipWithError("document refused");
        json_delete(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Writes the parsed text formatted, as the programs write their documents.
inline void writeWithJsonLayer(benchmark::State& state, const std::string& text) {
    JSONNODE* tree = json_parse(text.c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        json_char* out = json_write_formatted(tree);
        bytes = std::char_traits<char>::length(out);
        json_free(out);
    }
    json_delete(tree);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace qobench
