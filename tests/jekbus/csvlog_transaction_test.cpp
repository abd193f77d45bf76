// The transaction and alarm logs: exact bytes of the files that frames 7 and 8 leave, the
// turnover of a full file, and the texts of the parameter values.
#include <gtest/gtest.h>

#include <string>

#include "csvlog_rig.h"
#include "transactional_log.h"

namespace {

using csvtest::LogRig;

// Eleven columns, so every record line carries ten separating commas even where its columns are
// empty. A parameter record leaves the last two empty, an alarm record the two value columns.
const std::string kHeader =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,NEW VALUE,"
    "AL/ER/IN Code:Status,AL/ER/IN Timestamp\n";
const std::string kTransactions = "/vum/data/logs/transaction/jek17/currentTransaction.csv";
const std::string kBacked = "/vum/data/logs/transaction/jek17/backedTransaction.csv";
// Alarms go to a file of the same name as the transactions; only the folder tells the two logs
// apart.
const std::string kAlarms = "/vum/data/logs/alarm/jek17/currentTransaction.csv";

// 2024-03-15 14:05:09 UTC in board seconds (since 2001-01-01).
constexpr uint32_t kBoardTime = 732204309;
// A temperature as the boards send it: 65536 steps to a degree above a base that reads 0F. F(35)
// is 30124933 + 2293760 = 32418693.
constexpr uint32_t F(int degrees) { return (uint32_t)(30124933 + degrees * 65536); }

// Ports are looked up by address, which is text here: 17 gives COOLER-01 and 3 gives COOLER-03.
// The tests use addresses 0 and 99 for a unit without a port.
const std::string kPorts =
    "\"ports\":[{\"id\":0,\"port\":{\"name\":\"COOLER-01\",\"valid\":true,\"enabled\":true,\"address\":\"17\"}},"
    "{\"id\":1,\"port\":{\"name\":\"COOLER-03\",\"valid\":true,\"enabled\":true,\"address\":\"3\"}},"
    "{\"id\":2,\"port\":{\"name\":\"FREEZER-02\",\"valid\":true,\"enabled\":false,\"address\":\"4\"}}]";
// Local time is one hour ahead of UTC, so the third column reads 15:05:09 where the second reads
// 14:05:09. kPorts has to stay defined above this string, because globals of one source file are
// initialised in the order they are written.
const std::string kStore12 =
    "\"info\":{\"name\":\"Store 12\"},\"clock\":{\"offset\":3600,\"dstOffset\":0,\"enableDst\":false}," + kPorts;

// The header belongs to the creation of the file: the first record brings it, the second is
// appended bare. Two equal frames give two equal lines, so repeats are not filtered out.
TEST(TransactionLog, FirstRecordWithHeaderSecondWithout) {
    LogRig rig(kStore12);
    rig.folders(17);
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    // The first column is Unix time: 732204309 + 978307200 = 1710511509, where 978307200 is the
    // Unix time of board second 0.
    const std::string line =
        "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,34F,,\n";
    EXPECT_EQ(rig.file(kTransactions), kHeader + line);
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    EXPECT_EQ(rig.file(kTransactions), kHeader + line + line);
    EXPECT_FALSE(rig.exists("/vum/data/logs/alarm/jek17/currentTransaction.csv"));
}

TEST(TransactionLog, AlarmLineOfTheExample) {
    LogRig rig(kStore12);
    rig.folders(17);
    // Event at 14:04:00 UTC, origin address 0 (no port): code and text alone.
    rig.send(csvtest::alarmFrame(17, kBoardTime, 'C', "01", 0, 0xFF00, 1, 1, 1, 732204240, 0));
    // The event lies 69 seconds before the board time. Its column is in local time, hence 15:04:00
    // for 14:04:00 UTC, and the alarm's text takes the PARAMETER ID column.
    EXPECT_EQ(rig.file(kAlarms), kHeader +
                                     "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,"
                                     "eLM,AL01:High Box Tmp,,,AL01:Started,03:15:2024 T 15:04:00\n");
    EXPECT_FALSE(rig.exists(kTransactions));
}

// What decides on the header is whether the file exists, not whether it holds anything: an empty
// file gets the bare record.
TEST(TransactionLog, ExistingEmptyFileGetsNoHeader) {
    LogRig rig(kStore12);
    rig.folders(17);
    rig.put(kTransactions, "");
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    EXPECT_EQ(rig.file(kTransactions),
              "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,"
              "34F,,\n");
}

TEST(TransactionLog, FiveHundredAndFirstLineTurnsTheFileOver) {
    LogRig rig(kStore12);
    rig.folders(17);
    std::string full = kHeader;
    for (int i = 0; i < 499; ++i) full += "old " + std::to_string(i) + "\n";
    rig.put(kTransactions, full);
    rig.put(kBacked, "previous backed\n");
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    const std::string line =
        "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,34F,,\n";
    EXPECT_EQ(rig.file(kBacked), full + line);
    EXPECT_FALSE(rig.exists(kTransactions));
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    // The turnover leaves no current file behind; the next record creates one and so brings the
    // header again, while the backed file stays as it was.
    EXPECT_EQ(rig.file(kTransactions), kHeader + line);
    EXPECT_EQ(rig.file(kBacked), full + line);

    // One line short of full: appended, nothing turned over.
    rig.put(kTransactions, kHeader + "a\n");
    // Stores a default record directly, without a frame: its time is 0 and the other ten columns
    // are empty. With so few lines the file must stay in place.
    storeTransactionalLog("17", transactionalLog_t(), kTransactionLogKind);
    EXPECT_EQ(rig.file(kTransactions), kHeader + "a\n0,,,,,,,,,,\n");
}

// The log folder is not created on demand. The record that meets no folder is gone and is not
// written later, but the bridge keeps working and logs the next one once the folder is there.
TEST(TransactionLog, MissingFolderLosesTheRecordOnly) {
    LogRig rig(kStore12);
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    EXPECT_FALSE(rig.exists(kTransactions));
    rig.folders(17);
    rig.send(csvtest::parameterFrame(17, kBoardTime, 'C', "01", 1, 0x2007, F(35), F(34)));
    // Checks only that the file begins with the header: the lost record must not count as the one
    // that brought it.
    EXPECT_EQ(rig.file(kTransactions).compare(0, kHeader.size(), kHeader), 0);
}

// The line that one parameter frame writes, after the header.
std::string lineOf(LogRig& rig, const csvtest::LogFrame& frame) {
    rig.send(frame);
    std::string text = rig.file(kTransactions);
    // Removing the file makes the next frame start a new one, so each case sees its own line only
    // and the header can be cut off by its length.
    std::remove((rig.root() + kTransactions).c_str());
    // A file no longer than the header is returned whole, so a missing record shows up as a
    // readable mismatch and substr is not asked for a line that is not there.
    return text.size() > kHeader.size() ? text.substr(kHeader.size()) : text;
}

// The columns that come from the frame and the system copy, each checked through a whole line.
// Both clock offsets are added even with enableDst false: -18000 + 3600 = -14400 seconds, so board
// time 0 reads 20:00 on the last day of 2000.
TEST(TransactionLog, TimesNamesSourcesAndTexts) {
    // Offsets -18000 and 3600 (the DST switch off): 12:00 UTC reads 08:00 local.
    LogRig rig("\"info\":{\"name\":\"Store 12\"},\"clock\":{\"offset\":-18000,\"dstOffset\":3600,\"enableDst\":false}," +
               kPorts);
    rig.folders(17);
    struct Case {
        const char* what;
        csvtest::LogFrame frame;
        std::string line;
    };
    // Sources 0 to 4 read eLM, eKD, eTQ, OTA and USB, and 7 reads Unknown. The unit name is built
    // from the frame's letter and number, not from the port: X with 01 gives FREEZER-01 although
    // address 17 is COOLER-01. W has no word here and stays W01. The number "7" leaves a zero in
    // its second byte, which ends the text. The name of 20 characters fills the frame to its last
    // byte, so it has no terminator to stop at.
    const Case cases[] = {
        {"board time 0", csvtest::parameterFrame(17, 0, 'C', "01", 0, 0xFE0C, 4, 5),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",COOLER-01,eLM,TOTAL EVS IN SYSTEM,4,5,,\n"},
        {"local time", csvtest::parameterFrame(17, 732196800, 'C', "01", 2, 0xFE00, 0, 0),
         "1710504000,03:15:2024 T 12:00:00,03:15:2024 T 08:00:00,\"Store 12\",COOLER-01,eTQ,JEK POWERS UP,-,-,,\n"},
        // DATE & TIME values in local time: 2024-03-12 09:00 and 2024-03-15 10:00 UTC.
        {"date and time", csvtest::parameterFrame(17, 732196800, 'C', "01", 3, 0x2000, 731926800, 732189600),
         "1710504000,03:15:2024 T 12:00:00,03:15:2024 T 08:00:00,\"Store 12\",COOLER-01,OTA,DATE & TIME,"
         "03:12:2024 T 05:00,03:15:2024 T 06:00,,\n"},
        {"letter W", csvtest::parameterFrame(17, 0, 'W', "01", 4, 0xFE0C, 1, 2),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",W01,USB,TOTAL EVS IN SYSTEM,1,2,,\n"},
        {"letter X, source 7", csvtest::parameterFrame(17, 0, 'X', "01", 7, 0xFE0C, 1, 2),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",FREEZER-01,Unknown,TOTAL EVS IN SYSTEM,"
         "1,2,,\n"},
        {"unit number cut by a NUL", csvtest::parameterFrame(17, 0, 'B', "7", 1, 0xFE0C, 1, 2),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",BOX-7,eKD,TOTAL EVS IN SYSTEM,1,2,,\n"},
        {"SSID in quotes", csvtest::textParameterFrame(17, 0, 0xFE13, "old net", "new net"),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",COOLER-01,eKD,WIFI DIRECT SSID,"
         "\"old net\",\"new net\",,\n"},
        {"password masked", csvtest::textParameterFrame(17, 0, 0xFE14, "secret1", "secret2"),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",COOLER-01,eKD,WIFI DIRECT PASSWORD,"
         "# # # # # #,# # # # # #,,\n"},
        {"system name of 20 characters", csvtest::textParameterFrame(17, 0, 0x1512, "Store 12", "ABCDEFGHIJKLMNOPQRST"),
         "978307200,01:01:2001 T 00:00:00,12:31:2000 T 20:00:00,\"Store 12\",COOLER-01,eKD,SYSTEM,\"Store 12\","
         "\"ABCDEFGHIJKLMNOPQRST\",,\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(lineOf(rig, c.frame), c.line) << c.what;

    // A parameter id the names table lacks: no line at all.
    rig.send(csvtest::parameterFrame(17, 0, 'C', "01", 1, 0x1234, 1, 2));
    // This proves something only because lineOf removed the file of the case before.
    EXPECT_FALSE(rig.exists(kTransactions));
}

// Without a name the column is empty and has no quotes either; without a clock the local time
// equals UTC.
TEST(TransactionLog, NoNameNoClock) {
    LogRig rig(kPorts);
    rig.folders(17);
    EXPECT_EQ(lineOf(rig, csvtest::parameterFrame(17, 0, 'U', "02", 0, 0xFE0C, 1, 2)),
              "978307200,01:01:2001 T 00:00:00,01:01:2001 T 00:00:00,,UNIT-02,eLM,TOTAL EVS IN SYSTEM,1,2,,\n");
}

// Two independent texts stand in an alarm line: the name, found by the code, and the number with
// its state, whose prefix comes from the kind. They may disagree, as code 0xFF5C with kind 0 gives
// ER29 in one column and UN07 in the other.
TEST(TransactionLog, AlarmNumbersKindsStatesAndOrigins) {
    LogRig rig(kStore12);
    rig.folders(17);
    struct Case {
        const char* what;
        uint16_t code, kind, number, state;
        char letter;
        uint8_t origin;
        std::string columns;  // UNIT NAME .. AL/ER/IN Code:Status
    };
    // Kinds 1, 2 and 3 read AL, ER and IN, and 0 reads UN. Past 100 the hundreds are dropped, 105
    // giving 05 and 230 giving 30, but 100 itself stays 100. An unlisted kind or state is printed
    // as its number: kind 9 with number 1 is 901, state 12 is 12. An unknown code only empties the
    // name column. The letter W reads FREEZER in this log, unlike in a parameter line.
    const Case cases[] = {
        {"105", 0xFF40, 2, 105, 2, 'C', 0, "COOLER-01,eLM,ER01:Box Temp,,,ER05:Ended"},
        {"230", 0xFF84, 3, 230, 3, 'C', 0, "COOLER-01,eLM,IN05:Too Few Defrost,,,IN30:Acknowledged"},
        {"100", 0xFF08, 1, 100, 0, 'C', 0, "COOLER-01,eLM,AL09:Static Operation,,,AL100:UNSPECIFIED"},
        {"7", 0xFF5C, 0, 7, 1, 'C', 0, "COOLER-01,eLM,ER29:Humidity Sensor,,,UN07:Started"},
        {"unknown code", 0x1234, 1, 1, 1, 'C', 0, "COOLER-01,eLM,,,,AL01:Started"},
        {"letter W", 0xFF00, 1, 1, 1, 'W', 0, "FREEZER-01,eLM,AL01:High Box Tmp,,,AL01:Started"},
        {"kind and state past 3", 0xFF00, 9, 1, 12, 'C', 0, "COOLER-01,eLM,AL01:High Box Tmp,,,901:12"},
        // Port of address 3 is COOLER-03: its short name is the name from its hyphen.
        {"another origin", 0xFF00, 1, 1, 1, 'C', 3, "COOLER-01,eLM,AL01:High Box Tmp:-03,,,AL01:Started"},
        {"origin without a port", 0xFF00, 1, 1, 1, 'C', 99, "COOLER-01,eLM,AL01:High Box Tmp,,,AL01:Started"},
    };
    for (const Case& c : cases) {
        // Board time and event time are both 0, so with the offset of one hour both local columns
        // read 01:00:00 on the first day of 2001.
        rig.send(csvtest::alarmFrame(17, 0, c.letter, "01", 0, c.code, c.kind, c.number, c.state, 0, c.origin));
        const std::string text = rig.file(kAlarms);
        // Needed before the next case: otherwise its line would be appended after this one and the
        // comparison with a single header and line would fail.
        std::remove((rig.root() + kAlarms).c_str());
        EXPECT_EQ(text, kHeader + "978307200,01:01:2001 T 00:00:00,01:01:2001 T 01:00:00,\"Store 12\"," + c.columns +
                            ",01:01:2001 T 01:00:00\n")
            << c.what;
    }
}

// Each kind of frame has its own least length, set by the end of its last field: 53 bytes for
// numbers, 86 for texts, 61 for alarms. Each is sent one byte short first.
TEST(TransactionLog, ShortFramesAreDropped) {
    LogRig rig(kStore12);
    rig.folders(17);
    csvtest::LogFrame numeric = csvtest::parameterFrame(17, 0, 'C', "01", 1, 0x2007, F(35), F(34));
    numeric.bytes.resize(52);
    rig.send(numeric);
    csvtest::LogFrame text = csvtest::textParameterFrame(17, 0, 0xFE13, "a", "b");
    // The text form needs its full 86 bytes even when the texts are one character long; the
    // parameter id decides which length applies.
    text.bytes.resize(85);
    rig.send(text);
    csvtest::LogFrame alarm = csvtest::alarmFrame(17, 0, 'C', "01", 0, 0xFF00, 1, 1, 1, 0, 0);
    alarm.bytes.resize(60);
    rig.send(alarm);
    EXPECT_FALSE(rig.exists(kTransactions));
    EXPECT_FALSE(rig.exists(kAlarms));
    // Exactly long enough: written.
    numeric.bytes.resize(53);
    // The byte that resize gave back is zero, while the top byte of F(34) was 1. The new value is
    // no longer 34F, so the test looks only for the file.
    rig.send(numeric);
    EXPECT_TRUE(rig.exists(kTransactions));
}

// ---- the value texts

struct TextCase {
    const char* what;
    unsigned id;
    // "0" is Fahrenheit and "1" Celsius; with another value the texts are left as they were.
    const char* temperatureUnits;
    // "0" is PSIG, "1" kPa and "2" bar; with another value the texts are left as they were.
    const char* pressureUnits;
    // Raw values as a frame carries them; signed ones, such as -5 * 65536 for the hours, are
    // passed as their unsigned bit pattern.
    unsigned oldValue, newValue;
    const char* oldText;
    const char* newText;
};

TEST(ParameterTexts, ValueRules) {
    LogRig rig(kStore12);
    // Temperatures round down in Fahrenheit, so 688128 / 65536 = 10.5 below zero reads -11F. A
    // difference is scaled without the 32 degree shift: 9F is 5.0C. Pressure uses the factors 7
    // and 0.07, so 10 PSIG reads 70 Kpa and 0.70 Bar. Times drop their seconds, and 959 seconds
    // are 15min. A selected unit has its address in the low byte: 0x0103 is address 3 plus a
    // probe. A unit name has its letter in the lowest byte, then the digits. A value past a
    // table's end is printed as a number.
    const TextCase cases[] = {
        {"temperature F", 0x2007, "0", "0", F(35), F(34), "35F", "34F"},
        {"temperature F rounds down", 0x2024, "0", "0", 30124933u - 688128u, F(0), "-11F", "0F"},
        {"temperature C", 0x2007, "1", "0", F(35), F(34), "1.7C", "1.1C"},
        {"difference C", 0xEF01, "1", "0", F(9), F(0), "5.0C", "0.0C"},
        {"temperature other units", 0x2007, "2", "0", F(35), F(34), "keep", "keep"},
        {"pressure PSIG", 0xEF11, "0", "0", 65536, 655360, "1 PSIG", "10 PSIG"},
        {"pressure kPa", 0xEF11, "0", "1", 65536, 655360, "7 Kpa", "70 Kpa"},
        {"pressure bar", 0xEF11, "0", "2", 65536, 655360, "0.07 Bar", "0.70 Bar"},
        {"pressure other units", 0xEF11, "0", "x", 65536, 655360, "keep", "keep"},
        {"time of day", 0x2014, "0", "0", 0, 13 * 3600, "12:00AM", "1:00PM"},
        {"time of day 2", 0x201F, "0", "0", 23400, 81000, "6:30AM", "10:30PM"},
        {"noon", 0x2015, "0", "0", 43200, 43200 + 59 * 60 + 59, "12:00PM", "12:59PM"},
        {"parity", 0x1507, "0", "0", 1, 2, "1", "Even"},
        {"parity none", 0x1507, "0", "0", 0, 7, "None", "7"},
        {"valve type", 0xEF09, "0", "0", 3, 1, "3", "SPORLAN"},
        {"access block", 0x2203, "0", "0", 2, 1, "--", "Yes"},
        {"masked pin", 0x5000, "0", "0", 1234, 5678, "# # # # # #", "# # # # # #"},
        {"dash", 0xFE11, "0", "0", 1, 2, "-", "-"},
        {"decimal", 0xFE0C, "0", "0", 4, 3, "4", "3"},
        {"bps", 0x1506, "0", "0", 9600, 19200, "9600 bps", "19200 bps"},
        {"percent", 0xEF06, "0", "0", 75, 100, "75%", "100%"},
        {"milliamps", 0xEF0B, "0", "0", 250, 300, "250mA", "300mA"},
        {"minutes", 0x2026, "0", "0", 900, 959, "15min", "15min"},
        {"dotted", 0x1508, "0", "0", 0xC0A80001u, 0x0A000002u, "192.168.0.1", "10.0.0.2"},
        {"hours", 0x202A, "0", "0", (unsigned)(-5 * 65536), 0x8000, "-5.0 Hours", "0.5 Hours"},
        {"table", 0x2006, "0", "0", 0, 5, "R404A", "R22"},
        {"table past its end", 0x2006, "0", "0", 8, 7, "8", "R449A"},
        {"door switch past its end", 0xEF07, "0", "0", 3, 2, "3", "NO"},
        {"time zone", 0x2029, "0", "0", 11, 3, "WAKT - Wake", "EST - Eastern"},
        {"wifi direct", 0xFE12, "0", "0", 0, 1, "OFF", "ON"},
        {"selected unit", 0x1501, "0", "0", 0x0103, 0x0000, "COOLER-03 Auxiliary Probe", ""},
        {"selected unit without a port", 0x1502, "0", "0", 0x0063, 0x0011, "", "COOLER-01"},
        {"wired unit", 0x1503, "0", "0", 0, 3, "None", "COOLER-03"},
        {"unit name", 0x1520, "0", "0", 'C' | ('0' << 8) | ('1' << 16), 'X' | ('0' << 8) | ('2' << 16),
         "COOLER-01", "02"},
        {"unit name of three", 0x154A, "0", "0", 'F' | ('1' << 8) | ('2' << 16) | ('3' << 24), 'B', "FREEZER-123",
         "BOX-"},
        {"kept text", 0xFE13, "0", "0", 1, 2, "keep", "keep"},
    };
    for (const TextCase& c : cases) {
        // Both texts are filled beforehand, so a rule that must leave them alone can be told from
        // one that writes an empty text.
        std::string oldText = "keep", newText = "keep";
        // The call returns 1 in every case here, also where it leaves the texts alone, so the
        // result does not tell whether a text was written.
        EXPECT_EQ(rig.bridge().unitLogs().parseTransactionalLogParameter(c.id, c.temperatureUnits, c.pressureUnits, c.oldValue,
                                                              c.newValue, oldText, newText),
                  1);
        EXPECT_EQ(oldText, c.oldText) << c.what;
        EXPECT_EQ(newText, c.newText) << c.what;
    }
}

// Parameter 1001 selects the temperature units and 1002 the pressure units. With 1001 listed twice
// the first entry counts: the later "0" would have given 35F instead of 1.7C.
TEST(ParameterTexts, UnitsFromTheSystemParameters) {
    LogRig rig(kStore12 +
               ",\"parameters\":[{\"parameter\":{\"pid\":1001,\"value\":\"1\"},\"id\":0},"
               "{\"parameter\":{\"pid\":1002,\"value\":\"2\"},\"id\":1},"
               "{\"parameter\":{\"pid\":1001,\"value\":\"0\"},\"id\":2}]");
    rig.folders(17);
    EXPECT_EQ(lineOf(rig, csvtest::parameterFrame(17, 0, 'C', "01", 1, 0x2007, F(35), F(34))),
              "978307200,01:01:2001 T 00:00:00,01:01:2001 T 01:00:00,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,1.7C,"
              "1.1C,,\n");
    EXPECT_EQ(lineOf(rig, csvtest::parameterFrame(17, 0, 'C', "01", 1, 0xEF11, 65536, 655360)),
              "978307200,01:01:2001 T 00:00:00,01:01:2001 T 01:00:00,\"Store 12\",COOLER-01,eKD,SUCTION PRESS CALIB,"
              "0.07 Bar,0.70 Bar,,\n");
}

}  // namespace
