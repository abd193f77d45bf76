// A bridge in the test's process: its broker client only records what it would send, its
// frames to the boards are taken where they would enter the link, and received frames are
// injected through the link's receive side. The test's thread is the bridge's main thread:
// the bridge's timers tick only when the test runs them (runTimers, runTimersUntil), as the
// main loop does between two messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JEKBUS.h"
#include "jekbus_broker.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "qo_test_support.h"

namespace bridgetest {

struct RecordingBroker : JekbusBroker {
    // "publish <doc>", "get <path>", "get <path> tag=<tag>", "subscribe <path> <0|1>"
    std::vector<std::string> calls;
    // The tags of the tagged gets not yet answered (BridgeFixture::answer), in order.
    std::vector<std::string> unanswered;
    int publish(const std::string& document) override {
        calls.push_back("publish " + document);
        return 0;
    }
    int get(const std::string& path) override {
        calls.push_back("get " + path);
        return 0;
    }
    int getTagged(const std::string& path, const std::string& tag) override {
        calls.push_back("get " + path + " tag=" + tag);
        unanswered.push_back(tag);
        return 0;
    }
    int subscribe(const std::string& path, bool changeOnly) override {
        calls.push_back("subscribe " + path + (changeOnly ? " 1" : " 0"));
        return 0;
    }
    // The largest envelope a publish may take, its NUL included (0: any), as the client
    // counts it: the document escaped in the envelope's text.
    size_t limit = 0;
    bool fits(const std::string& document) override;
    std::vector<std::string> publishes() const;
    // How many of the calls are exactly this one.
    int count(const std::string& call) const;
};

struct SentFrame {
    int length;
    std::vector<uint8_t> bytes;  // the whole 254-byte frame as built
    int type() const { return bytes[0]; }
    uint8_t control() const { return bytes[1]; }
    std::string payloadHex() const;  // the first `length` payload bytes
};

// QO_TIME_SCALE while it lives, for the bridges made meanwhile (a bridge reads its settings
// when it is made); the settings as they were after.
struct TimeScale {
    explicit TimeScale(int scale) : scale_("QO_TIME_SCALE", std::to_string(scale)) {}

private:
    qotest::ScopedEnv scale_;
};

// A temporary folder that is QO_ROOT while it lives (every fixed path the bridge and its
// parts write lands under it); the root and the settings as they were after.
class TempRoot {
public:
    TempRoot() : root_("QO_ROOT", dir_.path()) {}
    const std::string& path() const { return dir_.path(); }
    // Removes the content; the folder stays the root.
    void clear() { dir_.clear(); }

private:
    qotest::TempDir dir_;
    qotest::ScopedEnv root_;
};

// The turns of a loop with no messages on these timers: waits for the next deadline and runs
// what is due, until the condition holds (checked before each turn) or boundMs passed. False
// on time-out. For a part built alone with timers of its own; the bridge's are runTimersUntil.
bool runLoopUntil(QoLoopTimers& timers, const std::function<bool()>& condition, long boundMs);

class BridgeFixture {
public:
    BridgeFixture();
    ~BridgeFixture();

    // As just constructed, for a fixture that serves many runs: a new bridge and link sides,
    // nothing recorded or sent, the root emptied. The root and the settings stay as they are.
    void reset();

    JEKBUS& bridge() { return *bridge_; }
    // The temporary folder that is QO_ROOT while the fixture lives (the bridge's files).
    const std::string& root() const { return root_.path(); }
    RecordingBroker& broker() { return broker_; }
    std::vector<SentFrame>& sent() { return sent_; }

    // A received frame of this type, sequence and payload, as the receive side takes it.
    void inject(int type, int sequence, const std::vector<uint8_t>& payload);
    // A document from the broker, as the main loop handles it; the first system document as
    // the answer to the bridge's own get of /system (its tag added).
    void document(const std::string& json);
    // Answers every tagged get not yet answered, in order, as the broker does: the tag,
    // then the tree's value given here. The count answered.
    int answer(const std::string& tree);
    // The ticks of the bridge's timers that are due now, run as the main loop runs them: the
    // count run.
    int runTimers();
    // The main loop's turns without messages: waits for the next deadline and runs what is due,
    // until the condition holds (checked before each turn) or boundMs passed. False on time-out.
    bool runTimersUntil(const std::function<bool()>& condition, long boundMs);
    // The system copy in operation with these ports (id, enabled, valid, address), the
    // EV configuration and (unless `recordsIn` is false) the three records of the whole system
    // received, and `boards` boards.
    void operating(const std::string& portsJson, int boards, bool recordsIn = true);

private:
    void build();

    TempRoot root_;  // first made, last gone: the bridge's files land under it
    RecordingBroker broker_;
    std::vector<SentFrame> sent_;
    std::unique_ptr<p2p_if_tx> tx_;
    std::unique_ptr<p2p_if_rx> rx_;
    std::unique_ptr<JEKBUS> bridge_;
};

std::vector<uint8_t> hexBytes(const std::string& hex);

}  // namespace bridgetest
