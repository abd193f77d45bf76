/*
 * Sets a real bridge and its two link sides between a recording broker and a list of captured
 * frames, so that a test sees what the bridge would send. Input enters through inject() for board
 * frames and document() for broker messages; output gathers in broker_.calls and sent_. answer()
 * closes the loop by handing back the tags that tagged gets left in broker_.unanswered. build()
 * wires the parts together, and reset() takes them down and wires them again for another run.
 */
#include "bridge_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "jekbus_task.h"
#include "p2p_codec.h"
#include "qo_process_api.h"
#include "qo_settings.h"

namespace bridgetest {

std::vector<std::string> RecordingBroker::publishes() const {
    std::vector<std::string> result;
    for (const std::string& call : calls)
        if (call.compare(0, 8, "publish ") == 0) result.push_back(call.substr(8));
    return result;
}

// The size is measured on a real publish envelope, not on the document alone, since escaping makes
// the text grow. With a limit of 200, an envelope size of 199 fits and 200 does not, because of
// the added NUL.
bool RecordingBroker::fits(const std::string& document) {
    if (limit == 0) return true;
    QoProcessApi envelope;
    envelope.setfunction("publish");
    envelope.setBuff(document);
    envelope.setcomp_id(QO_CMPID_JEKBUS);
    envelope.toJSON();
    return envelope.getJsonStringSize() + 1 <= limit;
}

int RecordingBroker::count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
}

// Byte 5 gives "05", so each byte takes two digits and the text can be compared with a literal.
std::string SentFrame::payloadHex() const {
    std::string hex;
    char two[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[(size_t)(P2P_HEADER + i)]);
        hex += two;
    }
    return hex;
}

// An odd last digit is dropped: "0a1" gives the single byte 0x0a. A pair that does not start as
// hex makes std::stoul throw.
std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool runLoopUntil(QoLoopTimers& timers, const std::function<bool()>& condition, long boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        // Tested before the clock, so a condition met by the last turn still counts after the
        // bound has passed, and a bound of 0 still gets one check.
        if (condition()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Nothing else arms a timer meanwhile: the wait is exact, as the loop's is.
        std::this_thread::sleep_for(std::chrono::milliseconds(timers.waitMs(left.count())));
        timers.runDue();
    }
}

BridgeFixture::BridgeFixture() { build(); }

void BridgeFixture::build() {
    // No port under the temporary root: the link sides open nothing and send nothing.
    tx_.reset(new p2p_if_tx(root_.path() + "/dev/none"));
    rx_.reset(new p2p_if_rx(tx_.get(), root_.path() + "/dev/none"));
    bridge_.reset(new JEKBUS(&broker_, tx_.get(), rx_.get()));
    // The sink copies the whole frame, so tests can read it after the call. It holds this
    // fixture's address.
    bridge_->frameWriter().frameSink = [this](int length, p2p_frame_ptr frame) {
        SentFrame sent{length, std::vector<uint8_t>(frame->bytes(), frame->bytes() + P2P_MAX_FRAME)};
        sent_.push_back(sent);
        return 0;
    };
}

void BridgeFixture::reset() {
    // Taken down in the reverse order of build(), as the bridge holds pointers to both sides and
    // rx_ was given tx_. The broker's limit is not touched and carries over to the next run.
    bridge_.reset();
    rx_.reset();
    tx_.reset();
    // Swapped out rather than cleared, so that a run frees all it allocated.
    std::vector<std::string>().swap(broker_.calls);
    std::vector<std::string>().swap(broker_.unanswered);
    std::vector<SentFrame>().swap(sent_);
    root_.clear();
    build();
}

BridgeFixture::~BridgeFixture() = default;

void BridgeFixture::inject(int type, int sequence, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(P2P_HEADER + payload.size());
    frame[0] = (uint8_t)type;
    frame[1] = (uint8_t)(p2p_control(sequence, P2P_KIND_DATA) | P2P_CTRL_WRITTEN);
    // The checksum covers the payload alone and goes in low byte first.
    const uint16_t crc = calc_CRC16(payload.data(), payload.size());
    frame[2] = (uint8_t)(crc & 0xFF);
    frame[3] = (uint8_t)(crc >> 8);
    std::memcpy(frame.data() + P2P_HEADER, payload.data(), payload.size());
    rx_->handle(frame.data(), (int)frame.size());
}

void BridgeFixture::document(const std::string& json) {
    // The first system document stands for the answer to the bridge's own get of /system:
    // any other one before it is a fragment, which the bridge takes for no copy.
    const bool first = json.compare(0, 10, "{\"system\":") == 0 && !bridge_->heldTree().hasSystemCopy();
    const std::string text = first ? std::string("sender_id:") + JEKBUS::kSystemTag + ";" + json : json;
    qo_jekbus_handle_message(bridge_.get(), text.c_str(), (long)text.size() + 1);
}

int BridgeFixture::answer(const std::string& tree) {
    // The list is emptied before the first answer, because handling an answer may add new tagged
    // gets. Those wait for the next call and are not in the count.
    const std::vector<std::string> tags = std::move(broker_.unanswered);
    broker_.unanswered.clear();
    for (const std::string& tag : tags) document("sender_id:" + tag + ";" + tree);
    return (int)tags.size();
}

int BridgeFixture::runTimers() { return bridge_->loopTimers().runDue(); }

bool BridgeFixture::runTimersUntil(const std::function<bool()>& condition, long boundMs) {
    return runLoopUntil(bridge_->loopTimers(), condition, boundMs);
}

void BridgeFixture::operating(const std::string& portsJson, int boards, bool recordsIn) {
    // portsJson is pasted in as it stands, so it must be a complete JSON value, such as [] for no
    // ports.
    document("{\"system\":{\"status\":{\"state\":\"OPERATION\"},\"parameters\":[],\"ports\":" + portsJson + "}}");
    bridge_->setEvConfigSeen(true);
    bridge_->setBoardCount((uint8_t)boards);
    if (!recordsIn) return;
    bridge_->dataChecker().configMapReceived();
    bridge_->dataChecker().globalReceived();
    bridge_->dataChecker().protectedReceived();
}

}  // namespace bridgetest
