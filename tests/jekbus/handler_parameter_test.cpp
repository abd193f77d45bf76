// Parameter updates and unit names as the boards get them: each row a document published with
// pp_probe (parameter updates as a web client), the frames jek_sim received byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>


#include "handler_rig.h"

namespace {

using handlertest::configRecord;
using handlertest::Frame;
using handlertest::globalParam;

struct Row {
    std::string document;
    std::vector<Frame> expected;
};

std::string update(int pid, const char* value, const char* address = nullptr) {
    std::string text = "{\"parameterUpdate\":{\"pid\":" + std::to_string(pid);
    if (value) text += std::string(",\"value\":\"") + value + "\"";
    if (address) text += std::string(",\"deviceAddress\":\"") + address + "\"";
    return text + "}}";
}

std::vector<Frame> schedules(int count, const std::vector<int>& minutes) {
    std::vector<Frame> frames = {globalParam(19, count)};
    for (size_t i = 0; i < minutes.size(); ++i) frames.push_back(globalParam(20 + (int)i, minutes[i]));
    return frames;
}

// The value of the parameter with this pid in a /system/parameters reply: the entry is the
// innermost object holding "pid":N.
std::string valueOf(const std::string& reply, int pid) {
    const size_t at = reply.find("\"pid\":" + std::to_string(pid) + ",");
    if (at == std::string::npos) return "(none)";
    const size_t open = reply.rfind('{', at), close = reply.find('}', at);
    const std::string entry = reply.substr(open, close - open);
    const std::string key = "\"value\":\"";
    const size_t value = entry.find(key);
    if (value == std::string::npos) return "(no value)";
    const size_t start = value + key.size();
    return entry.substr(start, entry.find('"', start) - start);
}

TEST(ParameterUpdateHandler, FramesByPidClass) {
    // The modbus and BACnet rows the external-bus resets change.
    handlertest::HandlerRig rig({R"({"system":{"parameters":[)"
                                 R"({"id":1,"parameter":{"pid":1052,"value":"5"}},)"
                                 R"({"id":2,"parameter":{"pid":1053,"value":"7"}},)"
                                 R"({"id":3,"parameter":{"pid":1049,"value":"4"}}]}})"});
    const std::vector<Row> rows = {
        {update(1024, "35.5"), {globalParam(7, 568)}},
        {update(1005, "3"), schedules(3, {0, 480, 960})},
        {update(1005, "7"), schedules(7, {0, 205, 410, 615, 820, 1030, 1235})},
        {update(1005, "12"), schedules(12, {0, 120, 240, 360, 480, 600, 720, 840, 960, 1080, 1200, 1320})},
        {update(1005, "0"), schedules(0, {})},
        // Twelve schedule fields: more defrosts would write over the settings after them.
        {update(1005, "13"), {}},
        {update(1005, "-1"), {}},
        {update(1005, "abc"), {}},
        {update(1024, "warm"), {}},
        {update(1032, "2", "3"), {configRecord(0xfa, 23, 1, {3, 2})}},
        {update(1032, "2", "x3"), {}},
        {update(1032, "2", "256"), {}},
        {update(1044, "1"), {configRecord(0xfa, 23, 5, {0})}},
        {update(1044, "0"), {configRecord(0xfa, 23, 4, {0})}},
        {update(1044, nullptr), {configRecord(0xfa, 23, 4, {0})}},
        {update(1052, "3"), {configRecord(0xfa, 23, 6, {3})}},
        {update(1053, nullptr), {configRecord(0xfa, 23, 7, {0})}},
        {update(2001, "5", "2"), {handlertest::localParam(2, 1, 80)}},
        {update(2001, "5", "two"), {}},
        {update(2000, "5", "2"), {}},
        {update(3000, "5", "2"), {}},
        {update(1050, "5"), {}},
        {update(1038, "10.0.0.1"), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rig.frames(row.document, handlertest::kWebClientId), row.expected) << row.document;

    // An external modbus address of 0 puts the BACnet baud rate and spare back to 1 and 2.
    EXPECT_EQ(rig.frames(update(1040, "0"), handlertest::kWebClientId),
              std::vector<Frame>{configRecord(0xfa, 23, 5, {0})});
    const std::string parameters = rig.get("/system/parameters");
    EXPECT_EQ(valueOf(parameters, 1052), "1") << parameters;
    EXPECT_EQ(valueOf(parameters, 1053), "2") << parameters;
}

TEST(DevicesHandler, UnitNamesToTheirBoards) {
    handlertest::HandlerRig rig;
    auto device = [](int id, const char* name, const char* address) {
        return "{\"devices\":[{\"id\":" + std::to_string(id) + ",\"device\":{\"deviceName\":\"" + name +
               "\",\"deviceAddress\":\"" + address + "\"}}]}";
    };
    const std::vector<Row> rows = {
        {device(1, "Cooler 01", "1"), {configRecord(1, 7, 38, {'C', '0', '1', 0})}},
        {device(2, "X", "2"), {configRecord(2, 7, 44, {'X', ' ', 'X', 0})}},
        {device(3, "", "2"), {configRecord(2, 7, 50, {' ', ' ', ' ', 0})}},
        {device(4, "Freezer 4", "two"), {}},
        {R"({"devices":[{"id":5,"device":{"deviceAddress":"2"}}]})", {}},
        {R"({"devices":[{"id":1,"device":{"deviceName":"Walk-in A"}}]})", {}},
        {R"({"devices":[{"id":1,"device":{"deviceName":"Box 7","deviceAddress":"1"}},)"
         R"({"id":2,"device":{"deviceName":"Unit 3","deviceAddress":"2"}}]})",
         {configRecord(1, 7, 38, {'B', ' ', '7', 0}), configRecord(2, 7, 44, {'U', ' ', '3', 0})}},
    };
    for (const Row& row : rows) EXPECT_EQ(rig.frames(row.document), row.expected) << row.document;
}

// The boards silent (no acknowledgement) for longer than the link holds waiting frames (64):
// the polling keeps at most one request per board waiting instead of one a second, so a
// parameter update published during the silence is taken, and reaches the boards when they
// answer again right after the few polls that waited.
TEST(ParameterUpdateHandler, ReachesTheBoardsAfterALongSilence) {
    handlertest::HandlerRig rig;
    // The boards' global record comes, so they are polled one by one.
    ASSERT_EQ(rig.sim().ctl("hold global off"), "ok");
    ASSERT_TRUE(rig.bridge().waitForLog("cfg_recd 1 global_recd 1 prot_recd 1", brokertest::kPatienceMs))
        << rig.logs();

    ASSERT_EQ(rig.sim().ctl("withhold on"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(70 * 1000 / handlertest::kScale));
    rig.publish(update(1024, "36"), handlertest::kWebClientId);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t silent = linktest::only(rig.sim().events(), "rx", "data").size();
    ASSERT_EQ(rig.sim().ctl("withhold off"), "ok");

    // The frames the boards get from then on until the update, a frame sent again counted once.
    const Frame wanted = globalParam(7, 576);
    std::vector<Frame> before;
    const bool reached = brokertest::waitUntil([&] {
        const std::vector<linktest::FrameEvent> events = linktest::only(rig.sim().events(), "rx", "data");
        before.clear();
        for (size_t i = silent; i < events.size(); ++i) {
            const linktest::FrameEvent& e = events[i];
            const Frame frame{e.type, e.payload};
            if (frame == wanted) return true;
            const bool repeat = i > 0 && events[i - 1].sequence == e.sequence && events[i - 1].payload == e.payload;
            if (!repeat) before.push_back(frame);
        }
        return false;
    });
    ASSERT_TRUE(reached) << rig.logs();
    // One poll waiting for each of the two boards, and the spare-I/O reads of a visit.
    EXPECT_LE(before.size(), 6u) << before;
    EXPECT_EQ(rig.bridge().log().find("refused"), std::string::npos) << rig.bridge().log();
}

}  // namespace
