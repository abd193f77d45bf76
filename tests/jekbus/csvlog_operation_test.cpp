// The per-minute operation and sensor logs: exact bytes of the day files that type-0/16
// frames leave, the rows of missing minutes, replaced minutes, conversions and retention.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csvlog_rig.h"

namespace {

using csvtest::LogRig;

// Sends single board frames through a LogRig and compares the day files they leave, byte for byte,
// with text built here. kHeader, row and filler give the three kinds of operation line with the
// same 25 columns, so a change of the format has to reach all of them. Rows go by position: after
// the header, minute m of the UTC day is line m + 1, which is how the tests index them. Frames
// sent to one rig add to the same files, so their order matters.
const std::string kHeader =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,BOX TEMP(F),BOX TEMP(C),OPERATING MODE,COIL TEMP(F),COIL TEMP(C),"
    "EV SUCTION PRESS(PSIG),EV SUCTION PRESS(inHg),EV SUCTION PRESS(Kpa),EV SUCTION PRESS(Bar),EV SUCTION TEMP(F),"
    "EV SUCTION TEMP(C),EV SUPERHEAT(F),EV SUPERHEAT(C),AUX TEMP(F),AUX TEMP(C),EV STEP POSITION,DOOR SWITCH STATUS,"
    "LENGTH OF LAST DEFROST,BOARD VOLTAGE(V),DEFROST CYCLES,UNIT NAME,SYSTEM NAME\n";
// The offset of 3600 seconds puts the local time column one hour ahead of UTC in the rows expected
// below.
const std::string kStore12 =
    "\"info\":{\"name\":\"Store 12\"},\"clock\":{\"offset\":3600,\"dstOffset\":0}";
const std::string kDevices = "[{\"device\":{\"deviceName\":\"COOLER-01\",\"deviceAddress\":\"17\"},\"id\":0}]";
const std::string kDay = "/vum/data/logs/operation/jek17/operation.2024.03.15.csv";
const std::string kSensorDay = "/vum/data/logs/sensors/jek17/sensors.2024.03.15.csv";

// 2024-03-15 00:00:00 UTC: Unix and board seconds.
constexpr uint32_t kUnixDay = 1710460800;
// Board time counts from 2001-01-01 00:00:00 UTC, 978307200 seconds after the Unix epoch:
// 732153600 + 978307200 = 1710460800, which is kUnixDay.
constexpr uint32_t kBoardDay = 732153600;
// The hour may run past 23 to reach a later day: at(24, 5) is 2024-03-16 00:05.
constexpr uint32_t at(int hour, int minute, int second = 0) {
    return kBoardDay + (uint32_t)(hour * 3600 + minute * 60 + second);
}

// The row of the default frame (every temperature 35 °F, pressure 0) at a minute.
std::string row(uint32_t unix, const std::string& utc, const std::string& local, const std::string& system = "\"Store 12\"") {
    // The two temperature conversions differ. A reading of 35 °F gives (35 - 32) * 5 / 9 = 1.7 °C,
    // but superheat is a difference, so its column has 35 * 5 / 9 = 19.4. Zero pressure shows as 0
    // PSIG with the vacuum column at 30.0.
    return std::to_string(unix) + "," + utc + "," + local +
           ",35.0,1.7,0,35.0,1.7,0,30.0,0.0,0.00,35.0,1.7,35.0,19.4,35.0,1.7,0,0,00:00,0.00,0,COOLER-01," + system +
           "\n";
}
// A missing minute keeps its Unix time, unit and system name; the 22 columns between, both
// written-out times included, are N/A. That makes 1 + 22 + 2 = 25 columns, as in the header.
std::string filler(long long unix, const std::string& system = "\"Store 12\"") {
    std::string line = std::to_string(unix);
    for (int i = 0; i < 22; ++i) line += ",N/A";
    return line + ",COOLER-01," + system + "\n";
}

// Each piece keeps its line feed, so comparing it with row() or filler() checks the line end too.
// The text has to end in a line feed, as the expected log rows do.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return out;
}

// The frame stamped 00:00:40 must give the row of 00:00: seconds are dropped, in the Unix column
// as well.
TEST(OperationLog, FirstRecordsOfADay) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    rig.send(csvtest::operationFrame(17, at(0, 0, 40)));
    EXPECT_EQ(rig.file(kDay), kHeader + row(kUnixDay, "03:15:2024 T 00:00", "03:15:2024 T 01:00"));

    // 2024-03-16 00:05: five filler rows first.
    rig.send(csvtest::operationFrame(17, at(24, 5)));
    // The new day starts its own file with a header. The record is for 00:05, so minutes 00:00 to
    // 00:04 come first as fillers, at next + 0 to next + 240.
    const uint32_t next = kUnixDay + 86400;
    EXPECT_EQ(rig.file("/vum/data/logs/operation/jek17/operation.2024.03.16.csv"),
              kHeader + filler(next) + filler(next + 60) + filler(next + 120) + filler(next + 180) +
                  filler(next + 240) + row(next + 300, "03:16:2024 T 00:05", "03:16:2024 T 01:05"));
    // The earlier day is left as it was.
    EXPECT_EQ(rig.file(kDay), kHeader + row(kUnixDay, "03:15:2024 T 00:00", "03:15:2024 T 01:00"));
}

