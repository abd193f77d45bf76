/*
 * Decides whether the host a request names may be served. A port is checked and cut off first,
 * then the rest must be a literal IP address, localhost, the machine's own name (also with
 * ".local") or a listed name.
 */
#include "wg_host_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace {

bool digitsOnly(const std::string& text) {
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
}

// An empty b matches nothing, so an unset name cannot match the empty name left of ":80".
bool sameName(const std::string& a, const std::string& b) { return !b.empty() && strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool wg_host_allowed(const std::string& host, const std::string& ownName, const std::vector<std::string>& names) {
    if (host.empty()) return true;
    std::string name = host;
    if (name[0] == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = name.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !digitsOnly(rest.substr(1)))) return false;
        in6_addr six{};
        // For "[::1]:80" close is 4, so the three characters "::1" are parsed.
        return inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), &six) == 1;
    }
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // An IPv6 address without brackets ends here: "::1" is cut at its first colon, and ":1" is
        // no port.
        if (!digitsOnly(name.substr(colon + 1))) return false;
        name.erase(colon);
    }
    in_addr four{};
    if (inet_pton(AF_INET, name.c_str(), &four) == 1) return true;
    if (sameName(name, "localhost") || sameName(name, ownName) || sameName(name, ownName + ".local")) return true;
    for (const std::string& known : names)
        if (sameName(name, known)) return true;
    return false;
}
