// Which Host header values the gateway serves: an address literal (IPv4, or IPv6 in
// brackets), localhost, the controller's own host name (alone or under ".local") and the
// names of QO_HTTP_HOSTS, each with or without a port. Anything else is a name the
// controller does not know itself by, as a page that rebinds a name of its own to the
// controller's address would send. A request without the header (HTTP/1.0) is served.
#pragma once

#include <string>
#include <vector>

bool wg_host_allowed(const std::string& host, const std::string& ownName, const std::vector<std::string>& names);
