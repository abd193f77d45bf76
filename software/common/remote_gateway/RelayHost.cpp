/*
 * Checks a host name or dotted address by form alone: labels of 1 to 63 letters, digits or inner
 * hyphens, 253 characters at most.
 */
#include "RelayHost.h"

#include <cctype>

bool RelayHostValid(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    size_t label = 0;
    char previous = '.';
    for (char ch : host) {
        const unsigned char c = (unsigned char)ch;
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else if (std::isalnum(c) || c == '-') {
            if (label == 0 && c == '-') return false;
            if (++label > 63) return false;
        } else {
            return false;
        }
        previous = ch;
    }
    // No dot follows the last label to trigger its check, so "relay." and "relay-" are refused
    // here.
    return previous != '.' && previous != '-';
}
