// The system node's members as the boards get them: clock, name and country, user-cleared
// alerts; each row a document published with pp_probe and the frames jek_sim received.
#include <gtest/gtest.h>

#include "handler_rig.h"

namespace {

using handlertest::Frame;
using handlertest::globalParam;

// The two DST rows publish the same document and differ only in this clock: global parameter 44 is
// expected as 60 here and as 0 at kWinter.
constexpr int64_t kSummer = 1719835200;  // 2024-07-01 12:00 UTC
constexpr int64_t kWinter = 1705320000;  // 2024-01-15 12:00 UTC

// Rows are not independent. They share one rig, so what a row publishes, and the clock it sets,
// still hold for the rows after it.
struct Row {
    const char* what;
    int64_t clock;  // the bridge's clock for the row; 0 leaves it
    std::string document;
    // The whole answer in order; an empty list asserts that nothing was sent.
    std::vector<Frame> expected;
    // Digits as they stand in the JSON, in seconds, while parameter 44 carries minutes: 3600 here
    // goes with 60 there.
    const char* dstOffset;  // what /system/clock shows after it, or null
};

// Uses EXPECT throughout, so a failing row is reported by its name and the later ones still run.
void run(handlertest::HandlerRig& rig, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Set before the document is published, because the expected DST value depends on the time
        // at which it is handled.
        if (row.clock) rig.setClock(row.clock);
        EXPECT_EQ(rig.frames(row.document), row.expected) << row.what;
        if (row.dstOffset) {
            const std::string clock = rig.get("/system/clock");
            EXPECT_NE(clock.find(std::string("\"dstOffset\":") + row.dstOffset), std::string::npos)
                << row.what << ": " << clock;
        }
    }
}

// No terminating zero is added, so a name of 20 characters gives exactly 20 bytes.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(SystemHandler, ClockNameAndCountry) {
    handlertest::HandlerRig rig;
    const std::string name20 = "Walk-in Store 12 Eas";
    // The last two rows test the length limit with this name: 20 characters go out in full, 21
    // give an empty record. Another length here would make both rows miss the limit.
    ASSERT_EQ(name20.size(), 20u);
    // Order matters: the set-time rows rely on enableDst from the rows before. Setting a July time
    // expects 60 although the rig's clock was last put to winter. Offsets go out as 16-bit
    // minutes: -18000 s is -300, or 0xFED4.
    run(rig, {
        // Also every frame since the start: the first documents send nothing.
        {"time only", 0, R"({"system":{"time":{"currentTime":"978307500"}}})", {}, nullptr},
        {"DST in summer", kSummer, R"({"system":{"clock":{"offset":3600,"enableDst":true}}})",
         {globalParam(42, 60), globalParam(43, 1), globalParam(44, 60)}, "3600"},
        {"DST in winter", kWinter, R"({"system":{"clock":{"offset":3600,"enableDst":true}}})",
         {globalParam(42, 60), globalParam(43, 1), globalParam(44, 0)}, "0"},
        {"set time at the boards' epoch", 0, R"({"system":{"clock":{"localSetRtcTime":"978307200"}}})",
         {handlertest::globalDateTime(0), globalParam(44, 0)}, nullptr},
        {"set time in summer", 0, R"({"system":{"clock":{"localSetRtcTime":"1719835200"}}})",
         {handlertest::globalDateTime(1719835200u - 978307200u), globalParam(44, 60)}, nullptr},
        {"set time that is no number", 0, R"({"system":{"clock":{"localSetRtcTime":"12ab"}}})", {}, nullptr},
        {"set time before the boards' epoch", 0, R"({"system":{"clock":{"localSetRtcTime":"978307199"}}})", {},
         nullptr},
        {"offset west of UTC", 0, R"({"system":{"clock":{"offset":-18000}}})", {globalParam(42, 0xFED4)}, nullptr},
        {"DST off", kSummer, R"({"system":{"clock":{"enableDst":false}}})", {globalParam(43, 0), globalParam(44, 0)},
         "0"},
        {"time zone and format", 0, R"({"system":{"clock":{"tz":"EST","format":"24hour"}}})",
         {globalParam(41, 3), globalParam(45, 1)}, nullptr},
        {"name of 20 and country", 0,
         R"({"system":{"info":{"name":")" + name20 + R"(","address":{"country":"CA"}}}})",
         {handlertest::configRecord(0, 23, 18, bytesOf(name20)), globalParam(40, 1)}, nullptr},
        {"name of 21", 0, R"({"system":{"info":{"name":")" + name20 + R"(X"}}})",
         {handlertest::configRecord(0, 23, 18, {})}, nullptr},
    });
}

TEST(SystemHandler, UserClearedAlerts) {
    handlertest::HandlerRig rig;
    const uint32_t cleared = 978307300;  // 100 s into the boards' epoch
    // A negative equipmentId leaves the member out, and the frame is then expected to carry the
    // address instead, as in the second alarm, where both are 2.
    auto alert = [&](int id, int code, int address, const char* clearedBy, int equipmentId = -1) {
        return "{\"id\":" + std::to_string(id) + ",\"alert\":{\"code\":" + std::to_string(code) +
               ",\"equipmentAddress\":" + std::to_string(address) +
               (equipmentId >= 0 ? ",\"equipmentId\":" + std::to_string(equipmentId) : std::string()) +
               ",\"clearedBy\":\"" + clearedBy + "\",\"timestampClear\":\"" + std::to_string(cleared) + "\"}}";
    };
    // Gives a member without outer braces, so that alarms and errors can be joined in one system
    // object.
    auto list = [](const char* name, const std::string& entries) {
        return std::string("\"") + name + "\":{\"active\":[" + entries + "]}";
    };
    // The expected id depends on the list: alarm 5 becomes 105, info alert 3 becomes 203, error 4
    // stays 4. The last row repeats the error passed over in the row before and expects its frame,
    // so being passed over must not mark it as handled.
    run(rig, {
        {"two alarms", 0, "{\"system\":{" + list("alarms", alert(1, 5, 1, "user", 9) + "," + alert(2, 7, 2, "user")) + "}}",
         {handlertest::clearAlarm(1, 1, 105, 100, 9), handlertest::clearAlarm(2, 1, 107, 100, 2)}, nullptr},
        {"not cleared by the user", 0, "{\"system\":{" + list("alarms", alert(3, 6, 1, "device")) + "}}", {}, nullptr},
        {"info alert 56 is id 0", 0, "{\"system\":{" + list("infoalerts", alert(1, 56, 1, "user")) + "}}", {},
         nullptr},
        {"info alert 3", 0, "{\"system\":{" + list("infoalerts", alert(2, 3, 1, "user")) + "}}",
         {handlertest::clearAlarm(1, 3, 203, 100, 1)}, nullptr},
        {"error 0 is id 0", 0, "{\"system\":{" + list("errors", alert(1, 0, 1, "user")) + "}}", {}, nullptr},
        {"alarms with errors: the alarms only", 0,
         "{\"system\":{" + list("alarms", alert(4, 9, 1, "user")) + "," + list("errors", alert(2, 4, 1, "user")) + "}}",
         {handlertest::clearAlarm(1, 1, 109, 100, 1)}, nullptr},
        {"the errors on their own", 0, "{\"system\":{" + list("errors", alert(2, 4, 1, "user")) + "}}",
         {handlertest::clearAlarm(1, 2, 4, 100, 1)}, nullptr},
    });
}

}  // namespace
