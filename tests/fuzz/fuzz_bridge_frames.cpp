// Decoded frames of any type and length into the bus bridge's dispatch, on the in-process
// bridge of the bridge tests: its broker client records, its frames to the boards are taken
// where they would enter the link. The first byte's low bit starts the bridge in operation
// with two ports, so the polling handlers see the frames too; its bit 1 gives the bridge
// held system parameters and units, so the parameter and configuration handlers go past
// their first checks; its bit 2 readies the boards' CSV logs; its bit 3 adds the units of
// both boards, the EXV type and an active alarm, so the unit-data handlers find what they
// look for; then each frame is a type, a sequence, a payload length (1..250) and that many
// bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bridge_fixture.h"
#include "p2p_frame.h"

// The CSV logs and some handlers flush to disk: on a disk that frees blocks at once (ext4
// with discard) the removals and flushes waited for the device. Durability is not what this
// target looks at: the fixture's folder goes to memory (/dev/shm) and fsync and sync return
// at once; the code under test is unchanged.
extern "C" int fsync(int) { return 0; }
extern "C" void sync() {}

namespace {

// One fixture for the process, reset after each input. A fixture made per input set QO_ROOT
// to a new temporary root each time, and the C library never frees an environment string:
// every input allocated more than it freed, so libFuzzer ran it a second time and then a
// whole leak check, on top of a new root and settings per input.
bridgetest::BridgeFixture& fixture() {
    static bridgetest::BridgeFixture rig;
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    struct stat shm {};
    if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) setenv("TMPDIR", "/dev/shm", 1);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bridgetest::BridgeFixture& rig = fixture();
    if (data[0] & 1)
        rig.operating("[{\"id\":0,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},"
                      "{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}}]",
                      2);
    if (data[0] & 2) {
        rig.document("{\"system\":{\"parameters\":["
                     "{\"id\":4,\"parameter\":{\"pid\":1024,\"value\":\"0\"}},"
                     "{\"id\":31,\"parameter\":{\"pid\":1032,\"value\":\"0\"}},"
                     "{\"id\":39,\"parameter\":{\"pid\":1040,\"value\":\"7\"}},"
                     "{\"id\":43,\"parameter\":{\"pid\":1044,\"value\":\"0\"}},"
                     "{\"id\":47,\"parameter\":{\"pid\":1048,\"value\":\"1\"}},"
                     "{\"id\":51,\"parameter\":{\"pid\":1052,\"value\":\"3\"}}],"
                     "\"ports\":[{\"id\":0,\"port\":{\"address\":\"1\"}}]}}");
        rig.document("{\"devices\":[{\"id\":1,\"device\":{\"deviceAddress\":\"1\",\"parameters\":["
                     "{\"id\":0,\"parameter\":{\"pid\":2001,\"value\":\"0\"}}]}}]}");
    }
    // Bit 2: the log folders of boards 1 and 2, their devices and a named system with a
    // clock, so frames 7, 8 and 0/16 reach the CSV writers (under the fixture's root).
    if (data[0] & 4) {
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
    // Bit 3: the units of both boards, the EXV type and an active alarm.
    if (data[0] & 8) {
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
    // The next input starts where a fixture just made starts.
    rig.reset();
    return 0;
}