TEST(OperationLog, FillersThenReplacedMinutes) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    rig.send(csvtest::operationFrame(17, at(10, 3)));
    rig.send(csvtest::operationFrame(17, at(10, 7)));
    std::vector<std::string> got = lines(rig.file(kDay));
    ASSERT_EQ(got.size(), 10u * 60 + 7 + 2);
    const uint32_t t1003 = kUnixDay + 603 * 60;
    EXPECT_EQ(got[604], row(t1003, "03:15:2024 T 10:03", "03:15:2024 T 11:03"));
    EXPECT_EQ(got[605], filler(t1003 + 60));
    EXPECT_EQ(got[606], filler(t1003 + 120));
    EXPECT_EQ(got[607], filler(t1003 + 180));
    EXPECT_EQ(got[608], row(t1003 + 240, "03:15:2024 T 10:07", "03:15:2024 T 11:07"));
    EXPECT_EQ(got[1], filler(kUnixDay));

    // The same minute again, a door now open: the row is replaced, the length kept.
    csvtest::LogFrame again = csvtest::operationFrame(17, at(10, 7, 45));
    // Offset 51 holds the door state, the same field the Conversions test sets from its door
    // value.
    again.u32(51, 1);
    rig.send(again);
    std::string replaced = row(t1003 + 240, "03:15:2024 T 10:07", "03:15:2024 T 11:07");
    // The first match of this text is the door column with the defrost length after it; the step
    // position's 0 just before is followed by another 0, not by 00:00.
    replaced.replace(replaced.find(",0,00:00,"), 9, ",1,00:00,");
    got = lines(rig.file(kDay));
    ASSERT_EQ(got.size(), 609u);
    EXPECT_EQ(got[608], replaced);
    // A replaced row is written through a temporary file beside the day file, which must not be
    // left behind.
    EXPECT_FALSE(rig.exists(kDay + ".temp"));

    // The clock set back to 10:04: that row replaced, the later ones kept.
    csvtest::LogFrame back = csvtest::operationFrame(17, at(10, 4, 1));
    // Offset 21 holds the operating mode. The nonzero value tells the new 10:04 row from one with
    // the default mode.
    back.u16(21, 3);
    rig.send(back);
    got = lines(rig.file(kDay));
    ASSERT_EQ(got.size(), 609u);
    std::string mode3 = row(t1003 + 60, "03:15:2024 T 10:04", "03:15:2024 T 11:04");
    // The first ",1.7,0," spans the box temperature in Celsius and the operating mode, so only the
    // mode changes here, not the coil columns that read alike.
    mode3.replace(mode3.find(",1.7,0,"), 7, ",1.7,3,");
    EXPECT_EQ(got[605], mode3);
    EXPECT_EQ(got[604], row(t1003, "03:15:2024 T 10:03", "03:15:2024 T 11:03"));
    EXPECT_EQ(got[608], replaced);
    EXPECT_FALSE(rig.exists(kDay + ".temp"));
}

// The file is chosen by the UTC day, not the local one: at 23:59:59 UTC the local column already
// reads 03:16, yet the row is the last of the 15 March file. Board time 0 is taken as a real time,
// the first minute of 2001, and not as a clock that is unset.
TEST(OperationLog, LastSecondOfTheDayAndBoardTimeZero) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    rig.send(csvtest::operationFrame(17, at(23, 59, 59)));
    const std::vector<std::string> got = lines(rig.file(kDay));
    ASSERT_EQ(got.size(), 1441u);
    EXPECT_EQ(got[1440], row(kUnixDay + 1439 * 60, "03:15:2024 T 23:59", "03:16:2024 T 00:59"));

    rig.send(csvtest::operationFrame(17, 0));
    EXPECT_EQ(rig.file("/vum/data/logs/operation/jek17/operation.2001.01.01.csv"),
              kHeader + row(978307200, "01:01:2001 T 00:00", "01:01:2001 T 01:00"));
}

