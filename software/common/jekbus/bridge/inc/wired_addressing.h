// The wired interface's addressing as the boards set it (the configuration map, the single
// configuration parameters) or the tree's interfaces entry 0 gives it: the mode (1 static,
// 2 DHCP), the mode last seen (a change forgets the static addresses) and the static
// addresses held. The bridge's own, on its main thread.
#pragma once

#include <cstdint>
#include <string>

struct WiredAddressing {
    uint8_t mode = 0;
    uint8_t lastMode = 0;
    std::string ip, mask = "255.255.255.0", router, dns;
};
