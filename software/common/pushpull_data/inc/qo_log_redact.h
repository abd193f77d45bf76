// Log lines never carry secrets: every value under one of the secret keys (pin, password,
// passphrase, the tokens of serverAssigned, regPin, moqToken), at any depth, is replaced by
// "******" before a request or a published text is logged. A request envelope's "buffer" is
// redacted as the document it carries. Text that is no JSON is cut before the first secret's
// key. The broker and every program log through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qo_redact {

// What a secret's value shows in a log line.
extern const char* const kMask;

// Whether the text may carry a secret: one of the keys, or a \u escape that could spell one.
bool mayHoldSecret(std::string_view text);

// The text as it may be logged.
std::string forLog(const std::string& text);

// The text as a line of that level may show it: redacted when the line gets past the log
// mask, empty when the line is dropped anyway (nothing is then scanned or copied).
std::string forLog(int level, const std::string& text);

// The same for a NUL-terminated text of `length` bytes, copied only when it needs redacting:
// the text itself, or the redacted copy held in `storage`.
const char* forLog(const char* text, size_t length, std::string& storage);

}  // namespace qo_redact