TEST(OperationLog, Conversions) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    // Raw temperatures are in 1/65536 degree above absolute zero: 459.67 * 65536 is about
    // 30124933, the raw value of 0 °F. So 35 °F is sent as 30124933 + 2293760 = 32418693.
    // Superheat carries the same offset, although it is a difference.
    auto F = [](double degrees) { return (uint32_t)(30124933 + (int64_t)(degrees * 65536)); };
    struct Case {
        const char* what;
        uint32_t box, aux, superheat, pressure, voltage, door, cycles, defrost;
        uint16_t mode, step;
        std::string columns;  // BOX TEMP(F) .. DEFROST CYCLES
    };
    // Pressure arrives as absolute psi times 65536. At 20 psia the gauge column reads 5.3 and the
    // vacuum column 0; at 7.5 psia the gauge column is 0 and the vacuum column 14.7. Values too
    // high, such as 300 °F or 320 psia, become "--" in every unit. Defrost seconds turn into hours
    // and minutes: 3725 gives 01:02 with the 5 seconds dropped, and 90000 gives 25:00, with no
    // wrap at 24 hours.
    const Case cases[] = {
        {"20 psia, 300 F aux, superheat 10", F(35), F(300), F(10), 20 * 65536, (uint32_t)(24.5 * 65536), 1, 3, 3725,
         3, 250, "35.0,1.7,3,35.0,1.7,5.3,0,137.9,1.38,35.0,1.7,10.0,5.6,--,--,250,1,01:02,24.50,3"},
        {"7.5 psia", F(35), F(35), F(35), (uint32_t)(7.5 * 65536), 0, 0, 0, 0, 11, 0,
         "35.0,1.7,11,35.0,1.7,0,14.7,51.7,0.52,35.0,1.7,35.0,19.4,35.0,1.7,0,0,00:00,0.00,0"},
        {"320 psia, box 300 F", F(300), F(35), F(35), 320 * 65536, 0, 0, 0, 90000, 0, 0,
         "--,--,0,35.0,1.7,--,--,--,--,35.0,1.7,35.0,19.4,35.0,1.7,0,0,25:00,0.00,0"},
    };
    // The cases take consecutive minutes from 01:00, so each one appends a single row and
    // got.back() is the row of the case at hand.
    uint32_t minute = at(1, 0);
    for (const Case& c : cases) {
        csvtest::LogFrame f = csvtest::operationFrame(17, minute);
        f.u32(23, c.box);
        f.u32(27, c.aux);
        f.u32(31, c.superheat);
        f.u32(39, c.pressure);
        f.u32(47, c.voltage);
        f.u32(51, c.door);
        f.u32(55, c.cycles);
        f.u32(59, c.defrost);
        f.u16(21, c.mode);
        f.u16(63, c.step);
        rig.send(f);
        const std::vector<std::string> got = lines(rig.file(kDay));
        ASSERT_FALSE(got.empty());
        const uint32_t unix = minute + 978307200;
        const std::string utc = "03:15:2024 T 01:" + std::string(minute == at(1, 0) ? "00" : minute == at(1, 1) ? "01" : "02");
        const std::string local = "03:15:2024 T 02:" + utc.substr(utc.size() - 2);
        EXPECT_EQ(got.back(), std::to_string(unix) + "," + utc + "," + local + "," + c.columns +
                                  ",COOLER-01,\"Store 12\"\n")
            << c.what;
        minute += 60;
    }
}

// Sensor rows carry no time, so a row's place alone tells its minute and the fillers keep later
// values aligned. Bit 0 of the feature bits turns this log on; until then no sensor file appears.
// The first sensor record, at 00:03, therefore needs three N/A rows, even though the operation log
// already has 00:01. A humidity of 300 is out of range and shows as "--".
TEST(OperationLog, HumidityIntoTheSensorLog) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    rig.send(csvtest::operationFrame(17, at(0, 1)));
    EXPECT_FALSE(rig.exists(kSensorDay));
    rig.bridge().setFeatureBits(rig.bridge().featureBits() | 1);
    rig.bridge().setHumidity(300);
    rig.send(csvtest::operationFrame(17, at(0, 3)));
    EXPECT_EQ(rig.file(kSensorDay), "BOX RH(%)\nN/A\nN/A\nN/A\n--\n");
    rig.bridge().setHumidity(45);
    rig.send(csvtest::operationFrame(17, at(0, 4)));
    EXPECT_EQ(rig.file(kSensorDay), "BOX RH(%)\nN/A\nN/A\nN/A\n--\n45\n");
    // A second record for 00:03 overwrites the "--" in place and leaves the row of 00:04 alone, as
    // in the operation log.
    rig.send(csvtest::operationFrame(17, at(0, 3, 30)));
    EXPECT_EQ(rig.file(kSensorDay), "BOX RH(%)\nN/A\nN/A\nN/A\n45\n45\n");
    EXPECT_EQ(lines(rig.file(kDay)).size(), 6u);
}

