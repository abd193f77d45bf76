/*
 * Runs a broker, a board simulator and the bridge under one root and works out which frames a
 * published document caused. frames() publishes the document and then a marker with a rising
 * number, rereads the simulator's events until the marker shows, and returns what lies between.
 * seen_ carries the end of one document over to the next, so calls must follow one another. The
 * builders at the end produce expected payloads in the same hex form, so tests compare whole
 * frames by equality.
 */
#include "handler_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "qo_test_support.h"

namespace handlertest {

namespace {

// pp_probe runs 100 ms apart while its queue finds no room: up to the tests' patience.
constexpr int kProbeAttempts = brokertest::kPatienceMs / 100;

// Small queues: the default tree's /system reply is about 7.9 KB.
std::map<std::string, std::string> baseEnvironment(int scale) {
    return {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(scale)}};
}

// Two digits per byte, so byte n of a payload starts at digit 2n. The cast keeps a byte from
// printing as a character, and setw lasts for one output only, hence its place inside the loop.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    for (uint8_t b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << (int)b;
    return out.str();
}

// Low byte first: 568 is 0x0238 and becomes 38 02.
void put16(std::vector<uint8_t>& bytes, int value) {
    bytes.push_back((uint8_t)(value & 0xFF));
    bytes.push_back((uint8_t)((value >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(value >> (8 * i)));
}

// Payload bytes 4 to 11 of a transaction frame: the sub-type at 5, byte 4 set for the
// global records only.
std::vector<uint8_t> transaction(int board, int type, int declared, int subType, bool global) {
    // Callers append the rest of the payload; `declared` is the finished byte count less 3, for
    // example 14 for the 17 bytes of globalParam().
    return {(uint8_t)board, 0x6c, (uint8_t)type, (uint8_t)declared, (uint8_t)(global ? 1 : 0), (uint8_t)subType,
            1, 0xfa, 1, 1, 1, 1};
}

// The frames the document handlers send; the polling's requests are left out.
bool handlerFrame(const linktest::FrameEvent& event) {
    // These types count whatever they carry; types 0 and 128 are decided by their payload below.
    static const std::set<int> kTypes = {6, 9, 34, 38, 44, 45};
    if (kTypes.count(event.type)) return true;
    // The spare-I/O register writes (Modbus function 16 from register 0x1800).
    if (event.type == 0 && event.payload.size() >= 6 && event.payload.compare(2, 4, "1018") == 0) return true;
    // Searching backwards from position 0 makes rfind a prefix test: type 128 is kept unless its
    // first byte is 02.
    return event.type == 128 && event.payload.rfind("02", 0) != 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
    return out << "{" << frame.type << ", " << frame.payload << "}";
}

// Lookup through the element type finds this, so a test can stream a frame list into a failure
// message without naming the namespace.
std::ostream& operator<<(std::ostream& out, const std::vector<Frame>& frames) {
    out << "[";
    for (const Frame& frame : frames) out << "\n  " << frame;
    return out << "]";
}

// The order matters: the simulator and the bridge use the broker's root, and the documents in
// `before` and the holds must be in place before the bridge starts. Problems are recorded with
// ADD_FAILURE because gtest's fatal assertions cannot be used in a constructor.
HandlerRig::HandlerRig(const std::vector<std::string>& before, const std::vector<std::string>& holds, int scale,
                       const std::map<std::string, std::string>& environment)
    : environment_(baseEnvironment(scale)) {
    // A caller's setting replaces the base one of the same name; this comes before the first
    // process starts, since each takes environment_.
    for (const auto& setting : environment) environment_[setting.first] = setting.second;
    broker_ = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, environment_);
    for (const std::string& document : before) publish(document);
    sim_ = std::make_unique<linktest::LinkRig>(std::vector<std::string>{"--scenario", JEK_SIM_SCENARIO}, environment_,
                                               false, std::vector<std::string>{}, broker_->root());
    // The boards' global record stays back always: its board time and clock would change the
    // system copy between rows.
    std::vector<std::string> held = holds;
    held.push_back("global");
    // A hold is only the starting state: a test can lift it later with "hold global off".
    for (const std::string& rule : held)
        if (sim_->ctl("hold " + rule + " on") != "ok") ADD_FAILURE() << "rule " << rule << " not held";
    // A copy, so the two settings below stay out of the pp_probe runs, which use environment_.
    std::map<std::string, std::string> bridgeEnvironment = environment_;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    bridgeEnvironment["QO_CLOCK_FILE"] = root() + "/clock";
    // Started again while the user's queue memory (shared with other tests) has no room for
    // its queue, as the broker is.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(brokertest::kPatienceMs);
    for (int attempt = 0;; ++attempt) {
        bridge_ = std::make_unique<qotest::ProgramProcess>("bridge" + std::to_string(attempt), root(),
                                                           std::vector<std::string>{JEKBUS_PROGRAM}, bridgeEnvironment);
        bool noQueue = false;
        // Ends on either log line. On a timeout noQueue stays false, the loop breaks with this
        // bridge kept, and the waits further down report the failure.
        bridge_->waitFor(
            [&] {
                const std::string log = bridge_->log();
                noQueue = log.find("Unable to open message queue") != std::string::npos;
                return noQueue || log.find("Received system JSON") != std::string::npos;
            },
            brokertest::kPatienceMs);
        if (!noQueue || std::chrono::steady_clock::now() > giveUp) break;
        bridge_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Up: both first documents taken and the boards in operation.
    for (const char* line : {"Received system JSON", "Got devices object", "quickSetup_process_EV_config publish"})
        if (!bridge_->waitForLog(line, brokertest::kPatienceMs)) ADD_FAILURE() << "bridge not up: " << line << logs();
    // The boards' configuration map, when it comes, is taken before the first row.
    if (std::find(holds.begin(), holds.end(), "map") == holds.end() &&
        !bridge_->waitForLog("going to publish cfg map", brokertest::kPatienceMs))
        ADD_FAILURE() << "no configuration map" << logs();
}

// The bridge is stopped while the broker and the simulator still exist, and must exit with 0. The
// members then go in reverse order of declaration, the broker last.
HandlerRig::~HandlerRig() {
    if (bridge_) {
        EXPECT_EQ(bridge_->stop(), 0) << bridge_->log();
    }
}

void HandlerRig::publish(const std::string& document, int id) {
    const std::string name = std::to_string(id);
    std::vector<std::vector<std::string>> runs;
    // The first document of an id takes two runs, register and then publish; later ones take only
    // the second.
    if (!registered_[id]) runs.push_back({"register", name});
    runs.push_back({"publish", name, document});
    registered_[id] = true;
    for (const std::vector<std::string>& arguments : runs) {
        std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/hprobe" + name, "-w", "0"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Again while its queue finds no room in the user's queue memory; only a request that
        // was not queued (1): any other may have been taken, and twice would be a second one.
        int status = 1;
        std::string log;
        for (int attempt = 0; attempt < kProbeAttempts && status == 1; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            qotest::ProgramProcess run("pp_probe", root(), argv, environment_);
            status = run.waitExit(brokertest::kPatienceMs);
            log = run.log();
        }
        // A 1 here means that no attempt found room; any other nonzero status ended the loop at
        // once.
        EXPECT_EQ(status, 0) << log;
    }
}

std::string HandlerRig::get(const std::string& path) {
    const std::string name = std::to_string(kNetworkManagerId);
    // The empty document is there for the register run that publish() puts before an id's first
    // document.
    if (!registered_[kNetworkManagerId]) publish("{}", kNetworkManagerId);
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/hprobe" + name, "-w", "500", "get", name, path};
    int status = -1;
    std::string output, log;
    // Unlike publish(), this repeats after any nonzero status, since reading twice does not add a
    // second request to the tree.
    for (int attempt = 0; attempt < kProbeAttempts && status != 0; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        qotest::ProgramProcess run("pp_probe", root(), argv, environment_);
        status = run.waitExit(brokertest::kPatienceMs);
        output = run.output();
        log = run.log();
    }
    EXPECT_EQ(status, 0) << log;
    return output;
}

// The file holds the signed difference from real time in seconds, not the time itself: one hour
// ahead is "3600", one hour back "-3600".
void HandlerRig::setClock(int64_t unixTime) {
    const int64_t offset = unixTime - (int64_t)std::time(nullptr);
    qotest::writeFile(root() + "/clock", std::to_string(offset) + "\n");
}

// Rebuilt from all events on each call. The list only grows at its end, so an index such as seen_
// stays valid between calls.
std::vector<Frame> HandlerRig::boardFrames() {
    std::vector<Frame> frames;
    const linktest::FrameEvent* last = nullptr;
    const std::vector<linktest::FrameEvent> events = linktest::only(sim_->events(), "rx", "data");
    for (const linktest::FrameEvent& event : events) {
        // A frame sent again after a lost acknowledgement is the same frame.
        const bool repeat = last && last->sequence == event.sequence && last->type == event.type &&
                            last->payload == event.payload;
        // Set before the filter, so a frame is compared with the data frame directly before it,
        // even one that is left out.
        last = &event;
        if (!repeat && handlerFrame(event)) frames.push_back({event.type, event.payload});
    }
    return frames;
}

std::vector<Frame> HandlerRig::frames(const std::string& document, int id) {
    const size_t from = seen_;
    publish(document, id);
    ++marker_;
    // Field 7 carries the value times 16, so marker 3 arrives as 48. The document itself must not
    // send the marker's value, or the range would end at its own frame.
    Frame end = globalParam(7, marker_ * 16);
    if (vumLogMarker_) {
        publish("{\"vumLog\":{\"logType\":\"transactionLogs\",\"transactionLogs\":{\"chSrc\":\"1\","
                "\"paramId\":\"FE12\",\"oldValue\":\"0\",\"newValue\":\"" +
                std::to_string(marker_) + "\"}}}");
        // Record bytes 45 to 48: the new value.
        std::vector<uint8_t> value;
        put32(value, (uint32_t)marker_);
        // Not a whole frame: only the four value bytes, for isEnd to compare.
        end = {45, hex(value)};
    } else {
        publish("{\"parameterUpdate\":{\"pid\":1024,\"value\":\"" + std::to_string(marker_) + "\"}}",
                kWebClientId);
    }
    // In vumLog mode bytes 45 to 48 are digits 90 to 97, so the payload needs 98 digits before
    // substr may read them.
    auto isEnd = [&](const Frame& frame) {
        if (!vumLogMarker_) return frame == end;
        return frame.type == 45 && frame.payload.size() >= 98 && frame.payload.substr(90, 8) == end.payload;
    };
    std::vector<Frame> all;
    size_t at = 0;
    const bool ended = brokertest::waitUntil([&] {
        all = boardFrames();
        for (at = from; at < all.size(); ++at)
            if (isEnd(all[at])) return true;
        return false;
    });
    if (!ended) {
        // The empty list returned next would match a row that expects no frames, so the failure
        // must be recorded here. seen_ stays where it was.
        ADD_FAILURE() << "no end marker " << end << " after " << document << logs();
        return {};
    }
    // Steps over the marker: with `from` 4 and the marker at 6, frames 4 and 5 are returned and
    // the next call starts at 7.
    seen_ = at + 1;
    return std::vector<Frame>(all.begin() + (long)from, all.begin() + (long)at);
}

// Uses all three processes, so it may be called only once the bridge has been created.
std::string HandlerRig::logs() const {
    return "\n--- bridge\n" + bridge_->log() + "\n--- broker\n" + broker_->log() + "\n--- frames\n" +
           qotest::readFile(sim_->root() + "/frames.log");
}

// The 16-bit length counts itself, the offset byte and the value: 2 + 1 + 2 = 5. For (7, 576) the
// payload ends in 0500 07 4002.
Frame globalParam(int fieldOffset, int value) {
    std::vector<uint8_t> bytes = transaction(0xfa, 6, 14, 2, true);
    put16(bytes, 5);
    bytes.push_back((uint8_t)fieldOffset);
    put16(bytes, value);
    return {6, hex(bytes)};
}

// Length 7 is 2 + 1 + 4, as the value has 32 bits here.
Frame globalDateTime(uint32_t boardSeconds) {
    std::vector<uint8_t> bytes = transaction(0xfa, 6, 16, 2, true);
    put16(bytes, 7);
    bytes.push_back(0);
    put32(bytes, boardSeconds);
    return {6, hex(bytes)};
}

// `length` only fills the length field; 20 data bytes follow in any case, and data beyond them is
// dropped. Length 7 covers 4 data bytes and leaves 16 zeros after them.
Frame configRecord(int board, int length, int fieldOffset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = transaction(board, 6, 32, 0, false);
    put16(bytes, length);
    bytes.push_back((uint8_t)fieldOffset);
    std::vector<uint8_t> field(20, 0);
    for (size_t i = 0; i < data.size() && i < 20; ++i) field[i] = data[i];
    bytes.insert(bytes.end(), field.begin(), field.end());
    return {6, hex(bytes)};
}

// Has a ten-byte header of its own instead of transaction(); 15 bytes in all, declared as 12.
Frame localParam(int board, int fieldOffset, int value) {
    std::vector<uint8_t> bytes = {(uint8_t)board, 0x6c, 9, 12, 3, 1, 1, 1, 1, 1};
    put16(bytes, 5);
    bytes.push_back((uint8_t)fieldOffset);
    put16(bytes, value);
    return {9, hex(bytes)};
}

// The board stands twice, as one byte in the header and as 16 bits in the record, whose length of
// 17 includes the length field.
Frame clearAlarm(int board, int kind, int alarmId, uint32_t time, int equipmentId) {
    std::vector<uint8_t> bytes = transaction(board, 6, 26, 4, false);
    put16(bytes, 17);
    put16(bytes, board);
    bytes.push_back((uint8_t)kind);
    bytes.push_back((uint8_t)alarmId);
    bytes.push_back(3);
    put32(bytes, time);
    put32(bytes, 0);
    put16(bytes, equipmentId);
    return {6, hex(bytes)};
}

// The declared size counts the data and two more bytes, so 4 data bytes give 6. It is a single
// byte, which limits the data to 253 bytes.
Frame systemStatus(int kind, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {0xfa, 0x6c, 34, (uint8_t)(data.size() + 2), (uint8_t)kind};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {34, hex(bytes)};
}

}  // namespace handlertest
