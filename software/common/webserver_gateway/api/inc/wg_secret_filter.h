// What a web client may read: nothing of privateNode, and none of the secrets the log lines
// never show either (PINs, passwords, pass phrases, the relay's registration PIN and the
// tokens of serverAssigned: the one list of qo_log_redact). Taken out of every message a
// Retrieve hands over, get replies and notifications alike, at every access level.
#pragma once

#include <string>

// The message without privateNode (at any depth) and without any secret member; a text that
// is no JSON is cut before the first secret's name; the size the broker gives of a node too
// big to send, which counts the secrets, becomes `true`. True when anything went or changed.
bool wg_strip_secrets(std::string& message);