TEST(OperationLog, SystemNameAndEmptyDayFile) {
    LogRig rig("\"clock\":{\"offset\":0}", kDevices);
    rig.folders(17);
    rig.put(kDay, "");
    rig.send(csvtest::operationFrame(17, at(0, 2)));
    // The first row takes the header's place, stamped a minute before the day.
    EXPECT_EQ(rig.file(kDay), filler((long long)kUnixDay - 60, "System") + filler(kUnixDay, "System") +
                                  filler(kUnixDay + 60, "System") +
                                  row(kUnixDay + 120, "03:15:2024 T 00:02", "03:15:2024 T 00:02", "System"));
}

// From 15 March 2024 back to 15 January is 15 + 29 + 16 = 60 days, the leap day included. Just
// that day's files go, with their .bak copies; the day before it stays too, so this is no sweep of
// everything older.
TEST(OperationLog, RetentionOfTheDaySixtyDaysBack) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    rig.bridge().setFeatureBits(rig.bridge().featureBits() | 1);
    const std::vector<std::string> gone = {
        "/vum/data/logs/operation/jek17/operation.2024.01.15.csv",
        "/vum/data/logs/operation/jek17/operation.2024.01.15.csv.bak",
        "/vum/data/logs/sensors/jek17/sensors.2024.01.15.csv",
        "/vum/data/logs/sensors/jek17/sensors.2024.01.15.csv.bak"};
    const std::vector<std::string> kept = {
        "/vum/data/logs/operation/jek17/operation.2024.01.14.csv",
        "/vum/data/logs/sensors/jek17/sensors.2024.01.14.csv",
        "/vum/data/logs/operation/jek17/operation.2024.01.16.csv"};
    for (const auto& path : gone) rig.put(path, "x\n");
    for (const auto& path : kept) rig.put(path, "x\n");
    rig.send(csvtest::operationFrame(17, at(12, 0)));
    for (const auto& path : gone) EXPECT_FALSE(rig.exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(rig.exists(path)) << path;
}

// The refused frames carry the time 00:00 of the same day, so one accepted for board 17 would
// create kDay and fail the check.
TEST(OperationLog, FramesRefused) {
    LogRig rig(kStore12, kDevices);
    rig.folders(17);
    csvtest::LogFrame shortFrame = csvtest::operationFrame(17, at(0, 0));
    shortFrame.bytes.resize(64);
    rig.send(shortFrame);
    csvtest::LogFrame badHeader = csvtest::operationFrame(17, at(0, 0));
    badHeader.u8(10, 53);
    rig.send(badHeader);
    rig.send(csvtest::operationFrame(18, at(0, 0)));  // no device at 18
    EXPECT_FALSE(rig.exists(kDay));
    EXPECT_FALSE(rig.exists("/vum/data/logs/operation/jek18/operation.2024.03.15.csv"));

    // A missing folder loses the record; the next one fills the minutes between.
    LogRig noFolder(kStore12, kDevices);
    // Sent before folders(17) on purpose. The filler expected for 00:00 shows that the gap is
    // filled as for a minute never received, and the lost record is not written later.
    noFolder.send(csvtest::operationFrame(17, at(0, 0)));
    noFolder.folders(17);
    noFolder.send(csvtest::operationFrame(17, at(0, 1)));
    EXPECT_EQ(noFolder.file(kDay), kHeader + filler(kUnixDay) +
                                       row(kUnixDay + 60, "03:15:2024 T 00:01", "03:15:2024 T 01:01"));
}

// A unit name with a line feed and a system name with quotes and a comma: each row stays one
// line, the system name one quoted column with its quotes doubled.
TEST(OperationLog, TextsWithLineBreaksAndQuotesStayInTheirRow) {
    // The doubled backslash leaves an escape for the JSON parser, so the unit name really holds a
    // line feed once it is parsed, and the system name holds bare quotes.
    LogRig rig("\"info\":{\"name\":\"Store \\\"12\\\", east\"},\"clock\":{\"offset\":3600,\"dstOffset\":0}",
               "[{\"device\":{\"deviceName\":\"COOL\\nER-01\",\"deviceAddress\":\"17\"},\"id\":0}]");
    rig.folders(17);
    rig.send(csvtest::operationFrame(17, at(0, 1)));
    const std::string system = "\"Store \"\"12\"\", east\"";
    std::string expected = kHeader + filler(kUnixDay, system) +
                           row(kUnixDay + 60, "03:15:2024 T 00:01", "03:15:2024 T 01:01", system);
    // The line feed in the unit name is expected as one space, which makes the name 10 characters
    // long. The replaced text no longer matches the search, so the loop moves on to the next row.
    // Inside the loop, the variable hides the at() helper.
    for (size_t at = 0; (at = expected.find("COOLER-01", at)) != std::string::npos; at += 9)
        expected.replace(at, 9, "COOL ER-01");
    EXPECT_EQ(rig.file(kDay), expected);
}

}  // namespace
