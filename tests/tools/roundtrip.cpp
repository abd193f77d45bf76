// Reads one JSON text on standard input and writes it back as the JSON layer formats it,
// or says "invalid" on standard error and exits with status 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "qo_json.h"

int main() {
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    JSONNODE* root = json_parse_n(text.data(), text.size());
    if (!root) {
        std::fputs("invalid\n", stderr);
        return 1;
    }
    json_char* out = json_write_formatted(root);
    json_delete(root);
    if (!out) {
        std::fputs("out of memory\n", stderr);
        return 2;
    }
    std::puts(out);
    json_free(out);
    return 0;
}
