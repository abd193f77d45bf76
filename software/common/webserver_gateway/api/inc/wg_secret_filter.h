// What a web client may read: the PINs of privateNode and the access points' passwords are
// taken out of every message a Retrieve hands over, get replies and notifications alike.
#pragma once

#include <string>

// The message without privateNode (at any depth) and without the "password" of any
// apDetails object; a text that is no JSON comes back unchanged. True when anything went.
bool wg_strip_secrets(std::string& message);
