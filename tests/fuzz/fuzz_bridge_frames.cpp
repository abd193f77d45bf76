// Decoded frames of any type and length into the bus bridge's dispatch, on the in-process
// bridge of the bridge tests: its broker client records, its frames to the boards are taken
// where they would enter the link. The first byte's low bit starts the bridge in operation
// with two ports, so the polling handlers see the frames too; then each frame is a type, a
// sequence, a payload length (1..250) and that many bytes. Bit 1 of the first byte readies
// the boards' CSV logs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bridge_fixture.h"
#include "p2p_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bridgetest::BridgeFixture rig;
    if (data[0] & 1)
        rig.operating("[{\"id\":0,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
                      "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}}]",
                      2);
    // Bit 1: the log folders of boards 1 and 2, their devices and a named system with a
    // clock, so frames 7, 8 and 0/16 reach the CSV writers (under the fixture's root).
    if (data[0] & 2) {
        for (const char* kind : {"transaction", "alarm", "operation", "sensors"})
            for (const char* board : {"/jek1", "/jek2"}) {
                std::string path = rig.root();
                for (std::string part : {std::string("/vum"), std::string("/data"), std::string("/logs"),
                                         "/" + std::string(kind), std::string(board)}) {
                    path += part;
                    mkdir(path.c_str(), 0755);
                }
            }
        rig.document("{\"system\":{\"info\":{\"name\":\"S\"},\"clock\":{\"offset\":3600,\"dstOffset\":0}}}");
        rig.document("{\"devices\":[{\"device\":{\"deviceName\":\"U1\",\"deviceAddress\":\"1\"},\"id\":0}]}");
    }
    size_t at = 1;
    while (at + 3 <= size) {
        const int type = data[at];
        const int sequence = data[at + 1];
        const size_t length = 1 + data[at + 2] % P2P_MAX_PAYLOAD;
        at += 3;
        const size_t taken = length < size - at ? length : size - at;
        std::vector<uint8_t> payload(data + at, data + at + taken);
        if (payload.empty()) payload.push_back(0);
        at += taken;
        rig.inject(type, sequence, payload);
        rig.bridge().periodic_poll_recv_data();
    }
    for (const bridgetest::SentFrame& frame : rig.sent())
        if (frame.length < 0 || frame.length > P2P_MAX_PAYLOAD) std::abort();
    return 0;
}
