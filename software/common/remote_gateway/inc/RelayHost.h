// Relay and ping addresses come from the data tree, which web clients may write, and go into
// the "Host" header: only a bare host name or dotted address is taken.
#pragma once

#include <string>

// True for a host name (letters, digits, "-" and "." in labels of 1 to 63 characters, at
// most 253 in all) or a dotted IPv4 address; false for anything with blanks, control bytes,
// a scheme, a port, a path or a query.
bool RelayHostValid(const std::string& host);
