// Any bytes from the line: each delimited string through the decoder and the receive side's
// checks, and the same bytes as a protected-data block through updateMembers and back out
// through formPacket. A decoded frame must re-encode and decode to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "p2p_codec.h"
#include "p2p_frame.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "sysPROT_data.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void throughDecoder(const uint8_t* data, size_t size, p2p_if_rx& rx) {
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        const int raw = (int)(i - start);
        uint8_t frame[P2P_MAX_FRAME + 2];
        std::memset(frame, 0, sizeof frame);
        const int length = raw <= 255 ? p2p_cobs_decode(data + start, raw, frame, P2P_MAX_FRAME) : -1;
        if (length >= 0) {
            check(length <= P2P_MAX_FRAME);
            uint8_t stuffed[P2P_MAX_FRAME + 2];
            const int count = p2p_cobs_encode(frame, length, stuffed);
            check(count == length + 2 && stuffed[count - 1] == 0);
            uint8_t again[P2P_MAX_FRAME + 2];
            check(p2p_cobs_decode(stuffed, count - 1, again, P2P_MAX_FRAME) == length);
            check(std::memcmp(again, frame, (size_t)length) == 0);
            rx.handle(frame, length);
        }
        start = i + 1;
    }
    while (std::unique_ptr<p2p_if_msg> message = rx.getData()) check(message->length >= 1 && message->length <= 250);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    p2p_if_tx tx("/dev/null");
    p2p_if_rx rx(&tx, "/dev/null");
    throughDecoder(data, size, rx);

    sysPROT_data record;
    record.updateMembers(data, (int)size);
    check(record.boardCount() >= 0);
    unsigned char out[246];
    int length = 0;
    if (record.formPacket(out, &length, SYSPROT_ALL, (int)sizeof out) == 0) {
        check(length >= 56 && length <= 168 && length % 8 == 0);
        sysPROT_data back;
        check(back.updateMembers(out, length) == 0);
        check(back.boardCount() == record.boardCount());
    }
    return 0;
}
