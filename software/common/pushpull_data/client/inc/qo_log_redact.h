// Log lines never carry secrets: every value under one of the secret keys (pin, password,
// passphrase, the tokens of serverAssigned, regPin, moqToken), at any depth, is replaced by
// "******" before a request or a published text is logged. A request envelope's "buffer" is
// redacted as the document it carries. Text that is no JSON is cut before the first secret's
// key. The broker and every program log through these. The same secrets never leave the
// web gateway: what it hands a web client has them taken out (dropSecrets, withoutSecrets),
// so one list of secrets serves the log lines and the web clients alike, and the boards'
// transaction logs show the secret parameter's values masked (secretParameter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qo_json.h"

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

// Takes every secret member (the keys above at any depth, the secret parameter's old and new
// values) out of the parsed document, and out of the documents its "buffer" texts carry.
// True when anything went.
bool dropSecrets(JSONNODE* node);

// The text without its secrets: a JSON document as dropSecrets leaves it (written compact),
// any other text cut before the first secret's key; unchanged when it holds none.
std::string withoutSecrets(const std::string& text);

// Whether the parameter of this id is the secret one: its old and new values are never
// written where others read them (a board log's row shows them masked).
bool secretParameter(unsigned parameterId);

}  // namespace qo_redact
