#include "wg_refusal_tally.h"

void WgRefusalTally::refused(const std::string& address) {
    // The peer text is the server's own dotted address; anything else is not written.
    const bool dotted = !address.empty() && address.find_first_not_of("0123456789.") == std::string::npos;
    tally_.count(std::string("requests refused from ") + (dotted ? address : "unknown address"));
}
