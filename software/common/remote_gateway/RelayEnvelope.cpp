/*
 * Builds a JSON envelope by parsing ready-made texts and hanging the objects and arrays among them
 * in as named children, then writes it out as one string.
 */
#include "RelayEnvelope.h"

void RelayEnvelopeAddJson(JSONNODE* envelope, const char* name, const std::string& text) {
    if (text.empty()) return;
    JSONNODE* parsed = json_parse_n(text.data(), text.size());
    if (parsed == nullptr) return;
    const int kind = json_type(parsed);
    if (kind != JSON_NODE && kind != JSON_ARRAY) {
        json_delete(parsed);
        return;
    }
    json_set_name(parsed, name);
    json_push_back(envelope, parsed);
}

std::string RelayEnvelopeText(JSONNODE* envelope) {
    json_char* written = json_write(envelope);
    std::string text = written != nullptr ? written : "";
    json_free(written);
    // The envelope is used up here: callers must neither touch nor delete it afterwards.
    json_delete(envelope);
    return text;
}
