// Decoded frames of any type and length into the bus bridge's dispatch, on the in-process
// bridge of the bridge tests: its broker client records, its frames to the boards are taken
// where they would enter the link. The first byte's low bit starts the bridge in operation
// with two ports, so the polling handlers see the frames too; its bit 1 adds the units of
// both boards, the EXV type and an active alarm, so the unit-data handlers find what they
// look for; then each frame is a type, a sequence, a payload length (1..250) and that many
// bytes.
#include <cstdint>
#include <cstdlib>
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
    if (data[0] & 2) {
        rig.document("{\"system\":{\"parameters\":[{\"id\":53,\"parameter\":{\"value\":\"0\"}}],"
                     "\"alarms\":{\"active\":[{\"id\":0,\"alert\":{\"code\":6,\"equipmentAddress\":1,"
                     "\"equipmentId\":1,\"isStillActive\":true}}],"
                     "\"devices\":[{\"id\":0,\"equipmentAddress\":1,\"meta\":{\"numActiveAlerts\":1}}]}}}");
        rig.document("{\"devices\":[{\"id\":0,\"device\":{\"deviceAddress\":\"1\"}},"
                     "{\"id\":1,\"device\":{\"deviceAddress\":\"2\"}}]}");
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
